/*
 * Chooses the base directory for temporary files from a ranked list of candidate rows. Each row
 * gives the same directory as a narrow code-page path and as a wide path, and both must pass their
 * checks. A first pass tries every row with its own strictness. If none passes, a second pass
 * retries the rows marked for it, not strictly, skipping those already found to have a "!" at a
 * segment end. TempBase computes the choice once, on first use, unless applyTempOption has set a
 * usable directory from the command line; createTempDir then makes a uniquely named directory
 * under the base with TEMP_DIR_SDDL security.
 */
#include "host/temp_dir.h"

#include <sddl.h>
#include <shlobj.h>

#include <cstdlib>
#include <ctime>

#include "host/dynamic_function.h"
#include "host/native_log.h"
#include "host/paths.h"

namespace {

constexpr DWORD PATH_UNITS = 6000;

// A "!" at the end of a path segment breaks Java archive URLs.
template <class Char>
bool isBadPath(const std::basic_string<Char>& path) {
    const Char segmentEnd[] = {'!', '\\', 0};
    // "C:\a!\b" and "C:\a!" are bad; "C:\a!b" is not.
    return path.find(segmentEnd) != std::basic_string<Char>::npos || (!path.empty() && path.back() == Char('!'));
}

int seededRandom() {
    // Reseeded on every call from the process id times the current second, so calls within the
    // same second return the same number.
    std::srand(static_cast<unsigned>(GetCurrentProcessId()) * static_cast<unsigned>(std::time(nullptr)));
    return std::rand();
}

// Whether a directory can be created (and removed again) in `dir`.
bool writableProbe(const std::string& dir) {
    const std::string probe =
        dir + "\\vtrtw" + std::to_string(GetCurrentProcessId()) + std::to_string(seededRandom());
    // A leftover directory with the same name is removed first, so a repeated name does not make
    // the create fail. Creating the directory and then seeing it shows the location can be
    // written.
    RemoveDirectoryA(probe.c_str());
    if (!CreateDirectoryA(probe.c_str(), nullptr)) return false;
    const bool exists = GetFileAttributesA(probe.c_str()) != INVALID_FILE_ATTRIBUTES;
    RemoveDirectoryA(probe.c_str());
    return exists;
}

bool writableProbe(const std::wstring& dir) {
    const std::wstring probe =
        dir + L"\\vtrtw" + std::to_wstring(GetCurrentProcessId()) + std::to_wstring(seededRandom());
    RemoveDirectoryW(probe.c_str());
    if (!CreateDirectoryW(probe.c_str(), nullptr)) return false;
    const bool exists = GetFileAttributesW(probe.c_str()) != INVALID_FILE_ATTRIBUTES;
    RemoveDirectoryW(probe.c_str());
    return exists;
}

// FoldStringW(MAP_PRECOMPOSED) of `text`; false when it fails.
bool foldPrecomposed(const std::wstring& text, std::wstring& folded) {
    wchar_t buffer[PATH_UNITS - 1];
    // FoldStringW returns 0 when it fails, including when the buffer is too small, and the check
    // then fails.
    const int n = FoldStringW(MAP_PRECOMPOSED, text.data(), static_cast<int>(text.size()), buffer, PATH_UNITS - 1);
    folded.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
}

std::string environmentNarrow(const char* name) {
    char buffer[PATH_UNITS];
    const DWORD n = GetEnvironmentVariableA(name, buffer, PATH_UNITS);
    // A return of PATH_UNITS or more is the size the value would need; such a value is too long
    // and is read as not set.
    return n == 0 || n >= PATH_UNITS ? std::string() : std::string(buffer, n);
}

std::wstring environmentWide(const wchar_t* name) {
    wchar_t buffer[PATH_UNITS];
    const DWORD n = GetEnvironmentVariableW(name, buffer, PATH_UNITS);
    return n == 0 || n >= PATH_UNITS ? std::wstring() : std::wstring(buffer, n);
}

using SHGetFolderPathAFunction = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
using SHGetFolderPathWFunction = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

bool shellFolderPath(int csidl, std::string& narrow, std::wstring& wide) {
    // Both functions are looked up once. Without either, or when either gives an empty path, the
    // folder is unknown.
    static const auto folderA = systemFunction<SHGetFolderPathAFunction>(L"shell32.dll", "SHGetFolderPathA");
    static const auto folderW = systemFunction<SHGetFolderPathWFunction>(L"shell32.dll", "SHGetFolderPathW");
    if (!folderA || !folderW) return false;
    char narrowFolder[MAX_PATH] = "";
    wchar_t wideFolder[MAX_PATH] = L"";
    if (FAILED(folderA(nullptr, csidl, nullptr, 0, narrowFolder)) ||
        FAILED(folderW(nullptr, csidl, nullptr, 0, wideFolder)) || !*narrowFolder || !*wideFolder)
        return false;
    narrow = narrowFolder;
    wide = wideFolder;
    return true;
}

// The paths of a shell-folder row: the folder + "\quillix" (made) + its
// leaf; false (the row is skipped) when the shell cannot tell the folder.
bool resolveShellFolderRow(TempBaseCandidate& row) {
    std::string narrow;
    std::wstring wide;
    if (!g_shellFolderPath(row.shellFolder, narrow, wide)) return false;
    row.narrow = narrow + "\\quillix";
    row.wide = wide + L"\\quillix";
    // These creates may fail because the directory already exists. The leaf is created later by
    // the check, since shell rows have create set.
    CreateDirectoryA(row.narrow.c_str(), nullptr);
    CreateDirectoryW(row.wide.c_str(), nullptr);
    row.narrow += row.shellLeaf;
    // The leaf is widened char by char, which leaves the ASCII leaves used here ("\t", "\temp")
    // unchanged.
    row.wide += std::wstring(row.shellLeaf, row.shellLeaf + std::char_traits<char>::length(row.shellLeaf));
    return true;
}

}  // namespace

