// The progress dialog that runs the work sequence on a worker thread, its
// dark look (shared with the runtime chooser) and the wait for the Java
// application's first window.
#ifndef QLX_LAUNCHER_PROGRESS_DIALOG_H
#define QLX_LAUNCHER_PROGRESS_DIALOG_H

#include <windows.h>

// Detects dark mode, then registers the dialog's window class
// "MyDialogClass".
void registerDialogClass();

// Shows dialog resource 103 modally; its worker thread runs the work
// sequence. Returns when the dialog has ended.
void showProgressDialog(HINSTANCE instance);

// The procedure of dialog 103.
INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Sent (posted) to dialogs 103 and 104 from other threads: ends the dialog
// with wParam.
constexpr UINT kEndDialogMessage = WM_APP + 1;

// Whether the dialogs are dark; set by registerDialogClass.
bool darkModeEnabled();
// The dark-mode rule: `policy` is setting 10013 (0 follow the system, 1
// never, 2 always), the version as RtlGetNtVersionNumbers reports it (the
// build already masked), `systemPrefersDark` whether "AppsUseLightTheme"
// reads 0. True when the dialogs should be dark (provided the theme
// functions exist).
bool darkModeWanted(int policy, DWORD major, DWORD minor, DWORD build, bool systemPrefersDark);
// Detects dark mode from the settings, the Windows version and the user's
// theme, and looks up the two theme functions.
void detectDarkMode();

// Dark title bar and buttons (in dark mode), centred over the parent or
// the desktop.
void applyDialogLook(HWND dialog);
// WM_CTLCOLORDLG / WM_CTLCOLORSTATIC in dark mode: white text on 0x383838;
// `brush` is the dialog's cached brush (created on first use). Null when
// not dark.
INT_PTR darkControlColour(HDC dc, HBRUSH& brush);

// Thread routine: advances the progress bar of `dialog` (an HWND) from
// progressBase while it waits for the Java application's window, then
// hides the dialog.
DWORD WINAPI waitForJavaWindow(LPVOID dialog);
// The bar position at every 5th iteration of that wait: a quarter of the
// way from `base` to 400 further than `pos`, at most 390.
int javaWindowWaitPosition(int pos, int base);
// Whether iteration `iteration` ends the wait with message 20014.
bool javaWindowWaitTimedOut(int iteration, DWORD perProcessMarker, int noTimeoutSetting);

// The visible top-level windows of process `pid`, not counting the
// console window of a console application.
int countVisibleWindows(DWORD pid);

// Thread routine: advances the progress bar of `dialog` (an HWND) from 200
// towards 300 while the packed archives of the runtime are unpacked.
DWORD WINAPI packedJreTicker(LPVOID dialog);

// Brings the visible top-level windows of process `pid` to the front,
// restoring minimised ones when `restore` is set.
void activateProcessWindows(DWORD pid, bool restore);

#endif
