// Single-instance control with real concurrent processes: the host probe
// packed as an installer runs the control and then shows a window titled
// with its semaphore name, until it is closed.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <regex>

#include "host/paths.h"
#include "in_process.h"

using namespace qlxtest;

namespace {

// User-hive key where a single instance registers its pid, under a value named by its canonical
// path.
constexpr char PIDS_KEY[] = "SOFTWARE\\brelmont\\vantor\\pids";

std::wstring hostProbe() { return binDir() + L"\\qlx_host_probe.exe"; }

// Packs the probe with the given settings into an installer at dir/name; packInstaller returns an
// empty string on success.
std::wstring packProbe(const TempDir& dir, const std::string& settings, const std::wstring& name) {
    const std::wstring path = dir.file(name);
    EXPECT_EQ(packInstaller(testManifest(settings), path, dir.path(), hostProbe()), "");
    return path;
}

// The executable's path as the semaphore name and the registry value name
// carry it: full, lower case.
std::string canonical(const std::wstring& path) {
    std::string out;
    canonicalPath(out, toFileCodePage(path, nullptr), false);
    return out;
}

// Backslashes and spaces become underscores; for example, c:\t\single setup.exe becomes
// c:_t_single_setup.exe.
std::string semaphoreForm(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '_');
    std::replace(path.begin(), path.end(), ' ', '_');
    return path;
}

HWND probeWindow(DWORD pid) { return findProcessWindow(pid, L"QlxHostProbe", false); }

// A running instance of a packed probe and its window.
struct Instance {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HWND window = nullptr;
    std::wstring title;

    // Starts the installer with "instance" (plus "minimized" if asked). It then waits 100 ms at a
    // time, up to 300 times (about 30 s), until the window appears or the process exits.
    Instance(const std::wstring& installer, bool minimized) {
        process = startProcess(quoteArg(installer) + (minimized ? L" instance minimized" : L" instance"));
        if (!process) return;
        pid = GetProcessId(process);
        for (int waited = 0; waited < 300 && !window; ++waited) {
            if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) break;
            window = probeWindow(pid);
        }
        // The title stays empty if no window was found.
        wchar_t text[1024] = L"";
        if (window) GetWindowTextW(window, text, 1024);
        title = text;
    }
    // Closes the window; the exit code of the instance.
    DWORD close() {
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
        // This value stays when the process has not ended within 20 seconds.
        DWORD code = 0xDEAD;
        if (process && WaitForSingleObject(process, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
        return code;
    }
    // A process still running is terminated, so a failed test leaves no instance behind.
    ~Instance() {
        if (!process) return;
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
        CloseHandle(process);
    }
    // Copies are deleted so the process handle is closed exactly once.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

// Returns the current user's SID as text, which per-user global names put right after "Global\".
std::string userSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // The buffer is aligned for TOKEN_USER because it is read through that type below.
    alignas(TOKEN_USER) unsigned char buffer[1024];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    char* sid = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
    std::string text = sid ? sid : "";
    // Frees the string allocated by ConvertSidToStringSidA.
    LocalFree(sid);
    return text;
}

// Returns 0 when the value is missing or not a DWORD, which the tests read as no registration.
DWORD registeredPid(const std::string& valueName) {
    DWORD pid = 0, size = sizeof pid;
    if (RegGetValueA(HKEY_CURRENT_USER, PIDS_KEY, valueName.c_str(), RRF_RT_REG_DWORD, nullptr, &pid, &size) !=
        ERROR_SUCCESS)
        return 0;
    return pid;
}

// Escapes regex metacharacters so the semaphore name, with its backslashes and dots, matches
// literally in the patterns.
std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
}

TEST(SingleInstance, SecondStartBringsTheFirstToTheFrontAndEndsWithZero) {
    TempDir dir;
    const std::wstring installer =
        packProbe(dir, R"("cfgSingleInstance": "1", "cfgActivateOtherInstance": "1")", L"Single Setup.exe");
    const std::string path = canonical(installer);
    const std::string name = "Global\\" + userSid() + semaphoreForm(path);

    // The first instance starts minimized so that the second start's restore can be observed.
    Instance first(installer, true);
    ASSERT_TRUE(first.window) << "the first instance shows its window";
    EXPECT_EQ(first.title, L"qlx probe " + widen(name));
    EXPECT_TRUE(IsIconic(first.window));
    EXPECT_EQ(registeredPid(path), first.pid);

    // The same path in other letters is the same instance.
    std::wstring upper = installer;
    // The path in upper case must map to the same canonical name and therefore the same instance.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
    for (const std::wstring& start : {installer, upper}) {
        SCOPED_TRACE(narrow(start));
        const LauncherRun second = runLauncher(start, L"instance", {}, 30000);
        EXPECT_EQ(second.process.exitCode, 0u);
        const std::vector<std::string> entries = second.log().entries();
        const std::vector<std::string> expected = {
            "user single instance",
            "single instance mode",
            escaped("semaphore name " + name) + ", code 183, value [0-9A-F]{16}",
            "other pid " + std::to_string(first.pid),
            "found window [0-9A-F]{16}",
            "restore",
            "foreground",
            "popup",
            "done",
            "another instance of this launcher runs \\(process " + std::to_string(first.pid) +
                "\\): this one ends with exit code 0",
            "exiting",
        };
        // An exact count ensures no step is missing or extra, not just that the listed ones
        // appear.
        ASSERT_EQ(entries.size(), expected.size()) << second.log().bytes;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(std::regex_match(entries[i], std::regex(expected[i]))) << entries[i];
        EXPECT_TRUE(probeWindow(GetProcessId(first.process))) << "the first instance goes on";
        EXPECT_FALSE(IsIconic(first.window)) << "restored";
        EXPECT_EQ(GetForegroundWindow(), first.window);
        // Minimizing again means the upper-case run must restore the window itself.
        ShowWindow(first.window, SW_MINIMIZE);
    }
    EXPECT_EQ(first.close(), 0u);
    // The pid value would otherwise persist in the user hive after the test.
    RegDeleteKeyValueA(HKEY_CURRENT_USER, PIDS_KEY, path.c_str());
}

