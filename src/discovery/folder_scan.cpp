/*
 * Lists the vendor folders below the install places, walks the directories directly below each
 * one, and probes those that hold a java.exe through checkJavaExe, keeping the newest acceptable
 * version. Each candidate is judged under a source scope that names its vendor folder, so its
 * rejections and passes are accounted to that folder. The scan ends as soon as the context reports
 * a failure or a cancel, and then it returns false even if an earlier home passed.
 */
#include "discovery/folder_scan.h"

#include <algorithm>

#include "host/environment.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"

namespace {

// Where the vendors' installers and archives put their runtimes, below the
// install places.
const wchar_t* const VENDOR_FOLDERS[] = {
    L"Java",      L"Eclipse Adoptium", L"AdoptOpenJDK",    L"Eclipse Foundation", L"Semeru",
    L"BellSoft",  L"SapMachine\\JDK",  L"SapMachine\\JRE", L"Microsoft",          L"Zulu",
};

// The directories directly below `folder`, sorted by name so that the
// order does not depend on the file system.
std::vector<std::wstring> subDirectories(const std::wstring& folder) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data{};
    const ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    // A folder that does not exist or cannot be listed gives an empty list.
    if (!find.valid()) return found;
    do {
        const std::wstring name = data.cFileName;
        // Keeps directories only and leaves out the "." and ".." entries of the listing.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            found.push_back(folder + L"\\" + name);
    } while (FindNextFileW(find.get(), &data));
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<std::wstring> runtimeFolders() {
    std::vector<std::wstring> places, folders;
    std::wstring value;
    if (readVariable(L"ProgramFiles", value) && !value.empty()) places.push_back(value);
    if (readVariable(L"LOCALAPPDATA", value) && !value.empty()) places.push_back(value + L"\\Programs");
    for (const std::wstring& place : places)
        for (const wchar_t* vendor : VENDOR_FOLDERS) folders.push_back(place + L"\\" + vendor);
    return folders;
}

bool findFolderRuntime(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                       const VersionBounds& bounds) {
    // Marks that javaExe and versionText hold a candidate; until it is set, the caller's values
    // are never compared.
    bool found = false;
    for (const std::wstring& folder : runtimeFolders()) {
        // The label names the vendor folder, not the home, so every home below one folder shares
        // it.
        const std::string source = "folder " + toFileCodePage(folder, nullptr);
        for (const std::wstring& homeWide : subDirectories(folder)) {
            // Checked before each home, so a cancel or a failure set by an earlier step ends the
            // scan at once and drops a runtime already found.
            if (context.stopped()) return false;
            bool lossy = false;
            const std::string home = toFileCodePage(homeWide, &lossy);
            if (lossy || home.empty()) {
                // The probe and the loader work on ANSI paths.
                nativeLog(L"folder scan: %ls is not in the ANSI code page: skipped", homeWide.c_str());
                continue;
            }
            // Vendor folders hold other programs too: only a directory with
            // a java.exe is a candidate.
            std::string candidate, version;
            // javaExeFromHome sets candidate to jre\bin\java.exe or bin\java.exe; its result is
            // false only when a development kit is required and this home has none.
            const bool kindAccepted = javaExeFromHome(context, candidate, home);
            // Directories with no java.exe are skipped without a rejection, since they are other
            // programs.
            if (!fileExists(candidate)) continue;
            nativeLog(L"folder scan: testing %hs", home.c_str());
            // The scope opens only for real candidates, so the NoDevelopmentKit rejection below
            // and the probe's records are filed under this folder.
            const SourceScope scope(context, source);
            if (!kindAccepted) {
                context.reject(home, Rejection::NoDevelopmentKit);
                continue;
            }
            // Reads and writes the version cache and refuses betas unless the settings allow them;
            // any refusal is already recorded by checkJavaExe.
            if (!checkJavaExe(context, candidate, version, bounds, false, true, true)) continue;
            // Only a strictly newer version replaces the kept one, so with equal versions the home
            // first in sorted order stays.
            if (found && !isNewerVersion(version, versionText)) continue;
            found = true;
            javaExe = candidate;
            versionText = version;
        }
    }
    if (found) nativeLog(L"found in folders %hs %hs", javaExe.c_str(), versionText.c_str());
    return found;
}
