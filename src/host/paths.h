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

// `wide` in the file-API code page (ANSI, or OEM when the file functions
// use it), without best-fit mapping and with "?" for characters the code
// page lacks; `usedDefault` tells whether one was replaced. A failed
// conversion gives "" with `usedDefault` set.
std::string toFileCodePage(const std::wstring& wide, bool* usedDefault);
// The same for a given code page; a code page that refuses the flags is
// converted again without them.
std::string toCodePage(UINT codePage, const std::wstring& wide, bool* usedDefault);
// Narrow text of the file-API code page as wide text.
std::wstring fromFileCodePage(const std::string& narrow);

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
