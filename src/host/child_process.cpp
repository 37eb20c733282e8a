/*
 * Waits in slices of at most CANCEL_POLL_MS, checking for a cancel after each slice, and
 * terminates the child once the deadline passes or a cancel is seen.
 */
#include "host/child_process.h"

#include <algorithm>

ChildEnd waitForChild(HANDLE process, DWORD timeoutMs, const Progress& progress) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // The slice is the time left, capped at CANCEL_POLL_MS: with 120 ms left the slices are
        // 50, 50 and 20, then 0 past the deadline.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(CANCEL_POLL_MS, deadline > now ? deadline - now : 0));
        if (WaitForSingleObject(process, slice) == WAIT_OBJECT_0) return ChildEnd::Exited;
        const bool cancelled = progress.cancelled();
        if (cancelled || GetTickCount64() >= deadline) {
            TerminateProcess(process, 1);
            // Ended asynchronously: the handle is signalled a moment later.
            WaitForSingleObject(process, 5000);
            return cancelled ? ChildEnd::Cancelled : ChildEnd::TimedOut;
        }
    }
}
