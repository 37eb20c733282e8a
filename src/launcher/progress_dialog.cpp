#include "launcher/progress_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>

#include "host/native_log.h"
#include "host/scoped_handle.h"
#include "launcher/exit.h"
#include "launcher/run_flags.h"
#include "launcher/work_sequence.h"
#include "media/config.h"
#include "media/config_ids.h"
#include "media/jre_archive.h"
#include "resources/resource_ids.h"

namespace {

using SetWindowThemeFunction = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
using DwmSetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using RtlGetNtVersionNumbersFunction = void(WINAPI*)(DWORD*, DWORD*, DWORD*);

bool darkMode = false;
SetWindowThemeFunction setWindowTheme = nullptr;
DwmSetWindowAttributeFunction dwmSetWindowAttribute = nullptr;

constexpr COLORREF kDarkBackground = 0x383838;

HMODULE systemLibrary(const char* name) {
    HMODULE module = GetModuleHandleA(name);
    return module ? module : LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

bool isWindows11(DWORD major, DWORD minor, DWORD build) {
    return major >= 11 || (major == 10 && minor != 0) || (major == 10 && minor == 0 && build >= 22000);
}

// "AppsUseLightTheme" of the user reads 0.
bool systemPrefersDarkApps() {
    DWORD value = 1, size = sizeof value, type = 0;
    ScopedRegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                      KEY_READ, key.out()) != ERROR_SUCCESS)
        return false;
    const LSTATUS status =
        RegQueryValueExA(key.get(), "AppsUseLightTheme", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    return status == ERROR_SUCCESS && size == 4 && value == 0;
}

HBRUSH progressBrush = nullptr;

DWORD WINAPI sequenceWorker(LPVOID dialog) {
    const int result = runWorkSequence(static_cast<HWND>(dialog));
    // The Java application has ended: so does the (hidden) dialog, and the
    // entry point returns.
    if (!isCancelled()) PostMessageW(static_cast<HWND>(dialog), kEndDialogMessage, 0, 0);
    return static_cast<DWORD>(result);
}

DWORD WINAPI chooserWorker(LPVOID dialog) {
    showJreChooser(static_cast<HWND>(dialog));
    return 0;
}

// The console window of the launcher when the application is not a
// windowed one: found by a unique title set for a moment.
HWND findOwnConsoleWindow() {
    if (getConfigInt(cfgApplicationType) == 1) return nullptr;
    char oldTitle[6000] = "";
    const bool hadTitle = GetConsoleTitleA(oldTitle, sizeof oldTitle) > 0;
    char unique[64];
    std::snprintf(unique, sizeof unique, "%lu/%lu", GetTickCount(), GetCurrentProcessId());
    if (!SetConsoleTitleA(unique)) return nullptr;
    Sleep(40);
    HWND console = FindWindowA(nullptr, unique);
    SetConsoleTitleA(hadTitle ? oldTitle : "");
    return console;
}

struct WindowCount {
    DWORD pid;
    HWND console;
    int count;
};

BOOL CALLBACK countWindow(HWND window, LPARAM param) {
    auto* counting = reinterpret_cast<WindowCount*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == counting->pid && window != counting->console && IsWindowVisible(window)) ++counting->count;
    return TRUE;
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
    SetForegroundWindow(window);
    nativeLog(L"popup");
    SetForegroundWindow(GetLastActivePopup(window));
    nativeLog(L"done");
    return TRUE;
}

}  // namespace

bool darkModeEnabled() { return darkMode; }

bool darkModeWanted(int policy, DWORD major, DWORD minor, DWORD build, bool systemPrefersDark) {
    if (policy != 0 && policy != 2) return false;
    if (!isWindows11(major, minor, build)) return false;
    return policy == 2 || systemPrefersDark;
}

void detectDarkMode() {
    darkMode = false;
    bool prefersDark = false;
    const int policy = getConfigInt(cfgDarkMode);
    const auto getVersion = lookUp<RtlGetNtVersionNumbersFunction>(GetModuleHandleA("ntdll.dll"),
                                                                    "RtlGetNtVersionNumbers");
    DWORD major = 0, minor = 0, build = 0;
    if (getVersion) {
        getVersion(&major, &minor, &build);
        build &= 0x0FFFFFFF;
    }
    if ((policy == 0 || policy == 2) && getVersion && isWindows11(major, minor, build)) {
        nativeLog(L"Checking dark mode on Windows 11");
        if (policy == 0) prefersDark = systemPrefersDarkApps();
        if (darkModeWanted(policy, major, minor, build, prefersDark)) {
            setWindowTheme = lookUp<SetWindowThemeFunction>(systemLibrary("uxtheme.dll"), "SetWindowTheme");
            dwmSetWindowAttribute =
                lookUp<DwmSetWindowAttributeFunction>(systemLibrary("dwmapi.dll"), "DwmSetWindowAttribute");
            darkMode = setWindowTheme && dwmSetWindowAttribute;
        }
    }
    nativeLog(L"Dark mode: %d %d", darkMode ? 1 : 0, prefersDark ? 1 : 0);
}

