// The progress dialog in-process: the dark-mode rule and its detection, the
// dialog templates as Windows builds them, the Java-window wait driving a
// real dialog window, the InstallStarted marker and the chooser's text.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/process_windows.h"
#include "host/stoppable_thread.h"
#include "in_process.h"
#include "launcher/dialog_look.h"
#include "launcher/entry.h"
#include "launcher/install_marker.h"
#include "launcher/java_window_wait.h"
#include "launcher/progress_dialog.h"
#include "launcher/work_sequence.h"
#include "resources/resource_ids.h"

using namespace qlxtest;

namespace {

TEST(DarkMode, DecisionTable) {
    struct Case {
        int policy;
        DWORD major, minor, build;
        bool systemPrefersDark;
        bool dark;
    };
    const Case cases[] = {
        {0, 10, 0, 19045, true, false},   // Windows 10: never
        {2, 10, 0, 21999, true, false},   // the last build before Windows 11
        {0, 10, 0, 22000, false, false},  // Windows 11, light apps, follow the system
        {0, 10, 0, 22000, true, true},    // Windows 11, dark apps
        {2, 10, 0, 22631, false, true},   // policy 2: dark regardless of the theme
        {1, 10, 0, 22631, true, false},   // policy 1: never
        {3, 10, 0, 22631, true, false},   // unknown policy: never
        {2, 10, 1, 0, false, true},       // 10.x with a minor version counts as 11
        {2, 11, 0, 0, false, true},
        {2, 6, 3, 9600, false, false},
        {0, 6, 1, 7601, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.policy << " " << c.major << "." << c.minor << "." << c.build << " "
                                        << c.systemPrefersDark);
        EXPECT_EQ(darkModeWanted(c.policy, c.major, c.minor, c.build, c.systemPrefersDark), c.dark);
    }
}

// The whole detection with what Wine reports: the shared test prefix
// reports Windows 7, so the dialogs stay light and the log says so.
TEST(DarkMode, DetectionWithTheReportedVersion) {
    using Version = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    const auto version = reinterpret_cast<Version>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtVersionNumbers")));
    ASSERT_NE(version, nullptr);
    DWORD major = 0, minor = 0, build = 0;
    version(&major, &minor, &build);
    if (darkModeWanted(2, major, minor, build & 0x0FFFFFFF, true))
        GTEST_SKIP() << "this prefix reports Windows 11 (" << major << "." << minor << "." << (build & 0x0FFFFFFF)
                     << "): the dark dialogs are checked by DarkDialogRun";
    InProcessLog log;
    LogCursor cursor(log.path());
    cursor.next();
    registerDialogClass(nullptr, Settings({{10013, "2"}}));  // always dark, where Windows allows it
    EXPECT_FALSE(darkModeEnabled());
    const std::vector<std::string> entries = cursor.next();
    EXPECT_EQ(entries, (std::vector<std::string>{"Dark mode: 0 0"}));
    HDC dc = GetDC(nullptr);
    HBRUSH brush = nullptr;
    EXPECT_EQ(darkControlColour(dc, brush), 0);  // light dialogs keep the default colours
    EXPECT_EQ(brush, nullptr);
    ReleaseDC(nullptr, dc);
}

INT_PTR CALLBACK plainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

std::wstring classOf(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

// Both templates as Windows builds them: class, styles, the client area
// of 233 x 79 dialog units and the controls in their places.
TEST(DialogTemplates, BuildTheWindowsTheLauncherDrives) {
    initCommonControls();
    registerDialogClass(nullptr, Settings());
    struct Control {
        int id;
        const wchar_t* className;
        RECT units;  // x, y, width, height in dialog units
        DWORD style;
    };
    struct Case {
        int resource;
        const wchar_t* className;
        DWORD style, exStyle;
        std::vector<Control> controls;
    };
    const Case cases[] = {
        {IDD_PROGRESS, L"MyDialogClass", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME, WS_EX_APPWINDOW,
         // (The bar turns its border into a static edge: its style is not checked.)
         {{1003, L"Static", {46, 6, 176, 34}, WS_GROUP | SS_NOPREFIX},
          {1001, L"msctls_progress32", {6, 61, 162, 10}, 0},
          {2, L"Button", {173, 59, 50, 14}, WS_GROUP | WS_TABSTOP}}},
        {IDD_JRE_CHOOSER, L"#32770", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0,
         {{1005, L"Button", {117, 59, 50, 14}, WS_TABSTOP | BS_DEFPUSHBUTTON},
          {2, L"Button", {173, 59, 50, 14}, WS_TABSTOP},
          {1003, L"Static", {46, 6, 176, 45}, WS_GROUP}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.resource), nullptr,
                                         plainDialogProc, 0);
        ASSERT_NE(dialog, nullptr) << GetLastError();
        EXPECT_EQ(classOf(dialog), c.className);
        const DWORD style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
        EXPECT_EQ(style & c.style, c.style);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)) & c.exStyle, c.exStyle);
        RECT size{0, 0, 233, 79};
        MapDialogRect(dialog, &size);
        RECT client{};
        GetClientRect(dialog, &client);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        for (const Control& control : c.controls) {
            SCOPED_TRACE(control.id);
            HWND item = GetDlgItem(dialog, control.id);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(classOf(item), control.className);
            EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(item, GWL_STYLE)) & control.style, control.style);
            RECT expected = control.units;
            MapDialogRect(dialog, &expected);
            RECT actual{};
            GetWindowRect(item, &actual);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
            EXPECT_EQ(actual.left, expected.left);
            EXPECT_EQ(actual.top, expected.top);
            EXPECT_EQ(actual.right - actual.left, expected.right);  // position and size map separately
            EXPECT_EQ(actual.bottom - actual.top, expected.bottom);
        }
        // The icon static is there, empty: the template carries no icon 1001.
        HWND icon = GetDlgItem(dialog, -1);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(icon, GWL_STYLE)) & SS_TYPEMASK, static_cast<DWORD>(SS_ICON));
        DestroyWindow(dialog);
    }
}

