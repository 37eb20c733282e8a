// Bringing another process's windows to the front: the other process is
// allowed to take the foreground first, and a window that Windows' foreground
// lock keeps behind is logged, not a failure. The lock is forced through the
// seam (Wine grants every SetForegroundWindow).
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "host/process_windows.h"
#include "in_process.h"
#include "natives_support.h"
#include "windows_answers.h"

using namespace qlxtest;

namespace {

// A window handle as the log writes it ("%p").
std::string handleText(HWND window) {
    wchar_t text[32];
    _snwprintf(text, 32, L"%p", static_cast<void*>(window));
    text[31] = L'\0';
    return narrow(text);
}

TEST(ProcessWindows, RefusedForegroundIsLoggedAfterAllowingTheOtherProcess) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    nativestest::WindowsProgram other(L"visible:First visible:Second hidden:Hidden");
    ASSERT_TRUE(other.ready());
    log.next();
    {
        const ForegroundLock lock;
        activateProcessWindows(other.pid(), true);
        EXPECT_EQ(lock.allowed(), std::vector<DWORD>{other.pid()});
        ASSERT_EQ(lock.refused().size(), 2u) << "the two visible windows, the hidden one not";
        const std::vector<std::string> entries = log.next();
        for (HWND window : lock.refused()) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            EXPECT_EQ(owner, other.pid());
            const std::string line = "SetForegroundWindow refused for window " + handleText(window) +
                                     ": it stays behind the foreground window";
            EXPECT_EQ(std::count(entries.begin(), entries.end(), line), 1) << line;
        }
        EXPECT_EQ(std::count(entries.begin(), entries.end(), std::string("done")), 2);
    }
    // Wine's own answer: granted, nothing refused; the program runs on.
    activateProcessWindows(other.pid(), true);
    for (const std::string& entry : log.next())
        EXPECT_NE(entry.rfind("SetForegroundWindow refused", 0), 0u) << entry;
    EXPECT_FALSE(other.ended(0));
}

}  // namespace
