/*
 * Finds a process's top-level windows by enumerating all of them and matching each window's owning
 * process id. One pass counts the visible ones; another restores them and brings them forward. The
 * foreground calls go through the foregroundCalls table, so a test can make them refuse. This
 * process's console window is found by setting a unique console title for a moment and searching
 * for a window with that title.
 */
#include "host/process_windows.h"

#include <cstdio>

#include "host/native_log.h"

namespace {

struct WindowCount {
    DWORD pid;
    HWND exclude;
    int count;
};

BOOL CALLBACK countWindow(HWND window, LPARAM param) {
    auto* counting = reinterpret_cast<WindowCount*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Only visible windows of `pid` other than `exclude` count. Returning TRUE keeps the
    // enumeration going over every window.
    if (owner == counting->pid && window != counting->exclude && IsWindowVisible(window)) ++counting->count;
    return TRUE;
}

// The foreground lock may keep the window behind (Windows flashes its
// task-bar button instead): said in the log, the run goes on.
void bringToFront(HWND window) {
    if (!foregroundCalls.setForegroundWindow(window))
        nativeLog(L"SetForegroundWindow refused for window %p: it stays behind the foreground window", window);
}

struct Activation {
    DWORD pid;
    bool restore;
};

BOOL CALLBACK activateWindow(HWND window, LPARAM param) {
    const auto* activation = reinterpret_cast<const Activation*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != activation->pid || !IsWindowVisible(window)) return TRUE;
    nativeLog(L"found window %p", window);
    if (activation->restore && IsIconic(window)) {
        nativeLog(L"restore");
        ShowWindow(window, SW_RESTORE);
    }
    nativeLog(L"foreground");
    bringToFront(window);
    nativeLog(L"popup");
    // The window goes forward first and its last active popup after it, so the popup ends up on
    // top.
    const HWND popup = GetLastActivePopup(window);
    if (popup && popup != window) bringToFront(popup);
    nativeLog(L"done");
    return TRUE;
}

}  // namespace

ForegroundCalls foregroundCalls = {AllowSetForegroundWindow, SetForegroundWindow};

int countVisibleWindows(DWORD pid, HWND exclude) {
    WindowCount counting{pid, exclude, 0};
    EnumWindows(countWindow, reinterpret_cast<LPARAM>(&counting));
    return counting.count;
}

void activateProcessWindows(DWORD pid, bool restore) {
    // This process was started by the user and may hold the foreground
    // right: passing it on lets the other instance bring itself forward.
    if (!foregroundCalls.allowSetForegroundWindow(pid))
        nativeLog(L"AllowSetForegroundWindow(%lu) refused (error %lu)", pid, GetLastError());
    Activation activation{pid, restore};
    EnumWindows(activateWindow, reinterpret_cast<LPARAM>(&activation));
}

HWND findOwnConsoleWindow() {
    char oldTitle[6000] = "";
    const bool hadTitle = GetConsoleTitleA(oldTitle, sizeof oldTitle) > 0;
    char unique[64];
    // Tick count and process id together make a title that no other window is likely to carry.
    std::snprintf(unique, sizeof unique, "%lu/%lu", GetTickCount(), GetCurrentProcessId());
    if (!SetConsoleTitleA(unique)) return nullptr;
    // Gives the console window time to show the new title before FindWindowA searches for it.
    Sleep(40);
    HWND console = FindWindowA(nullptr, unique);
    SetConsoleTitleA(hadTitle ? oldTitle : "");
    return console;
}