TEST(DialogLook, CentresOverTheParentOrTheDesktop) {
    registerDialogClass(nullptr, Settings());
    HWND parent = CreateWindowExW(0, L"STATIC", L"parent", WS_POPUP | WS_VISIBLE, 100, 80, 600, 500, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    for (HWND owner : {parent, static_cast<HWND>(nullptr)}) {
        SCOPED_TRACE(owner ? "over the parent" : "over the desktop");
        HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_JRE_CHOOSER), owner,
                                         plainDialogProc, 0);
        ASSERT_NE(dialog, nullptr);
        applyDialogLook(dialog);
        RECT over{}, own{};
        GetWindowRect(owner ? owner : GetDesktopWindow(), &over);
        GetWindowRect(dialog, &own);
        EXPECT_LE(std::abs((own.left + own.right) - (over.left + over.right)), 1);
        EXPECT_LE(std::abs((own.top + own.bottom) - (over.top + over.bottom)), 1);
        DestroyWindow(dialog);
    }
    DestroyWindow(parent);
}

TEST(JavaWindowWait, PositionAndTimeOutRules) {
    struct Step {
        int base;
        std::vector<int> positions;  // every 5th iteration
    };
    for (const Step& s : {Step{100, {175, 250, 325, 390, 390}}, Step{200, {250, 300, 350, 390, 390}},
                          Step{300, {325, 350, 375, 390, 390}}}) {
        SCOPED_TRACE(s.base);
        std::vector<int> positions;
        for (int pos = s.base; positions.size() < 5;) positions.push_back(pos = javaWindowWaitPosition(pos, s.base));
        EXPECT_EQ(positions, s.positions);
    }
    struct TimeOut {
        int iteration;
        DWORD marker;
        int setting159;
        bool endsTheRun;
    };
    for (const TimeOut& t : {TimeOut{2400, 1, 0, true}, TimeOut{2399, 1, 0, false}, TimeOut{2401, 1, 0, false},
                             TimeOut{2400, 1, 1, false}, TimeOut{2400, 0, 0, false}, TimeOut{2400, 3, 0, false}}) {
        SCOPED_TRACE(testing::Message() << t.iteration << " " << t.marker << " " << t.setting159);
        EXPECT_EQ(javaWindowWaitTimedOut(t.iteration, t.marker, t.setting159 != 0), t.endsTheRun);
    }
}

