// The process, window and system natives: closing and terminating windowed
// child processes (tests/natives_programs/qlx_test_windows.cpp), window
// titles and window records, the front window, the setting broadcast, the
// running programs, the environment block, system facts, moves at reboot,
// process starts, and the process's own file handles.
#include <gtest/gtest.h>

#include <winternl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <set>

#include "host/handles.h"
#include "natives/misc.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;
using nativestest::WindowsProgram;

namespace {

// The exit code a child is expected to end with after honouring the close request. Forced children
// are expected to end with 0 instead, as the "forced" cases show.
const DWORD kClosedExitCode = 33;  // qlx_test_windows.exe after its first window closed

// Titles made from prefixes such as "First " contain spaces. Quoting keeps each title one argument
// of the child's window list.
std::wstring quotedTitle(const std::wstring& title) { return qlxtest::quoteArg(title); }

// Packs the pids into a Java int array and turns the flag into a jboolean. It returns the native's
// result code unchanged; the cases compare it against 0, 1 or 3.
jint terminate(const JavaEnvironment& java, const std::vector<jint>& pids, bool force, jint timeoutMillis) {
    return Java_com_quillix_runtime_installer_platform_win32_Misc_terminateProcesses0(
        java.env, nullptr, jnienv::newIntArray(java.env, pids), force ? JNI_TRUE : JNI_FALSE, timeoutMillis);
}

TEST(MiscNatives, TerminatesProcessesByClosingTheirWindowsOrByForce) {
    struct Case {
        const char* what;
        std::vector<std::wstring> programs;  // arguments of each child
        bool force;
        jint timeoutMillis;
        jint result;
        std::vector<std::optional<DWORD>> exitCodes;  // per child; nullopt: still running
        // When set, one pid that no process has is appended after the children's pids. The known
        // children are therefore still handled before the unknown one is reached.
        bool unknownProcess = false;                  // one more pid that no process has
    };
    // Worked cases: in "one ignores the close" the 1500 ms timeout runs out with the second child
    // still open, so the call returns 3. The first child has ended with kClosedExitCode and the
    // second is still running. With an unknown pid, a non-forced call returns 0 and leaves its
    // child alone. A forced call also returns 0 but still ends the known child with exit code 0.
    // An empty list returns 1.
    const Case cases[] = {
        {"both close", {L"visible:a", L"visible:b visible:c"}, false, 20000, 1, {kClosedExitCode, kClosedExitCode}},
        {"one ignores the close", {L"visible:a", L"--ignore-close visible:b"}, false, 1500, 3,
         {kClosedExitCode, std::nullopt}},
        {"only hidden windows", {L"visible:a", L"hidden:b"}, false, 20000, 0, {std::nullopt, std::nullopt}},
        {"a process without windows", {L"visible:a", L""}, false, 20000, 0, {std::nullopt, std::nullopt}},
        {"forced", {L"--ignore-close visible:a", L"hidden:b"}, true, 0, 1, {0, 0}},
        {"forced, one unknown", {L"visible:a"}, true, 0, 0, {0}, true},
        {"unknown process", {L"visible:a"}, false, 20000, 0, {std::nullopt}, true},
        {"nothing listed", {}, false, 20000, 1, {}},
    };
    JavaEnvironment java;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<WindowsProgram>> programs;
        std::vector<jint> pids;
        for (const std::wstring& arguments : c.programs) {
            programs.push_back(std::make_unique<WindowsProgram>(arguments));
            // An ASSERT here stops the whole test, not just this case, since no later case could
            // be trusted without a ready child.
            ASSERT_TRUE(programs.back()->ready());
            pids.push_back(static_cast<jint>(programs.back()->pid()));
        }
        // 0x7FFFFFF0 serves throughout this file as a pid no running process has.
        if (c.unknownProcess) pids.push_back(0x7FFFFFF0);
        EXPECT_EQ(terminate(java, pids, c.force, c.timeoutMillis), c.result);
        // Children expected to end get up to 10 seconds to exit, and their exit code is then
        // compared. The others must still be running at this very moment (zero wait).
        for (size_t i = 0; i < programs.size(); ++i) {
            DWORD exitCode = 0;
            if (c.exitCodes[i]) {
                EXPECT_TRUE(programs[i]->ended(10000, &exitCode)) << i;
                EXPECT_EQ(exitCode, *c.exitCodes[i]) << i;
            } else {
                EXPECT_FALSE(programs[i]->ended(0)) << i;
            }
        }
    }
}

// Requires a non-null string even for an unknown pid. The last check of the title test shows such
// a pid yields an empty title, not null.
std::wstring windowTitle(const JavaEnvironment& java, DWORD pid) {
    jstring title = Java_com_quillix_runtime_installer_platform_win32_Misc_getWindowTitle0(java.env, nullptr,
                                                                                           static_cast<jint>(pid));
    EXPECT_NE(title, nullptr);
    return jnienv::stringText(java.env, title);
}

