// The installer work sequence: from the media check to the Java main method.
#ifndef QLX_LAUNCHER_WORK_SEQUENCE_H
#define QLX_LAUNCHER_WORK_SEQUENCE_H

#include <windows.h>

// Runs the sequence with `progressWindow` (or none) receiving progress.
// Returns 0, or 1 when cancelled; normal ends lie inside.
int runWorkSequence(HWND progressWindow);

// Loads the runtime unpacked into "jre" in the current directory; when it
// does not load, searches for another one, and ends the run when none is
// found. True when a runtime is loaded.
bool useExtractedJre();

#endif
