// Helpers shared by the tests that run under Wine: paths of the built
// programs, private temporary directories, child processes with captured
// output, installers packed in-process with the builder's core.
#ifndef QLX_TEST_SUPPORT_H
#define QLX_TEST_SUPPORT_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace qlxtest {

// UTF-8 <-> UTF-16.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The directory of the running test program (the build's bin directory),
// without a trailing backslash.
std::wstring binDir();
// bin\quillix-launcher.exe, the launcher template.
std::wstring launcherTemplate();

// "Suite.Name" of the running test, usable in registry keys and object names.
std::string currentTestName();
// A name unique to this test and process: prefix + test name + pid.
std::wstring uniqueName(const std::wstring& prefix);

// A fresh directory below %TEMP%\qlxtest, removed with everything in it when
// the holder goes away (unless QLX_KEEP_TEST_FILES is set).
class TempDir {
public:
    explicit TempDir(const std::wstring& tag = L"");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

bool removeTree(const std::wstring& path);

std::string readFile(const std::wstring& path);
bool writeFile(const std::wstring& path, const std::string& data);
bool fileExists(const std::wstring& path);

// A command-line argument quoted by the usual Windows rules.
std::wstring quoteArg(const std::wstring& arg);

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = 0;
    DWORD error = 0;  // GetLastError when the start failed
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Environment changes: a value replaces the variable; an empty value
    // removes it.
    std::map<std::wstring, std::wstring> env;
    std::wstring cwd;
    DWORD timeoutMs = 60000;
};

// Runs `commandLine`, captures standard output and error, waits for the end
// (terminating the process on time-out).
ProcessResult runProcess(const std::wstring& commandLine, const ProcessOptions& options = {});

// Starts `commandLine` with the environment changes and working directory
// of `options` (output not captured) and returns its process handle, or
// null when it could not be started. The caller waits and closes.
HANDLE startProcess(const std::wstring& commandLine, const ProcessOptions& options = {});

// A top-level window of process `pid` with window class `className` (only a
// visible one with `visibleOnly`), or null.
HWND findProcessWindow(DWORD pid, const std::wstring& className, bool visibleOnly);

// A Unix symbolic link `link` -> `target` made with ln -s (Wine runs Unix
// programs), which Wine reports as a reparse point; removed with rm when
// the holder goes (Wine itself cannot remove it). made() is false outside
// Wine.
class UnixSymlink {
public:
    UnixSymlink(const std::wstring& target, const std::wstring& link);
    ~UnixSymlink();
    UnixSymlink(const UnixSymlink&) = delete;
    UnixSymlink& operator=(const UnixSymlink&) = delete;
    bool made() const { return made_; }

private:
    std::string link_;  // Unix path
    std::wstring windowsLink_;
    bool made_ = false;
};

// Packs an installer from a JSON manifest with the launcher template (or
// `templatePath`). Relative paths of the manifest are resolved against
// `baseDir`. Returns an empty string on success, else the builder's error.
std::string packInstaller(const std::string& manifestJson, const std::wstring& output,
                          const std::wstring& baseDir = L"", const std::wstring& templatePath = L"");

// The names of the functions exported by a PE image file.
std::vector<std::string> exportedNames(const std::wstring& imagePath);

}  // namespace qlxtest

#endif
