// The launcher's own location in wide and narrow form, absolute and
// canonical paths, existence tests, the conversion to the file code page
// with loss detection, and the recursive emptying of a directory. Paths are
// at most 6000 bytes or 6000 wide units.
#ifndef QLX_HOST_PATHS_H
#define QLX_HOST_PATHS_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Seams for tests: the few system answers that differ between Windows and
// Wine here. Each defaults to the real call; a test sets one to force the
// answer real Windows gives and restores it afterwards.
struct PathSystemCalls {
    // The code page of the narrow file functions (ANSI or OEM): a test forces
    // 65001, the ANSI code page when "Use Unicode UTF-8" is switched on.
    UINT (*fileCodePage)();
    // WideCharToMultiByte: a test makes it refuse flags the way Windows does
    // (Wine accepts WC_NO_BEST_FIT_CHARS with UTF-8, Windows fails with 87).
    int(WINAPI* wideCharToMultiByte)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
    // GetShortPathNameW: a test answers with the long path, as Windows does
    // on a volume whose 8.3 names are switched off (Wine always makes them).
    DWORD(WINAPI* getShortPathNameW)(LPCWSTR, LPWSTR, DWORD);
};
extern PathSystemCalls pathSystemCalls;

// Code pages for which Windows refuses WC_NO_BEST_FIT_CHARS and a default
// character (UTF-7, UTF-8, GB18030, the ISO-2022 and ISCII families, HZ,
// Symbol): text is converted without them and checked by the way back.
bool codePageRefusesNoBestFit(UINT codePage);

// `wide` in the file-API code page (ANSI, or OEM when the file functions
// use it), without best-fit mapping and with "?" for characters the code
// page lacks; `usedDefault` tells whether one was replaced (for the code
// pages above: whether the way back gives other text). A failed conversion
// gives "" with `usedDefault` set.
std::string toFileCodePage(const std::wstring& wide, bool* usedDefault);
// The same for a given code page; a code page that refuses the flags is
// converted again without them.
std::string toCodePage(UINT codePage, const std::wstring& wide, bool* usedDefault);
// Narrow text of the file-API code page as wide text.
std::wstring fromFileCodePage(const std::string& narrow);
// Whether a narrow path lost characters on its way from `original`: a "?"
// that the original does not have (no file name holds one), or text that
// does not come back unchanged from the file code page.
bool isLossyNarrowPath(const std::string& narrow, const std::wstring& original);
// The narrow form of an existing path that the narrow file functions can
// use: the path itself when the file code page holds it, else its short
// form, else the command interpreter's short form; empty (and logged) when
// every one of them is lossy, as with 8.3 names switched off.
std::string narrowPathOf(const std::wstring& path);

// The launcher file: wide (final path, long form) and narrow (usable in the
// file code page: the path itself, or a short form). Computed once; the
// narrow path is empty when nothing worked.
std::wstring getModulePath();
std::string getModulePathNarrow();
// The launcher's directory with its trailing backslash: narrow, the narrow
// one widened, or the one of the wide module path.
std::string launcherDirectory();
std::wstring launcherDirectoryWide(bool narrowDerived);

// The long and the short (8.3) form of an existing path; empty when the
// system cannot tell or the path is NAME_FORM_CALL_UNITS long or longer
// (Wine's GetLongPathName and GetShortPathName copy the path into buffers of
// 1024 units and fault on longer ones; Windows' do not, but such a path has
// no use to the launcher's narrow functions either).
constexpr size_t NAME_FORM_CALL_UNITS = 1000;
std::wstring longPathOf(const std::wstring& path);
std::wstring shortPathOf(const std::wstring& path);
std::string longPathOf(const std::string& path);
std::string shortPathOf(const std::string& path);

