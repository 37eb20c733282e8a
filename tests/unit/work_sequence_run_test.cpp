// Whole installer runs under Wine (windows under Xvfb): the progress
// dialog with the media's texts until the Java window shows, the
// InstallStarted marker, the manual runtime chooser, cancel during
// extraction, extract-and-exit and the language restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "discovery_support.h"
#include <tlhelp32.h>

#include "host/handles.h"
#include "launcher/dialog_look.h"
#include "launcher/entry.h"
#include "natives_support.h"
#include "resources/resource_ids.h"
#include "standin_runtime_runs.h"
#include "transcript.h"

using namespace qlxtest;

namespace {

using Strings = std::vector<std::string>;

// Message texts merged into each manifest after TEST_MESSAGES, and the dialog items are compared
// against them. For example, 20006 becomes "No 64-bit Java runtime was found." followed by the
// bounds introduced by the texts of 20019 and 20020.
const char kMessages[] = R"("20007": "Preparing the test installation ...", "20012": "Stop",
    "20011": "Browse ...", "20006": "No %s-bit Java runtime was found.", "20019": "at least",
    "20020": "at most", "20021": "No Java runtime and no choice.", "20004": "Find java.exe",
    "20014": "The application did not start.", "1005": "The Java virtual machine could not be started.")";

// A stand-in runtime, installers packed beside it, a private temporary
// base, and the launcher started without waiting.
class InstallerRun {
public:
    // The temporary base and the transcript both live in the test directory. runtime.jar is the
    // source packed as qlxruntime.jar, and its bytes are checked again after extract-and-exit.
    InstallerRun() : base(dir.file(L"base")), transcript(dir.file(L"jvm.transcript")) {
        CreateDirectoryW(base.c_str(), nullptr);
        EXPECT_TRUE(writeFile(dir.file(L"runtime.jar"), "runtime jar bytes"));
    }
    ~InstallerRun() {
        // A run still held here is ended with code 99. Tests that start several runs close and
        // clear the handle between them, so only a run left open is ended.
        if (process) {
            TerminateProcess(process, 99);
            CloseHandle(process);
        }
    }

    // Settings (JSON members) and the included files behind qlxruntime.jar.
    std::wstring pack(const std::string& settings, const std::string& files = "", const std::string& more = "",
                      const std::wstring& name = L"setup.exe") {
        // cfgMainClass comes first, then `settings`. qlxruntime.jar is always the first file,
        // `files` are appended to the files array, and `more` adds top-level members such as
        // "integrity" or "jre".
        const std::string manifest = R"({"settings": {"cfgMainClass": "com.example.Main")" +
                                     (settings.empty() ? "" : ", " + settings) + R"(}, "messages": {)" +
                                     TEST_MESSAGES + ", " + kMessages +
                                     R"(}, "files": [{"name": "qlxruntime.jar", "path": "runtime.jar"})" +
                                     (files.empty() ? "" : ", " + files) + "]" + (more.empty() ? "" : ", " + more) +
                                     "}";
        return packTestInstaller(dir, manifest, name);
    }
    void start(const std::wstring& installer, const std::wstring& arguments, const std::string& script = "",
               const std::wstring& cwd = L"") {
        // Each run starts without a transcript, so events() shows only this run's JVM calls.
        DeleteFileW(transcript.c_str());
        ProcessOptions options;
        // TMP and TEMP point at base, which is where extractionDirectory and log() look for this
        // run's directory and log; QUILLIX_LOG switches the log on.
        options.env = {{L"TMP", base}, {L"TEMP", base}, {L"QUILLIX_LOG", L"yes"}, {L"VANTOR_LOG", L""},
                       {L"QLX_STANDIN_JVM_TRANSCRIPT", transcript}};
        if (!script.empty()) {
            EXPECT_TRUE(writeFile(dir.file(L"jvm.script"), script));
            options.env[L"QLX_STANDIN_JVM_SCRIPT"] = dir.file(L"jvm.script");
        }
        options.cwd = cwd;
        // The launcher is started without waiting. pid is kept for window lookups, the
        // child-process list and the name of the InstallStarted value.
        process = startProcess(quoteArg(installer) + (arguments.empty() ? L"" : L" " + arguments), options);
        ASSERT_NE(process, nullptr);
        pid = GetProcessId(process);
    }
    // Waits for the end; the exit code (STILL_ACTIVE after the time).
    DWORD finish(DWORD timeoutMs = 60000) {
        // STILL_ACTIVE (259) comes back both on a timeout and when the exit code cannot be read;
        // none of the expected codes here equals it.
        if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process, &code);
        return code;
    }
    // The launcher's own log (the deletion helper may leave one of its own).
    NativeLogFile log() const {
        // Takes the first log found in base, or an empty NativeLogFile when there is none.
        const std::vector<std::wstring> logs = nativeLogsIn(base);
        return logs.empty() ? NativeLogFile{} : readNativeLog(logs.front());
    }
    std::vector<qlxtranscript::Line> events() const { return qlxtranscript::readTranscript(transcript); }

    RunRuntime runtime;
    TempDir dir{L"seq"};
    std::wstring base, transcript;
    HANDLE process = nullptr;
    DWORD pid = 0;
};

