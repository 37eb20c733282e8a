// The launcher's entry sequence: run modes, command line, options, the path
// the run takes, and the end of a cancelled run.
#ifndef QLX_LAUNCHER_ENTRY_H
#define QLX_LAUNCHER_ENTRY_H

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "launcher/run_state.h"

// Runs the launcher for the narrow command line without the program name;
// returns the process exit code where it returns at all.
int launcherMain(HINSTANCE instance, const char* commandLine);

// Attaches the parent's console or allocates one, then connects the C
// runtime's standard streams to it (connectStandardStreamsToConsole).
bool attachConsole();

// After a console was attached or allocated: stdout and stderr that lead
// nowhere (a windowed process starts without them) are reopened on the
// console ("CONOUT$") and become the process's standard handles where those
// are missing too; a stream redirected to a file or pipe keeps its target.
void connectStandardStreamsToConsole();

// Seam: the C runtime calls connectStandardStreamsToConsole makes: the
// system handle behind a descriptor (_get_osfhandle) and the reopening
// (_wfreopen). On Windows a windowed process's stdout and stderr have no
// handle (-2) until reopened; Wine connects them anyway. Tests set these to
// answer as Windows does and to record the reopening.
struct ConsoleStreamCalls {
    intptr_t (*osHandle)(int descriptor);
    FILE* (*reopen)(const wchar_t* path, const wchar_t* mode, FILE* stream);
};
extern ConsoleStreamCalls g_consoleStreams;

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