// resolveShellFolderRow calls the shell lookup through this pointer, so the lookup can be
// replaced.
bool (*g_shellFolderPath)(int, std::string&, std::wstring&) = shellFolderPath;

bool checkNarrowDir(std::string& path, bool create, bool strict, bool allowLongForm, bool& bad) {
    bad = false;
    // An empty path (an unresolved shell row) or one longer than MAX_TEMP_BASE_UNITS is never
    // usable.
    if (path.empty() || path.size() > MAX_TEMP_BASE_UNITS) return false;
    if (create) CreateDirectoryA(path.c_str(), nullptr);
    if (isBadPath(path)) {
        bad = true;
        return false;
    }
    // The narrow functions write "?" where the code page lacks a character
    // of the name; no directory name holds one.
    if (path.find('?') != std::string::npos) {
        nativeLog(L"%hs lost characters of its name in the code page: not used", path.c_str());
        return false;
    }
    // When the row is neither strict nor allowed a long form, the writable probe alone decides.
    if (!strict && !allowLongForm) return writableProbe(path);
    const std::string longForm = longPathOf(path);
    // If longPathOf gives nothing, these checks are skipped. A long form with a "!" fails. One
    // with "?" fails only when strict. A clean long form that differs from `path` replaces it when
    // allowed, so the caller gets it back.
    if (!longForm.empty()) {
        bad = isBadPath(longForm);
        const bool lossy = longForm.find('?') != std::string::npos;
        if (!bad && !lossy && allowLongForm && longForm != path) {
            nativeLog(L"using long path %hs", longForm.c_str());
            path = longForm;
        }
        if (bad || (lossy && strict)) return false;
    }
    return writableProbe(path);
}

