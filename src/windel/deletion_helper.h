// The deletion helper: the process mode ("__qlx_windel" and a list file)
// that removes temporary files after the launcher has gone, if need be at
// the next restart of Windows.
// The list's format: windel/deletion_list.h.
#ifndef QLX_WINDEL_DELETION_HELPER_H
#define QLX_WINDEL_DELETION_HELPER_H

#include <windows.h>

#include <string>
#include <vector>

#include "windel/deletion_list.h"

// Works through the list file; returns the process exit code (always 0).
int runDeletionHelper(const std::wstring& listFile);

// `text` as one list line (without its line end); false when a character
// lies beyond U+00FF.
bool encodeListLine(const std::wstring& text, std::string& bytes);

// The lines of the list file in order, empty ones included; a missing,
// unreadable or oversized file gives none.
std::vector<DeletionListLine> readDeletionList(const std::wstring& listFile);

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