// A visible top-level window of process `pid` with this class, once there.
HWND waitForProcessWindow(DWORD pid, const std::wstring& className, DWORD timeoutMs = 30000) {
    // Polls every 50 ms. With a timeout of 0 it looks exactly once, which is how the quiet-run
    // test checks without waiting.
    for (DWORD waited = 0;; waited += 50) {
        HWND found = findProcessWindow(pid, className, true);
        if (found || waited >= timeoutMs) return found;
        Sleep(50);
    }
}

std::wstring itemText(HWND dialog, int id) {
    wchar_t text[512] = L"";
    // A text longer than 511 characters would be cut off; the texts checked here are short.
    GetDlgItemTextW(dialog, id, text, 512);
    return text;
}

std::wstring windowText(HWND window) {
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, 512);
    return text;
}

// Returns TRUE only for WM_INITDIALOG, so the system sets the focus; every other message gets
// default handling.
INT_PTR CALLBACK plainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The client size Windows gives dialog `resource` of the launcher's
// resources (built in this process from the same template).
SIZE templateClientSize(int resource) {
    // Sets up the common controls and the launcher's dialog class first, so the template can be
    // built in the test process the same way the launcher builds it.
    initCommonControls();
    registerDialogClass(nullptr, Settings());
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), nullptr,
                                     plainDialogProc, 0);
    // A fixed rectangle of 233 by 79 dialog units, the same for every resource. MapDialogRect
    // turns it into pixels using the created dialog's font.
    RECT rect{0, 0, 233, 79};
    MapDialogRect(dialog, &rect);
    DestroyWindow(dialog);
    return {rect.right, rect.bottom};
}

// The dialog's client size matches the template, and a screenshot of it is
// kept as build/win/artifacts/<name>.png with the window's size. (Its
// content is not checked: under Xvfb Wine does not always draw the windows
// of a launcher started by the test onto the captured display.)
void checkSizeAndKeepScreenshot(HWND dialog, int resource, const std::wstring& name) {
    RECT client{};
    GetClientRect(dialog, &client);
    const SIZE expected = templateClientSize(resource);
    EXPECT_EQ(client.right, expected.cx);
    EXPECT_EQ(client.bottom, expected.cy);
    RECT frame{};
    GetWindowRect(dialog, &frame);
    // Gives the dialog one second to paint before the capture; the PNG must then have the frame's
    // width and height.
    Sleep(1000);  // painted
    const std::wstring file = nativestest::saveScreenshot(name, frame);
    ASSERT_NE(file, L"") << "no screenshot";
    EXPECT_EQ(nativestest::pngSize(file), std::make_pair(static_cast<int>(frame.right - frame.left),
                                                         static_cast<int>(frame.bottom - frame.top)));
}

