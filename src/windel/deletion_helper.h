// The deletion helper: the process mode ("__qlx_windel" and a list file)
// that removes temporary files after the launcher has gone, if need be at
// the next restart of Windows.
//
// The list file holds one byte per character (bytes 0 to 255 stand for
// U+0000 to U+00FF), lines ending in CR LF: the semaphore name of the
// launcher (or "(null)"); the mode ("force_reboot", "reboot_deletion" or
// anything else); the reboot question and the failure message, each ended
// by a line beginning with "EOSMARKER"; the files; an empty line; the
// directories, inner before outer.
#ifndef QLX_WINDEL_DELETION_HELPER_H
#define QLX_WINDEL_DELETION_HELPER_H

#include <windows.h>

#include <string>
#include <vector>

// Works through the list file; returns the process exit code (always 0).
int runDeletionHelper(const std::wstring& listFile);

// `text` as one list line (without its line end); false when a character
// lies beyond U+00FF.
bool encodeListLine(const std::wstring& text, std::string& bytes);

// Lines longer than this are not paths the helper acts on.
constexpr size_t LIST_LINE_LIMIT = 8191;
// A larger list file is refused whole.
constexpr size_t LIST_FILE_LIMIT = 64u << 20;

struct DeletionListLine {
    std::wstring text;  // trailing CR and LF removed
    // False for a last line that no line feed ends (a cut file).
    bool intact = true;
};
// The lines of the list file in order, empty ones included; a missing,
// unreadable or oversized file gives none.
std::vector<DeletionListLine> readDeletionList(const std::wstring& listFile);

struct DeletionList {
    std::wstring semaphore;  // empty: none
    bool forceReboot = false;     // "force_reboot"
    bool rebootDeletion = false;  // deletion at restart allowed: either mode
    std::wstring question;
    std::wstring failureMessage;
    std::vector<std::wstring> files;
    std::vector<std::wstring> directories;
};
// The sections of a list. Path lines that are cut, longer than
// LIST_LINE_LIMIT, not absolute or hold control characters are left out
// (and logged).
DeletionList parseDeletionList(const std::vector<DeletionListLine>& lines);

// Returns once no semaphore of that name exists.
void waitForSemaphoreRelease(const std::wstring& name);

// A marker file whose deletion is scheduled for the next restart, and its
// path stored as "RebootCheckFile" in both hives.
std::wstring createRebootCheckFile();
void storeRebootCheckFile(const std::wstring& path);

// Enables the shutdown privilege and asks Windows to restart; 0 or the
// Windows error that stopped it.
DWORD requestWindowsRestart();
bool restartWindows();

// Seam: how a deletion at the next restart is asked for (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT). Windows refuses it to a standard user with
// ERROR_ACCESS_DENIED, Wine grants it to everyone; tests set one that refuses.
using MoveFileExFunction = BOOL(WINAPI*)(LPCWSTR from, LPCWSTR to, DWORD flags);
extern MoveFileExFunction g_moveFileEx;

#endif