// Carries the pid into the EnumWindows callback and the titles back out through its LPARAM. The
// callback is a captureless lambda converted to a function pointer, so it cannot capture anything.
struct ProcessWindows {
    DWORD pid;
    std::vector<std::wstring> hiddenTitles;
};

// The titles of the process's invisible titled windows: its own and those
// the system adds (such as the input method's).
std::vector<std::wstring> hiddenTitles(DWORD pid) {
    ProcessWindows found{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& windows = *reinterpret_cast<ProcessWindows*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t title[256];
            if (owner == windows.pid && !IsWindowVisible(window) && GetWindowTextW(window, title, 256) > 0)
                windows.hiddenTitles.emplace_back(title);
            // Returning TRUE keeps the enumeration going over every top-level window, not just up
            // to the first match.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.hiddenTitles;
}

TEST(MiscNatives, WindowTitleIsTheFirstVisibleTitledWindowsElseAnInvisibleOnes) {
    struct Case {
        std::wstring windows;
        // A hidden case cannot name its title exactly, because the system may add invisible titled
        // windows to the process. The result is only checked to be among them.
        std::wstring title;  // "" with `hidden`: any invisible titled window's
        bool hidden;
    };
    // Worked cases: "visible: visible:Second" skips the untitled visible window and takes the next
    // visible one. "visible: hidden:Late" has no titled visible window, so an invisible title is
    // taken. A program with no windows yields "".
    const Case cases[] = {
        {L"visible:Main", L"Main", false},
        {L"hidden:Hidden visible:Shown", L"Shown", false},
        {L"visible:Shown hidden:Hidden", L"Shown", false},
        {L"visible: visible:Second", L"Second", false},
        {L"hidden:Hidden", L"", true},
        {L"visible: hidden:Late", L"", true},
        {L"", L"", false},
    };
    JavaEnvironment java;
    for (const Case& c : cases) {
        SCOPED_TRACE(qlxtest::narrow(c.windows));
        WindowsProgram program(c.windows);
        ASSERT_TRUE(program.ready());
        const std::wstring title = windowTitle(java, program.pid());
        if (c.hidden) {
            const std::vector<std::wstring> candidates = hiddenTitles(program.pid());
            EXPECT_NE(std::find(candidates.begin(), candidates.end(), title), candidates.end()) << qlxtest::narrow(title);
        } else {
            EXPECT_EQ(title, c.title);
        }
    }
    EXPECT_EQ(windowTitle(java, 0x7FFFFFF0), L"");
}

// Looks the record class up anew on each call and hands it to the native, which builds one record
// of that class per window.
jobjectArray topLevelWindows(const JavaEnvironment& java, DWORD pid) {
    jclass windowInfo = java.env->FindClass(nativestest::kWindowInfo);
    return Java_com_quillix_runtime_installer_platform_win32_Misc_getTopLevelWindows0(java.env, nullptr, windowInfo,
                                                                                      static_cast<jint>(pid));
}

// The record a window of the test program is described by.
std::string windowRecord(const std::wstring& title) {
    HWND window = FindWindowW(L"QlxTestWindow", title.c_str());
    return std::string(nativestest::kWindowInfo) + "(" + std::to_string(reinterpret_cast<LONG_PTR>(window)) + "," +
           std::to_string(static_cast<jint>(GetWindowLongW(window, GWL_STYLE))) + ",\"QlxTestWindow\",\"" +
           qlxtest::narrow(title) + "\")";
}

TEST(MiscNatives, TopLevelWindowsAreTheVisibleUnownedOnesAsWindowRecords) {
    JavaEnvironment java;
    const std::wstring first = qlxtest::uniqueName(L"First "), second = qlxtest::uniqueName(L"Second ");
    WindowsProgram program(L"visible:" + quotedTitle(first) + L" hidden:Hidden owned:Owned visible:" +
                           quotedTitle(second));
    ASSERT_TRUE(program.ready());
    jobjectArray windows = topLevelWindows(java, program.pid());
    ASSERT_NE(windows, nullptr);
    // The hidden and the owned window must be left out, leaving exactly the two visible unowned
    // ones. A set is compared because the order is not fixed.
    ASSERT_EQ(java.env->GetArrayLength(windows), 2);
    std::set<std::string> described;
    for (jsize i = 0; i < 2; ++i) described.insert(java.describe(java.env->GetObjectArrayElement(windows, i)));
    EXPECT_EQ(described, (std::set<std::string>{windowRecord(first), windowRecord(second)}));

    // A visible window without a title leaves its slot empty.
    WindowsProgram untitled(L"visible:");
    ASSERT_TRUE(untitled.ready());
    // A one-element array whose only slot is null: the untitled window still counts, but it gets
    // no record.
    EXPECT_EQ(java.describe(topLevelWindows(java, untitled.pid())), std::string(nativestest::kWindowInfo) + "[]{null}");

    // No visible unowned window: no array.
    WindowsProgram hidden(L"hidden:Hidden");
    ASSERT_TRUE(hidden.ready());
    // Both a process with only hidden windows and an unknown pid give null rather than an empty
    // array.
    EXPECT_EQ(topLevelWindows(java, hidden.pid()), nullptr);
    EXPECT_EQ(topLevelWindows(java, 0x7FFFFFF0), nullptr);
}

// Each failure gets a fresh JavaEnvironment, so the hidden constructor or the failing allocation
// does not carry over. Each failure must print exactly its line on standard error and return null.
TEST(MiscNatives, TopLevelWindowsFailWithALineOnStandardError) {
    WindowsProgram program(L"visible:Shown");
    ASSERT_TRUE(program.ready());
    {
        JavaEnvironment java;
        jnienv::hideMember(*java.vm, nativestest::kWindowInfo, "<init>");
        nativestest::CapturedStream errors(stderr);
        EXPECT_EQ(topLevelWindows(java, program.pid()), nullptr);
        EXPECT_EQ(errors.text(), "window info constructor not found");
    }
    {
        JavaEnvironment java;
        jnienv::failAllocations(*java.vm, jnienv::kArrayAllocation);
        nativestest::CapturedStream errors(stderr);
        EXPECT_EQ(topLevelWindows(java, program.pid()), nullptr);
        EXPECT_EQ(errors.text(), "could not create window info array");
    }
}

// A top-level window of the test process, with the messages it received.
struct OwnWindow {
    // Records the text that WM_SETTINGCHANGE carries in lParam. Messages with a zero lParam carry
    // no text and are ignored.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_SETTINGCHANGE && lParam)
            settingChanges().push_back(reinterpret_cast<const wchar_t*>(lParam));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // A function-local static, because the static window procedure has no object to record into.
    static std::vector<std::wstring>& settingChanges() {
        static std::vector<std::wstring> changes;
        return changes;
    }
    OwnWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QlxOwnTestWindow";
        // Two tests construct OwnWindow, so the second registration fails because the class
        // already exists. That result is ignored; CreateWindowExW still finds the class registered
        // by the first.
        RegisterClassW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"own", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 200, 100,
                                 nullptr, nullptr, wc.hInstance, nullptr);
        // Handles the creation and show messages before the test looks at the window.
        pump();
    }
    ~OwnWindow() {
        if (window) DestroyWindow(window);
    }
    // Only dispatches what is already queued and never waits. Messages sent from other threads are
    // delivered inside PeekMessageW, so a pump after a native call lets procedure see them.
    static void pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    HWND window = nullptr;
};