bool checkWideDir(const std::wstring& path, bool create, bool strict, bool& bad) {
    bad = false;
    if (path.empty() || path.size() > MAX_TEMP_BASE_UNITS) return false;
    if (create) CreateDirectoryW(path.c_str(), nullptr);
    if (isBadPath(path)) {
        bad = true;
        return false;
    }
    std::wstring folded;
    // A length change shows characters that fold into fewer. For example, "e" followed by U+0301
    // folds to "é", one unit instead of two, and such a path is refused.
    if (!foldPrecomposed(path, folded) || folded.size() != path.size()) {
        nativeLog(L"folding error %ls %u %ls %u", folded.c_str(), static_cast<unsigned>(folded.size()), path.c_str(),
                  static_cast<unsigned>(path.size()));
        return false;
    }
    // A strict check also examines the long form, or the path itself when longPathOf gives
    // nothing.
    if (!strict) return writableProbe(path);
    std::wstring longForm = longPathOf(path);
    if (longForm.empty()) longForm = path;
    bad = isBadPath(longForm);
    if (bad || longForm.find(L'?') != std::wstring::npos) return false;
    if (!foldPrecomposed(longForm, folded) || folded.size() != longForm.size()) {
        nativeLog(L"folding error2 %s %d %s %d", folded.c_str(), static_cast<int>(folded.size()), longForm.c_str(),
                  static_cast<int>(longForm.size()));
        return false;
    }
    // The probe uses `path`; the long form was only checked, never used.
    return writableProbe(path);
}

std::vector<TempBaseCandidate> tempBaseCandidates(const TempBaseSettings& settings) {
    const bool allowLong = settings.allowLongForm;
    std::vector<TempBaseCandidate> rows;
    const auto add = [&](std::string narrow, std::wstring wide, bool create, bool strict, bool longForm,
                         bool secondPass) {
        // The fields are, in order: narrow, wide, create, strict, allowLongForm, secondPass. A
        // long form is allowed only when the settings allow it.
        rows.push_back({std::move(narrow), std::move(wide), create, strict, longForm && allowLong, secondPass});
    };
    const auto addShellFolder = [&](int csidl, const char* leaf, bool secondPass) {
        // Shell rows start with empty paths and shellFolder set; chooseTempBaseFrom resolves them
        // when it reaches them. They are always created and strict.
        rows.push_back({"", L"", true, true, allowLong, secondPass, csidl, leaf});
    };
    if (settings.localAppDataFirst) addShellFolder(CSIDL_LOCAL_APPDATA, "\\t", true);

    char narrowTemp[PATH_UNITS];
    wchar_t wideTemp[PATH_UNITS];
    const DWORD narrowLength = GetTempPathA(PATH_UNITS, narrowTemp);
    const DWORD wideLength = GetTempPathW(PATH_UNITS, wideTemp);
    // GetTempPath returns 0 on failure and the needed size when the buffer is too small. Either
    // case gives an empty path, which fails its check.
    add(narrowLength > 0 && narrowLength < PATH_UNITS ? std::string(narrowTemp, narrowLength) : std::string(),
        wideLength > 0 && wideLength < PATH_UNITS ? std::wstring(wideTemp, wideLength) : std::wstring(), true, true,
        true, true);

    // A variable that is not set gives no candidate (not a path relative
    // to the current drive).
    const std::string profile = environmentNarrow("USERPROFILE");
    const std::wstring profileWide = environmentWide(L"USERPROFILE");
    if (!profile.empty() && !profileWide.empty())
        add(profile + "\\AppData\\Local\\Temp", profileWide + L"\\AppData\\Local\\Temp", false, true, true, true);
    const std::string homeDrive = environmentNarrow("HOMEDRIVE"), homePath = environmentNarrow("HOMEPATH");
    const std::wstring homeDriveWide = environmentWide(L"HOMEDRIVE"), homePathWide = environmentWide(L"HOMEPATH");
    if (!homeDrive.empty() && !homePath.empty() && !homeDriveWide.empty() && !homePathWide.empty())
        add(homeDrive + homePath, homeDriveWide + homePathWide, false, true, true, true);

    // Shared application data is tried only in the first pass, strictly.
    addShellFolder(CSIDL_COMMON_APPDATA, "\\temp", false);

    char windowsNarrow[MAX_PATH] = "";
    wchar_t windowsWide[MAX_PATH] = L"";
    GetWindowsDirectoryA(windowsNarrow, MAX_PATH);
    GetWindowsDirectoryW(windowsWide, MAX_PATH);
    // From this row on, the rows are not strict, never use a long form and are not retried in the
    // second pass.
    add(std::string(windowsNarrow) + "\\temp", std::wstring(windowsWide) + L"\\temp", false, false, false, false);
    add("c:\\temp", L"c:\\temp", false, false, false, false);
    add("c:\\tmp", L"c:\\tmp", false, false, false, false);
    add(windowsNarrow, windowsWide, false, false, false, false);
    // The last row is c:\tmp again, this time created when it is missing.
    add("c:\\tmp", L"c:\\tmp", true, false, false, false);
    return rows;
}

