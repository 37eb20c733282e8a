/*
 * Runs the JVM search and stops at the first candidate whose jvm.dll loads. The order is location
 * files, the configured sequence, a relative-location pass, then two environment variables. Before
 * each step the context's stopped() is checked, and each runs under a SourceScope naming it in the
 * runtime account. Search shares the context, the outcome being filled and the version bounds
 * across all steps; its load writes a candidate into the outcome before loading. When nothing
 * loads, the outcome keeps the fields of the last candidate tried, which LoadDLL reads to choose
 * its message.
 */
#include "discovery/jvm_search.h"

#include <algorithm>
#include <vector>

#include "discovery/folder_scan.h"
#include "discovery/java_probe.h"
#include "discovery/jvm_loader.h"
#include "discovery/location_file.h"
#include "discovery/registry_scan.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/text.h"
#include "media/config_ids.h"

namespace {

// Drive ("c:...") or UNC form, as the relative pass tells them apart.
bool isAbsoluteLocation(const std::string& location) {
    // "C:\jre" and "\\host\jre" count as absolute; "jre" and "\jre" do not.
    return location.size() > 1 && (location[1] == ':' || (location[0] == '\\' && location[1] == '\\'));
}

// One search: its context, its bounds and what it has found so far.
struct Search {
    DiscoveryContext& context;
    SearchOutcome& outcome;
    // Read once per search and passed to every probe.
    VersionBounds bounds;

    // A candidate that passed its probe: it becomes the outcome, then its
    // jvm.dll is loaded. Once the search is stopped no candidate is taken
    // (a trusted or cached one passes even while the user cancels).
    HMODULE load(const std::string& candidateExe, const std::string& candidateVersion, int kind,
                 const std::string& text) {
        if (context.stopped()) return nullptr;
        // Filled before loading, so after a failed load outcome.javaExe still names the candidate;
        // retryScan adds that name to the non-working list.
        outcome.javaExe = candidateExe;
        outcome.versionText = candidateVersion;
        outcome.outcomeKind = kind;
        outcome.location = text;
        outcome.module = loadCandidate(context, outcome.javaExe, outcome.libraryDirectory);
        return outcome.module;
    }

    // A relative location needs the launcher's directory in the code page;
    // without it, it would be taken relative to the current directory.
    bool resolvable(const std::string& location) const {
        if (isAbsolutePath(location) || !context.launcherDirectory.empty()) return true;
        nativeLogError(L"location %hs skipped: it is relative and the launcher's directory has no form in the code "
                       L"page",
                       location.c_str());
        return false;
    }

    // A location file's line as a Java home (beta not allowed unless
    // `allowBeta`, not trusted).
    HMODULE tryLocationFile(const std::wstring& file, const wchar_t* hasLog, const wchar_t* usingLog,
                            bool allowBeta) {
        std::string line;
        // A missing or unreadable file, or one whose first line is absent or too long, gives
        // nothing.
        if (!readLocationFile(file, line)) return nullptr;
        nativeLog(hasLog, line.c_str());
        if (!resolvable(line)) return nullptr;
        const SourceScope source(context, "location file " + toFileCodePage(file, nullptr));
        std::string candidateExe, candidateVersion;
        // Not trusted here, so the home must pass its probe.
        if (!checkJavaHome(context, candidateExe, candidateVersion, line, bounds, allowBeta, false)) return nullptr;
        nativeLog(usingLog);
        return load(candidateExe, candidateVersion, OUTCOME_DIRECTORY, line);
    }

    // "I", "Y" and "F": the newest candidate until one loads; each that
    // does not load is excluded from the next round, up to the list's limit.
    HMODULE retryScan(char letter) {
        // Ends when the scan finds nothing, the search is stopped, or addNonWorkingJava reports
        // the list full.
        while (!context.stopped()) {
            std::string candidateExe, candidateVersion;
            const bool found =
                letter == 'I'   ? findPreviousInstallationRuntime(context, candidateExe, candidateVersion, bounds)
                : letter == 'Y' ? findRegisteredRuntime(context, candidateExe, candidateVersion, bounds)
                                : findFolderRuntime(context, candidateExe, candidateVersion, bounds);
            // A scan that was stopped may still name what it found before.
            if (!found || context.stopped()) return nullptr;
            // All three scans report as OUTCOME_REGISTRY with an empty location, so a failed load
            // among them leads to message 1005 in LoadDLL.
            if (HMODULE module = load(candidateExe, candidateVersion, OUTCOME_REGISTRY, "")) {
                if (letter == 'I') outcome.previousInstallation = true;
                return module;
            }
            if (!addNonWorkingJava(context, outcome.javaExe)) return nullptr;
        }
        return nullptr;
    }

    HMODULE tryEntry(char letter, const std::string& expanded, bool trustSearchDirs) {
        std::string candidateExe, candidateVersion;
        switch (letter) {
        case 'A':
        case 'B':
        case 'R':
            if (!resolvable(expanded)) return nullptr;
            // Home entries refuse betas; trustSearchDirs decides whether a home whose probe fails
            // may still pass.
            if (checkJavaHome(context, candidateExe, candidateVersion, expanded, bounds, false, trustSearchDirs))
                return load(candidateExe, candidateVersion, OUTCOME_DIRECTORY, expanded);
            return nullptr;
        case 'E':
            if (checkJavaHomeVariable(context, candidateExe, candidateVersion, expanded.c_str(), bounds))
                return load(candidateExe, candidateVersion, OUTCOME_VARIABLE, expanded);
            return nullptr;
        case 'S':
            if (findJavaOnPath(context, candidateExe, candidateVersion, bounds))
                return load(candidateExe, candidateVersion, OUTCOME_SEARCH_PATH, expanded);
            return nullptr;
        case 'I':
        case 'Y':
        case 'F':
            return retryScan(letter);
        // An unknown letter tries nothing, and the sequence moves on to its next entry.
        default:
            return nullptr;
        }
    }