TEST(MiscNatives, BringsItsOwnWindowsToTheFrontAndRestoresAMinimisedOne) {
    OwnWindow own;
    ASSERT_NE(own.window, nullptr);
    const std::wstring otherTitle = qlxtest::uniqueName(L"Other ");
    WindowsProgram other(L"visible:" + quotedTitle(otherTitle));
    ASSERT_TRUE(other.ready());
    // The other program's window is made the front one first, so toFront0 has to change the
    // foreground window rather than find it already in place.
    SetForegroundWindow(FindWindowW(L"QlxTestWindow", otherTitle.c_str()));
    // Called with a null JNIEnv, so this native must not touch the JNI environment.
    Java_com_quillix_runtime_installer_platform_win32_Misc_toFront0(nullptr, nullptr);
    OwnWindow::pump();
    EXPECT_EQ(GetForegroundWindow(), own.window);

    ShowWindow(own.window, SW_MINIMIZE);
    OwnWindow::pump();
    ASSERT_TRUE(IsIconic(own.window));
    // The window handle travels to Java and back as a jlong. The native must restore the minimised
    // window to normal placement as well as bring it to the front.
    Java_com_quillix_runtime_installer_platform_win32_Misc_setForegroundWindow0(
        nullptr, nullptr, static_cast<jlong>(reinterpret_cast<LONG_PTR>(own.window)));
    OwnWindow::pump();
    EXPECT_FALSE(IsIconic(own.window));
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(own.window, &placement));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
    EXPECT_EQ(GetForegroundWindow(), own.window);
}

TEST(MiscNatives, BroadcastsTheEnvironmentSettingChange) {
    OwnWindow own;
    ASSERT_NE(own.window, nullptr);
    OwnWindow::settingChanges().clear();
    Java_com_quillix_runtime_installer_platform_win32_Misc_broadcastSettingChange0(nullptr, nullptr);
    OwnWindow::pump();
    // Exactly one change must arrive, carrying the text "Environment".
    EXPECT_EQ(OwnWindow::settingChanges(), std::vector<std::wstring>{L"Environment"});
}

std::wstring ownImagePath() {
    // A buffer four times MAX_PATH, so long module paths fit. The returned length is used as the
    // string's length.
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::wstring(path, length);
}

