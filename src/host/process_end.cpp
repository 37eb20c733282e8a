#include "host/process_end.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "host/native_log.h"

namespace {

std::atomic<DWORD> endingThread{0};

}  // namespace

void claimProcessEnd() {
    const DWORD self = GetCurrentThreadId();
    DWORD expected = 0;
    if (endingThread.compare_exchange_strong(expected, self) || expected == self) return;
    for (;;) Sleep(INFINITE);
}

void endProcess(int code) {
    claimProcessEnd();
    cleanupNativeLog();
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
}