// The file name of `module` (null: the executable), resolved to its final
// path when it lies under a reparse point. Empty on failure.
std::wstring moduleFileNameWide(HMODULE module);
// The narrow name of `module`; under a reparse point the short form of the
// final path in the file code page.
std::string moduleFileNameNarrow(HMODULE module);
// Whether `path` or one of its parent directories, down to the root, is a
// reparse point (junction, symbolic link).
bool isUnderReparsePoint(const std::wstring& path);
// A final path without its "\\?\" prefix ("\\?\UNC\server\share" becomes
// "\\server\share").
std::wstring removeExtendedPrefix(const std::wstring& path);

// Drive form ("c:\", after at most one leading quote) or UNC form ("\\").
bool isAbsolutePath(const std::string& path);
bool isAbsolutePath(const std::wstring& path);

// The system's full form of `path` (against the current directory), or ""
// when it does not fit into `size` bytes.
std::string fullPathName(const std::string& path, DWORD size = 6000);
// The same in wide units, for paths of any length the system takes; empty
// on failure.
std::wstring fullPathNameWide(const std::wstring& path);
// `path` made full and given the "\\?\" prefix ("\\?\UNC\" for a share),
// which lifts MAX_PATH from the wide file functions; a path that has the
// prefix stays as it is. Empty when it cannot be formed.
std::wstring extendedPath(const std::wstring& path);
// The extended full path of `name` below `directory`, or empty when the name
// would leave it: absolute, a drive, a ".." segment, or a full form (the
// system drops trailing dots and blanks of a segment, and turns device
// names into devices) that does not lie below the directory's.
std::wstring pathBelow(const std::wstring& directory, const std::wstring& name);

// Appends `path` to `out`, made absolute against the directory of `base`
// (or the launcher's directory when `base` is empty), with runs of
// backslashes collapsed in the appended part.
void makeAbsolute(std::string& out, const std::string& path, const std::string& base = "");
// The wide twin, against the launcher's wide directory (`narrowDerived`:
// the one widened from the narrow directory).
void makeAbsoluteWide(std::wstring& out, const std::wstring& path, bool narrowDerived);
// Appends the absolute form of every element of the ";"-separated `list`,
// joined with ";"; an empty element ends the list. `callback` gets each
// appended element.
void makeAbsoluteList(std::string& out, const std::string& list,
                      const std::function<void(const std::string&)>& callback = {});

// Appends the full, normalised form of `path` (relative paths against the
// launcher's directory), lower-cased (A-Z) unless `keepCase`.
void canonicalPath(std::string& out, const std::string& path, bool keepCase);
void canonicalPathWide(std::wstring& out, const std::wstring& path, bool narrowDerived, bool keepCase);

// Reduces every run of backslashes after position `from` to one; the
// characters at `from` and `from` + 1 stay, so a leading UNC "\\" survives.
void collapseBackslashes(std::wstring& path, size_t from);
// Narrow paths go through a wide copy and change only when the way back
// is lossless.
void collapseBackslashes(std::string& path, size_t from);

// True for a drive root ("c:\", "c:\.", "c:\.\.") and for whatever
// FindFirstFile finds.
bool fileExists(const std::string& path);
bool fileExists(const std::wstring& path);
// The same, with the last-write time of the entry found (drive roots: none).
bool findFile(const std::string& path, FILETIME* lastWriteTime);
bool findFile(const std::wstring& path, FILETIME* lastWriteTime);

// At least five characters, ending in ".exe" in any case.
bool hasExeExtension(const std::string& path);

// Deletes the files of `dir` and removes its sub-directories, entering them
// while `depth` > 0. What cannot be deleted is appended to the lists, a
// directory after its contents. Junctions and symbolic links are removed
// as links, never entered.
void emptyDirectory(const std::string& dir, std::vector<std::string>& failedFiles,
                    std::vector<std::string>& failedDirs, int depth);

// The short form of `path` as the command interpreter prints it; empty
// when that fails.
std::string shortPathViaCmd(const std::wstring& path);

#endif