void registerDialogClass() {
    detectDarkMode();
    HINSTANCE instance = instanceHandle ? instanceHandle : GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
    windowClass.lpfnWndProc = DefDlgProcW;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    // The template carries no icon; without one the class has none.
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_LAUNCHER));
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"MyDialogClass";
    RegisterClassExW(&windowClass);
}

void applyDialogLook(HWND dialog) {
    if (darkMode) {
        const BOOL on = TRUE;
        dwmSetWindowAttribute(dialog, 20, &on, sizeof on);
        for (int id : {2, 1005})
            if (HWND button = GetDlgItem(dialog, id)) setWindowTheme(button, L"DarkMode_Explorer", nullptr);
    }
    RECT own{}, over{};
    GetWindowRect(dialog, &own);
    HWND parent = GetParent(dialog);
    GetWindowRect(parent ? parent : GetDesktopWindow(), &over);
    const int x = over.left + ((over.right - over.left) - (own.right - own.left)) / 2;
    const int y = over.top + ((over.bottom - over.top) - (own.bottom - own.top)) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR darkControlColour(HDC dc, HBRUSH& brush) {
    if (!darkMode) return 0;
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, kDarkBackground);
    if (!brush) brush = CreateSolidBrush(kDarkBackground);
    return reinterpret_cast<INT_PTR>(brush);
}

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        applyDialogLook(dialog);
        dialogWindow = dialog;
        SendDlgItemMessageA(dialog, 1001, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SetDlgItemTextW(dialog, 1003, getMessage(20007).c_str());
        SetDlgItemTextW(dialog, 2, getMessage(20012).c_str());
        SetWindowTextW(dialog, getMessage(20013).c_str());
        if (noProgressDialog) chooserHostDialog = dialog;
        workerThread = CreateThread(nullptr, 0, noProgressDialog ? chooserWorker : sequenceWorker, dialog, 0, nullptr);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id != 1 && id != 2) return FALSE;
        nativeLog(L"Canceled installer");
        markInstallStarted(false, true, true);
        requestCancel();
        EndDialog(dialog, id);
        return TRUE;
    }
    case kEndDialogMessage:
        EndDialog(dialog, static_cast<INT_PTR>(wParam));
        return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        return darkControlColour(reinterpret_cast<HDC>(wParam), progressBrush);
    case WM_DESTROY:
        if (progressBrush) DeleteObject(progressBrush);
        progressBrush = nullptr;
        // Message boxes after this have no owner rather than a dead one.
        if (dialogWindow == dialog) dialogWindow = nullptr;
        if (chooserHostDialog == dialog) chooserHostDialog = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

void showProgressDialog(HINSTANCE instance) {
    if (DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, progressDialogProc, 0) == -1) {
        // No dialog (no desktop): the work is done all the same, unseen.
        nativeLogError(L"could not show the progress dialog (%d)", GetLastError());
        runWorkSequence(nullptr);
    }
}

int javaWindowWaitPosition(int pos, int base) { return std::min(pos + (400 - base) / 4, 390); }

bool javaWindowWaitTimedOut(int iteration, DWORD perProcessMarker, int noTimeoutSetting) {
    return iteration == 2400 && perProcessMarker == 1 && noTimeoutSetting == 0;
}

DWORD WINAPI waitForJavaWindow(LPVOID param) {
    const HWND dialog = static_cast<HWND>(param);
    const int needed = msiWrapperMode ? 1 : 2;
    const int base = progressBase;
    int pos = base;
    for (int iteration = 1; countVisibleWindows(GetCurrentProcessId()) < needed; ++iteration) {
        const DWORD marker = readInstallStarted(true);
        if (marker == 2) break;
        if (iteration % 5 == 0) {
            pos = javaWindowWaitPosition(pos, base);
            SendDlgItemMessageA(dialog, 1001, PBM_SETPOS, pos, 0);
        }
        if (javaWindowWaitTimedOut(iteration, marker, getConfigInt(cfgNoJavaWindowTimeout))) {
            nativeLog(L"timeout");
            fatalErrorById(20014);
        }
        Sleep(100);
    }
    markInstallStarted(false, true, false);
    nativeLog(L"Java window visible");
    ShowWindow(dialog, SW_HIDE);
    return 0;
}

int countVisibleWindows(DWORD pid) {
    static const HWND console = findOwnConsoleWindow();
    WindowCount counting{pid, console, 0};
    EnumWindows(countWindow, reinterpret_cast<LPARAM>(&counting));
    return counting.count;
}

void activateProcessWindows(DWORD pid, bool restore) {
    Activation activation{pid, restore};
    EnumWindows(activateWindow, reinterpret_cast<LPARAM>(&activation));
}

DWORD WINAPI packedJreTicker(LPVOID dialog) {
    const HWND window = static_cast<HWND>(dialog);
    for (int pos = 200; pos < 300 && !jreUnpackFinished.load();) {
        Sleep(jreExtractionMillis.load() / 10);
        pos += 10;
        SendDlgItemMessageA(window, 1001, PBM_SETPOS, pos, 0);
    }
    return 0;
}
