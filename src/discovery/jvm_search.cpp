#include "discovery/jvm_search.h"

#include <algorithm>
#include <vector>

#include "discovery/java_probe.h"
#include "discovery/jvm_loader.h"
#include "discovery/registry_scan.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/scoped_handle.h"
#include "host/temp_dir.h"
#include "launch/placeholders.h"
#include "media/config.h"
#include "media/config_ids.h"

namespace {

constexpr DWORD LOCATION_FILE_BYTES = 6000;

// Drive ("c:...") or UNC form, as the relative pass tells them apart.
bool isAbsoluteLocation(const std::string& location) {
    return location.size() > 1 && (location[1] == ':' || (location[0] == '\\' && location[1] == '\\'));
}

// The outputs of one search and what it has loaded.
struct Search {
    std::string& javaExe;
    std::string& versionText;
    int& outcomeKind;
    std::string& location;
    VersionList minimum, maximum;

    // A candidate that passed its probe: it becomes the outcome, then its
    // jvm.dll is loaded.
    HMODULE load(const std::string& candidateExe, const std::string& candidateVersion, int kind,
                 const std::string& text) {
        javaExe = candidateExe;
        versionText = candidateVersion;
        outcomeKind = kind;
        location = text;
        return loadJvmFromJavaExe(javaExe);
    }

    // A location file's line as a Java home (beta not allowed unless
    // `allowBeta`, not trusted).
    HMODULE tryLocationFile(const std::wstring& file, const wchar_t* hasLog, const wchar_t* usingLog,
                            bool allowBeta) {
        std::string line;
        if (!readLocationFile(file, line)) return nullptr;
        nativeLog(hasLog, line.c_str());
        std::string candidateExe, candidateVersion;
        if (!checkJavaHome(candidateExe, candidateVersion, line, minimum, maximum, allowBeta, false)) return nullptr;
        nativeLog(usingLog);
        return load(candidateExe, candidateVersion, OUTCOME_DIRECTORY, line);
    }

    // "I" and "Y": the newest candidate until one loads; each that does not
    // load is excluded from the next round, up to the list's limit.
    HMODULE retryRegistered(bool previousInstallation) {
        for (;;) {
            std::string candidateExe, candidateVersion;
            const bool found =
                previousInstallation
                    ? findPreviousInstallationRuntime(candidateExe, candidateVersion, minimum, maximum)
                    : findRegisteredRuntime(candidateExe, candidateVersion, minimum, maximum);
            if (!found) return nullptr;
            if (HMODULE module = load(candidateExe, candidateVersion, OUTCOME_REGISTRY, "")) {
                if (previousInstallation) loadedJvm.previousInstallation = true;
                return module;
            }
            if (!addNonWorkingJava(javaExe)) return nullptr;
        }
    }

    HMODULE tryEntry(char letter, const std::string& expanded, bool trustSearchDirs) {
        std::string candidateExe, candidateVersion;
        switch (letter) {
        case 'A':
        case 'B':
        case 'R':
            if (checkJavaHome(candidateExe, candidateVersion, expanded, minimum, maximum, false, trustSearchDirs))
                return load(candidateExe, candidateVersion, OUTCOME_DIRECTORY, expanded);
            return nullptr;
        case 'E':
            if (checkJavaHomeVariable(candidateExe, candidateVersion, expanded.c_str(), minimum, maximum))
                return load(candidateExe, candidateVersion, OUTCOME_VARIABLE, expanded);
            return nullptr;
        case 'S':
            if (findJavaOnPath(candidateExe, candidateVersion, minimum, maximum))
                return load(candidateExe, candidateVersion, OUTCOME_SEARCH_PATH, expanded);
            return nullptr;
        case 'I':
            return retryRegistered(true);
        case 'Y':
            return retryRegistered(false);
        default:
            return nullptr;
        }
    }