TEST(SingleInstance, WithoutActivationTheFirstStaysAsItIs) {
    TempDir dir;
    const std::wstring installer = packProbe(dir, R"("cfgSingleInstance": "1")", L"setup.exe");
    const std::string path = canonical(installer);
    Instance first(installer, true);
    ASSERT_TRUE(first.window);
    const LauncherRun second = runLauncher(installer, L"instance", {}, 30000);
    EXPECT_EQ(second.process.exitCode, 0u);
    EXPECT_TRUE(second.log().has("other pid " + std::to_string(first.pid)));
    // Without activation the second start never looks for the first one's window.
    EXPECT_FALSE(second.log().hasMatch("found window .*"));
    EXPECT_TRUE(IsIconic(first.window));
    // A copy in another directory is another instance.
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"copy").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(installer.c_str(), dir.file(L"copy\\setup.exe").c_str(), TRUE));
    Instance copy(dir.file(L"copy\\setup.exe"), false);
    EXPECT_TRUE(copy.window) << "the copy runs on";
    // A different path gives a different semaphore name, and so a different title.
    EXPECT_NE(copy.title, first.title);
    EXPECT_EQ(copy.close(), 0u);
    EXPECT_EQ(first.close(), 0u);
    RegDeleteKeyValueA(HKEY_CURRENT_USER, PIDS_KEY, path.c_str());
    RegDeleteKeyValueA(HKEY_CURRENT_USER, PIDS_KEY, canonical(dir.file(L"copy\\setup.exe")).c_str());
}

TEST(SingleInstance, ConcurrentInstancesAreNumberedWhenSeveralAreAllowed) {
    TempDir dir;
    const std::wstring installer = packProbe(dir, "", L"setup.exe");
    // With no single-instance settings the name is per user and global, and each instance appends
    // a number.
    const std::string name = "Global\\" + userSid() + semaphoreForm(canonical(installer));
    Instance a(installer, false), b(installer, false), c(installer, false);
    // Three concurrent instances take 0, 1 and 2 in start order, since each constructor waits for
    // its window before the next starts.
    EXPECT_EQ(a.title, L"qlx probe " + widen(name) + L"0");
    EXPECT_EQ(b.title, L"qlx probe " + widen(name) + L"1");
    EXPECT_EQ(c.title, L"qlx probe " + widen(name) + L"2");
    EXPECT_EQ(registeredPid(canonical(installer)), 0u) << "only a single instance registers its pid";
    for (Instance* instance : {&a, &b, &c}) EXPECT_EQ(instance->close(), 0u);
    // The numbers are free again.
    Instance d(installer, false);
    EXPECT_EQ(d.title, L"qlx probe " + widen(name) + L"0");
    EXPECT_EQ(d.close(), 0u);
}

TEST(SingleInstance, PrefixFollowsTheSettings) {
    TempDir dir;
    struct Case {
        const char* settings;
        std::string prefix;
    };
    // Global plus session gives "Global\" without the SID, session alone gives "Local\", and an
    // explicit non-global still gives "Global\" followed by the SID.
    const Case cases[] = {
        {R"("cfgGlobalSingleInstance": "1", "cfgSessionSingleInstance": "1")", "Global\\"},
        {R"("cfgSessionSingleInstance": "1")", "Local\\"},
        {R"("cfgGlobalSingleInstance": "0")", "Global\\" + userSid()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Each case packs its own file name, so no case can meet another's instance.
        const std::wstring installer = packProbe(dir, c.settings, L"setup" + std::to_wstring(++n) + L".exe");
        Instance instance(installer, false);
        EXPECT_EQ(instance.title, L"qlx probe " + widen(c.prefix + semaphoreForm(canonical(installer)) + "0"));
        EXPECT_EQ(instance.close(), 0u);
    }
}

}  // namespace
