// The dialog natives under the test display: task dialogs and file dialogs
// shown for real and driven by a second thread of the test (found by their
// title, buttons and check boxes clicked with messages), the task dialog's
// configuration and timer rule, and the object picker, which this system
// cancels at once, with its settings and its result elements.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <sddl.h>
#include <shobjidl.h>

#include <atomic>
#include <functional>
#include <thread>

#include "natives/dialogs.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;

namespace {

// Runs `act` on a second thread once the window titled `title` exists, while
// the test's thread shows it.
class DialogDriver {
public:
    // The thread starts inside the initializer list. `found_` is declared before `thread_`, so it
    // is built before the thread can write to it.
    DialogDriver(const std::wstring& title, std::function<void(HWND)> act)
        : thread_([this, title, act] {
              HWND dialog = nativestest::waitForWindow(title);
              found_ = dialog != nullptr;
              if (dialog) act(dialog);
          }) {}
    // Joins even when a failed assertion returns early, so the driver thread never outlives the
    // variables its action captured.
    ~DialogDriver() {
        if (thread_.joinable()) thread_.join();
    }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;
    // Whether the window appeared, once the driver is done.
    bool finish() {
        // Joining first makes `found_` final and makes every write the action made visible to the
        // caller.
        if (thread_.joinable()) thread_.join();
        return found_;
    }

private:
    std::atomic<bool> found_{false};
    std::thread thread_;
};

// A plain visible top-level window of the test's thread.
struct TestWindow {
    // Each window registers the same class. A repeated registration fails with the class already
    // registered, and CreateWindowExW uses the existing one.
    explicit TestWindow(const std::wstring& title, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QlxDialogTestWindow";
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, L"QlxDialogTestWindow", title.c_str(), style, 100, 100, 400, 300, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~TestWindow() { DestroyWindow(window); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND window;
};

// Dispatches every queued message of this thread without waiting, so activation, minimising and
// painting take effect before the checks.
void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// ---- Task dialog -------------------------------------------------------------

TEST(VistaTaskDialogNatives, ResultIsThePressedButtonNegatedWhenTheBoxIsChecked) {
    // init0 runs once, before the first show0 call.
    JavaEnvironment java;
    Java_com_quillix_runtime_installer_platform_win32_VistaTaskDialog_init0(java.env, nullptr);
    const int kClose = -1;
    struct Case {
        const char* what;
        bool withParent;
        int press;  // button index, or kClose
        bool check;
        jint flags;
        jint result;
    };
    // The result is the pressed button's index plus one, negated when the box is checked. For
    // example, the second button with the box checked gives -(1 + 1) = -2. Closing the dialog,
    // which TDF_ALLOW_DIALOG_CANCELLATION allows, gives 1000, or -1000 with the box checked.
    const Case cases[] = {
        {"second of three, box checked", true, 1, true, 0, -2},
        {"first, box unchecked", false, 0, false, 0, 1},
        {"third", true, 2, false, 0, 3},
        {"closed", false, kClose, false, TDF_ALLOW_DIALOG_CANCELLATION, 1000},
        {"closed, box checked", true, kClose, true, TDF_ALLOW_DIALOG_CANCELLATION, -1000},
    };
    const std::vector<std::optional<std::wstring>> buttons = {L"&Install", L"&Skip", L"&Quit"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares addresses: only the first case in the array takes a screenshot.
        const bool screenshot = &c == cases;  // kept of the first dialog
        const std::wstring title = qlxtest::uniqueName(L"Task ") + qlxtest::widen(c.what);
        std::optional<TestWindow> parent;
        if (c.withParent) parent.emplace(L"Parent of " + title);
        std::wstring screenshotFile;
        RECT bounds{};
        bool defaultIsThird = false;
        DialogDriver driver(title, [&](HWND dialog) {
            Sleep(screenshot ? 1500 : 300);  // laid out and painted
            const HWND third = nativestest::childWithText(dialog, L"&Quit");
            // The low four bits of a button's style give its type; the third button, passed as
            // default index 2, must be the default push button.
            defaultIsThird = third && (GetWindowLongW(third, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
            if (screenshot) {
                GetWindowRect(dialog, &bounds);
                screenshotFile = nativestest::saveScreenshot(L"task_dialog", bounds);
            }
            // The box is clicked before the button, so its state is set when the dialog closes.
            if (c.check) SendMessageW(nativestest::childWithText(dialog, L"Do not ask again"), BM_CLICK, 0, 0);
            if (c.press == kClose)
                PostMessageW(dialog, WM_CLOSE, 0, 0);
            else
                SendMessageW(nativestest::childWithText(dialog, *buttons[static_cast<size_t>(c.press)]), BM_CLICK, 0, 0);
        });
        // A missing parent is passed as 0. The last two arguments are the button labels and the
        // index of the default button.
        const jint result = Java_com_quillix_runtime_installer_platform_win32_VistaTaskDialog_show0(
            java.env, nullptr, parent ? reinterpret_cast<jlong>(parent->window) : 0, java.str(title),
            java.str(L"Install the application?"), java.str(L"It needs 20 MB."), c.flags, 32514, 0,
            java.str(L"Do not ask again"), jnienv::newStringArray(java.env, buttons), 2);
        // Joining the driver makes the values it wrote, such as `defaultIsThird` and `bounds`,
        // safe to read.
        ASSERT_TRUE(driver.finish());
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(defaultIsThird);
        if (screenshot) {
            ASSERT_NE(screenshotFile, L"") << "no screenshot of the task dialog";
            // The saved PNG must have the same width and height as the dialog's window rectangle.
            EXPECT_EQ(nativestest::pngSize(screenshotFile),
                      std::make_pair(static_cast<int>(bounds.right - bounds.left),
                                     static_cast<int>(bounds.bottom - bounds.top)));
        }
    }
}

TEST(VistaTaskDialogNatives, ConfigurationFollowsTheParentAndNumbersTheButtons) {
    TestWindow visible(qlxtest::uniqueName(L"Visible parent"));
    TestWindow minimised(qlxtest::uniqueName(L"Minimised parent"));
    ShowWindow(minimised.window, SW_MINIMIZE);
    pump();
    const std::vector<TASKDIALOG_BUTTON> buttons = {{101, L"A"}, {102, L"B"}};
    struct Case {
        const char* what;
        HWND parent;
        bool relative;
    };
    for (const Case& c : {Case{"no parent", nullptr, false}, Case{"visible parent", visible.window, true},
                          Case{"minimised parent", minimised.window, false}}) {
        SCOPED_TRACE(c.what);
        // Starts with ticks at 9, so the expected 0 shows that taskDialogConfig resets the counter
        // when it uses the timer.
        TaskDialogTimer timer{nullptr, 9};
        const TASKDIALOGCONFIG config = taskDialogConfig(c.parent, L"Title", L"Main", L"Content", TDF_ALLOW_DIALOG_CANCELLATION,
                                                         32516, 240, L"Check", buttons, 1, &timer);
        EXPECT_EQ(config.cbSize, 160u);
        EXPECT_EQ(config.hwndParent, c.parent);
        // TDF_USE_HICON_MAIN and TDF_CALLBACK_TIMER are always added to the given flags.
        // Positioning relative to the parent is added only for a parent that is visible and not
        // minimised.
        EXPECT_EQ(config.dwFlags, static_cast<TASKDIALOG_FLAGS>(TDF_ALLOW_DIALOG_CANCELLATION | TDF_USE_HICON_MAIN |
                                                                TDF_CALLBACK_TIMER |
                                                                (c.relative ? TDF_POSITION_RELATIVE_TO_WINDOW : 0)));
        EXPECT_EQ(config.dwCommonButtons, 0);
        // The icon identifier is loaded as a system icon, and that handle is stored in the
        // configuration.
        EXPECT_EQ(config.hMainIcon, LoadIconW(nullptr, MAKEINTRESOURCEW(32516)));
        EXPECT_EQ(config.cButtons, 2u);
        EXPECT_EQ(config.pButtons, buttons.data());
        // The default index 1 selects the second button, so its identifier 102 is stored rather
        // than the index.
        EXPECT_EQ(config.nDefaultButton, 102);
        EXPECT_EQ(config.cRadioButtons, 0u);
        EXPECT_STREQ(config.pszVerificationText, L"Check");
        EXPECT_EQ(config.cxWidth, 240u);
        // The timer callback only with a parent, starting from tick 0.
        EXPECT_EQ(config.pfCallback != nullptr, c.parent != nullptr);
        if (c.parent) {
            EXPECT_EQ(reinterpret_cast<TaskDialogTimer*>(config.lpCallbackData), &timer);
            EXPECT_EQ(timer.parent, c.parent);
            EXPECT_EQ(timer.ticks, 0);
        }
    }
}

// Makes `window` this thread's active window; another program on the
// display (other tests run beside this one) may hold the foreground for a
// moment.
bool activate(HWND window) {
    // Tries up to 50 times, 100 ms apart, which allows about five seconds for the foreground to be
    // handed over.
    for (int attempt = 0; attempt < 50; ++attempt) {
        SetForegroundWindow(window);
        SetActiveWindow(window);
        pump();
        if (GetActiveWindow() == window) return true;
        Sleep(100);
    }
    return false;
}

// Calls the timer callback directly with a stand-alone window as the dialog, and counts how often
// it takes the activation away from the parent.
TEST(VistaTaskDialogNatives, TimerKeepsTheDialogAfterItsParentAndActivatesItFiveTimes) {
    TestWindow parent(qlxtest::uniqueName(L"Parent"));
    TestWindow dialog(qlxtest::uniqueName(L"Dialog"));
    // The timer records the parent; the tick count starts at 0.
    TaskDialogTimer timer{parent.window, 0};
    const LONG_PTR data = reinterpret_cast<LONG_PTR>(&timer);
    // Activation is read per thread, so that windows of other programs on
    // the display do not count.
    ASSERT_TRUE(activate(parent.window));
    // Other notifications are not counted and change nothing.
    for (UINT notification : {TDN_CREATED, TDN_BUTTON_CLICKED, TDN_DIALOG_CONSTRUCTED})
        EXPECT_EQ(taskDialogTimerCallback(dialog.window, notification, 0, 0, data), S_OK);
    EXPECT_EQ(timer.ticks, 0);
    EXPECT_EQ(GetActiveWindow(), parent.window);
    // The parent is made active again before each tick. The first five ticks activate the dialog.
    // From the sixth on, the parent stays active and the dialog is placed directly after it in the
    // window order.
    for (int tick = 1; tick <= 8; ++tick) {
        SCOPED_TRACE(tick);
        ASSERT_TRUE(activate(parent.window));
        // wParam carries 200 ms per tick, but `ticks` counts calls, not time.
        EXPECT_EQ(taskDialogTimerCallback(dialog.window, TDN_TIMER, static_cast<WPARAM>(tick * 200), 0, data), S_OK);
        pump();
        EXPECT_EQ(timer.ticks, tick);
        EXPECT_EQ(GetActiveWindow(), tick <= 5 ? dialog.window : parent.window);
        if (tick > 5) {
            EXPECT_EQ(GetWindow(parent.window, GW_HWNDNEXT), dialog.window);
        }
    }
}

// ---- File dialog -------------------------------------------------------------

struct FileDialogRun {
    // Null when the dialog was cancelled.
    jobjectArray result;
    std::vector<bool> states;
    std::vector<std::wstring> childTexts;  // as the dialog showed them
    // Stays -2 when no combo box lists "Text files (*.txt)". CB_GETCURSEL returns -1 for no
    // selection, so the two cases stay apart.
    int filterSelection = -2;
};

// Shows the dialog with `act` run on it by a second thread; the children are
// recorded before.
FileDialogRun runFileDialog(const JavaEnvironment& java, const std::wstring& title, bool save,
                            const std::wstring& folder, const std::wstring& fileName,
                            const std::vector<std::optional<std::wstring>>& checkBoxes,
                            const std::vector<bool>& initialStates, jint filterIndex, jint optionsToSet,
                            const std::function<void(HWND)>& act) {
    // The native gets the states array and writes the final check box states into it; they are
    // read back after the dialog closes.
    FileDialogRun run{};
    jbooleanArray states = jnienv::newBooleanArray(java.env, initialStates);
    DialogDriver driver(title, [&](HWND dialog) {
        // Waits for the dialog to be laid out, so all its children exist before they are listed.
        Sleep(500);
        for (const nativestest::ChildWindow& child : nativestest::childWindows(dialog)) {
            run.childTexts.push_back(child.text);
            // The filter combo box is found by the exact text of its first filter, and its current
            // selection is recorded.
            if (child.className == L"ComboBox" &&
                SendMessageW(child.window, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                             reinterpret_cast<LPARAM>(L"Text files (*.txt)")) != CB_ERR)
                run.filterSelection = static_cast<int>(SendMessageW(child.window, CB_GETCURSEL, 0, 0));
        }
        act(dialog);
    });
    // The default extension "txt" is passed only for a save dialog; an open dialog passes null.
    run.result = Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_displayDialog0(
        java.env, nullptr, 0, java.str(title), java.str(L"Pick it"), java.str(folder), java.str(fileName), optionsToSet, 0,
        save ? JNI_TRUE : JNI_FALSE, save ? java.str(L"txt") : nullptr,
        jnienv::newStringArray(java.env, {L"Text files (*.txt)", L"All files (*.*)"}),
        jnienv::newStringArray(java.env, {L"*.txt", L"*.*"}), filterIndex, jnienv::newStringArray(java.env, checkBoxes),
        states);
    EXPECT_TRUE(driver.finish()) << "no file dialog titled " << qlxtest::narrow(title);
    // Read after the dialog is gone, so the values are whatever the native left in the array.
    run.states = jnienv::booleanArrayValues(java.env, states);
    return run;
}

bool contains(const std::vector<std::wstring>& texts, const std::wstring& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Cancels an open dialog after toggling a check box, and expects a null result and the check box
// states as they were passed in.
TEST(VistaFileChooserNatives, CancelledDialogGivesNullAndKeepsTheStates) {
    JavaEnvironment java;
    Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_initialize0(java.env, nullptr);
    qlxtest::TempDir folder;
    const std::wstring title = qlxtest::uniqueName(L"Open ");
    const FileDialogRun run = runFileDialog(java, title, false, folder.path(), L"", {L"Option A", L"Option B"},
                                            {true, false}, -1, 0, [](HWND dialog) {
                                                SendMessageW(nativestest::childWithText(dialog, L"Option A"), BM_CLICK, 0, 0);
                                                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                                            });
    EXPECT_EQ(run.result, nullptr);
    EXPECT_EQ(run.states, (std::vector<bool>{true, false}));
    // Two check boxes stand in a group labelled "Options:"; the default
    // filter stays selected.
    EXPECT_TRUE(contains(run.childTexts, L"Options:"));
    EXPECT_TRUE(contains(run.childTexts, L"Pick it"));
    EXPECT_EQ(run.filterSelection, 0);
    // Every JNI array buffer the native took must have been released, on the cancel path too.
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

TEST(VistaFileChooserNatives, ConfirmedDialogsGiveThePathsAndTheCheckBoxStates) {
    JavaEnvironment java;
    Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_initialize0(java.env, nullptr);
    qlxtest::TempDir folder;
    ASSERT_TRUE(qlxtest::writeFile(folder.file(L"chosen.txt"), "x"));
    ASSERT_TRUE(qlxtest::writeFile(folder.file(L"second.txt"), "y"));
    // Clicks the named check box, if one is given, and then confirms with IDOK.
    const auto confirm = [](const std::wstring& toggle) {
        return [toggle](HWND dialog) {
            if (!toggle.empty()) SendMessageW(nativestest::childWithText(dialog, toggle), BM_CLICK, 0, 0);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        };
    };
    {
        SCOPED_TRACE("open, two check boxes, second filter");
        const FileDialogRun run =
            runFileDialog(java, qlxtest::uniqueName(L"Open "), false, folder.path(), L"chosen.txt",
                          {L"Option A", L"Option B"}, {true, false}, 0, 0, confirm(L"Option B"));
        EXPECT_EQ(jnienv::stringArrayItems(java.env, run.result),
                  (std::vector<std::optional<std::wstring>>{folder.file(L"chosen.txt")}));
        EXPECT_EQ(run.states, (std::vector<bool>{true, true}));
        EXPECT_EQ(run.filterSelection, 0);
    }
    {
        SCOPED_TRACE("open, several files");
        const FileDialogRun run =
            runFileDialog(java, qlxtest::uniqueName(L"Open several "), false, folder.path(),
                          L"\"chosen.txt\" \"second.txt\"", {}, {}, 1, FOS_ALLOWMULTISELECT, confirm(L""));
        EXPECT_EQ(jnienv::stringArrayItems(java.env, run.result),
                  (std::vector<std::optional<std::wstring>>{folder.file(L"chosen.txt"), folder.file(L"second.txt")}));
        EXPECT_EQ(run.filterSelection, 1);
    }
    {
        SCOPED_TRACE("save, one check box, default extension");
        const FileDialogRun run = runFileDialog(java, qlxtest::uniqueName(L"Save "), true, folder.path(), L"newfile",
                                                {L"Only option"}, {false}, 0, 0, confirm(L"Only option"));
        EXPECT_EQ(jnienv::stringArrayItems(java.env, run.result),
                  (std::vector<std::optional<std::wstring>>{folder.file(L"newfile.txt")}));
        EXPECT_EQ(run.states, (std::vector<bool>{true}));
        // The "Options:" group label appears only with more than one check box.
        EXPECT_FALSE(contains(run.childTexts, L"Options:"));
        EXPECT_EQ(run.filterSelection, 0);
    }
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

// ---- Object picker -----------------------------------------------------------

const char kObjectPickerResult[] = "com/quillix/runtime/installer/platform/win32/ObjectPicker$Result";

TEST(ObjectPickerNatives, SettingsFollowTheRequestedKindsAndScope) {
    struct Case {
        bool multiSelect, groups, users, wellKnown, localOnly;
        ULONG scopeTypes, uplevel, downlevel, options;
    };
    // Each requested kind adds its own bits to the uplevel and downlevel filters. For example, the
    // third case, with groups, users and well-known objects, combines all three sets. localOnly
    // selects scope type 0x1 instead of 0x36F, and options is 1 only with multiple selection.
    const Case cases[] = {
        {false, true, false, false, true, 0x1, 0x3F4, 0x80000006, 0},
        {true, false, true, false, false, 0x36F, 0x2, 0x80000001, 1},
        {false, true, true, true, false, 0x36F, 0x3F4 | 0x2 | 0x8, 0x80000006 | 0x80000001 | 0x80020000, 0},
        {false, false, true, true, true, 0x1, 0x2 | 0x8, 0x80000001 | 0x800C4000, 0},
        {false, false, false, true, false, 0x36F, 0x8, 0x800C4000, 0},
    };
    for (const Case& c : cases) {
        const ObjectPickerSettings settings =
            objectPickerSettings(c.multiSelect, c.groups, c.users, c.wellKnown, c.localOnly);
        EXPECT_EQ(settings.scopeTypes, c.scopeTypes);
        // The scope flags are the same in every case.
        EXPECT_EQ(settings.scopeFlags, 0xC0u);
        EXPECT_EQ(settings.uplevelFilter, c.uplevel);
        EXPECT_EQ(settings.downlevelFilter, c.downlevel);
        EXPECT_EQ(settings.options, c.options);
    }
}

// A SAFEARRAY of bytes in a VARIANT, as the picker fetches "objectSID".
struct ByteVariant {
    // Builds a one-dimensional byte array starting at index 0 of the given length, and copies the
    // bytes in while the array's data is locked.
    explicit ByteVariant(const std::string& bytes) {
        VariantInit(&value);
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        void* data = nullptr;
        SafeArrayAccessData(value.parray, &data);
        memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(value.parray);
    }
    // VariantClear also destroys the SAFEARRAY that the variant owns.
    ~ByteVariant() { VariantClear(&value); }
    VARIANT value;
};

std::string sidBytes(const wchar_t* text) {
    PSID sid = nullptr;
    ConvertStringSidToSidW(text, &sid);
    // GetLengthSid gives the exact byte length of the binary identifier, so the string holds just
    // those bytes.
    const std::string bytes(static_cast<const char*>(sid), GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

TEST(ObjectPickerNatives, SelectionBecomesResultElements) {
    JavaEnvironment java;
    // anyConstructor lets the defined class accept any constructor, and `describe` shows each
    // constructed element with its arguments.
    jnienv::ClassSpec result{kObjectPickerResult};
    result.anyConstructor = true;
    jnienv::defineClass(*java.vm, result);

    ByteVariant administrators(sidBytes(L"S-1-5-32-544"));
    const std::string root = sidBytes(L"S-1-5-21-0-0-0-1000");
    // Dropping the last four bytes leaves an identifier whose length does not match its header.
    ByteVariant truncated(root.substr(0, root.size() - 4));
    ByteVariant garbage(std::string(16, '\xEE'));
    VARIANT empty;
    VariantInit(&empty);
    // Holds a selection list with room for its four selections. cFetchedAttributes is 1, so each
    // selection points to one VARIANT holding the identifier bytes.
    std::vector<BYTE> storage(sizeof(DS_SELECTION_LIST) + 4 * sizeof(DS_SELECTION));
    auto* list = reinterpret_cast<DS_SELECTION_LIST*>(storage.data());
    list->cItems = 4;
    list->cFetchedAttributes = 1;
    list->aDsSelection[0] = {const_cast<PWSTR>(L"Administrators"), const_cast<PWSTR>(L"WinNT://VM/Administrators"),
                             const_cast<PWSTR>(L"group"), nullptr, &administrators.value, DSOP_SCOPE_TYPE_TARGET_COMPUTER};
    list->aDsSelection[1] = {const_cast<PWSTR>(L"root"), nullptr, nullptr, const_cast<PWSTR>(L"root@vm"), &empty, 0};
    list->aDsSelection[2] = {const_cast<PWSTR>(L"cut"), nullptr, nullptr, nullptr, &truncated.value, 0};
    list->aDsSelection[3] = {const_cast<PWSTR>(L"noise"), nullptr, nullptr, nullptr, &garbage.value, 0};
    // Only the valid identifier becomes text. The empty variant, the truncated identifier and the
    // 16 bytes of noise each give a null identifier, while the element itself is still made.
    EXPECT_EQ(java.describe(objectPickerResults(java.env, *list)),
              std::string(kObjectPickerResult) + "[]{" + kObjectPickerResult +
                  "(\"Administrators\",\"WinNT://VM/Administrators\",\"group\",null,\"S-1-5-32-544\")," +
                  kObjectPickerResult + "(\"root\",null,null,\"root@vm\",null)," + kObjectPickerResult +
                  "(\"cut\",null,null,null,null)," + kObjectPickerResult + "(\"noise\",null,null,null,null)}");

    // Without the result class nothing is made.
    jnienv::hideClass(*java.vm, kObjectPickerResult);
    // When the Result class cannot be found, no array is made and the native returns null.
    EXPECT_EQ(objectPickerResults(java.env, *list), nullptr);
}

TEST(ObjectPickerNatives, PickerNeedsAWindowOfTheProcessAndIsCancelledHere) {
    JavaEnvironment java;
    const auto show = [&] {
        return Java_com_quillix_runtime_installer_platform_win32_ObjectPicker_show0(java.env, nullptr, JNI_TRUE, JNI_TRUE,
                                                                                   JNI_TRUE, JNI_FALSE, JNI_TRUE);
    };
    // Without a console window the process has no window of its own at this point, so the native
    // prints "could not find window" and returns null.
    if (!GetConsoleWindow()) {
        nativestest::CapturedStream out(stdout);
        EXPECT_EQ(show(), nullptr);
        EXPECT_EQ(out.text(), "could not find window\n");
    }
    // With a window the picker is shown; this system's picker returns
    // S_FALSE (cancelled) at once.
    TestWindow owner(qlxtest::uniqueName(L"Picker owner"));
    nativestest::CapturedStream out(stdout);
    EXPECT_EQ(show(), nullptr);
    EXPECT_EQ(out.text(), "");
}

}  // namespace
