// The installer work sequence: from the media check to the Java main
// method, and the manual runtime chooser (dialog 104).
#ifndef QLX_LAUNCHER_WORK_SEQUENCE_H
#define QLX_LAUNCHER_WORK_SEQUENCE_H

#include <windows.h>

#include <string>

#include "launcher/run_state.h"

// Runs the sequence with `progressWindow` (or none) receiving progress.
// Returns 0 when the Java main method has returned, or 1 when cancelled;
// a failure ends the run here, through the exit routine.
int runWorkSequence(RunState& state, HWND progressWindow);

// The runtime carried as "jre.tar.gz" in the current directory (the
// extraction directory): untarred into "jre", its packed archives
// unpacked, loaded (`state.jvm`). A damaged archive ends the run.
void prepareIncludedJre(RunState& state, Progress& progress, HWND progressWindow);

// Shows the manual runtime chooser (dialog 104) owned by `parent`; ends
// the run (20021) when no chooser is allowed. The runtime the user picked
// becomes the run's (`state.jvm`); the dialog that only hosts the chooser
// is ended afterwards.
void showJreChooser(RunState& state, HWND parent);

// The chooser's text: message 20006 with "64" for its "%s", and the
// version bounds with their labels (20019, 20020) when set.
std::wstring jreChooserText(const std::wstring& message, const std::wstring& minLabel, const std::string& minVersion,
                            const std::wstring& maxLabel, const std::string& maxVersion);

#endif
