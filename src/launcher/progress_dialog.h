// The progress dialog that runs the work sequence on a worker thread.
#ifndef QLX_LAUNCHER_PROGRESS_DIALOG_H
#define QLX_LAUNCHER_PROGRESS_DIALOG_H

#include <windows.h>

// Registers the dialog's window class.
void registerDialogClass();

// Shows dialog resource 103 modally; its worker thread runs the work
// sequence. Returns when the dialog has ended.
void showProgressDialog(HINSTANCE instance);

// Thread routine: advances the progress bar of `dialog` (an HWND) from 200
// towards 300 while the packed archives of the runtime are unpacked.
DWORD WINAPI packedJreTicker(LPVOID dialog);

// Brings the visible top-level windows of process `pid` to the front,
// restoring minimised ones when `restore` is set.
void activateProcessWindows(DWORD pid, bool restore);

#endif