// The per-process InstallStarted value of `pid`; -1 when absent.
long long markerOf(DWORD pid) {
    DWORD data = 0, size = sizeof data;
    const std::string name = "InstallStarted_" + std::to_string(pid);
    // One value per process id under the current user's key. Anything other than a readable DWORD,
    // including an absent value, gives -1.
    return RegGetValueA(HKEY_CURRENT_USER, "SOFTWARE\\brelmont\\vantor", name.c_str(), RRF_RT_REG_DWORD, nullptr,
                        &data, &size) == ERROR_SUCCESS
               ? static_cast<long long>(data)
               : -1;
}

bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs = 20000) {
    // The condition is checked first, so one that already holds returns at once; after that it is
    // checked every 50 ms until timeoutMs has passed.
    for (DWORD waited = 0; !condition(); waited += 50) {
        if (waited >= timeoutMs) return false;
        Sleep(50);
    }
    return true;
}

bool logHasInOrder(const NativeLogFile& log, const Strings& expected) {
    const Strings entries = log.entries();
    auto at = entries.begin();
    // Each search starts at the previous match rather than after it, so the entries must appear in
    // the order given.
    for (const std::string& entry : expected) {
        at = std::find(at, entries.end(), entry);
        if (at == entries.end()) {
            ADD_FAILURE() << "not in the log (in this order): " << entry;
            return false;
        }
    }
    return true;
}

TEST(WorkSequenceRun, ProgressDialogShowsTheMediaTextsUntilTheJavaWindowShows) {
    InstallerRun setup;
    const std::wstring installer = setup.pack(setup.runtime.searchSetting());
    setup.start(installer, L"", "sleep 3000\nwindow \"Test Application\"\nsleep 2000\n");
    HWND dialog = waitForProcessWindow(setup.pid, L"MyDialogClass");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(windowText(dialog), L"Test Setup");
    EXPECT_EQ(itemText(dialog, 1003), L"Preparing the test installation ...");
    EXPECT_EQ(itemText(dialog, 2), L"Stop");
    // While main runs without a window: Cancel is off, the marker is set.
    ASSERT_TRUE(waitFor([&] { return !IsWindowEnabled(GetDlgItem(dialog, 2)); }));
    EXPECT_EQ(markerOf(setup.pid), 1);
    checkSizeAndKeepScreenshot(dialog, IDD_PROGRESS, L"progress_dialog");
    ASSERT_NE(nativestest::waitForWindow(L"Test Application"), nullptr);
    EXPECT_TRUE(waitFor([&] { return !IsWindowVisible(dialog); }, 5000)) << "the dialog stays visible";
    // Once the Java window shows, the dialog hides and the marker value is removed.
    EXPECT_EQ(markerOf(setup.pid), -1);
    EXPECT_EQ(setup.finish(), 0u);
    EXPECT_TRUE(logHasInOrder(setup.log(), {"Dark mode: 0 0", "Starting work", "No JRE included", "launching program",
                                            "Java window visible", "launch done"}));
    const std::vector<qlxtranscript::Line> events = setup.events();
    EXPECT_NE(qlxtranscript::findLine(events, "main"), nullptr);
}

TEST(WorkSequenceRun, MarkerTwoFromTheJavaSideEndsTheWindowWait) {
    InstallerRun setup;
    const std::wstring installer = setup.pack(setup.runtime.searchSetting());
    // The script never shows a window, so only the value 2 written below can end the wait for one.
    setup.start(installer, L"", "sleep 6000\n");
    HWND dialog = waitForProcessWindow(setup.pid, L"MyDialogClass");
    ASSERT_NE(dialog, nullptr);
    // Written by the Java side once main runs (the launcher writes 1 just before).
    ASSERT_TRUE(waitFor([&] {
        const std::vector<qlxtranscript::Line> events = setup.events();
        return qlxtranscript::findLine(events, "main") != nullptr;
    }));
    EXPECT_EQ(markerOf(setup.pid), 1);
    const DWORD two = 2;
    const std::string name = "InstallStarted_" + std::to_string(setup.pid);
    // The test writes 2 itself, in place of the Java side; the dialog must then hide within 5 s,
    // and the value must be removed.
    RegSetKeyValueA(HKEY_CURRENT_USER, "SOFTWARE\\brelmont\\vantor", name.c_str(), REG_DWORD, &two, sizeof two);
    EXPECT_TRUE(waitFor([&] { return !IsWindowVisible(dialog); }, 5000)) << "the dialog stays visible";
    EXPECT_EQ(markerOf(setup.pid), -1);
    EXPECT_EQ(setup.finish(), 0u);
    EXPECT_TRUE(setup.log().has("Java window visible"));
}