// The marker below a key of the test, removed afterwards.
class MarkerKey {
public:
    MarkerKey() : key_("SOFTWARE\\qlxtest\\" + narrow(uniqueName(L"marker_"))) {}
    ~MarkerKey() { RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str()); }
    const std::string& key() const { return key_; }
    InstallMarker marker(bool languageRestart = false) const { return InstallMarker(languageRestart, key_); }
    // The raw value, or -1 when absent.
    long long value(const std::string& name) const {
        DWORD data = 0, size = sizeof data;
        return RegGetValueA(HKEY_CURRENT_USER, key_.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &data,
                            &size) == ERROR_SUCCESS
                   ? static_cast<long long>(data)
                   : -1;
    }
    void set(const std::string& name, DWORD data) const {
        RegSetKeyValueA(HKEY_CURRENT_USER, key_.c_str(), name.c_str(), REG_DWORD, &data, sizeof data);
    }

private:
    std::string key_;
};

std::string pidValue() { return "InstallStarted_" + std::to_string(GetCurrentProcessId()); }

TEST(InstallStartedMarker, SetReadAndClear) {
    MarkerKey marker;
    const InstallMarker install = marker.marker();
    EXPECT_EQ(install.read(true), 0u);
    EXPECT_EQ(install.read(false), 0u);
    install.mark(true, false, true);
    EXPECT_EQ(marker.value("InstallStarted"), 1);
    EXPECT_EQ(marker.value(pidValue()), -1);
    install.mark(true, true, true);
    EXPECT_EQ(marker.value(pidValue()), 1);
    EXPECT_EQ(install.read(true), 1u);
    marker.set(pidValue(), 2);
    EXPECT_EQ(install.read(true), 2u);
    EXPECT_EQ(install.read(false), 1u);
    install.mark(false, true, false);
    EXPECT_EQ(marker.value(pidValue()), -1);
    EXPECT_EQ(marker.value("InstallStarted"), 1);
    install.mark(true, true, false);
    install.mark(false, true, true);
    EXPECT_EQ(marker.value(pidValue()), -1);
    EXPECT_EQ(marker.value("InstallStarted"), -1);

    // A language restart leaves the marker alone.
    const InstallMarker restart = marker.marker(true);
    restart.mark(true, true, true);
    EXPECT_EQ(marker.value("InstallStarted"), -1);
    marker.set("InstallStarted", 1);
    restart.mark(false, true, true);
    EXPECT_EQ(marker.value("InstallStarted"), 1);
}

// A real progress dialog whose bar records what the wait sends it.
struct RecordedBar {
    static std::vector<int>& positions() {
        static std::vector<int> recorded;
        return recorded;
    }
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
        if (message == PBM_SETPOS) positions().push_back(static_cast<int>(wParam));
        return DefSubclassProc(window, message, wParam, lParam);
    }
};

struct WaitRun {
    std::vector<int> positions;
    bool ended = false;
    bool timedOut = false;
    bool dialogVisibleAfter = true;
};

