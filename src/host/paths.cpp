/*
 * Converts paths between the wide form and the narrow form of the file code page, and derives from
 * them the executable's own path and directory, absolute, canonical and extended forms, existence
 * checks and directory emptying. A narrow path is accepted only when nothing was lost: toCodePage
 * reports loss, and narrowPathOf falls back from direct conversion to the 8.3 short name and then
 * to the short form printed by cmd.exe. The module path is read once, resolved through its final
 * path when a component is a reparse point, and cached in function statics that launcherDirectory
 * and the makeAbsolute family build on. Code page lookup, WideCharToMultiByte and
 * GetShortPathNameW are called through the pathSystemCalls table.
 */
#include "host/paths.h"

#include <algorithm>
#include <cwchar>

#include "host/dynamic_function.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/path_text.h"
#include "host/text.h"

namespace {

// Buffer size in characters for most calls here; an answer of this size or more counts as no
// answer.
constexpr DWORD PATH_UNITS = 6000;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The narrow file functions use the ANSI code page unless SetFileApisToOEM switched them to OEM;
// this follows that switch.
UINT systemFileCodePage() { return AreFileApisANSI() ? GetACP() : GetOEMCP(); }

// GetModuleFileNameW without any resolution; empty on failure or truncation.
std::wstring plainModuleFileName(HMODULE module) {
    wchar_t buffer[PATH_UNITS];
    const DWORD n = GetModuleFileNameW(module, buffer, PATH_UNITS);
    // A return equal to the buffer size means the name was truncated.
    if (n == 0 || n >= PATH_UNITS) return {};
    return std::wstring(buffer, n);
}

// The final path of an existing file (reparse points resolved), without
// "\\?\"; empty when it cannot be obtained or does not fit.
std::wstring finalPathOf(const std::wstring& path) {
    using GetFinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    // Looked up once, on the first call; when kernel32 lacks it every call returns empty.
    static const auto getFinalPath =
        lookUpFunction<GetFinalPathFunction>(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW");
    if (!getFinalPath) return {};
    // Access 0 opens the file for its attributes only, and full sharing lets it open while others
    // use it.
    ScopedHandle file(CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return {};
    wchar_t buffer[PATH_UNITS];
    // Flags 0 ask for the normalized name with a drive letter, which comes with the "\\?\" prefix
    // that is removed below.
    const DWORD n = getFinalPath(file.get(), buffer, PATH_UNITS, 0);
    if (n == 0 || n >= PATH_UNITS) return {};
    return removeExtendedPrefix(std::wstring(buffer, n));
}


// The full path of `path` up to and including its last backslash.
std::string directoryOf(const std::string& path) {
    char buffer[PATH_UNITS];
    char* filePart = nullptr;
    const DWORD n = GetFullPathNameA(path.c_str(), PATH_UNITS, buffer, &filePart);
    if (n == 0 || n >= PATH_UNITS) return {};
    return std::string(buffer, filePart ? static_cast<size_t>(filePart - buffer) : n);
}

std::wstring directoryOf(const std::wstring& path) {
    wchar_t buffer[PATH_UNITS];
    wchar_t* filePart = nullptr;
    const DWORD n = GetFullPathNameW(path.c_str(), PATH_UNITS, buffer, &filePart);
    if (n == 0 || n >= PATH_UNITS) return {};
    return std::wstring(buffer, filePart ? static_cast<size_t>(filePart - buffer) : n);
}

template <class Char>
bool isDriveRoot(const std::basic_string<Char>& path) {
    // FindFirstFile finds no entry for a drive root, so "x:\", "x:\." and "x:\.\." are recognized
    // here; the first character is not checked.
    if (path.size() < 3 || path.size() > 6) return false;
    const std::basic_string<Char> rest = path.substr(1);
    const Char root[] = {':', '\\', 0}, dot[] = {':', '\\', '.', 0}, dotDot[] = {':', '\\', '.', '\\', '.', 0};
    return rest == root || rest == dot || rest == dotDot;
}

// FindFirstFile treats "*" and "?" as wildcards; a path with them names no
// single file (a lossy narrow path has "?" in place of what it lost).
template <class Char>
bool hasWildcards(const std::basic_string<Char>& path) {
    const Char prefix[] = {'\\', '\\', '?', '\\', 0};
    // The "?" of a "\\?\" prefix is not a wildcard, so the search starts after it.
    const size_t from = path.compare(0, 4, prefix) == 0 ? 4 : 0;
    return path.find_first_of(std::basic_string<Char>{Char('*'), Char('?')}, from) != std::basic_string<Char>::npos;
}

bool findEntry(const std::wstring& path, WIN32_FIND_DATAW& data) {
    // Beyond MAX_PATH only the extended form is found.
    const std::wstring& used = path.size() < MAX_PATH ? path : extendedPath(path);
    return ScopedFindHandle(FindFirstFileW(used.c_str(), &data)).valid();
}

bool findEntry(const std::string& path, WIN32_FIND_DATAA& data) {
    // A long narrow path is looked up through its wide extended form; only the attributes and
    // write time are copied back, the rest of `data` stays unset.
    if (path.size() < MAX_PATH) return ScopedFindHandle(FindFirstFileA(path.c_str(), &data)).valid();
    WIN32_FIND_DATAW wide;
    if (!findEntry(fromFileCodePage(path), wide)) return false;
    data.dwFileAttributes = wide.dwFileAttributes;
    data.ftLastWriteTime = wide.ftLastWriteTime;
    return true;
}

template <class Char, class FindData>
bool findFileIn(const std::basic_string<Char>& path, FILETIME* lastWriteTime) {
    // A drive root counts as found, with a zero write time.
    if (isDriveRoot(path)) {
        if (lastWriteTime) *lastWriteTime = FILETIME{};
        return true;
    }
    if (path.empty() || hasWildcards(path)) return false;
    FindData data;
    if (!findEntry(path, data)) return false;
    if (lastWriteTime) *lastWriteTime = data.ftLastWriteTime;
    return true;
}

// One conversion call pair (size, then text); false when either fails.
bool convertToNarrow(UINT codePage, DWORD flags, const std::wstring& wide, const char* defaultChar, BOOL* defaultUsed,
                     std::string& out) {
    const int length = static_cast<int>(wide.size());
    const auto convert = pathSystemCalls.wideCharToMultiByte;
    // The first call asks for the size; the second call's count is kept in case it differs.
    int n = convert(codePage, flags, wide.data(), length, nullptr, 0, defaultChar, defaultUsed);
    if (n <= 0) return false;
    out.assign(static_cast<size_t>(n), '\0');
    n = convert(codePage, flags, wide.data(), length, out.data(), n, defaultChar, defaultUsed);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

std::wstring toWide(UINT codePage, const std::string& narrow) {
    if (narrow.empty()) return {};
    const int length = static_cast<int>(narrow.size());
    const int n = MultiByteToWideChar(codePage, 0, narrow.data(), length, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    // Without flags, bytes invalid in the code page are replaced, not reported; callers find loss
    // by round trips.
    MultiByteToWideChar(codePage, 0, narrow.data(), length, out.data(), n);
    return out;
}

// Without flags and default character: the way back tells what was lost.
std::string toCodePageChecked(UINT codePage, const std::wstring& wide, bool& used) {
    std::string out;
    if (!convertToNarrow(codePage, 0, wide, nullptr, nullptr, out)) {
        used = true;
        return {};
    }
    // Converting back finds what the code page could not hold: a character it lacks comes out as
    // another one, which returns as that other one and differs from the input. A failed conversion
    // counts as loss too.
    used = toWide(codePage, out) != wide;
    return out;
}

size_t questionMarks(const std::wstring& path) {
    // The "?" of an extended prefix is not counted, so only question marks in names are compared.
    return static_cast<size_t>(std::count(path.begin() + (startsWith(path, L"\\\\?\\") ? 4 : 0), path.end(), L'?'));
}

}  // namespace

PathSystemCalls pathSystemCalls = {systemFileCodePage, WideCharToMultiByte, GetShortPathNameW};

bool codePageRefusesNoBestFit(UINT codePage) {
    // Code pages whose conversion takes neither WC_NO_BEST_FIT_CHARS nor a default character;
    // toCodePage converts them through toCodePageChecked.
    return codePage == 42 || (codePage >= 50220 && codePage <= 50229) || codePage == 52936 || codePage == 54936 ||
           (codePage >= 57002 && codePage <= 57011) || codePage == CP_UTF7 || codePage == CP_UTF8;
}

std::string toCodePage(UINT codePage, const std::wstring& wide, bool* usedDefault) {
    bool ignored = false;
    bool& used = usedDefault ? *usedDefault : ignored;
    used = false;
    // Empty in, empty out, with no loss reported.
    if (wide.empty()) return {};
    // The placeholders are resolved first so the list check sees the actual code page number.
    if (codePage == CP_ACP) codePage = GetACP();
    if (codePage == CP_OEMCP) codePage = GetOEMCP();
    if (codePageRefusesNoBestFit(codePage)) return toCodePageChecked(codePage, wide, used);
    BOOL defaultUsed = FALSE;
    std::string out;
    // WC_NO_BEST_FIT_CHARS keeps Windows from putting a look-alike in place of a missing
    // character; each missing one becomes "?" and sets defaultUsed.
    if (convertToNarrow(codePage, WC_NO_BEST_FIT_CHARS, wide, "?", &defaultUsed, out)) {
        used = defaultUsed != FALSE;
        return out;
    }
    // A code page the list above does not know may refuse the flags too:
    // Windows answers 1004 or 87 then.
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_FLAGS || error == ERROR_INVALID_PARAMETER) return toCodePageChecked(codePage, wide, used);
    // Any other failure gives an empty result counted as lossy.
    used = true;
    return {};
}

std::string toFileCodePage(const std::wstring& wide, bool* usedDefault) {
    return toCodePage(pathSystemCalls.fileCodePage(), wide, usedDefault);
}

std::wstring fromFileCodePage(const std::string& narrow) { return toWide(pathSystemCalls.fileCodePage(), narrow); }

bool isLossyNarrowPath(const std::string& narrow, const std::wstring& original) {
    // An empty narrow form loses everything unless the original was empty too.
    if (narrow.empty()) return !original.empty();
    const std::wstring back = fromFileCodePage(narrow);
    // More question marks after the way back than in the original mean characters became "?":
    // "C:\ü.txt" in a code page without ü narrows to "C:\?.txt", one "?" against none.
    if (back.empty() || questionMarks(back) > questionMarks(original)) return true;
    bool lossy = true;
    // The wide text is narrowed again; a different result or a reported loss marks the path as
    // lossy.
    return toFileCodePage(back, &lossy) != narrow || lossy;
}

namespace {

// One bounded call for the four name forms: the path's length is checked
// before the call sees it, and a result that does not fit is no result.
template <class Char, class Call>
std::basic_string<Char> nameForm(const std::basic_string<Char>& path, Call call) {
    // These calls return the needed size when the buffer is too small, so a count of PATH_UNITS or
    // more is treated as a failure.
    if (path.empty() || path.size() >= NAME_FORM_CALL_UNITS) return {};
    Char buffer[PATH_UNITS];
    const DWORD n = call(path.c_str(), buffer, PATH_UNITS);
    return n == 0 || n >= PATH_UNITS ? std::basic_string<Char>() : std::basic_string<Char>(buffer, n);
}

}  // namespace

std::wstring longPathOf(const std::wstring& path) { return nameForm(path, GetLongPathNameW); }

// Only the wide short form goes through pathSystemCalls.
std::wstring shortPathOf(const std::wstring& path) { return nameForm(path, pathSystemCalls.getShortPathNameW); }

std::string shortPathOf(const std::string& path) { return nameForm(path, GetShortPathNameA); }

std::string longPathOf(const std::string& path) { return nameForm(path, GetLongPathNameA); }

std::wstring removeExtendedPrefix(const std::wstring& path) {
    // The UNC form is tested first because it also begins with "\\?\": "\\?\UNC\srv\share" gives
    // "\\srv\share", "\\?\c:\x" gives "c:\x".
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

bool isUnderReparsePoint(const std::wstring& path) {
    // The walk stops before the root: for "c:\a\b" it checks "c:\a\b" and "c:\a" but not "c:\";
    // for "\\srv\sh\a" it checks "\\srv\sh\a" and "\\srv\sh"; a relative path is walked up to its
    // first component.
    size_t root = 0;
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
        root = 3;
    } else if (path.compare(0, 2, L"\\\\") == 0) {
        const size_t server = path.find(L'\\', 2);
        const size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        root = share == std::wstring::npos ? path.size() : share;
    }
    std::wstring current = path;
    for (;;) {
        // An unreadable component counts as no reparse point and the walk goes on upward.
        const DWORD attributes = GetFileAttributesW(current.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
        const size_t cut = current.rfind(L'\\');
        if (cut == std::wstring::npos || cut < root) return false;
        current.resize(cut);
    }
}

std::wstring moduleFileNameWide(HMODULE module) {
    const std::wstring name = plainModuleFileName(module);
    // Only a path through a reparse point is resolved; if the final path cannot be had, the plain
    // name is read again.
    if (name.empty() || !isUnderReparsePoint(name)) return name;
    const std::wstring finalPath = finalPathOf(name);
    return finalPath.empty() ? plainModuleFileName(module) : finalPath;
}

std::string moduleFileNameNarrow(HMODULE module) {
    char buffer[PATH_UNITS];
    const DWORD n = GetModuleFileNameA(module, buffer, PATH_UNITS);
    if (n == 0 || n >= PATH_UNITS) return {};
    const std::string plain(buffer, n);
    const std::wstring wide = plainModuleFileName(module);
    // Without a reparse point the system's narrow name is returned unchanged.
    if (wide.empty() || !isUnderReparsePoint(wide)) return plain;
    const std::wstring finalPath = finalPathOf(wide);
    // The short form of the resolved path is tried first and used only when it narrows without
    // loss.
    const std::wstring shortPath = finalPath.empty() ? std::wstring() : shortPathOf(finalPath);
    bool lossy = true;
    const std::string narrow = shortPath.empty() ? std::string() : toFileCodePage(shortPath, &lossy);
    if (!narrow.empty() && !lossy) return narrow;
    // GetModuleFileNameA puts "?" where the code page lacks a character.
    return isLossyNarrowPath(plain, wide) ? std::string() : plain;
}

std::wstring getModulePath() {
    // Computed once, on the first call, as a function static; later calls return a copy.
    static const std::wstring path = [] {
        std::wstring wide = moduleFileNameWide(nullptr);
        // The long form expands 8.3 components; when it fails the name is kept as it is.
        const std::wstring longForm = wide.empty() ? std::wstring() : longPathOf(wide);
        if (!longForm.empty()) wide = longForm;
        // Backslashes are collapsed only after the first two characters, so a UNC "\\" stays.
        collapseBackslashes(wide, 0);
        return wide;
    }();
    return path;
}

std::string narrowPathOf(const std::wstring& path) {
    if (path.empty()) return {};
    // The conversion itself reports loss (a default character, or no exact
    // way back): only the command interpreter's answer needs the check.
    bool lossy = true;
    std::string narrow = toFileCodePage(path, &lossy);
    if (!narrow.empty() && !lossy) return narrow;
    // Next the 8.3 short name, which the file code page can hold when the volume makes short
    // names.
    const std::wstring shortPath = shortPathOf(path);
    narrow = shortPath.empty() ? std::string() : toFileCodePage(shortPath, &lossy);
    if (!narrow.empty() && !lossy) return narrow;
    // A short form that is the long path itself means that the volume makes
    // no 8.3 names: the command interpreter would print the same long path.
    if (!shortPath.empty() && CompareStringOrdinal(shortPath.c_str(), -1, path.c_str(), -1, TRUE) != CSTR_EQUAL) {
        narrow = shortPathViaCmd(path);
        if (!narrow.empty() && !isLossyNarrowPath(narrow, path)) return narrow;
    }
    // All three ways failed: the path is logged and an empty string returned.
    nativeLogError(L"%ls has no form in code page %u: its name holds characters the code page lacks and the volume "
                   L"gives no short name",
                   path.c_str(), pathSystemCalls.fileCodePage());
    return {};
}

std::string getModulePathNarrow() {
    static const std::string path = [] {
        const std::wstring wide = getModulePath();
        std::string narrow = narrowPathOf(wide);
        // An empty answer also lacks ".exe"; the short form of the system's narrow module name is
        // then kept only if it ends in ".exe" and lost nothing against the wide path, otherwise
        // the result is empty.
        if (!hasExeExtension(narrow)) {
            const std::string fromModule = moduleFileNameNarrow(nullptr);
            const std::string shortForm = fromModule.empty() ? std::string() : shortPathOf(fromModule);
            narrow = hasExeExtension(shortForm) && !isLossyNarrowPath(shortForm, wide) ? shortForm : std::string();
        }
        collapseBackslashes(narrow, 0);
        return narrow;
    }();
    return path;
}

std::string launcherDirectory() {
    // Cached on the first call; empty when the narrow module path is empty.
    static const std::string dir = directoryOf(getModulePathNarrow());
    return dir;
}

std::wstring launcherDirectoryWide(bool narrowDerived) {
    // Both statics are set on the first call whatever the flag; the narrow-derived form can differ
    // from the wide one, for example by holding short names.
    static const std::wstring fromNarrow = fromFileCodePage(launcherDirectory());
    static const std::wstring wide = directoryOf(getModulePath());
    return narrowDerived ? fromNarrow : wide;
}

bool isAbsolutePath(const std::string& path) { return isAbsoluteText(path); }
bool isAbsolutePath(const std::wstring& path) { return isAbsoluteText(path); }

void makeAbsolute(std::string& out, const std::string& path, const std::string& base) {
    const size_t from = out.size();
    // Directories end in a backslash here, so plain concatenation joins them: "lib\a.jar" with
    // "c:\app\" gives "c:\app\lib\a.jar". An empty base means the launcher's directory.
    if (!isAbsolutePath(path)) out += base.empty() ? launcherDirectory() : directoryOf(base);
    out += path;
    // Only the appended part is collapsed; what `out` held before stays as it was.
    collapseBackslashes(out, from);
}

void makeAbsoluteWide(std::wstring& out, const std::wstring& path, bool narrowDerived) {
    const size_t from = out.size();
    if (!isAbsolutePath(path)) out += launcherDirectoryWide(narrowDerived);
    out += path;
    collapseBackslashes(out, from);
}

void makeAbsoluteList(std::string& out, const std::string& list,
                      const std::function<void(const std::string&)>& callback) {
    size_t start = 0;
    bool first = true;
    // The loop ends at the first empty element, so "a;;b" yields only "a" and a trailing ";" adds
    // nothing; after the last element `start` passes the size.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(';', start), list.size());
        const std::string element = list.substr(start, end - start);
        if (element.empty()) return;
        if (!first) out += ';';
        first = false;
        const size_t from = out.size();
        makeAbsolute(out, element);
        // The callback gets each element's absolute form alone, without separators.
        if (callback) callback(out.substr(from));
        start = end + 1;
    }
}

void canonicalPath(std::string& out, const std::string& path, bool keepCase) {
    std::string absolute;
    makeAbsolute(absolute, path);
    char buffer[PATH_UNITS];
    // GetFullPathNameA resolves "." and ".." in the absolute path; on failure the absolute path is
    // used unchanged.
    const DWORD n = GetFullPathNameA(absolute.c_str(), PATH_UNITS, buffer, nullptr);
    std::string result = absolute;
    if (n == 0 || n >= PATH_UNITS) {
        nativeLogError(L"could not get canonical path for %hs.", absolute.c_str());
    } else {
        result.assign(buffer, n);
        if (!keepCase) {
            bool lossy = true;
            // Lowercased through the wide form, so double-byte trail bytes in the A to Z range are
            // untouched; the result replaces the path only if it narrows back without loss.
            const std::string lowered = toFileCodePage(lowerAscii(fromFileCodePage(result)), &lossy);
            if (!lossy && !lowered.empty()) result = lowered;
        }
    }
    const size_t from = out.size();
    out += result;
    collapseBackslashes(out, from);
}

void canonicalPathWide(std::wstring& out, const std::wstring& path, bool narrowDerived, bool keepCase) {
    std::wstring absolute;
    makeAbsoluteWide(absolute, path, narrowDerived);
    wchar_t buffer[PATH_UNITS];
    const DWORD n = GetFullPathNameW(absolute.c_str(), PATH_UNITS, buffer, nullptr);
    std::wstring result = absolute;
    if (n == 0 || n >= PATH_UNITS) {
        nativeLogError(L"could not get canonical path for %ls.", absolute.c_str());
    } else {
        result.assign(buffer, n);
        if (!keepCase) result = lowerAscii(result);
    }
    const size_t from = out.size();
    out += result;
    collapseBackslashes(out, from);
}

void collapseBackslashes(std::wstring& path, size_t from) {
    // The first two characters after `from` are never dropped, so a leading UNC "\\" survives, and
    // "c:\\a\\\b" becomes "c:\a\b"; a tail of two characters or fewer stays as it is.
    if (from + 2 >= path.size()) return;
    size_t kept = from + 2;
    for (size_t at = from + 2; at < path.size(); ++at) {
        if (path[at] == L'\\' && path[kept - 1] == L'\\') continue;
        path[kept++] = path[at];
    }
    path.resize(kept);
}

void collapseBackslashes(std::string& path, size_t from) {
    if (from + 2 >= path.size()) return;
    // Done on the wide form, so a double-byte trail byte equal to a backslash is not taken for a
    // separator; the narrow text changes only when collapsing changed something and the result
    // narrows back without loss.
    const std::wstring tail = fromFileCodePage(path.substr(from));
    std::wstring collapsed = tail;
    collapseBackslashes(collapsed, 0);
    if (collapsed == tail) return;
    bool lossy = true;
    const std::string back = toFileCodePage(collapsed, &lossy);
    if (!lossy && !back.empty()) path = path.substr(0, from) + back;
}

bool fileExists(const std::string& path) { return findFile(path, nullptr); }
bool fileExists(const std::wstring& path) { return findFile(path, nullptr); }

bool findFile(const std::string& path, FILETIME* lastWriteTime) {
    return findFileIn<char, WIN32_FIND_DATAA>(path, lastWriteTime);
}

bool findFile(const std::wstring& path, FILETIME* lastWriteTime) {
    return findFileIn<wchar_t, WIN32_FIND_DATAW>(path, lastWriteTime);
}

bool hasExeExtension(const std::string& path) {
    // At least one character must come before ".exe", compared without ASCII case.
    return path.size() >= 5 && lowerAscii(path.substr(path.size() - 4)) == ".exe";
}

namespace {

// The narrow form of a path for the log and the failure lists: the file code
// page when that is lossless, else the short form of the path, which the
// file code page can always hold when short names exist.
std::string listablePath(const std::wstring& path) {
    bool lossy = false;
    std::string narrow = toFileCodePage(path, &lossy);
    if (!lossy) return narrow;
    const std::wstring shortForm = shortPathOf(path);
    bool shortLossy = false;
    std::string shortNarrow = toFileCodePage(shortForm, &shortLossy);
    return shortLossy || shortForm.empty() ? narrow : shortNarrow;
}

// Enumerates and deletes through the wide functions with extended paths
// (`dir` has the "\\?\" prefix), so that entries whose names the file code
// page cannot hold, or whose paths pass MAX_PATH, are deleted too.
void emptyDirectoryWide(const std::wstring& dir, const std::string& label, std::vector<std::string>& failedFiles,
                        std::vector<std::string>& failedDirs, int depth) {
    // The label is the directory's narrow name, used only for the log.
    nativeLog(L"emptying %hs", label.c_str());
    WIN32_FIND_DATAW data;
    const ScopedFindHandle find(FindFirstFileW((dir + L"\\*.*").c_str(), &data));
    if (!find.valid()) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = dir + L"\\" + name;
        const std::string narrow = listablePath(removeExtendedPrefix(path));
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            nativeLog(L"attempting to remove %hs (%d)", narrow.c_str(), depth);
            // A junction or directory link is removed as a link: what it
            // points to lies outside and is not ours to delete.
            if (depth > 0 && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                emptyDirectoryWide(path, narrow, failedFiles, failedDirs, depth - 1);
            // A directory emptied in part, or not entered at depth 0 or as a link, still has
            // entries, so its removal fails and it is listed.
            if (!RemoveDirectoryW(path.c_str())) failedDirs.push_back(narrow);
        } else {
            nativeLog(L"attempting to delete %hs", narrow.c_str());
            // Failures are collected and the walk goes on with the next entry.
            if (!DeleteFileW(path.c_str())) failedFiles.push_back(narrow);
        }
    } while (FindNextFileW(find.get(), &data));
}

}  // namespace

void emptyDirectory(const std::string& dir, std::vector<std::string>& failedFiles,
                    std::vector<std::string>& failedDirs, int depth) {
    // An empty path or one starting with "." is left alone, so relative "." and ".." are never
    // emptied.
    if (dir.empty() || dir[0] == '.') return;
    // A relative path resolves against the current directory; a device path gives no extended form
    // and nothing is done.
    const std::wstring extended = extendedPath(fromFileCodePage(dir));
    if (!extended.empty()) emptyDirectoryWide(extended, dir, failedFiles, failedDirs, depth);
}

std::string shortPathViaCmd(const std::wstring& path) {
    // cmd expands "%NAME%" of a defined variable in its command line, so a
    // path with a percent sign would come back as another path. Such a path
    // is not handed to it (the path cannot reach cmd unexpanded: Windows'
    // cmd expands a variable that holds it only once, but Wine's expands the
    // value again).
    if (path.find(L'%') != std::wstring::npos) {
        nativeLog(L"not asking cmd.exe for the short form of %ls: it holds a percent sign", path.c_str());
        return {};
    }
    // Only the write end is meant for the child: the read end loses the inherit flag below.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    ScopedHandle reader, writer;
    if (!CreatePipe(reader.out(), writer.out(), &inheritable, 0)) {
        nativeLog(L"CreatePipe error (%d)", GetLastError());
        return {};
    }
    if (!SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0)) {
        nativeLog(L"SetHandleInformation error (%d)", GetLastError());
        return {};
    }
    wchar_t windows[PATH_UNITS] = L"";
    GetWindowsDirectoryW(windows, PATH_UNITS);
    // %~sI expands the loop variable to its short form; the quotes keep a path with spaces as one
    // item.
    std::wstring command =
        std::wstring(windows) + L"\\system32\\cmd.exe /C for %I in (\"" + path + L"\") do @echo %~sI";
    nativeLog(L"executing %ls", command.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
        nativeLog(L"could not execute cmd.exe");
        return {};
    }
    ScopedHandle process(info.hProcess), thread(info.hThread);
    // The parent's write end is closed so that ReadFile sees the end of the pipe once cmd's copy
    // closes.
    writer.reset();
    std::string text;
    char buffer[PATH_UNITS];
    DWORD got = 0;
    // At most PATH_UNITS bytes are read in total.
    while (text.size() < PATH_UNITS &&
           ReadFile(reader.get(), buffer, static_cast<DWORD>(PATH_UNITS - text.size()), &got, nullptr) && got > 0)
        text.append(buffer, got);
    nativeLog(L"finished reading from cmd.exe %d \"%S\"", static_cast<int>(text.size()), text.c_str());
    reader.reset();
    // The pipe ends a moment before the process does.
    WaitForSingleObject(process.get(), 5000);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    nativeLog(L"Exit Code %d", code);
    // A process still running after the five-second wait is ended and gives no answer.
    if (code == STILL_ACTIVE) {
        nativeLog(L"Terminating process");
        TerminateProcess(process.get(), 1);
        return {};
    }
    // Only a zero exit code and the first line of output count; output without a line end gives
    // nothing.
    if (code != 0 || text.size() < 6) return {};
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos) return {};
    // cmd writes to a pipe in the OEM code page; the result is a path of the
    // file code page, and one that lost characters on the way is none.
    const std::string oem = text.substr(0, end);
    const int n = MultiByteToWideChar(CP_OEMCP, 0, oem.data(), static_cast<int>(oem.size()), nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_OEMCP, 0, oem.data(), static_cast<int>(oem.size()), wide.data(), n);
    bool lossy = true;
    const std::string result = wide.empty() ? std::string() : toFileCodePage(wide, &lossy);
    // A "?" in the result is taken as a lost character too.
    if (result.empty() || lossy || result.find('?') != std::string::npos) {
        nativeLog(L"short path from cmd.exe not usable: %ls", wide.c_str());
        return {};
    }
    nativeLog(L"Using %hs", result.c_str());
    return result;
}