TEST(WorkSequenceRun, ManualSwitchSkipsTheIncludedJreForTheChooser) {
    InstallerRun setup;
    // A jre.tar.gz is included, but -manual skips both it and the search, so its text is never
    // opened as an archive.
    const std::wstring installer =
        setup.pack(setup.runtime.searchSetting() + R"(, "cfgMinJavaVersion": "11", "cfgMaxJavaVersion": "21")",
                   R"({"name": "jre.tar.gz", "text": "an archive that is never opened"})");
    setup.start(installer, L"-manual");
    // #32770 is the system's standard dialog class, which tells the chooser apart from the
    // progress dialog's MyDialogClass.
    HWND chooser = waitForProcessWindow(setup.pid, L"#32770");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(windowText(chooser), L"Test Setup");
    // 20006 with %s filled in as 64, followed by the bounds from cfgMinJavaVersion and
    // cfgMaxJavaVersion introduced by the texts of 20019 and 20020.
    EXPECT_EQ(itemText(chooser, 1003), L"No 64-bit Java runtime was found. (at least 11, at most 21)");
    EXPECT_EQ(itemText(chooser, 1005), L"Browse ...");
    EXPECT_EQ(itemText(chooser, 2), L"Stop");
    // Owned by the progress dialog, which is still there.
    EXPECT_EQ(GetWindow(chooser, GW_OWNER), waitForProcessWindow(setup.pid, L"MyDialogClass", 0));
    EXPECT_EQ(markerOf(setup.pid), 1);
    checkSizeAndKeepScreenshot(chooser, IDD_JRE_CHOOSER, L"jre_chooser");
    // WM_COMMAND with id 2 is the Stop button. The run then ends with 1, the marker is cleared and
    // no JVM call happens.
    PostMessageW(chooser, WM_COMMAND, 2, 0);
    EXPECT_EQ(setup.finish(), 1u);
    EXPECT_EQ(markerOf(setup.pid), -1);
    const NativeLogFile log = setup.log();
    EXPECT_TRUE(logHasInOrder(log, {"JRE included", "Included JRE not used because of manual switch"}));
    EXPECT_FALSE(log.hasMatch("Testing location .*"));  // -manual searches nothing
    EXPECT_TRUE(setup.events().empty());
}

TEST(WorkSequenceRun, WithoutRuntimeAndWithoutChooserMessage20021EndsTheRun) {
    InstallerRun setup;
    // There is no search setting and the chooser is switched off, so the run can only end with
    // message 20021.
    const std::wstring installer = setup.pack(R"("cfgAllowJreChooser": "0", "cfgApplicationType": "1")");
    // The answerer is created before the start, so it can answer OK whenever the box appears.
    MessageBoxAnswerer answerer(L"No Java runtime and no choice.", IDOK);
    setup.start(installer, L"");
    EXPECT_EQ(setup.finish(), 1u);
    EXPECT_TRUE(answerer.finish());
    // Set before the search, cleared again: the run ends without a JVM.
    EXPECT_EQ(markerOf(setup.pid), -1);
    EXPECT_TRUE(setup.log().has("ERROR: No JVM found"));
}