// Shows dialog 103, runs the wait and pumps messages; `during` is called
// every 20 ms with the positions the bar received so far.
template <class During>
WaitRun runJavaWindowWait(const MarkerKey& marker, int base, During during) {
    initCommonControls();
    registerDialogClass(nullptr, Settings());
    HWND dialog =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS), nullptr, plainDialogProc, 0);
    EXPECT_NE(dialog, nullptr);
    WaitRun run;
    if (!dialog) return run;
    ShowWindow(dialog, SW_SHOW);
    SendDlgItemMessageW(dialog, 1001, PBM_SETRANGE, 0, 0x01900000);
    RecordedBar::positions().clear();
    SetWindowSubclass(GetDlgItem(dialog, 1001), RecordedBar::proc, 1, 0);
    JavaWindowWait wait;
    JavaWindowWait::Setup setup;
    setup.window = dialog;
    setup.progressBase = base;
    setup.marker = marker.marker();
    EXPECT_TRUE(wait.start(setup));
    for (DWORD elapsed = 0; elapsed < 8000; elapsed += 20) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        if (wait.finished()) {
            run.ended = true;
            break;
        }
        during(RecordedBar::positions().size());
        Sleep(20);
    }
    run.timedOut = wait.timedOut();
    // A wait that did not end by itself is stopped: the holder ends it.
    wait.stop();
    run.positions = RecordedBar::positions();
    run.dialogVisibleAfter = IsWindowVisible(dialog);
    DestroyWindow(dialog);
    return run;
}

TEST(JavaWindowWait, StepsTheBarUntilTheJavaWindowIsVisible) {
    MarkerKey marker;
    marker.set(pidValue(), 1);
    InProcessLog log;
    LogCursor cursor(log.path());
    HWND javaWindow = nullptr;
    const WaitRun run = runJavaWindowWait(marker, 100, [&](size_t steps) {
        if (steps == 4 && !javaWindow)
            javaWindow = CreateWindowExW(0, L"STATIC", L"java window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                         100, nullptr, nullptr, nullptr, nullptr);
    });
    ASSERT_TRUE(run.ended);
    EXPECT_FALSE(run.timedOut);
    // The window came after four steps; the wait saw it before a sixth.
    ASSERT_GE(run.positions.size(), 4u);
    EXPECT_LE(run.positions.size(), 5u);
    EXPECT_EQ(std::vector<int>(run.positions.begin(), run.positions.begin() + 4),
              (std::vector<int>{175, 250, 325, 390}));
    for (size_t i = 4; i < run.positions.size(); ++i) EXPECT_EQ(run.positions[i], 390);
    EXPECT_FALSE(run.dialogVisibleAfter);
    EXPECT_EQ(marker.value(pidValue()), -1);  // the per-process value is cleared
    const std::vector<std::string> entries = cursor.next();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Java window visible"), entries.end());
    DestroyWindow(javaWindow);
}

TEST(JavaWindowWait, EndsWhenTheJavaSideWritesTwo) {
    MarkerKey marker;
    marker.set(pidValue(), 1);
    bool written = false;
    const WaitRun run = runJavaWindowWait(marker, 200, [&](size_t steps) {
        if (steps == 2 && !written) marker.set(pidValue(), 2);
        written = written || steps == 2;
    });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.positions, (std::vector<int>{250, 300}));
    EXPECT_FALSE(run.dialogVisibleAfter);
    EXPECT_EQ(marker.value(pidValue()), -1);
}

TEST(JavaWindowWait, StopEndsAWaitThatIsStillWaiting) {
    MarkerKey marker;
    marker.set(pidValue(), 1);
    // No Java window comes and the marker stays 1: the wait goes on until
    // it is stopped (its time-out lies four minutes away).
    const WaitRun run = runJavaWindowWait(marker, 300, [](size_t) {});
    EXPECT_FALSE(run.ended);
    EXPECT_FALSE(run.timedOut);
    EXPECT_GE(run.positions.size(), 10u);
    EXPECT_TRUE(run.dialogVisibleAfter);
    EXPECT_EQ(marker.value(pidValue()), 1);  // only the Java window clears it
}