    HMODULE tryVariable(const char* name) {
        const SourceScope source(context, std::string("variable ") + name);
        std::string candidateExe, candidateVersion;
        if (!checkJavaHomeVariable(context, candidateExe, candidateVersion, name, bounds)) return nullptr;
        return load(candidateExe, candidateVersion, OUTCOME_VARIABLE, name);
    }
};

}  // namespace

bool readLocationFile(const std::wstring& path, std::string& line) {
    // Sharing write access lets a file still open for writing elsewhere be read.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    std::string bytes(LOCATION_FILE_BYTES, '\0');
    DWORD got = 0;
    // One read of at most LOCATION_FILE_BYTES; only the bytes actually read are kept for the line
    // search.
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(LOCATION_FILE_BYTES), &got, nullptr)) return false;
    bytes.resize(got);
    const LocationLine found = locationFileLine(bytes, line);
    if (found == LocationLine::TooLong)
        nativeLog(L"location file %ls: first line longer than %d bytes", path.c_str(),
                  static_cast<int>(LOCATION_FILE_BYTES));
    return found == LocationLine::Found;
}

SearchOutcome searchJvm(DiscoveryContext& context) {
    nativeLog(L"Searching for a JVM");
    SearchOutcome outcome;
    Search search{context, outcome, readVersionBounds(context.settings)};
    // Each entry is a type letter followed by its text, which has its placeholders expanded before
    // use.
    const std::string sequence = context.settings.text(cfgJvmSearchSequence, 6000);
    const bool trustSearchDirs = context.settings.flag(cfgTrustSearchDirs);

    // The directory of the preferred-location file and of the second
    // installer-location file; none when the setting is empty.
    std::wstring preferredDir;
    {
        const std::wstring configured = context.settings.wideText(cfgPreferredJreHome);
        if (!configured.empty()) canonicalPathWide(preferredDir, configured, false, true);
    }

    if (context.stopped()) return outcome;
    // The preferred file is the only location file read with betas allowed.
    if (!preferredDir.empty() &&
        search.tryLocationFile(preferredDir + L"\\.quillix\\pref_jre.cfg", L"Has preferred location %hs",
                               L"Using preferred location", true))
        return outcome;
    if (context.stopped()) return outcome;
    // The installer file in the extraction directory comes before the sequence; the one under the
    // preferred directory comes only after it.
    if (!context.extractionDir.empty() &&
        search.tryLocationFile(fromFileCodePage(context.extractionDir) + L"\\inst_jre.cfg",
                               L"Has installer location %hs", L"Using installer location", false))
        return outcome;

    const std::vector<std::string> entries = splitList(sequence);
    for (const std::string& entry : entries) {
        if (context.stopped()) return outcome;
        const char letter = entry[0];
        std::string expanded = entry.substr(1);
        expandPlaceholdersNarrow(expanded, context.placeholders());
        // Cleared so that a location left by an earlier entry's failed load is not kept while this
        // entry is tried.
        outcome.location.clear();
        nativeLog(L"Testing location %hs (type %c)", expanded.c_str(),
                  static_cast<wint_t>(static_cast<unsigned char>(letter)));
        const SourceScope source(context, "search entry " + entry);
        if (search.tryEntry(letter, expanded, trustSearchDirs)) return outcome;
    }

    if (context.stopped()) return outcome;
    if (!preferredDir.empty() &&
        search.tryLocationFile(preferredDir + L"\\.quillix\\inst_jre.cfg", L"Has installer location %hs",
                               L"Using installer location", false))
        return outcome;

    for (const std::string& entry : entries) {
        if (context.stopped()) return outcome;
        const char letter = entry[0];
        const std::string raw = entry.substr(1);
        const bool homeEntry = letter == 'A' || letter == 'B' || letter == 'R';
        // Takes the raw, unexpanded text of relative A and R entries, and of every B entry whether
        // relative or not.
        if (!homeEntry || (letter != 'B' && isAbsoluteLocation(raw))) continue;
        nativeLog(L"Testing relative location %hs", raw.c_str());
        if (!search.resolvable(raw)) continue;
        const SourceScope source(context, "relative location " + raw);
        std::string candidateExe, candidateVersion;
        // The probe's verdict is not used: the home is taken as trusted with betas allowed, and
        // only whether candidateExe names an existing file decides.
        checkJavaHome(context, candidateExe, candidateVersion, raw, search.bounds, true, true);
        if (!fileExists(candidateExe)) continue;
        nativeLog(L"%hs exists", candidateExe.c_str());
        if (search.load(candidateExe, candidateVersion, OUTCOME_DIRECTORY, raw)) return outcome;
    }
    nativeLog(L"Search sequence finished");

    // Tried last, in this order, each under its own source name.
    for (const char* variable : {"VANTOR_JAVA_HOME", "QUILLIX_JAVA_HOME"}) {
        if (context.stopped() || search.tryVariable(variable)) return outcome;
    }
    // Reached only after a failed load or with no candidate tried at all.
    return outcome;
}