TEST(WorkSequenceRun, QuietRunWithoutRuntimeEndsWith83WithoutDialog) {
    InstallerRun setup;
    const std::wstring installer = setup.pack("");
    // With no search setting, no runtime is found. The loop checks for either window class every
    // 20 ms until the process ends.
    setup.start(installer, L"-q");
    bool dialogSeen = false;
    while (WaitForSingleObject(setup.process, 20) == WAIT_TIMEOUT)
        dialogSeen = dialogSeen || waitForProcessWindow(setup.pid, L"MyDialogClass", 0) ||
                     waitForProcessWindow(setup.pid, L"#32770", 0);
    // The quiet run ends with 83, and neither dialog class has appeared at any point.
    EXPECT_EQ(setup.finish(), 83u);
    EXPECT_FALSE(dialogSeen);
    EXPECT_EQ(markerOf(setup.pid), -1);
    EXPECT_TRUE(logHasInOrder(setup.log(), {"No JRE included", "ERROR: No JRE found"}));
}

// The extraction directory below `base` (vtr…_dir…), or "".
std::wstring extractionDirectory(const std::wstring& base) {
    WIN32_FIND_DATAW data;
    // Only the first match is returned; each test expects at most one extraction directory under
    // its base.
    HANDLE find = FindFirstFileW((base + L"\\vtr*_dir*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return L"";
    FindClose(find);
    return base + L"\\" + data.cFileName;
}

TEST(WorkSequenceRun, CancelDuringExtractionOfALargeFile) {
    InstallerRun setup;
    {
        // 512 MiB, so that the extraction is still running when Cancel comes.
        ScopedHandle file(CreateFileW(setup.dir.file(L"big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.valid());
        // Writing 1 MiB chunks 512 times gives the 512 MiB file.
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 512; ++i) {
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr));
        }
    }
    // "integrity": false goes in as a top-level member. The 512 MiB source is deleted once it is
    // packed, since from here on only the installer's copy is read.
    const std::wstring installer =
        setup.pack(setup.runtime.searchSetting(), R"({"name": "big.bin", "path": "big.bin"})", R"("integrity": false)");
    DeleteFileW(setup.dir.file(L"big.bin").c_str());
    setup.start(installer, L"");
    HWND dialog = waitForProcessWindow(setup.pid, L"MyDialogClass");
    ASSERT_NE(dialog, nullptr);
    // Cancel is sent only after big.bin has appeared in the extraction directory, so it arrives
    // while that file is being written out.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::wstring directory = extractionDirectory(setup.base);
            return !directory.empty() && fileExists(directory + L"\\big.bin");
        },
        60000));
    PostMessageW(dialog, WM_COMMAND, 2, 0);
    // A cancel ends the run with 5, and the extraction directory must be gone within 10 s.
    EXPECT_EQ(setup.finish(), 5u);
    EXPECT_TRUE(waitFor([&] { return extractionDirectory(setup.base).empty(); }, 10000)) << "the directory stays";
    const NativeLogFile log = setup.log();
    EXPECT_TRUE(logHasInOrder(log, {"extracting files", "Canceled installer"}));
    EXPECT_TRUE(log.hasMatch("Cleaning up cancel .* 1\\."));  // the worker returned 1
    EXPECT_FALSE(log.has("extracting files done"));
    EXPECT_FALSE(log.hasMatch("Testing location .*"));
    EXPECT_FALSE(log.has("No JRE included"));
    EXPECT_TRUE(setup.events().empty());
}

// The running child processes of `parent` named `exeName`.
std::vector<DWORD> runningChildren(DWORD parent, const std::wstring& exeName) {
    std::vector<DWORD> found;
    // Takes a snapshot of all processes and filters it by parent id and by executable name,
    // ignoring case; an invalid snapshot gives an empty list.
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, exeName.c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    return found;
}

// Cancel while the worker waits for a child that would never end by itself:
// the run ends within seconds with 5, the child is ended with it, and the
// extraction directory goes.
struct StuckChildCase {
    const char* what;
    // Builds the installer in the run's directory. waitingEntry must be logged and the child must
    // be running before Cancel is sent.
    std::function<std::wstring(InstallerRun&)> pack;  // the installer
    std::string waitingEntry;                          // in the log once the child runs
    std::wstring child;                                // its executable name
};

