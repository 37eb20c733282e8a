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
