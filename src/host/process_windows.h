// The top-level windows of a process: counting the visible ones and
// bringing them to the front.
#ifndef QLX_HOST_PROCESS_WINDOWS_H
#define QLX_HOST_PROCESS_WINDOWS_H

#include <windows.h>

// The visible top-level windows of process `pid`, not counting `exclude`
// (the console window of a console application).
int countVisibleWindows(DWORD pid, HWND exclude);

// Seam for tests: the foreground calls. Windows' foreground lock refuses
// SetForegroundWindow to a process that is not in front (Wine grants it);
// a test makes it answer FALSE and records AllowSetForegroundWindow.
struct ForegroundCalls {
    BOOL(WINAPI* allowSetForegroundWindow)(DWORD);
    BOOL(WINAPI* setForegroundWindow)(HWND);
};
extern ForegroundCalls foregroundCalls;

// Brings the visible top-level windows of process `pid` to the front,
// restoring minimised ones when `restore` is set. `pid` is first allowed to
// take the foreground itself (this process may pass its right on); a
// window that Windows keeps in the background (it only flashes) is logged,
// not a failure.
void activateProcessWindows(DWORD pid, bool restore);

// The console window of this process, found by a unique title set for a
// moment; null when there is none.
HWND findOwnConsoleWindow();

#endif
