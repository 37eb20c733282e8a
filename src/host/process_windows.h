// The top-level windows of a process: counting the visible ones and
// bringing them to the front.
#ifndef QLX_HOST_PROCESS_WINDOWS_H
#define QLX_HOST_PROCESS_WINDOWS_H

#include <windows.h>

// The visible top-level windows of process `pid`, not counting `exclude`
// (the console window of a console application).
int countVisibleWindows(DWORD pid, HWND exclude);

// Brings the visible top-level windows of process `pid` to the front,
// restoring minimised ones when `restore` is set.
void activateProcessWindows(DWORD pid, bool restore);

// The console window of this process, found by a unique title set for a
// moment; null when there is none.
HWND findOwnConsoleWindow();

#endif
