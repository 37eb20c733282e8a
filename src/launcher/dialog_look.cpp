/*
 * Decides once whether the launcher's dialogs are dark, and gives each dialog that look.
 * registerDialogClass runs detectDarkMode, which stores the result and the two theme functions in
 * the file-wide `look`, and then registers the dialog class. applyDialogLook and darkControlColour
 * read `look` for each dialog, so they must follow registerDialogClass; before it, look.on is
 * false, and dialogs are only centred and stay light.
 */
#include "launcher/dialog_look.h"

#include <atomic>

#include "host/dynamic_function.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "media/config_ids.h"
#include "resources/resource_ids.h"

namespace {

using SetWindowThemeFunction = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
using DwmSetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using RtlGetNtVersionNumbersFunction = void(WINAPI*)(DWORD*, DWORD*, DWORD*);

// The look of the process's dialogs: decided once before the first dialog
// is shown, read by every dialog afterwards.
struct DarkLook {
    // Atomic because dialogs on other threads read it; the function pointers are written before
    // `on` is set, and they are used only while it is true.
    std::atomic<bool> on{false};
    SetWindowThemeFunction setWindowTheme = nullptr;
    DwmSetWindowAttributeFunction dwmSetWindowAttribute = nullptr;
};
DarkLook look;

constexpr COLORREF DARK_BACKGROUND = 0x383838;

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
    // Only a 4-byte value of exactly 0 counts as preferring dark; a missing key, a missing value
    // or another size counts as light.
    return status == ERROR_SUCCESS && size == 4 && value == 0;
}

void detectDarkMode(const Settings& settings) {
    bool dark = false, prefersDark = false;
    const int policy = settings.integer(cfgDarkMode);
    const auto getVersion =
        lookUpFunction<RtlGetNtVersionNumbersFunction>(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtVersionNumbers");
    DWORD major = 0, minor = 0, build = 0;
    // Without RtlGetNtVersionNumbers the version stays 0 and dark mode is never chosen.
    if (getVersion) {
        getVersion(&major, &minor, &build);
        build &= 0x0FFFFFFF;
    }
    if ((policy == 0 || policy == 2) && getVersion && isWindows11(major, minor, build)) {
        nativeLog(L"Checking dark mode on Windows 11");
        // Policy 2 needs no registry read, since darkModeWanted returns true for it regardless.
        if (policy == 0) prefersDark = systemPrefersDarkApps();
        if (darkModeWanted(policy, major, minor, build, prefersDark)) {
            look.setWindowTheme = systemFunction<SetWindowThemeFunction>(L"uxtheme.dll", "SetWindowTheme");
            look.dwmSetWindowAttribute =
                systemFunction<DwmSetWindowAttributeFunction>(L"dwmapi.dll", "DwmSetWindowAttribute");
            // Dark mode is used only when both functions load, because applyDialogLook calls both
            // without checking them.
            dark = look.setWindowTheme && look.dwmSetWindowAttribute;
        }
    }
    look.on = dark;
    nativeLog(L"Dark mode: %d %d", dark ? 1 : 0, prefersDark ? 1 : 0);
}

}  // namespace

bool darkModeEnabled() { return look.on; }

bool darkModeWanted(int policy, DWORD major, DWORD minor, DWORD build, bool systemPrefersDark) {
    if (policy != 0 && policy != 2) return false;
    if (!isWindows11(major, minor, build)) return false;
    // For policy 0 the user's setting decides; e.g. policy 0 on 10.0.22621 with light apps passes
    // the Windows 11 check and then returns false.
    return policy == 2 || systemPrefersDark;
}

void registerDialogClass(HINSTANCE instance, const Settings& settings) {
    detectDarkMode(settings);
    if (!instance) instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
    windowClass.lpfnWndProc = DefDlgProcW;
    // DefDlgProcW needs DLGWINDOWEXTRA bytes of window extra space.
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
    if (look.on) {
        const BOOL on = TRUE;
        look.dwmSetWindowAttribute(dialog, 20, &on, sizeof on);
        for (int id : {2, 1005})
            if (HWND button = GetDlgItem(dialog, id)) look.setWindowTheme(button, L"DarkMode_Explorer", nullptr);
    }
    RECT own{}, over{};
    GetWindowRect(dialog, &own);
    HWND parent = GetParent(dialog);
    GetWindowRect(parent ? parent : GetDesktopWindow(), &over);
    // Centres by halving the difference in size; e.g. a 400-pixel dialog over a 1000-pixel parent
    // whose left edge is at 100 lands at x = 400.
    const int x = over.left + ((over.right - over.left) - (own.right - own.left)) / 2;
    const int y = over.top + ((over.bottom - over.top) - (own.bottom - own.top)) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR darkControlColour(HDC dc, HBRUSH& brush) {
    if (!look.on) return 0;
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, DARK_BACKGROUND);
    // One brush per dialog, kept in the caller's variable; it is not deleted here.
    if (!brush) brush = CreateSolidBrush(DARK_BACKGROUND);
    return reinterpret_cast<INT_PTR>(brush);
}
