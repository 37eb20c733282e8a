/*
 * Lets only the first thread that claims the end go on to exit, and turns an unhandled exception
 * into a logged termination with the exception code as exit status.
 */
#include "host/process_end.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "host/native_log.h"

namespace {

std::atomic<DWORD> endingThread{0};

LONG WINAPI crashFilter(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    const DWORD code = record ? record->ExceptionCode : EXCEPTION_NONCONTINUABLE_EXCEPTION;
    nativeLogError(L"unhandled exception 0x%08X at %p: the launcher ends", static_cast<unsigned>(code),
                   record ? record->ExceptionAddress : nullptr);
    keepNativeLog();
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void installCrashHandler() {
    SetUnhandledExceptionFilter(crashFilter);
    ULONG reserve = 64 * 1024;
    // The 64 KiB reserve, for the calling thread only, leaves the filter stack to log after a
    // stack overflow.
    SetThreadStackGuarantee(&reserve);
}

void claimProcessEnd() {
    const DWORD self = GetCurrentThreadId();
    DWORD expected = 0;
    if (endingThread.compare_exchange_strong(expected, self) || expected == self) return;
    // Any other thread blocks for good and vanishes when the winner's ExitProcess ends the
    // process.
    for (;;) Sleep(INFINITE);
}

void endProcess(int code) {
    claimProcessEnd();
    cleanupNativeLog();
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
}
