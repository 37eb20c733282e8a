// Helpers of the natives tests: a Java environment with the record classes
// the natives construct, captured standard streams, registry keys and child
// programs of the test's own.
#ifndef QLX_TEST_NATIVES_SUPPORT_H
#define QLX_TEST_NATIVES_SUPPORT_H

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "jnienv.h"
#include "test_support.h"

namespace nativestest {

inline const char kPlatform[] = "com/quillix/runtime/installer/platform/win32/";
inline const char kWindowInfo[] = "com/quillix/api/windows/WindowInfo";
inline const char kExpandString[] = "com/quillix/api/windows/WinRegistry$ExpandString";

// A virtual machine with the record classes that natives construct.
struct JavaEnvironment {
    JavaEnvironment() : vm(jnienv::createVm()), env(jnienv::attach(*vm)) {
        for (const char* name : {kWindowInfo, kExpandString}) {
            jnienv::ClassSpec spec{name};
            spec.anyConstructor = true;
            jnienv::defineClass(*vm, spec);
        }
    }
    jstring str(const std::wstring& text) const { return jnienv::newString(env, text); }
    std::string describe(jobject object) const { return jnienv::describe(env, object); }

    jnienv::VmPtr vm;
    JNIEnv* env;
};

// Standard output or error of the C runtime, written to a file while the
// holder lives; text() gives what was written.
class CapturedStream {
public:
    explicit CapturedStream(FILE* stream) : stream_(stream), fd_(_fileno(stream)) {
        path_ = dir_.file(L"captured.txt");
        fflush(stream_);
        saved_ = _dup(fd_);
        const int file = _wopen(path_.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0600);
        _dup2(file, fd_);
        _close(file);
    }
    ~CapturedStream() { restore(); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    std::string text() {
        restore();
        return qlxtest::readFile(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        fflush(stream_);
        _dup2(saved_, fd_);
        _close(saved_);
        saved_ = -1;
    }
    qlxtest::TempDir dir_;
    std::wstring path_;
    FILE* stream_;
    int fd_;
    int saved_ = -1;
};

// A key HKEY_CURRENT_USER\Software\<unique name> (or below another root),
// removed with everything in it when the holder goes.
struct TestKey {
    explicit TestKey(HKEY root = HKEY_CURRENT_USER)
        : root(root), path(L"Software\\" + qlxtest::uniqueName(L"QlxNatives")) {}
    ~TestKey() { RegDeleteTreeW(root, path.c_str()); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    bool exists(const std::wstring& below = L"", REGSAM view = 0) const {
        HKEY key = nullptr;
        const std::wstring full = below.empty() ? path : path + L"\\" + below;
        if (RegOpenKeyExW(root, full.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    HKEY root;
    std::wstring path;
};

inline std::wstring testProgram(const wchar_t* name) { return qlxtest::binDir() + L"\\" + name; }

// ---- Windows of the test -----------------------------------------------------

// The top-level window with this title, once it exists; null after the time.
inline HWND waitForWindow(const std::wstring& title, DWORD timeoutMillis = 30000) {
    for (DWORD waited = 0;; waited += 50) {
        if (HWND window = FindWindowW(nullptr, title.c_str())) return window;
        if (waited >= timeoutMillis) return nullptr;
        Sleep(50);
    }
}

// The descendants of a window with their class names and texts.
struct ChildWindow {
    HWND window;
    std::wstring className;
    std::wstring text;
};
inline std::vector<ChildWindow> childWindows(HWND parent) {
    std::vector<ChildWindow> children;
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM found) -> BOOL {
            wchar_t className[256] = L"", text[512] = L"";
            GetClassNameW(window, className, 256);
            GetWindowTextW(window, text, 512);
            reinterpret_cast<std::vector<ChildWindow>*>(found)->push_back({window, className, text});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}
inline HWND childWithText(HWND parent, const std::wstring& text) {
    for (const ChildWindow& child : childWindows(parent))
        if (child.text == text) return child.window;
    return nullptr;
}

// A PNG of a screen area, taken with xwd and ImageMagick's convert (Unix
// programs this system can start), kept as build/win/artifacts/<name>.png.
// The path once the file is there, or "" after 30 s.
inline std::wstring saveScreenshot(const std::wstring& name, const RECT& area) {
    const std::wstring directory = qlxtest::binDir() + L"\\..\\artifacts";
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring file = directory + L"\\" + name + L".png";
    DeleteFileW(file.c_str());
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    char* unixDirectory = unixFileName ? unixFileName(directory.c_str()) : nullptr;
    if (!unixDirectory) return L"";
    const std::string target = std::string(unixDirectory) + "/" + qlxtest::narrow(name) + ".png";
    HeapFree(GetProcessHeap(), 0, unixDirectory);
    const std::string crop = std::to_string(area.right - area.left) + "x" + std::to_string(area.bottom - area.top) +
                             "+" + std::to_string(area.left) + "+" + std::to_string(area.top);
    std::wstring command = L"Z:\\bin\\sh -c \"xwd -root -silent | convert xwd:- -crop " + qlxtest::widen(crop) +
                           L" +repage '" + qlxtest::widen(target) + L".part.png' && mv '" + qlxtest::widen(target) +
                           L".part.png' '" + qlxtest::widen(target) + L"'\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return L"";
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A Unix program gives no process to wait for: the file tells.
    for (int waited = 0; waited < 30000 && !qlxtest::fileExists(file); waited += 100) Sleep(100);
    return qlxtest::fileExists(file) ? file : L"";
}

// Width and height from a PNG file's header; {0, 0} when it is none.
inline std::pair<int, int> pngSize(const std::wstring& path) {
    const std::string data = qlxtest::readFile(path);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    const auto number = [&data](size_t at) {
        return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
               (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
    };
    return {number(16), number(20)};
}

// qlx_test_windows.exe with the given windows (see its source), started and
// waited for until every window exists; terminated when the holder goes.
class WindowsProgram {
public:
    explicit WindowsProgram(const std::wstring& arguments) {
        const std::wstring marker = dir_.file(L"ready");
        std::wstring commandLine = qlxtest::quoteArg(testProgram(L"qlx_test_windows.exe")) + L" --marker " +
                                   qlxtest::quoteArg(marker) + L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process_))
            return;
        CloseHandle(process_.hThread);
        for (int waited = 0; waited < 30000 && !qlxtest::fileExists(marker); waited += 20) {
            if (WaitForSingleObject(process_.hProcess, 20) == WAIT_OBJECT_0) break;
        }
        ready_ = qlxtest::fileExists(marker);
    }
    ~WindowsProgram() {
        if (!process_.hProcess) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, 5000);
        }
        CloseHandle(process_.hProcess);
    }
    WindowsProgram(const WindowsProgram&) = delete;
    WindowsProgram& operator=(const WindowsProgram&) = delete;

    bool ready() const { return ready_; }
    DWORD pid() const { return process_.dwProcessId; }
    HANDLE handle() const { return process_.hProcess; }
    // True when the program ended within the time, with its exit code.
    bool ended(DWORD withinMs, DWORD* exitCode = nullptr) const {
        if (WaitForSingleObject(process_.hProcess, withinMs) != WAIT_OBJECT_0) return false;
        if (exitCode) GetExitCodeProcess(process_.hProcess, exitCode);
        return true;
    }

private:
    qlxtest::TempDir dir_;
    PROCESS_INFORMATION process_{};
    bool ready_ = false;
};

}  // namespace nativestest

#endif