TempBaseChoice chooseTempBaseFrom(std::vector<TempBaseCandidate> candidates) {
    TempBaseChoice choice;
    std::vector<bool> reportedBad(candidates.size(), false);
    const auto passes = [&](size_t index, bool strict) {
        TempBaseCandidate& candidate = candidates[index];
        // A shell-folder row is resolved once, when first reached; one the
        // shell cannot tell stays empty and passes no check.
        if (candidate.shellFolder != 0) {
            if (!resolveShellFolderRow(candidate)) {
                candidate.narrow.clear();
                candidate.wide.clear();
            }
            candidate.shellFolder = 0;
        }
        // A copy, because checkNarrowDir may swap in the long form. The row keeps its own path,
        // and only the choice gets the new one.
        std::string narrow = candidate.narrow;
        bool narrowBad = false, wideBad = false;
        // The wide check runs only when the narrow one passes.
        const bool usable = checkNarrowDir(narrow, candidate.create, strict, candidate.allowLongForm, narrowBad) &&
                            checkWideDir(candidate.wide, candidate.create, strict, wideBad);
        // A row once found bad (a "!" at a segment end) stays bad and is skipped in the second
        // pass.
        reportedBad[index] = reportedBad[index] || narrowBad || wideBad;
        if (usable) {
            choice.found = true;
            choice.narrow = narrow;
            choice.wide = candidate.wide;
        }
        return usable;
    };
    for (size_t i = 0; i < candidates.size(); ++i)
        if (passes(i, candidates[i].strict)) return choice;
    // Second pass: only rows marked for it, not strict. For example, the temp-path row refused in
    // the first pass because its long form has "?" now passes on its probe, and the long form is
    // not used.
    choice.firstPassFailed = true;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].secondPass && !reportedBad[i] && passes(i, false)) return choice;
    return choice;
}

const TempBaseChoice& TempBase::chosen() {
    // Computed once, on the first call of any accessor; later calls return the same choice.
    if (!chosen_) chosen_ = chooseTempBaseFrom(tempBaseCandidates(settings_));
    return *chosen_;
}

Result<std::string> TempBase::narrow() {
    if (!manualNarrow_.empty()) return manualNarrow_;
    // A directory from -temp wins. Without it, and with no usable candidate, the narrow base is a
    // failure.
    if (!chosen().found) return Failure::message(1015);
    return chosen().narrow;
}

std::wstring TempBase::wide() {
    if (!manualWide_.empty()) return manualWide_;
    return chosen().wide;
}

bool TempBase::firstPassFailed() { return chosen().firstPassFailed; }

Result<std::string> createTempFileName(TempBase& tempBase) {
    Result<std::string> narrowBase = tempBase.narrow();
    if (!narrowBase) return narrowBase;
    std::string base = *narrowBase;
    nativeLog(L"tempPath is %hs", base.c_str());
    char name[MAX_PATH];
    std::string file;
    // With 0 as the unique number, GetTempFileNameA both makes the name and creates the empty
    // file, so the name is reserved.
    if (GetTempFileNameA(base.c_str(), "vtr", 0, name)) {
        file = name;
    } else {
        nativeLog(L"GetTempFileName failed (last error %d)", GetLastError());
        // The fallback adds a separator if the base lacks one and builds the name from the random
        // number. No file is created on this path.
        if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
        file = base + "vtr" + std::to_string(seededRandom());
    }
    nativeLog(L"tempFile is %hs", file.c_str());
    return file;
}

