// The launcher's entry sequence.
#ifndef QLX_LAUNCHER_ENTRY_H
#define QLX_LAUNCHER_ENTRY_H

#include <windows.h>

// Runs the launcher for the narrow command line without the program name;
// returns the process exit code where it returns at all.
int launcherMain(HINSTANCE instance, const char* commandLine);

#endif