// The caller picks the buffer size; a path needing that much or more gives an empty string.
std::string fullPathName(const std::string& path, DWORD size) {
    std::vector<char> buffer(size);
    const DWORD n = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
    return n == 0 || n >= size ? std::string() : std::string(buffer.data(), n);
}

std::wstring fullPathNameWide(const std::wstring& path) {
    // The longest path the system takes, with room for what the call adds.
    constexpr DWORD limit = 32768;
    if (path.empty() || path.size() >= limit) return {};
    std::vector<wchar_t> buffer(limit);
    const DWORD n = GetFullPathNameW(path.c_str(), limit, buffer.data(), nullptr);
    return n == 0 || n >= limit ? std::wstring() : std::wstring(buffer.data(), n);
}

std::wstring extendedPath(const std::wstring& path) {
    // A path already extended is returned untouched; others resolve against the current directory
    // first.
    if (startsWith(path, L"\\\\?\\")) return path;
    const std::wstring full = fullPathNameWide(path);
    // Device paths ("\\.\") take no prefix.
    if (full.size() < 3 || startsWith(full, L"\\\\.\\")) return {};
    // "\\srv\share\x" becomes "\\?\UNC\srv\share\x", and "c:\x" becomes "\\?\c:\x".
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring pathBelow(const std::wstring& directory, const std::wstring& name) {
    if (name.empty() || name[0] == L'\\' || name[0] == L'/') return {};  // rooted or UNC
    if (name.size() >= 2 && name[1] == L':') return {};                 // a drive
    // Any ".." segment, between backslashes or slashes, refuses the name before any resolution.
    for (const std::wstring& segment : splitList(name, L'\\'))
        for (const std::wstring& part : splitList(segment, L'/'))
            if (part == L"..") return {};
    const std::wstring base = fullPathNameWide(directory);
    const std::wstring target = fullPathNameWide(directory + L"\\" + name);
    // The base and a separator (its own when it is a root), then a name.
    const size_t prefix = base.empty() || base.back() == L'\\' ? base.size() : base.size() + 1;
    const bool below = !base.empty() && target.size() > prefix &&
                       CompareStringOrdinal(target.c_str(), static_cast<int>(base.size()), base.c_str(),
                                            static_cast<int>(base.size()), TRUE) == CSTR_EQUAL &&
                       target[prefix - 1] == L'\\';
    // The target must be longer than the prefix, so the directory itself is not below itself; the
    // answer is the extended form of the target, or empty.
    return below ? extendedPath(target) : std::wstring();
}
