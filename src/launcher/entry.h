// The launcher's entry sequence: run modes, command line, options, the path
// the run takes, and the end of a cancelled run.
#ifndef QLX_LAUNCHER_ENTRY_H
#define QLX_LAUNCHER_ENTRY_H

#include <windows.h>

#include "launcher/run_state.h"

// Runs the launcher for the narrow command line without the program name;
// returns the process exit code where it returns at all.
int launcherMain(HINSTANCE instance, const char* commandLine);

// Attaches the parent's console or allocates one.
bool attachConsole();

void initCommonControls();

// Waits five seconds, enables the shutdown privilege and restarts Windows.
// Returns 0 or the Windows error that stopped it.
DWORD rebootMachine();

// Single-instance control: claims this process's place among the
// instances; a second instance of a single-instance launcher brings the
// first one's windows to the front and ends with 0.
void applySingleInstance(RunState& state);

// The end of a cancelled run: waits for the worker thread (null: there is
// none), then leaves through the exit routine with code 5.
[[noreturn]] void finishCancelledRun(RunState& state, HANDLE worker);
// The wait of a cancelled run for its worker: its exit code, STILL_ACTIVE
// when it did not stop in time or could not be asked.
DWORD waitForCancelledWorker(HANDLE worker);

// How long a cancelled run waits for its worker to stop. Every wait of the
// worker gives up on a cancel, so it stops long before.
constexpr int CANCEL_WAIT_STEPS = 600;  // of 100 ms

#endif
