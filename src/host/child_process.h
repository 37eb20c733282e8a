// Waiting for a child process: bounded, given up when the user cancels, and
// a child that does not end in time is ended, so that no wait of the
// launcher outlasts its time-out or a cancel.
#ifndef QLX_HOST_CHILD_PROCESS_H
#define QLX_HOST_CHILD_PROCESS_H

#include <windows.h>

#include "host/progress.h"

enum class ChildEnd {
    Exited,     // the child ended by itself
    TimedOut,   // it was still running after the time-out and was ended
    Cancelled,  // the user cancelled while it ran; it was ended
};

// Waits for `process` at most `timeoutMs` milliseconds, asking `progress`
// whether the user cancelled in between. A child that is still running when
// the wait gives up is terminated with exit code 1.
ChildEnd waitForChild(HANDLE process, DWORD timeoutMs, const Progress& progress);

// How often waits and polling loops ask whether the user cancelled.
constexpr DWORD CANCEL_POLL_MS = 50;

#endif