// A stoppable thread that sends messages to a window of the thread that
// stops it (the wait's progress bar) must not hold that thread for ever:
// the stop delivers the sent messages while it waits. The owner here pumps
// nothing before it stops, so the worker is inside SendMessage then.
TEST(StoppableThreadStop, DeliversMessagesTheThreadSendsMeanwhile) {
    struct Shared {
        HWND window = nullptr;
        StoppableThread thread;
        std::atomic<int> sent{0};
    };
    static Shared* shared = nullptr;
    // Left behind when the stop hangs: its threads still use it.
    shared = new Shared;
    const ScopedHandle owner(CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            shared->window =
                CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            shared->thread.start(
                [](void*) -> DWORD {
                    while (!shared->thread.stopRequested(0)) {
                        SendMessageW(shared->window, WM_NULL, 0, 0);
                        ++shared->sent;
                    }
                    return 0;
                },
                nullptr, THREAD_PRIORITY_NORMAL);
            Sleep(200);  // no message pumped: the worker now waits in SendMessage
            shared->thread.stop();
            DestroyWindow(shared->window);
            return 0;
        },
        nullptr, 0, nullptr));
    ASSERT_TRUE(owner.valid());
    ASSERT_EQ(WaitForSingleObject(owner.get(), 10000), WAIT_OBJECT_0) << "the stop and the worker wait for each other";
    EXPECT_TRUE(shared->thread.finished());
    EXPECT_GT(shared->sent.load(), 0);
    delete shared;
}

TEST(JavaWindowWait, CountsOnlyVisibleWindowsOfTheProcess) {
    const int before = countVisibleWindows(GetCurrentProcessId(), nullptr);
    HWND hidden = CreateWindowExW(0, L"STATIC", L"hidden", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND shown = CreateWindowExW(0, L"STATIC", L"shown", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    EXPECT_EQ(countVisibleWindows(GetCurrentProcessId(), nullptr), before + 1);
    EXPECT_EQ(countVisibleWindows(GetCurrentProcessId(), shown), before);  // the excluded window (a console) is not counted
    EXPECT_EQ(countVisibleWindows(GetCurrentProcessId() + 4000000, nullptr), 0);
    DestroyWindow(shown);
    DestroyWindow(hidden);
    EXPECT_EQ(countVisibleWindows(GetCurrentProcessId(), nullptr), before);
}

TEST(JreChooserText, MessageBoundsAndLabels) {
    struct Case {
        std::wstring message;
        std::string min, max;
        std::wstring text;
    };
    const Case cases[] = {
        {L"No %s-bit Java runtime was found.", "", "", L"No 64-bit Java runtime was found."},
        {L"Need %S bits", "11", "", L"Need 64 bits (at least 11)"},
        {L"Need %ls bits", "", "17.0.2", L"Need 64 bits (at most 17.0.2)"},
        {L"Need %hs bits", "11", "21", L"Need 64 bits (at least 11, at most 21)"},
        // Only the first "%s" is filled; other conversions stay text.
        {L"100%% %s %s %d %n %", "", "", L"100% 64 %s %d %n %"},
        {L"", "", "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.message));
        EXPECT_EQ(jreChooserText(c.message, L"at least", c.min, L"at most", c.max), c.text);
    }
}

// The launcher's own dialogs follow the DPI of their monitor: the thread
// that shows them becomes per-monitor v2, while every other thread (the
// Java toolkit's among them) keeps the process's awareness.
TEST(DialogLook, OwnDialogsFollowTheirMonitorsDpiOnTheirThreadOnly) {
    using GetContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)();
    using EqualFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto threadContext = reinterpret_cast<GetContextFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    const auto equal = reinterpret_cast<EqualFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
    if (!threadContext || !equal) GTEST_SKIP() << "no per-thread DPI awareness on this system";
    const DPI_AWARENESS_CONTEXT processDefault = threadContext();
    bool taken = false, dialogThreadV2 = false, otherThreadKept = false;
    std::thread dialogs([&] {
        taken = useMonitorDpiForOwnDialogs();
        dialogThreadV2 = equal(threadContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE;
        std::thread other([&] { otherThreadKept = equal(threadContext(), processDefault) != FALSE; });
        other.join();
    });
    dialogs.join();
    EXPECT_TRUE(otherThreadKept);
    // Wine (8) refuses per-monitor v2 for a thread: only Windows 10 1607 and
    // later show the dialog thread's side.
    if (!taken) GTEST_SKIP() << "SetThreadDpiAwarenessContext refuses per-monitor v2 here";
    EXPECT_TRUE(dialogThreadV2);
}

}  // namespace
