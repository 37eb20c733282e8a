// The installer work sequence: from the media check to the Java main method,
// the InstallStarted marker and the manual runtime chooser.
#ifndef QLX_LAUNCHER_WORK_SEQUENCE_H
#define QLX_LAUNCHER_WORK_SEQUENCE_H

#include <windows.h>

#include <string>

// Where the Java-window wait starts on the progress bar: 100 without an
// included runtime, 200 with one, 300 when its archives are packed.
extern int progressBase;

// Runs the sequence with `progressWindow` (or none) receiving progress.
// Returns 0, or 1 when cancelled; normal ends lie inside.
int runWorkSequence(HWND progressWindow);

// Loads the runtime unpacked into "jre" in the current directory; when it
// does not load, searches for another one, and ends the run when none is
// found. True when a runtime is loaded.
bool useExtractedJre();

// The InstallStarted marker below HKCU "SOFTWARE\brelmont\vantor":
// "InstallStarted" (global) and "InstallStarted_<pid>" (per process). With
// `set` DWORD 1 goes into the chosen values, else they are deleted. Nothing
// happens on a language restart.
void markInstallStarted(bool set, bool perProcess, bool global);
// The per-process or the global value; 0 when absent.
DWORD readInstallStarted(bool perProcess);
// The key of the marker (tests put it below a key of their own).
void setInstallStartedKey(const std::string& key);

// Shows the manual runtime chooser (dialog 104) owned by `parent`; ends the
// run (20021) when no chooser is allowed.
void showJreChooser(HWND parent);
// Lets the user pick a java.exe and loads its runtime; true when loaded.
bool chooseJavaExe(HWND owner);
// The chooser's text: message 20006 with "64" for its "%s", and the
// version bounds with their labels (20019, 20020) when set.
std::wstring jreChooserText(const std::wstring& message, const std::wstring& minLabel, const std::string& minVersion,
                            const std::wstring& maxLabel, const std::string& maxVersion);

// The dialog that hosts the chooser when there is no progress window: it
// is ended when the chooser has done.
extern HWND chooserHostDialog;

#endif