TEST(MiscNatives, ListsTheRunningProgramsWithTheirImagePaths) {
    WindowsProgram child(L"");
    ASSERT_TRUE(child.ready());
    // Entries have the form "<pid> <image path>". Both this process and the child must appear in
    // each list.
    const std::wstring own = std::to_wstring(GetCurrentProcessId()) + L" " + ownImagePath();
    const std::wstring childEntry =
        std::to_wstring(child.pid()) + L" " + nativestest::testProgram(L"qlx_test_windows.exe");
    const auto contains = [](const auto& list, const auto& entry) {
        return std::find(list.begin(), list.end(), entry) != list.end();
    };
    // Both ways of listing running programs must find the same two entries.
    for (const auto& [what, entries] : {std::pair{"enumeration", runningProgramsByEnumeration()},
                                        std::pair{"snapshots", runningProgramsBySnapshot()}}) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(contains(entries, own));
        EXPECT_TRUE(contains(entries, childEntry));
    }
    JavaEnvironment java;
    // getRunningModules0 is run once with each value of the debug-privilege flag. Both runs must
    // list this process with its image path.
    for (const jboolean keepDebugPrivilegeOff : {JNI_FALSE, JNI_TRUE}) {
        jobjectArray modules = Java_com_quillix_runtime_installer_platform_win32_Misc_getRunningModules0(
            java.env, nullptr, keepDebugPrivilegeOff);
        ASSERT_NE(modules, nullptr);
        const auto items = jnienv::stringArrayItems(java.env, modules);
        EXPECT_TRUE(contains(items, std::optional<std::wstring>(own)));
    }
}

TEST(MiscNatives, EnvironmentBlockEntriesAsStoredWithTheirValues) {
    // The value contains '=' and a non-ASCII character. This checks that the entry is kept whole,
    // not split at the value's '=', and that wide characters survive.
    SetEnvironmentVariableW(L"QLX_NATIVES_TEST", L"a=b \u03b2");
    JavaEnvironment java;
    const auto pairs = jnienv::stringArrayItems(
        java.env, Java_com_quillix_runtime_installer_platform_win32_Misc_getEnvVarPairs0(java.env, nullptr));
    // Every entry of the block in its order, including those that start with "=".
    std::vector<std::optional<std::wstring>> block;
    wchar_t* strings = GetEnvironmentStringsW();
    // Each entry ends with its own NUL, and the block ends with an empty entry, so the walk stops
    // at the first empty string.
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) block.emplace_back(entry);
    FreeEnvironmentStringsW(strings);
    // Removed before the checks, so a failing expectation does not leave the variable set for
    // later tests.
    SetEnvironmentVariableW(L"QLX_NATIVES_TEST", nullptr);
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), std::optional<std::wstring>(L"QLX_NATIVES_TEST=a=b \u03b2")),
              pairs.end());
    // The whole block is compared in its stored order, read right after the native call so both
    // see the same environment.
    EXPECT_EQ(pairs, block);
}

TEST(MiscNatives, SystemFacts) {
    JavaEnvironment java;
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    // Must equal the total physical memory the system reports.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Misc_getPhysicalMemory0(java.env, nullptr),
              static_cast<jlong>(memory.ullTotalPhys));

    qlxtest::TempDir dir;
    EXPECT_GT(Java_com_quillix_runtime_installer_platform_win32_Misc_getFreeDiskSpace0(java.env, nullptr,
                                                                                      java.str(dir.path())),
              0);
    // A path whose parent directory does not exist gives -1, while an existing directory gives a
    // positive amount.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Misc_getFreeDiskSpace0(
                  java.env, nullptr, java.str(dir.file(L"missing\\deeper"))),
              -1);

    // 34404 is the machine value the host running these tests is expected to report.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Misc_getMachine0(java.env, nullptr), 34404);
    using RtlGetNtVersionNumbersFunction = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    // Looked up at run time from ntdll.dll, since it is not a declared export of the usual
    // headers.
    const auto versionNumbers = reinterpret_cast<RtlGetNtVersionNumbersFunction>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtVersionNumbers"));
    ASSERT_NE(versionNumbers, nullptr);
    DWORD major = 0, minor = 0, build = 0;
    versionNumbers(&major, &minor, &build);
    // The native's build number is compared with only the low 28 bits of the reported build; the
    // top four bits are masked off.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Misc_getOsBuildNumber0(java.env, nullptr),
              static_cast<jint>(build & 0x0FFFFFFF));

    WindowsProgram child(L"");
    ASSERT_TRUE(child.ready());
    const auto pidOf = [&](HANDLE process) {
        return Java_com_quillix_runtime_installer_platform_win32_Misc_getPidFromHandle0(
            java.env, nullptr, static_cast<jlong>(reinterpret_cast<LONG_PTR>(process)));
    };
    // The pseudo-handle of the current process must map to this process's own id, and a null
    // handle to 0.
    EXPECT_EQ(pidOf(GetCurrentProcess()), static_cast<jint>(GetCurrentProcessId()));
    EXPECT_EQ(pidOf(child.handle()), static_cast<jint>(child.pid()));
    EXPECT_EQ(pidOf(nullptr), 0);
}