void cancelWhileAChildIsStuck(const StuckChildCase& c) {
    SCOPED_TRACE(c.what);
    InstallerRun setup;
    const std::wstring installer = c.pack(setup);
    setup.start(installer, L"");
    HWND dialog = waitForProcessWindow(setup.pid, L"MyDialogClass");
    ASSERT_NE(dialog, nullptr);
    // Cancel is sent only once the log shows the wait and the child is seen running, so the cancel
    // hits the wait itself.
    ASSERT_TRUE(waitFor([&] { return setup.log().has(c.waitingEntry); }, 60000)) << "never waited for the child";
    ASSERT_TRUE(waitFor([&] { return !runningChildren(setup.pid, c.child).empty(); }, 10000));
    PostMessageW(dialog, WM_COMMAND, 2, 0);
    // Seconds, not the child's minutes: only a bound that proves no hang.
    EXPECT_EQ(setup.finish(30000), 5u);
    // After the exit, the child is no longer among the run's running children.
    EXPECT_TRUE(runningChildren(setup.pid, c.child).empty()) << "the child outlived the cancel";
    EXPECT_TRUE(waitFor([&] { return extractionDirectory(setup.base).empty(); }, 30000)) << "the directory stays";
    const NativeLogFile log = setup.log();
    EXPECT_TRUE(logHasInOrder(log, {c.waitingEntry, "Canceled installer"}));
    EXPECT_TRUE(log.hasMatch("Cleaning up cancel .* 1\\."));  // the worker stopped, returning 1
    EXPECT_TRUE(setup.events().empty()) << "no virtual machine after a cancel";
}

TEST(WorkSequenceRun, CancelEndsAJavaVersionProbeThatNeverAnswers) {
    cancelWhileAChildIsStuck(
        {"java -version never answers",
         [](InstallerRun& setup) {
             standin::RuntimeSpec hanging;
             // 600000 ms is ten minutes, far past the 30 s bound used later, so only the cancel
             // can end the run in time.
             hanging.javaDelayMs = 600000;
             const std::wstring home = setup.dir.file(L"hanging");
             EXPECT_EQ(standin::layoutRuntime(home, hanging), "");
             // The search sequence names only this hanging runtime, so java -version runs on it
             // and never answers.
             return setup.pack(R"("cfgJvmSearchSequence": "A)" + jsonEscape(narrow(home)) + "\"");
         },
         "file exists", L"java.exe"});
}

TEST(WorkSequenceRun, CancelEndsAnUnpackThatNeverEnds) {
    // Declared outside the run, so the runtime directory lasts for the whole case.
    TempDir carried(L"packed");
    cancelWhileAChildIsStuck(
        {"unpack200 never ends",
         [&carried](InstallerRun& setup) {
             const std::wstring home = carried.file(L"jdk");
             EXPECT_EQ(standin::layoutRuntime(home), "");
             CreateDirectoryW((home + L"\\lib").c_str(), nullptr);
             EXPECT_TRUE(writeFile(home + L"\\lib\\extra.jar.pack", "packed bytes"));
             EXPECT_TRUE(writeFile(home + L"\\bin\\unpack200-standin.cfg", "delay=600000\n"));
             return setup.pack(R"("cfgJrePacked": "1")", "", R"("jre": ")" + jsonEscape(narrow(home)) + "\"");
         },
         "waiting for unpack200 to finish", L"unpack200.exe"});
}

uint64_t fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    // The two halves form the 64-bit size; if the call fails, both stay zero.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TEST(WorkSequenceRun, ExtractAndExitKeepsTheFilesAndTheUnextractedPosition) {
    InstallerRun setup;
    const std::wstring installer = setup.pack(setup.runtime.searchSetting(),
                                              R"({"name": "qlxparams.conf", "text": "a=b"},
                                                 {"name": "conf\\java.args", "text": "-Dx=1"})",
                                              "", L"extract.exe");
    // The extracted files go to the installer's path with ".test" appended, outside base.
    const std::wstring extracted = installer + L".test";
    // __qlx_extract_and_exit together with -q ends with 0 once the files are written.
    setup.start(installer, L"__qlx_extract_and_exit -q");
    EXPECT_EQ(setup.finish(), 0u);
    EXPECT_EQ(readFile(extracted + L"\\qlxruntime.jar"), "runtime jar bytes");
    EXPECT_EQ(readFile(extracted + L"\\qlxparams.conf"), "a=b");
    EXPECT_EQ(readFile(extracted + L"\\conf\\java.args"), "-Dx=1");
    EXPECT_EQ(readFile(extracted + L"\\unextracted.txt"), std::to_string(fileSize(installer)));
    // The runtime was found, but no virtual machine was created.
    const std::vector<qlxtranscript::Line> events = setup.events();
    EXPECT_EQ(qlxtranscript::findLine(events, "create"), nullptr);
    EXPECT_TRUE(logHasInOrder(setup.log(), {"extract and exit mode", "Extracted dir: " + narrow(extracted),
                                            "extracting files done", "No JRE included"}));
    // The extracted directory lies outside base, so it is removed here.
    removeTree(extracted);
}