    HMODULE tryVariable(const char* name) {
        std::string candidateExe, candidateVersion;
        if (!checkJavaHomeVariable(candidateExe, candidateVersion, name, minimum, maximum)) return nullptr;
        return load(candidateExe, candidateVersion, OUTCOME_VARIABLE, name);
    }
};

}  // namespace

bool readLocationFile(const std::wstring& path, std::string& line) {
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    std::string bytes(LOCATION_FILE_BYTES, '\0');
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data(), LOCATION_FILE_BYTES, &got, nullptr)) return false;
    bytes.resize(got);
    const size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string::npos && got == LOCATION_FILE_BYTES) {
        nativeLog(L"location file %ls: first line longer than %d bytes", path.c_str(),
                  static_cast<int>(LOCATION_FILE_BYTES));
        return false;
    }
    line = bytes.substr(0, std::min(lineEnd, bytes.find('\0')));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return !line.empty();
}

HMODULE searchJvm(std::string& javaExe, std::string& versionText, int& outcomeKind, std::string& location) {
    nativeLog(L"Searching for a JVM");
    outcomeKind = OUTCOME_NONE;
    Search search{javaExe, versionText, outcomeKind, location, {}, {}};
    readVersionBounds(search.minimum, search.maximum);
    char sequence[6000];
    getConfigString(cfgJvmSearchSequence, sequence, sizeof sequence);
    const bool trustSearchDirs = getConfigInt(cfgTrustSearchDirs) != 0;

    // The directory of the preferred-location file and of the second
    // installer-location file; none when the setting is empty.
    std::wstring preferredDir;
    {
        std::wstring configured;
        appendConfigWString(cfgPreferredJreHome, configured);
        if (!configured.empty()) canonicalPathWide(preferredDir, configured, false, true);
    }

    if (!preferredDir.empty()) {
        if (HMODULE module = search.tryLocationFile(preferredDir + L"\\.quillix\\pref_jre.cfg",
                                                    L"Has preferred location %hs", L"Using preferred location", true))
            return module;
    }
    if (!tempDir.empty()) {
        if (HMODULE module = search.tryLocationFile(fromFileCodePage(tempDir) + L"\\inst_jre.cfg",
                                                    L"Has installer location %hs", L"Using installer location", false))
            return module;
    }

    const std::vector<std::string> entries = splitSettingList(sequence);
    for (const std::string& entry : entries) {
        const char letter = entry[0];
        std::string expanded = entry.substr(1);
        expandPlaceholdersNarrow(expanded);
        location.clear();
        nativeLog(L"Testing location %hs (type %c)", expanded.c_str(),
                  static_cast<wint_t>(static_cast<unsigned char>(letter)));
        if (HMODULE module = search.tryEntry(letter, expanded, trustSearchDirs)) return module;
    }

    if (!preferredDir.empty()) {
        if (HMODULE module = search.tryLocationFile(preferredDir + L"\\.quillix\\inst_jre.cfg",
                                                    L"Has installer location %hs", L"Using installer location", false))
            return module;
    }

    for (const std::string& entry : entries) {
        const char letter = entry[0];
        const std::string raw = entry.substr(1);
        const bool homeEntry = letter == 'A' || letter == 'B' || letter == 'R';
        if (!homeEntry || (letter != 'B' && isAbsoluteLocation(raw))) continue;
        nativeLog(L"Testing relative location %hs", raw.c_str());
        std::string candidateExe, candidateVersion;
        checkJavaHome(candidateExe, candidateVersion, raw, search.minimum, search.maximum, true, true);
        if (!fileExists(candidateExe)) continue;
        nativeLog(L"%hs exists", candidateExe.c_str());
        if (HMODULE module = search.load(candidateExe, candidateVersion, OUTCOME_DIRECTORY, raw)) return module;
    }
    nativeLog(L"Search sequence finished");

    for (const char* variable : {"VANTOR_JAVA_HOME", "QUILLIX_JAVA_HOME"}) {
        if (HMODULE module = search.tryVariable(variable)) return module;
    }
    return nullptr;
}