TEST(MiscNatives, MachineOfEachProcessorArchitecture) {
    // Pairs of processor architecture and expected machine value. Architectures with no mapping,
    // such as 1 and 0xFFFF, give 0.
    const std::pair<WORD, jint> cases[] = {{0, 332}, {5, 448}, {6, 512}, {9, 34404}, {12, 43620}, {1, 0}, {0xFFFF, 0}};
    for (const auto& [architecture, machine] : cases)
        EXPECT_EQ(machineForProcessorArchitecture(architecture), machine) << architecture;
}

const wchar_t kSessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";

std::vector<std::wstring> pendingRenames() {
    // Room for 1 << 20 wide characters. size goes in as the buffer's size in bytes and comes back
    // as the bytes written. Any failure, including a missing value, yields an empty list.
    std::vector<wchar_t> data(1 << 20);
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    std::vector<std::wstring> items;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ |
                     RRF_NOEXPAND, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return items;
    // Pairs of source and target; an empty target is a deletion.
    for (size_t at = 0; at < size / sizeof(wchar_t) && data[at];) {
        items.emplace_back(data.data() + at);
        at += items.back().size() + 1;
        if (at < size / sizeof(wchar_t)) {
            items.emplace_back(data.data() + at);
            at += items.back().size() + 1;
        }
    }
    return items;
}

// Takes the pairs of these sources out of the pending renames again.
void forgetPendingRenames(const std::vector<std::wstring>& sources) {
    std::vector<std::wstring> items = pendingRenames();
    std::wstring kept;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        if (std::find(sources.begin(), sources.end(), items[i]) != sources.end()) continue;
        kept += items[i] + L'\0' + items[i + 1] + L'\0';
    }
    HKEY key = nullptr;
    // Writing needs write access to the machine hive. Without it nothing is removed.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (kept.empty()) {
        RegDeleteValueW(key, L"PendingFileRenameOperations");
    } else {
        // The extra NUL after the last pair ends the multi-string. When no pair is left, the value
        // is deleted instead of being written empty.
        kept += L'\0';
        RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                       static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

TEST(MiscNatives, SchedulesMovesAndDeletionsForTheNextReboot) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    const std::wstring moved = dir.file(L"moved.txt"), deleted = dir.file(L"deleted.txt"), target = dir.file(L"t.txt");
    ASSERT_TRUE(qlxtest::writeFile(moved, "m"));
    ASSERT_TRUE(qlxtest::writeFile(deleted, "d"));
    // A null target asks the native to schedule a deletion rather than a move.
    const auto schedule = [&](const std::wstring& source, const wchar_t* to) {
        return Java_com_quillix_runtime_installer_platform_win32_Misc_moveWithDelayUntilReboot0(
            java.env, nullptr, java.str(source), to ? java.str(to) : nullptr);
    };
    const bool movedScheduled = schedule(moved, target.c_str());
    const bool deletionScheduled = schedule(deleted, nullptr);
    // The list is read first, and the test's pairs are then taken out at once, before any
    // expectation. A failing check therefore leaves no operation pending for the next reboot.
    const std::vector<std::wstring> items = pendingRenames();
    forgetPendingRenames({L"\\??\\" + moved, L"\\??\\" + deleted});
    EXPECT_TRUE(movedScheduled);
    EXPECT_TRUE(deletionScheduled);
    const auto pairOf = [&](const std::wstring& source) -> std::optional<std::wstring> {
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i] == L"\\??\\" + source) return items[i + 1];
        return std::nullopt;
    };
    EXPECT_EQ(pairOf(moved), std::optional<std::wstring>(L"\\??\\" + target));
    EXPECT_EQ(pairOf(deleted), std::optional<std::wstring>(L""));
    EXPECT_TRUE(qlxtest::fileExists(moved));  // nothing happens before the reboot
}

TEST(MiscNatives, LaunchesAProcessWithoutWaitingForIt) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    const std::wstring program = nativestest::testProgram(L"qlx_test_windows.exe");
    struct Case {
        const char* what;
        const wchar_t* application;
        std::wstring marker;
    };
    const Case cases[] = {
        {"program from the command line", nullptr, dir.file(L"first")},
        {"program named", program.c_str(), dir.file(L"second")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The child writes the marker file once it runs. The marker appearing is the only sign of
        // a successful start, since launch0 does not wait for the child.
        const std::wstring commandLine =
            qlxtest::quoteArg(program) + L" --lifetime 10 --marker " + qlxtest::quoteArg(c.marker);
        // 0 means the process was started. The two cases differ only in whether the program is
        // named apart from the command line or taken from its first argument.
        EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Exec_launch0(
                      java.env, nullptr, c.application ? java.str(c.application) : nullptr, java.str(commandLine)),
                  0);
        // Polls every 50 ms for up to 20 seconds.
        for (int waited = 0; waited < 20000 && !qlxtest::fileExists(c.marker); waited += 50) Sleep(50);
        EXPECT_TRUE(qlxtest::fileExists(c.marker));
    }
    // A missing program is reported as the error code in the return value.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Exec_launch0(
                  java.env, nullptr, nullptr, java.str(qlxtest::quoteArg(dir.file(L"missing.exe")))),
              ERROR_FILE_NOT_FOUND);
}