// Returns the value of the first "option" line that begins with -Dname=. substr skips "-D", the
// name and "=", so for the name "a.b" it skips 6 characters.
std::string propertyOf(const std::vector<qlxtranscript::Line>& events, const std::string& name) {
    for (const qlxtranscript::Line& line : qlxtranscript::linesOf(events, "option"))
        if (line.at(1).rfind("-D" + name + "=", 0) == 0) return line.at(1).substr(name.size() + 3);
    return "(none)";
}

TEST(WorkSequenceRun, LanguageRestartRunsFromTheCurrentDirectoryWhenItsFilesAreThere) {
    InstallerRun setup;
    const std::wstring installer =
        setup.pack(setup.runtime.searchSetting(), R"({"name": "qlxparams.conf", "text": "a=b"})");
    struct Case {
        const char* what;
        Strings files;
        bool reused;
        std::string logged;
    };
    const Case cases[] = {
        {"both files", {"qlxruntime.jar", "qlxparams.conf"}, true, "Current working dir: "},
        {"no qlxparams.conf", {"qlxruntime.jar"}, false, "could not find qlxparams.conf"},
        {"no qlxruntime.jar", {"qlxparams.conf"}, false, "could not find qlxruntime.jar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir restart(L"restart");
        // Each case gets its own restart directory as the working directory, holding only that
        // case's files, each with the text "from before".
        for (const std::string& file : c.files) ASSERT_TRUE(writeFile(restart.file(widen(file)), "from before"));
        // base is emptied, so log() and the check of the extraction prefix see only this run.
        removeTree(setup.base);
        CreateDirectoryW(setup.base.c_str(), nullptr);
        // setup.exe is the installer packed above, started with __qlx_lang_restart in the restart
        // directory.
        setup.start(setup.dir.file(L"setup.exe"), L"__qlx_lang_restart", "", restart.path());
        EXPECT_EQ(setup.finish(), 0u);
        const std::string tempDir = propertyOf(setup.events(), "vantor.tempDir");
        const NativeLogFile log = setup.log();
        if (c.reused) {
            // With both files present, the restart directory itself becomes vantor.tempDir,
            // nothing is extracted, and qlxparams.conf keeps its old text.
            EXPECT_EQ(tempDir, narrow(restart.path()));
            EXPECT_TRUE(log.has(c.logged + narrow(restart.path())));
            EXPECT_FALSE(log.has("extracting files"));
            EXPECT_EQ(readFile(restart.file(L"qlxparams.conf")), "from before");
        } else {
            EXPECT_TRUE(
                logHasInOrder(log, {"language restart", c.logged, "extracting files", "extracting files done"}));
            // Otherwise the run extracts under base as usual, and qlxparams.conf holds the packed
            // text a=b.
            EXPECT_EQ(tempDir.rfind(narrow(setup.base) + "\\vtr", 0), 0u) << tempDir;
            EXPECT_EQ(readFile(widen(tempDir) + L"\\qlxparams.conf"), "a=b");
        }
        // Closed and cleared, so neither the next start nor the destructor touches this finished
        // run.
        CloseHandle(setup.process);
        setup.process = nullptr;
    }
}

// A stand-in runtime carried as "jre.tar.gz" (packed by the builder):
// untarred into the extraction directory, loaded from there and used.
// When main returns, the launcher leaves the directory to the Java side;
// when the run ends through the exit routine (here: main throws), the
// directory goes with the runtime.
TEST(WorkSequenceRun, CarriedRuntimeIsUntarredLoadedAndUsed) {
    InstallerRun setup;
    TempDir carried(L"carried");
    ASSERT_EQ(standin::layoutRuntime(carried.file(L"jdk")), "");
    // No search entry: only the carried runtime can be loaded.
    const std::wstring installer =
        setup.pack("", "", R"("jre": ")" + jsonEscape(narrow(carried.file(L"jdk"))) + "\"");
    struct Case {
        const char* what;
        const char* script;
        DWORD exitCode;
        bool directoryStays;
    };
    const Case cases[] = {
        {"main returns", "", 0, true},
        {"main throws", "throw java/lang/IllegalStateException boom\n", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own base, base-0 or base-1 by the case's index, so the directory the
        // first case keeps does not show up in the second case's lookup.
        setup.base = setup.dir.file(L"base-" + widen(std::to_string(&c - cases)));
        CreateDirectoryW(setup.base.c_str(), nullptr);
        setup.start(installer, L"-q", c.script);
        EXPECT_EQ(setup.finish(), c.exitCode);
        const std::vector<qlxtranscript::Line> events = setup.events();
        ASSERT_NE(qlxtranscript::findLine(events, "main"), nullptr);
        const std::string tempDir = propertyOf(events, "vantor.tempDir");
        ASSERT_EQ(tempDir.rfind(narrow(setup.base) + "\\vtr", 0), 0u) << tempDir;
        // Called for the java.exe unpacked in this run, at the path derived from vantor.tempDir.
        standin::removeVersionCacheEntry(widen(tempDir) + L"\\jre\\bin\\java.exe");
        // The virtual machine came from the unpacked directory.
        const std::string bin = tempDir + "\\jre\\bin;";
        // _strnicmp compares only the length of tempDir\jre\bin; and ignores case, so the library
        // path must begin with the unpacked bin directory.
        EXPECT_EQ(_strnicmp(propertyOf(events, "java.library.path").c_str(), bin.c_str(), bin.size()), 0)
            << propertyOf(events, "java.library.path");
        const NativeLogFile log = setup.log();
        EXPECT_TRUE(logHasInOrder(log, {"JRE included", "extracting JRE", "untaring JRE was successful",
                                        "JRE dir: " + tempDir + "\\jre", "launching program", "calling main"}));
        EXPECT_FALSE(log.hasMatch("Testing location .*"));
        // In both cases the archive is gone once it has been untarred.
        EXPECT_FALSE(fileExists(widen(tempDir) + L"\\jre.tar.gz")) << "the archive goes once untarred";
        // When main returns, the directory and its jvm.dll stay. When main throws, the run ends
        // with 1 and the bundled jre is deleted.
        if (c.directoryStays) {
            EXPECT_TRUE(log.has("launch done"));
            EXPECT_TRUE(fileExists(widen(tempDir) + L"\\jre\\bin\\server\\jvm.dll"));
        } else {
            EXPECT_TRUE(log.has("deleting bundled jre " + tempDir + "\\jre"));
            // Directly, or through the deletion helper for what the ended
            // process still held.
            EXPECT_TRUE(waitFor([&] { return extractionDirectory(setup.base).empty(); }, 60000))
                << "the directory stays: " << narrow(extractionDirectory(setup.base)) << "\n"
                << [&] {
                       // On failure, the message lists the deletion entries from every log in
                       // base, the launcher's and the helper's alike.
                       std::string logged;
                       for (const std::wstring& path : nativeLogsIn(setup.base))
                           for (const std::string& entry : readNativeLog(path).entries())
                               if (entry.find("delet") != std::string::npos ||
                                   entry.find("windel") != std::string::npos)
                                   logged += entry + "\n";
                       return logged;
                   }();
        }
        CloseHandle(setup.process);
        setup.process = nullptr;
    }
}

}  // namespace