SecurityDescriptor securityDescriptorFromSddl(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Returns an empty holder on failure; the caller checks for it.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return SecurityDescriptor(descriptor);
}

bool createSecuredDirectory(const std::string& path, const wchar_t* sddl) {
    const SecurityDescriptor descriptor = securityDescriptorFromSddl(sddl);
    if (!descriptor) {
        nativeLog(L"Failed to create security descriptor %d", GetLastError());
        // Without a descriptor the directory is still made, with default security.
        return CreateDirectoryA(path.c_str(), nullptr) != 0;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    return CreateDirectoryA(path.c_str(), &attributes) != 0;
}

Result<std::string> createTempDir(TempBase& base) {
    // Each of up to ten attempts asks for a new file name, so a directory name that is taken is
    // not tried again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const Result<std::string> file = createTempFileName(base);
        if (!file) return file;
        // The directory is named after the file with "_dir" and the current second appended; the
        // file itself stays.
        const std::string dir = *file + "_dir" + std::to_string(static_cast<long long>(std::time(nullptr)));
        nativeLog(L"Temp dir3: %hs", dir.c_str());
        if (createSecuredDirectory(dir, TEMP_DIR_SDDL)) return dir;
        nativeLog(L"Could not create dir (%d)", GetLastError());
    }
    return Failure::message(1009, L"7");
}

std::wstring TempBase::applyTempOption(ArgumentList& list) {
    // Only the first -temp or /temp counts.
    size_t at = 0;
    while (at < list.size() && list[at] != L"-temp" && list[at] != L"/temp") ++at;
    if (at == list.size()) return {};
    // When the option is the last argument, or its value is empty, the option alone is dropped and
    // reported.
    if (at + 1 == list.size() || list[at + 1].empty()) {
        const std::wstring option = list[at];
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
        return L"\"" + option + L"\" names no directory: it is ignored.";
    }
    const std::wstring dir = list[at + 1];
    bool lossy = true, bad = false;
    std::string narrow = toFileCodePage(dir, &lossy);
    // Neither check creates the directory, so it must already exist. The wide form is checked
    // strictly first. The narrow form is checked only when the conversion to the file code page
    // lost nothing.
    bool usable = checkWideDir(dir, false, true, bad);
    if (usable) {
        usable = !lossy && checkNarrowDir(narrow, false, true, false, bad);
        // When the narrow form is lossy, or failed for a reason other than a "!", the short form
        // is tried as the narrow path. The wide path stays the full name.
        if (!usable && (lossy || !bad)) {
            // Without 8.3 names the short form is the long path again, as
            // lossy as before: refused.
            const std::wstring shortForm = shortPathOf(dir);
            narrow = shortForm.empty() ? std::string() : toFileCodePage(shortForm, &lossy);
            usable = !narrow.empty() && !lossy && !isLossyNarrowPath(narrow, shortForm) &&
                     checkNarrowDir(narrow, false, true, false, bad);
        }
    }
    // On success the option stays in the list, and the returned message is empty.
    if (usable) {
        manualWide_ = dir;
        manualNarrow_ = narrow;
        nativeLog(L"Using manual temp dir %ls (%hs)", dir.c_str(), narrow.c_str());
        return {};
    }
    nativeLog(L"Manual temp dir not usable %ls (%hs)", dir.c_str(), narrow.c_str());
    manualWide_.clear();
    manualNarrow_.clear();
    // A directory that cannot be used is dropped together with its option, and the returned
    // message tells the user why.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at), list.begin() + static_cast<std::ptrdiff_t>(at) + 2);
    if (dir.size() > MAX_TEMP_BASE_UNITS)
        return L"The directory given with -temp is ignored: it is longer than " +
               std::to_wstring(MAX_TEMP_BASE_UNITS) + L" characters.";
    return L"The directory given with -temp is ignored: it does not exist, cannot be written, or its path cannot "
           L"be written in the system's code page: " +
           dir;
}