// Handle values and names stand side by side: the name at index i belongs to the handle at index
// i.
struct HandleList {
    std::vector<jint> handles;
    std::vector<std::wstring> names;
};

// list0 returns a two-element array: an int array of handle values and a string array of names.
// Any other shape leaves both lists empty. Null names become "(null)".
HandleList listHandles(const JavaEnvironment& java) {
    HandleList list;
    jobjectArray result = Java_com_quillix_runtime_installer_platform_win32_Win32Handle_list0(java.env, nullptr);
    if (!result || java.env->GetArrayLength(result) != 2) return list;
    list.handles = jnienv::intArrayValues(java.env, static_cast<jintArray>(java.env->GetObjectArrayElement(result, 0)));
    for (const auto& name :
         jnienv::stringArrayItems(java.env, static_cast<jobjectArray>(java.env->GetObjectArrayElement(result, 1))))
        list.names.push_back(name.value_or(L"(null)"));
    return list;
}

TEST(MiscNatives, ListsAndClosesTheProcessesOwnFileHandles) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    const std::wstring readPath = dir.file(L"read only.txt"), writePath = dir.file(L"read write.txt");
    ASSERT_TRUE(qlxtest::writeFile(readPath, "r"));
    HANDLE readOnly = CreateFileW(readPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    // Read and write access: its name is not asked for.
    HANDLE readWrite = CreateFileW(writePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(readWrite, INVALID_HANDLE_VALUE);

    // Handles are compared as jint values of the raw handle. The read-only file must be listed and
    // the read-write one must not.
    const HandleList list = listHandles(java);
    ASSERT_EQ(list.handles.size(), list.names.size());
    const jint readValue = static_cast<jint>(reinterpret_cast<LONG_PTR>(readOnly));
    const jint writeValue = static_cast<jint>(reinterpret_cast<LONG_PTR>(readWrite));
    const auto at = std::find(list.handles.begin(), list.handles.end(), readValue);
    ASSERT_NE(at, list.handles.end());
    // The name is a native path; its part after the drive is the file's.
    const std::wstring& name = list.names[static_cast<size_t>(at - list.handles.begin())];
    // Dropping the drive letter and colon, for example "C:\t\read only.txt" to "\t\read only.txt",
    // leaves the part that must end the native path after its device prefix.
    const std::wstring filePart = readPath.substr(2);
    EXPECT_EQ(name.substr(name.size() - std::min(name.size(), filePart.size())), filePart) << qlxtest::narrow(name);
    EXPECT_EQ(std::find(list.handles.begin(), list.handles.end(), writeValue), list.handles.end());

    // The first close succeeds and invalidates the handle. A second close of the same value must
    // then fail.
    EXPECT_TRUE(Java_com_quillix_runtime_installer_platform_win32_Win32Handle_close0(java.env, nullptr, readValue));
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(readOnly, &flags));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(Java_com_quillix_runtime_installer_platform_win32_Win32Handle_close0(java.env, nullptr, readValue));
    CloseHandle(readWrite);
}

// ---- The handle table and the name queries as Windows answers them ----------

const DWORD kLargeProcessId = 0x12345;  // above 65535: beyond the short table's 16 bits
// The two information classes the replacement query answers. Any other class gets a failure
// status.
const ULONG kShortClass = 16, kExtendedClass = 64;

// The real extended table, with this process's entries given kLargeProcessId.
std::vector<BYTE> extendedTableOfALargeProcess() {
    // Queries the real table, starting at 64 KiB and doubling while the status asks for more room,
    // up to 256 MiB. Any other outcome yields an empty table.
    const auto query = reinterpret_cast<NtQuerySystemInformationFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    std::vector<BYTE> table(1 << 16);
    ULONG needed = 0;
    LONG status;
    while ((status = query(kExtendedClass, table.data(), static_cast<ULONG>(table.size()), &needed)) ==
               static_cast<LONG>(0xC0000004) && table.size() < (1u << 28))
        table.resize(table.size() * 2);
    if (status != 0) return {};
    // The entry count sits at the table's start. Entry i begins at 16 + 40 * i, and its process id
    // is at offset 8.
    const ULONG_PTR count = *reinterpret_cast<const ULONG_PTR*>(table.data());
    for (ULONG_PTR i = 0; i < count; ++i) {
        auto* pid = reinterpret_cast<ULONG_PTR*>(table.data() + 16 + 40 * i + 8);
        if (*pid == GetCurrentProcessId()) *pid = kLargeProcessId;
    }
    // Trimmed to the exact size of the entries, so the answer's needed size matches its count.
    table.resize(16 + 40 * count);
    return table;
}

