// The look the launcher's dialogs share (the progress dialog 103 and the
// runtime chooser 104): the dark mode of Windows 11, centring, and the
// dialog class "MyDialogClass".
#ifndef QLX_LAUNCHER_DIALOG_LOOK_H
#define QLX_LAUNCHER_DIALOG_LOOK_H

#include <windows.h>

#include "media/settings.h"

// The dark-mode rule: `policy` is setting 10013 (0 follow the system, 1
// never, 2 always), the version as RtlGetNtVersionNumbers reports it (the
// build already masked), `systemPrefersDark` whether "AppsUseLightTheme"
// reads 0. True when the dialogs should be dark (provided the theme
// functions exist).
bool darkModeWanted(int policy, DWORD major, DWORD minor, DWORD build, bool systemPrefersDark);

// Detects dark mode from the settings, the Windows version and the user's
// theme, and looks up the two theme functions; then registers the dialog
// class. Called once, before a dialog is shown.
void registerDialogClass(HINSTANCE instance, const Settings& settings);
// Whether the dialogs are dark (known once registerDialogClass has run).
bool darkModeEnabled();

// Dark title bar and buttons (in dark mode), centred over the parent or
// the desktop.
void applyDialogLook(HWND dialog);
// WM_CTLCOLORDLG / WM_CTLCOLORSTATIC in dark mode: white text on 0x383838;
// `brush` is the dialog's cached brush (created on first use). Null when
// not dark.
INT_PTR darkControlColour(HDC dc, HBRUSH& brush);

// Sent (posted) to dialogs 103 and 104 from other threads: ends the dialog
// with wParam.
constexpr UINT END_DIALOG_MESSAGE = WM_APP + 1;

#endif
