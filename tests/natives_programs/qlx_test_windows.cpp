// A program with top-level windows for the tests of the window natives.
//
//   qlx_test_windows.exe [--ignore-close] [--marker FILE] [--lifetime MS] WINDOW...
//
// WINDOW is "visible:TITLE", "hidden:TITLE" or "owned:TITLE" (visible, owned
// by the first window); the title may be empty. All windows have the class
// "QlxTestWindow". A close request destroys the window unless
// --ignore-close is given; when the first window goes, the program ends with
// exit code 33. FILE is written once every window exists. Without a close
// the program ends after MS milliseconds (default 60000) with exit code 0.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

const wchar_t kClassName[] = L"QlxTestWindow";
bool g_ignoreClose = false;
HWND g_first = nullptr;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        if (!g_ignoreClose) DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        if (window == g_first) PostQuitMessage(33);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    std::wstring marker;
    UINT lifetime = 60000;
    std::vector<std::wstring> windows;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--ignore-close") g_ignoreClose = true;
        else if (arg == L"--marker" && i + 1 < argc) marker = argv[++i];
        else if (arg == L"--lifetime" && i + 1 < argc) lifetime = wcstoul(argv[++i], nullptr, 10);
        else windows.push_back(arg);
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);
    for (const std::wstring& spec : windows) {
        const size_t colon = spec.find(L':');
        const std::wstring kind = spec.substr(0, colon);
        const std::wstring title = colon == std::wstring::npos ? L"" : spec.substr(colon + 1);
        HWND owner = kind == L"owned" ? g_first : nullptr;
        HWND window = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, owner,
                                      nullptr, instance, nullptr);
        if (!window) return 3;
        if (!g_first) g_first = window;
        if (kind != L"hidden") ShowWindow(window, SW_SHOWNORMAL);
    }
    if (!marker.empty()) {
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, "ready", 5, &written, nullptr);
            CloseHandle(file);
        }
    }
    SetTimer(nullptr, 0, lifetime, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && !msg.hwnd) return 0;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