// NtQuerySystemInformation as Windows answers for a process whose id is
// above 65535: the extended class as it is, the short class with process ids
// and handle values cut to 16 bits (Wine fills 32-bit fields there).
LONG NTAPI handleTableLikeWindows(ULONG infoClass, PVOID buffer, ULONG bytes, PULONG needed) {
    if (infoClass != kShortClass && infoClass != kExtendedClass) return static_cast<LONG>(0xC0000003);
    const std::vector<BYTE> extended = extendedTableOfALargeProcess();
    // Without a real table to derive from, a general failure status is returned.
    if (extended.empty()) return static_cast<LONG>(0xC0000001);
    std::vector<BYTE> answer = extended;
    if (infoClass == kShortClass) {
        const ULONG_PTR count = *reinterpret_cast<const ULONG_PTR*>(extended.data());
        // The short table has an 8-byte header holding a 32-bit count, then 24-byte entries. The
        // pointer at an entry's start and the 32-bit field at offset 24 are copied over unchanged.
        answer.assign(8 + 24 * count, 0);
        *reinterpret_cast<ULONG*>(answer.data()) = static_cast<ULONG>(count);
        for (ULONG_PTR i = 0; i < count; ++i) {
            const BYTE* from = extended.data() + 16 + 40 * i;
            BYTE* to = answer.data() + 8 + 24 * i;
            *reinterpret_cast<USHORT*>(to) = static_cast<USHORT>(*reinterpret_cast<const ULONG_PTR*>(from + 8));
            *reinterpret_cast<USHORT*>(to + 6) = static_cast<USHORT>(*reinterpret_cast<const ULONG_PTR*>(from + 16));
            *reinterpret_cast<PVOID*>(to + 8) = *reinterpret_cast<const PVOID*>(from);
            *reinterpret_cast<ULONG*>(to + 16) = *reinterpret_cast<const ULONG*>(from + 24);
        }
    }
    // Like the system call, it reports the size needed. It returns the too-small status when the
    // caller's buffer is short, and copies only when the answer fits.
    if (needed) *needed = static_cast<ULONG>(answer.size());
    if (answer.size() > bytes) return static_cast<LONG>(0xC0000004);
    std::memcpy(buffer, answer.data(), answer.size());
    return 0;
}
// Put in place of the current-process-id lookup, so the listing matches the rewritten entries of
// this process.
DWORD WINAPI largeProcessId() { return kLargeProcessId; }

struct HandleListingSeam {
    // Resets g_handleListing to its defaults when the test ends, even after a failed ASSERT, so
    // later tests use the system functions again.
    ~HandleListingSeam() { g_handleListing = {}; }
};

// A process whose id is above 65535 and handle values above 65535 (more
// than 16384 handles open): the listing still finds its file, by its whole
// handle value.
TEST(MiscNatives, HandleListingFindsHandlesOfAProcessAboveTheSixteenBitIds) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    const HandleListingSeam seam;
    g_handleListing.querySystem = handleTableLikeWindows;
    g_handleListing.currentProcessId = largeProcessId;
    std::vector<ScopedHandle> filler;
    // Handle values step by 4, so 17000 open events push later values past 0xFFFF (17000 * 4 =
    // 68000). The next ASSERT checks that premise.
    for (int i = 0; i < 17000; ++i) filler.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const std::wstring path = dir.file(L"late handle.txt");
    ASSERT_TRUE(qlxtest::writeFile(path, "x"));
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    const jint value = static_cast<jint>(reinterpret_cast<LONG_PTR>(file.get()));
    ASSERT_GT(value, 0xFFFF) << "the file's handle value needs more than 16 bits";

    const HandleList list = listHandles(java);
    const auto at = std::find(list.handles.begin(), list.handles.end(), value);
    ASSERT_NE(at, list.handles.end());
    const std::wstring& name = list.names[static_cast<size_t>(at - list.handles.begin())];
    EXPECT_NE(name.find(L"late handle.txt"), std::wstring::npos) << qlxtest::narrow(name);
    // No entry may carry the 16-bit cut of the file's value. This shows the listing matched on the
    // whole value from the extended table.
    EXPECT_EQ(std::find(list.handles.begin(), list.handles.end(), value & 0xFFFF), list.handles.end());
}

// NtQueryObject as Windows answers for a synchronous handle that another
// thread reads from: the name query blocks (here: for files named
// "blocking*", until the test ends). Counts the blocked queries.
HANDLE g_unblockNameQueries = nullptr;
// Counts the queries that entered the wait. The test expects the listing to give up after three.
std::atomic<int> g_blockedNameQueries{0};
// Passes every query to the real NtQueryObject. Only successful class-1 answers are read here as a
// UNICODE_STRING, whose Length is in bytes. If the name contains "\blocking", the call waits on
// the event after counting.
LONG NTAPI nameQueryLikeWindows(HANDLE handle, ULONG infoClass, PVOID buffer, ULONG bytes, PULONG needed) {
    const auto query = reinterpret_cast<NtQueryObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    const LONG status = query(handle, infoClass, buffer, bytes, needed);
    if (infoClass == 1 && status == 0) {
        const std::wstring name(static_cast<const UNICODE_STRING*>(buffer)->Buffer,
                                static_cast<const UNICODE_STRING*>(buffer)->Length / sizeof(wchar_t));
        if (name.find(L"\\blocking") != std::wstring::npos) {
            ++g_blockedNameQueries;
            WaitForSingleObject(g_unblockNameQueries, INFINITE);
        }
    }
    return status;
}

// A blocking name query costs a bounded wait and that handle only; after
// three of them no more names are asked for. The listing itself ends.
TEST(MiscNatives, HandleListingLeavesOutHandlesWhoseNameQueryBlocks) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    const HandleListingSeam seam;
    const ScopedHandle unblock(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_unblockNameQueries = unblock.get();
    g_handleListing.queryObject = nameQueryLikeWindows;
    std::vector<ScopedHandle> files;
    std::vector<jint> values;
    for (const wchar_t* name : {L"free.txt", L"blocking1.txt", L"blocking2.txt", L"blocking3.txt", L"after.txt"}) {
        ASSERT_TRUE(qlxtest::writeFile(dir.file(name), "x"));
        files.emplace_back(CreateFileW(dir.file(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       0, nullptr));
        ASSERT_TRUE(files.back().valid());
        values.push_back(static_cast<jint>(reinterpret_cast<LONG_PTR>(files.back().get())));
    }
    // The expectations reason by listing order: free.txt before the three blocking files, and
    // after.txt last.
    ASSERT_TRUE(std::is_sorted(values.begin(), values.end())) << "listed in the order of their values";

    nativestest::CapturedStream out(stdout);
    // The listing runs on its own thread, attached to the VM. The test thread can then give up
    // after 60 seconds instead of hanging with it.
    auto listed = std::async(std::launch::async, [&] {
        JNIEnv* env = jnienv::attach(*java.vm);
        HandleList list;
        jobjectArray result = Java_com_quillix_runtime_installer_platform_win32_Win32Handle_list0(env, nullptr);
        if (!result) return list;
        list.handles = jnienv::intArrayValues(env, static_cast<jintArray>(env->GetObjectArrayElement(result, 0)));
        return list;
    });
    const bool ended = listed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Set before the ASSERT, so the stuck query threads can end even when the listing did not.
    SetEvent(unblock.get());  // lets the abandoned queries end
    ASSERT_TRUE(ended) << "the listing waits for a blocked name query";
    const std::vector<jint> handles = listed.get().handles;
    const auto has = [&](jint value) { return std::find(handles.begin(), handles.end(), value) != handles.end(); };
    EXPECT_TRUE(has(values[0]));
    // after.txt is left out as well: once three queries have blocked, no more names are asked for,
    // and every later handle lacks a name.
    for (size_t i = 1; i < values.size(); ++i) EXPECT_FALSE(has(values[i])) << i;
    EXPECT_EQ(g_blockedNameQueries, 3);
    EXPECT_EQ(out.text(), "3 handle name queries did not return; no more names are asked for\n");
}

TEST(MiscNatives, DeviceNameIsTheTargetOfAnObjectNamespaceLink) {
    JavaEnvironment java;
    const auto deviceName = [&](const wchar_t* link) {
        return java.describe(Java_com_quillix_runtime_installer_platform_win32_Win32Handle_getDeviceName0(
            java.env, nullptr, link ? java.str(link) : nullptr));
    };
    // describe gives a quoted, backslash-escaped string, so this checks that the target of the C:
    // link starts with \Device\.
    EXPECT_EQ(deviceName(L"\\??\\C:").rfind("\"\\\\Device\\\\", 0), 0u) << deviceName(L"\\??\\C:");
    EXPECT_EQ(deviceName(nullptr), "null");

    const std::wstring missing = L"\\??\\" + qlxtest::uniqueName(L"QlxNoSuchLink");
    nativestest::CapturedStream out(stdout);
    // A link that does not exist gives null and prints one line with the link and the status in
    // hex.
    EXPECT_EQ(deviceName(missing.c_str()), "null");
    EXPECT_EQ(out.text(), "could not open link " + qlxtest::narrow(missing) + " 0xc0000034\n");
}

}  // namespace
