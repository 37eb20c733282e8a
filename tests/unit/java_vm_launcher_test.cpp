// JVM creation and the call of main, in-process against the stand-in
// jvm.dll: memory sizes and the launch thread's stack, the launcher
// properties, the parameters of main, each post-creation step with its error
// entries, the ends of a launch (creation failure, an exception from main, a
// missing launcher class or main method) with the failures they return and
// the virtual machine they leave, and a wait that is abandoned while main
// runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "host/failure.h"
#include "host/handles.h"
#include "host/paths.h"
#include "launch/java_vm_launcher.h"
#include "launch_support.h"
#include "media/config_ids.h"
#include "transcript.h"

using namespace qlxtest;
using qlxtranscript::Line;

namespace {

using Strings = std::vector<std::string>;
using WideStrings = std::vector<std::wstring>;

// parseMemorySize accepts only decimal digits, optionally followed by one unit letter k, m, g or t
// in either case, which multiplies by 2^10, 2^20, 2^30 or 2^40. For example, "2m" gives 2 ×
// 1048576 = 2097152. A sign, a space, a second letter, a fraction, a hex prefix or an empty text
// gives -1. So does a result past the signed 64-bit maximum: 8388607t is (2^23 − 1) × 2^40 and
// fits, while 8388608t is 2^63 and does not.
TEST(MemorySize, DigitsAndOneUnit) {
    const struct {
        const char* text;
        long long bytes;
    } cases[] = {
        {"0", 0},
        {"100", 100},
        {"2m", 2097152},
        {"2M", 2097152},
        {"512k", 524288},
        {"512K", 524288},
        {"3g", 3221225472LL},
        {"1T", 1099511627776LL},
        {"1t", 1099511627776LL},
        {"9223372036854775807", 9223372036854775807LL},
        {"8388607t", 8388607LL << 40},
        {"8388608t", -1},               // beyond 64 bits
        {"9223372036854775808", -1},    // likewise
        {"", -1},
        {"m", -1},
        {"-1", -1},
        {"+1", -1},
        {" 1", -1},
        {"1 ", -1},
        {"1x", -1},
        {"1kb", -1},
        {"1.5m", -1},
        {"0x10", -1},
    };
    // The text is streamed in quotes so that a failing case with an empty or space-padded input
    // can be told apart in the output.
    for (const auto& c : cases) EXPECT_EQ(parseMemorySize(c.text), c.bytes) << '"' << c.text << '"';
}

// launchStackSize scans every option, and only the last -Xss with a valid positive size counts.
// Invalid, empty or zero -Xss values and other options are skipped, and with no valid -Xss the
// result is 0. Sizes under 65536 are raised to 65536. The DWORD result keeps the low 32 bits of
// the byte count: 4g is 2^32, which leaves 0, and 5g is 5368709120, which leaves 1073741824.
TEST(LaunchStack, TheLastPositiveXssWinsAtLeast64KiB) {
    const struct {
        Strings options;
        DWORD size;
    } cases[] = {
        {{"-Xss2m"}, 2097152},
        {{"-Xss100"}, 65536},
        {{"-Xss65535"}, 65536},
        {{"-Xss65537"}, 65537},
        {{"-Xss512k", "-Xmx1g", "-Xss1m"}, 1048576},
        {{"-Xss1m", "-Xss1x"}, 1048576},
        {{"-Xss1m", "-Xss"}, 1048576},
        {{"-Xss1m", "-Xss0"}, 1048576},
        {{"-Xss1x"}, 0},
        {{"-Xss"}, 0},
        {{"-Xmx1g", "-XX:ThreadStackSize=4096"}, 0},
        {{"-Xss4g"}, 0},  // 32 bits of 2^32
        {{"-Xss5g"}, 1073741824},
        {{}, 0},
    };
    for (const auto& c : cases) {
        std::string shown;
        // This joins the options with trailing spaces only to name the failing case in the
        // assertion message.
        for (const std::string& option : c.options) shown += option + " ";
        EXPECT_EQ(launchStackSize(c.options), c.size) << shown;
    }
}

// Each test loads jvm.dll from a "jdk" layout. The scripted DLL is told, through environment
// variables, which script to follow and which transcript file to write its events to. The tests
// then compare the transcript events and the launcher's log entries.
class JavaVmLaunch : public LaunchTest {
protected:
    void SetUp() override {
        LaunchTest::SetUp();
        // These are cleared so that a script, stamp or MANPATH left by an earlier test cannot
        // change this test's launch.
        for (const wchar_t* name : {L"QLX_STANDIN_JVM_SCRIPT", L"QLX_STANDIN_JVM_STAMP", L"MANPATH"})
            SetEnvironmentVariableW(name, nullptr);
        transcript = dir.file(L"jvm.transcript");
        // The DLL finds its transcript file through this variable, so it has to be set before the
        // DLL is loaded.
        SetEnvironmentVariableW(L"QLX_STANDIN_JVM_TRANSCRIPT", transcript.c_str());
        // This directory becomes the expected -Dvantor.tempDir value in
        // LauncherPropertiesInOrderWhereTheyApply.
        extractionDir = narrow(dir.file(L"extract"));
        CreateDirectoryW(dir.file(L"extract").c_str(), nullptr);
        runtime = layout(L"jdk");
        Result<LoadedJvm> loaded = LoadDLL(ctx(), false, runtime.homeNarrow.c_str(), false);
        // A failed load is shown through failureText and the fixture's messages, so the message id
        // becomes readable text.
        ASSERT_TRUE(loaded.ok()) << narrow(failureText(loaded.status(), messages));
        jvm = *loaded;
        ASSERT_NE(jvm.createJavaVM, nullptr);
        // Reading the entries here drains whatever loading logged, so a test's log starts after
        // setup.
        entries();
    }
    void TearDown() override {
        // A failed launch can leave a VM alive (see EndsOfALaunch), so it is destroyed before the
        // base teardown runs.
        destroyRunningVm();
        for (const wchar_t* name : {L"QLX_STANDIN_JVM_SCRIPT", L"QLX_STANDIN_JVM_TRANSCRIPT"})
            SetEnvironmentVariableW(name, nullptr);
        LaunchTest::TearDown();
    }

    // A VM left running by a launch that failed after creation.
    void destroyRunningVm() {
        using GetCreatedFunction = jint(JNICALL*)(JavaVM**, jsize, jsize*);
        // GetModuleHandleW loads nothing. If jvm.dll is not in the process, module is null and no
        // lookup happens.
        HMODULE module = GetModuleHandleW((runtime.bin + L"\\server\\jvm.dll").c_str());
        const auto getCreated = module ? reinterpret_cast<GetCreatedFunction>(reinterpret_cast<void*>(
                                             GetProcAddress(module, "JNI_GetCreatedJavaVMs")))
                                       : nullptr;
        JavaVM* vm = nullptr;
        jsize count = 0;
        // This asks for at most one VM and destroys it only when exactly one is reported.
        if (getCreated && getCreated(&vm, 1, &count) == JNI_OK && count == 1) vm->DestroyJavaVM();
    }

    // The settings (with the messages of the launch failures) and a script
    // for the stand-in; the transcript and the log start afresh.
    void prepare(const std::string& settingsJson, const std::string& script) {
        // Destroying any VM left by the previous case means each launch in a loop starts without
        // one alive.
        destroyRunningVm();
        // LAUNCH_MESSAGES is appended to the settings so that the failures a launch returns render
        // as text through shown().
        useSettings(settingsJson, LAUNCH_MESSAGES);
        const std::wstring scriptFile = dir.file(L"jvm.script");
        writeFile(scriptFile, script);
        SetEnvironmentVariableW(L"QLX_STANDIN_JVM_SCRIPT", scriptFile.c_str());
        // The transcript is deleted so that readTranscript sees only this launch's events.
        DeleteFileW(transcript.c_str());
        entries();
    }

    // One launch: creation and main on this thread (createVmAndRunMain
    // with one option of the test), or the whole launch on its own thread
    // (launchProgram).
    struct Run {
        Status status;
        std::vector<Line> events;
        Strings logged;
        // This keeps only entries starting with "ERROR: " and strips that 7-character prefix, so
        // the cases compare bare error texts.
        Strings errors() const {
            Strings found;
            for (const std::string& entry : logged)
                if (entry.rfind("ERROR: ", 0) == 0) found.push_back(entry.substr(7));
            return found;
        }
    };
    // The single option -Dfrom.test=1 is the one the "option" event reports at index 0.
    Run launch(const std::string& settingsJson, const std::string& script,
               const ArgumentList& arguments = {L"setup.exe", L"-q"}) {
        prepare(settingsJson, script);
        VmInitArgs initArgs;
        initArgs.setOptions({"-Dfrom.test=1"});
        Run result;
        result.status = createVmAndRunMain(inputs(arguments), initArgs);
        result.events = qlxtranscript::readTranscript(transcript);
        result.logged = entries();
        return result;
    }
    Run launchOnItsThread(const std::string& settingsJson, const std::string& script) {
        prepare(settingsJson, script);
        Run result;
        // launchProgram gets no VmInitArgs from the test; it builds its options from the settings.
        result.status = launchProgram(inputs({L"setup.exe", L"-q"}));
        result.events = qlxtranscript::readTranscript(transcript);
        result.logged = entries();
        return result;
    }
    // This is true when any line of the named event has exactly the given fields, all of them and
    // in order.
    static bool hasEvent(const std::vector<Line>& events, const std::string& event, const Strings& fields) {
        for (const Line& line : qlxtranscript::linesOf(events, event))
            if (line.texts() == fields) return true;
        return false;
    }
    std::string shown(const Status& status) const { return narrow(failureText(status, messages)); }

    // These are the message ids that the launch failures refer to: 1005 for a VM that did not
    // start, 1010 and 1011 for a missing launcher class or main method.
    static constexpr const char* LAUNCH_MESSAGES =
        R"("1000": "Error", "1005": "The Java virtual machine could not be started.",
           "1010": "No launcher class", "1011": "No main method")";

    Runtime runtime;
    std::wstring transcript;
};

TEST_F(JavaVmLaunch, SetsUpTheJavaSideAndCallsMain) {
    // Product family "i" turns on the helper registrations; with family "e" they are skipped, as
    // EachPostCreationStepFailsOnItsOwn shows.
    const Run run = launch(R"("cfgProductFamily": "i", "cfgMainClass": "test.Main")", "",
                           {L"setup.exe", L"-q", L"arg two"});
    ASSERT_TRUE(run.status.ok()) << shown(run.status);
    // gtest streams the message only when the assertion fails, so errors()[0] is read only when
    // the list is non-empty.
    EXPECT_TRUE(run.errors().empty()) << run.errors()[0];

    // The executable's file name is the value expected in the WinDel field. The canonical module
    // path, converted from the file code page, is the value expected in pidValueName.
    const std::wstring executable = moduleFileNameWide(nullptr);
    std::string canonical;
    canonicalPath(canonical, getModulePathNarrow(), false);
    const std::vector<Line>& events = run.events;
    EXPECT_TRUE(hasEvent(events, "option", {"0", "-Dfrom.test=1", "\\N"}));
    EXPECT_TRUE(hasEvent(events, "registerNatives", {"com/quillix/runtime/installer/helper/NativeLogger", "1", "0"}));
    // initFromLauncher takes one boolean, and on a successful registration it receives true.
    EXPECT_TRUE(hasEvent(events, "call",
                         {"com/quillix/runtime/installer/platform/win32/Common", "initFromLauncher", "(Z)V", "true"}));
    EXPECT_TRUE(
        hasEvent(events, "registerNatives", {"com/quillix/runtime/installer/platform/win32/Registry", "11", "0"}));
    EXPECT_TRUE(hasEvent(events, "setStaticField",
                         {"com/vantor/runtime/util/WinDel", "externalExecutable", narrow(executable)}));
    EXPECT_TRUE(hasEvent(events, "setStaticField",
                         {"com/quillix/runtime/installer/platform/win32/LauncherState", "pidValueName",
                          narrow(fromFileCodePage(canonical))}));
    EXPECT_TRUE(hasEvent(events, "property", {"vantor.moduleName", narrow(getModulePath())}));
    // The main event carries the launcher class, the parameter count 8, then the parameters: five
    // fixed ones followed by the command line.
    EXPECT_TRUE(hasEvent(events, "main",
                         {"com/quillix/runtime/launcher/WinLauncher", "8", "false", "test.Main", "", "", "false",
                          "setup.exe", "-q", "arg two"}))
        << "main";
    // On success the VM is destroyed exactly once, after main returns.
    EXPECT_EQ(qlxtranscript::countLines(events, "destroy"), 1u);
    // In this order: registrations and fields before main, destruction last.
    EXPECT_LT(qlxtranscript::indexOf(events, "setStaticField"), qlxtranscript::indexOf(events, "main"));
    EXPECT_LT(qlxtranscript::indexOf(events, "main"), qlxtranscript::indexOf(events, "destroy"));

    // The log is compared whole, so any added, dropped or reordered entry fails the test.
    const Strings expected = {"Creating JVM",
                              "JVM created",
                              "load helper dll",
                              "helper dll (in-module) " + [] {
                                  char text[32];
                                  snprintf(text, sizeof text, "%016llX",
                                           static_cast<unsigned long long>(
                                               reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr))));
                                  return std::string(text);
                              }(),
                              "setting vantor.moduleName to " + narrow(getModulePath()),
                              "main class: com/quillix/runtime/launcher/WinLauncher",
                              "param count: 8",
                              "param 0: false",
                              "param 1: test.Main",
                              "param 2: ",
                              "param 3: ",
                              "param 4: false",
                              "param 5: setup.exe",
                              "param 6: -q",
                              "param 7: arg two",
                              "calling main",
                              "main returned",
                              "dest JVM",
                              "launch done"};
    EXPECT_EQ(run.logged, expected);
}

// Each case makes one lookup fail through the script, for example "missing-class X" or
// "missing-method X m". The launch must still succeed and call main once, with exactly the listed
// error entries. No "warning" event may appear, since that would mean a JNI call was made while an
// exception was pending.
TEST_F(JavaVmLaunch, EachPostCreationStepFailsOnItsOwn) {
    const std::string platform = "com/quillix/runtime/installer/platform/win32/";
    struct Case {
        const char* what;
        std::string settings;
        std::string script;
        Strings errors;
        std::function<void(const std::vector<Line>&)> check;
    };
    const std::string familyI = R"("cfgProductFamily": "i")";
    const std::string splash = R"(, "cfgSplashTextEnabled": "1")";
    const Case cases[] = {
        {"splash class missing", familyI + splash, "missing-class com/vantor/runtime/WinLauncher\n",
         {"could not find main class for splash properties"}, {}},
        {"splash method missing", familyI + splash,
         "missing-method com/vantor/runtime/WinLauncher initAwtSplashConfig\n",
         {"could not find method for splash properties"}, {}},
        {"no splash settings unless enabled", familyI, "missing-class com/vantor/runtime/WinLauncher\n", {},
         [](const std::vector<Line>& events) {
             EXPECT_EQ(qlxtranscript::findLine(events, "findClass", "com/vantor/runtime/WinLauncher"), nullptr);
         }},
        {"Common class missing: no registration", familyI, "missing-class " + platform + "Common\n",
         {"did not find " + platform + "Common"},
         [platform](const std::vector<Line>& events) {
             EXPECT_EQ(qlxtranscript::findLine(events, "registerNatives", platform + "Registry"), nullptr);
         }},
        {"initFromLauncher missing", familyI, "missing-method " + platform + "Common initFromLauncher\n",
         {"did not find initMethod"},
         [platform](const std::vector<Line>& events) {
             EXPECT_EQ(qlxtranscript::findLine(events, "registerNatives", platform + "Registry"), nullptr);
         }},
        {"registration fails", familyI, "missing-class " + platform + "Registry\n",
         {"could not load class " + platform + "Registry", "registering helper dll failed"},
         [platform](const std::vector<Line>& events) {
             const std::vector<Line> calls = qlxtranscript::linesOf(events, "call");
             Strings flags;
             for (const Line& call : calls)
                 if (call.at(1) == "initFromLauncher") flags.push_back(call.at(3));
             EXPECT_EQ(flags, (Strings{"true", "false"}));
         }},
        {"family e: no helper registration", R"("cfgProductFamily": "e")", "", {},
         [platform](const std::vector<Line>& events) {
             EXPECT_EQ(qlxtranscript::findLine(events, "findClass", platform + "Common"), nullptr);
             EXPECT_NE(qlxtranscript::findLine(events, "main", "com/vantor/runtime/WinLauncher"), nullptr);
         }},
        {"WinDel class missing", familyI, "missing-class com/vantor/runtime/util/WinDel\n",
         {"did not find WinDel class"}, {}},
        {"WinDel field missing", familyI, "missing-field com/vantor/runtime/util/WinDel externalExecutable\n",
         {"did not find WinDel field"}, {}},
        {"LauncherState missing: silently nothing", familyI, "missing-class " + platform + "LauncherState\n", {},
         [platform](const std::vector<Line>& events) {
             EXPECT_EQ(qlxtranscript::findLine(events, "setStaticField", platform + "LauncherState"), nullptr);
         }},
        {"pidValueName missing: silently nothing", familyI,
         "missing-field " + platform + "LauncherState pidValueName\n", {},
         [platform](const std::vector<Line>& events) {
             EXPECT_EQ(qlxtranscript::findLine(events, "setStaticField", platform + "LauncherState"), nullptr);
         }},
        {"System missing", familyI, "missing-class java/lang/System\n", {"could not get system class"}, {}},
        {"setProperty missing", familyI, "missing-method java/lang/System setProperty\n",
         {"could not get method for module name init"}, {}},
        {"a throwing splash method does not stop the launch", R"("cfgProductFamily": "e")" + splash,
         "throws com/vantor/runtime/WinLauncher initAwtSplashConfig java/lang/IllegalStateException splash\n", {},
         [](const std::vector<Line>& events) {
             EXPECT_EQ(qlxtranscript::countLines(events, "exceptionClear"), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Run run = launch(c.settings, c.script);
        EXPECT_TRUE(run.status.ok()) << shown(run.status);
        EXPECT_EQ(run.errors(), c.errors);
        EXPECT_EQ(qlxtranscript::countLines(run.events, "main"), 1u);
        // The streamed message dereferences findLine, which gtest evaluates only on failure, when
        // a warning line exists.
        EXPECT_EQ(qlxtranscript::countLines(run.events, "warning"), 0u)
            << "a JNI call with an exception pending: " << qlxtranscript::findLine(run.events, "warning")->at(0);
        if (c.check) c.check(run.events);
    }
}

// The splash call takes two booleans followed by four groups of a String and two ints. Every
// setting reaches it as given, including an empty string and a negative number. No product family
// is set, so splash settings do not depend on the family.
TEST_F(JavaVmLaunch, SplashSettingsGoToTheLauncherClassInOrder) {
    const Run run = launch(
        R"("cfgSplashTextEnabled": "1", "cfgSplashFlag": "1", "10111": "first", "10109": "1", "10110": "2",
           "10114": "second", "10113": "3", "10115": "4", "10118": "", "10116": "5", "10117": "6",
           "10121": "fourth", "10120": "-7", "10122": "8")",
        "");
    EXPECT_TRUE(run.status.ok()) << shown(run.status);
    EXPECT_TRUE(hasEvent(run.events, "call",
                         {"com/vantor/runtime/WinLauncher", "initAwtSplashConfig",
                          "(ZZLjava/lang/String;IILjava/lang/String;IILjava/lang/String;IILjava/lang/String;II)V",
                          "true", "true", "first", "1", "2", "second", "3", "4", "", "5", "6", "fourth", "-7", "8"}));
}

// Each failing end is run twice, once directly and once through launchProgram, and must give the
// same failure both ways: exit code 1, a shown message and the exact error entries. The VM is
// never destroyed. After a creation failure no VM exists; otherwise one stays alive and the
// creating thread has detached.
TEST_F(JavaVmLaunch, EndsOfALaunch) {
    struct Case {
        const char* what;
        std::string script;
        int messageId;      // of the failure
        std::string shown;  // the start of the message it names
        Strings errors;     // the error entries, exactly these in this order
        bool vmStays;       // created, left alive, the creating thread detached
    };
    const std::string notStarted = "The Java virtual machine could not be started.";
    const Case cases[] = {
        {"creation fails", "create-result -1\n", 1005, notStarted,
         {"could not initialize JVM", "Could not start JVM"}, false},
        {"main throws", "throw java/lang/IllegalStateException boom\n", 1005, notStarted,
         {"an exception occurred", "java.lang.IllegalStateException: boom", "could not call main",
          "Could not start JVM"},
         true},
        {"a native called by main leaves an exception", "call com/quillix/runtime/installer/platform/win32/Nothing x\n",
         1005, notStarted,
         {"an exception occurred",
          "java.lang.UnsatisfiedLinkError: com/quillix/runtime/installer/platform/win32/Nothing.x",
          "could not call main", "Could not start JVM"},
         true},
        // The virtual machine started: not the failure of one that did not.
        {"launcher class missing", "missing-class com/vantor/runtime/WinLauncher\n", 1010, "No launcher class",
         {"could not find main class"}, true},
        {"main method missing", "missing-method com/vantor/runtime/WinLauncher main\n", 1011, "No main method",
         {"could not find main method"}, true},
    };
    using GetCreatedFunction = jint(JNICALL*)(JavaVM**, jsize, jsize*);
    // The function is resolved once, because jvm.dll stays loaded for the whole test.
    const auto getCreated = reinterpret_cast<GetCreatedFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW((runtime.bin + L"\\server\\jvm.dll").c_str()), "JNI_GetCreatedJavaVMs")));
    ASSERT_NE(getCreated, nullptr);
    for (const Case& c : cases) {
        // Creation and main on this thread, and the whole launch on its own thread.
        for (const bool ownThread : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ownThread ? " (launchProgram)" : " (createVmAndRunMain)"));
            // Empty settings mean no product family is set, so the helper steps do not add their
            // own errors.
            const Run run = ownThread ? launchOnItsThread("", c.script) : launch("", c.script);
            ASSERT_FALSE(run.status.ok());
            const Failure& failure = run.status.failure();
            EXPECT_EQ(failure.messageId, c.messageId);
            EXPECT_EQ(failure.exitCode, 1);
            EXPECT_EQ(failure.display, Failure::Display::Message);
            EXPECT_EQ(shown(run.status).substr(0, c.shown.size()), c.shown);
            EXPECT_EQ(run.errors(), c.errors);
            EXPECT_FALSE(has(run.logged, "dest JVM"));
            EXPECT_FALSE(has(run.logged, "launch done"));
            // The virtual machine is not destroyed: the launcher ends the process.
            EXPECT_EQ(qlxtranscript::countLines(run.events, "destroy"), 0u);
            jsize alive = -1;
            // With a zero-length buffer, JNI_GetCreatedJavaVMs still reports how many VMs exist.
            ASSERT_EQ(getCreated(nullptr, 0, &alive), JNI_OK);
            EXPECT_EQ(alive, c.vmStays ? 1 : 0);
            // The thread that created it (attached as "main") left it, last.
            const std::vector<Line> detached = qlxtranscript::linesOf(run.events, "detach");
            ASSERT_EQ(detached.size(), c.vmStays ? 1u : 0u);
            if (c.vmStays) {
                EXPECT_EQ(detached[0].texts(), Strings{"main"});
                // The detach must be the very last event, after anything else done with the VM.
                EXPECT_EQ(run.events.back().event, "detach");
            }
            if (ownThread) {
                // launchProgram logs this before anything else, which tells the two paths apart in
                // the log.
                EXPECT_EQ(run.logged.front(), "launching program");
            }
        }
    }
    // The exception was printed through the invocation interface.
    const Run thrown = launch("", "throw java/lang/RuntimeException printed\n");
    EXPECT_TRUE(hasEvent(thrown.events, "exceptionDescribe", {"java.lang.RuntimeException: printed"}));
}

// Overwrites the stack below the caller, so that state a launch kept on a
// returned frame would be garbage.
[[gnu::noinline]] void overwriteStack() {
    // volatile keeps the writes from being dropped, and noinline makes the frame sit below the
    // caller's stack pointer, where returned frames lay.
    volatile unsigned char junk[256 * 1024];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

// The gate that main of the stand-in passes through (the script calls it):
// it tells the test that main runs, and holds main until the test opens it.
struct LaunchGate {
    HANDLE abandon = nullptr;     // signalled when main reaches the gate
    HANDLE open = nullptr;        // main goes on once this is signalled
    HANDLE mainThread = nullptr;  // the thread main runs on (the launch thread)
};
// The native takes no test parameters, so it reaches the test's events and thread handle through
// this global.
LaunchGate g_gate;

}  // namespace

// Found by name in the running program, as Java finds natives that are not
// registered.
extern "C" __declspec(dllexport) void JNICALL Java_qlxtest_LaunchGate_hold(JNIEnv*, jclass) {
    // The thread handle is stored before abandon is signalled, so it is already set when
    // launchProgram returns to the test.
    g_gate.mainThread = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
    SetEvent(g_gate.abandon);
    // The 60-second limit keeps main from blocking forever if the test never opens the gate.
    WaitForSingleObject(g_gate.open, 60000);
}

namespace {

TEST_F(JavaVmLaunch, AnAbandonedWaitReturnsWhileMainRunsOnToItsEnd) {
    // Both events are manual-reset and start unsignalled, so once set they stay set for every
    // waiter.
    const ScopedHandle abandon(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const ScopedHandle open(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(abandon.valid() && open.valid());
    g_gate = {abandon.get(), open.get(), nullptr};
    // Whatever happens, main goes on and ends before the runtime is unloaded.
    struct Release {
        // This runs on every exit, including a failed ASSERT. It opens the gate and waits for the
        // launch thread, so that main ends before the fixture unloads the runtime.
        ~Release() {
            SetEvent(g_gate.open);
            if (g_gate.mainThread) {
                WaitForSingleObject(g_gate.mainThread, 60000);
                CloseHandle(g_gate.mainThread);
            }
            // Clearing the gate stops a later test from using handles that ScopedHandle closes.
            g_gate = {};
        }
    } release;

    // The script loads the gate class and has main call its hold method, which blocks inside the
    // native.
    prepare("", "class qlxtest/LaunchGate\ncall qlxtest/LaunchGate hold ()V\n");
    Status status;
    {
        // The inputs go before main ends: the launch keeps its own.
        LaunchInputs launchInputs = inputs({L"setup.exe", L"-q"});
        // launchProgram stops waiting once this event is signalled, and the native signals it from
        // inside main.
        launchInputs.abandon = abandon.get();
        status = launchProgram(launchInputs);
    }
    ASSERT_FALSE(status.ok());
    // An abandoned wait is a silent failure with no message id, but it still has exit code 1.
    EXPECT_EQ(status.failure().messageId, 0);
    EXPECT_EQ(status.failure().exitCode, 1);
    EXPECT_EQ(status.failure().display, Failure::Display::Silent);
    const Strings whileRunning = entries();
    EXPECT_EQ(whileRunning.back(), "no longer waiting for the Java program");
    EXPECT_TRUE(has(whileRunning, "calling main"));
    EXPECT_FALSE(has(whileRunning, "main returned"));
    EXPECT_TRUE(starting(whileRunning, "ERROR: ").empty());
    // main is still inside the gate.
    ASSERT_NE(g_gate.mainThread, nullptr);
    // A zero-timeout wait gives WAIT_TIMEOUT while the launch thread is still alive.
    EXPECT_EQ(WaitForSingleObject(g_gate.mainThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::vector<Line> events = qlxtranscript::readTranscript(transcript);
    EXPECT_EQ(qlxtranscript::countLines(events, "main"), 1u);
    // nativeResult is written only when hold returns, so its absence shows that main is still
    // blocked.
    EXPECT_EQ(qlxtranscript::countLines(events, "nativeResult"), 0u);
    EXPECT_EQ(qlxtranscript::countLines(events, "destroy"), 0u);

    // Opened, main returns normally and the launch thread finishes its
    // launch, with the state it keeps on the heap.
    overwriteStack();
    SetEvent(open.get());
    ASSERT_EQ(WaitForSingleObject(g_gate.mainThread, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD threadResult = 0;
    ASSERT_TRUE(GetExitCodeThread(g_gate.mainThread, &threadResult));
    EXPECT_EQ(threadResult, 1u) << "the launch succeeded";
    const Strings afterwards = entries();
    // The earlier entries() call drained the log, so only the entries made after main resumed
    // remain here.
    EXPECT_EQ(afterwards, (Strings{"main returned", "dest JVM", "launch done"}));
    events = qlxtranscript::readTranscript(transcript);
    EXPECT_TRUE(hasEvent(events, "nativeResult", {"qlxtest/LaunchGate", "hold", "void"}));
    EXPECT_EQ(qlxtranscript::countLines(events, "destroy"), 1u);
    // A successful launch destroys the VM rather than detaching from it.
    EXPECT_EQ(qlxtranscript::countLines(events, "detach"), 0u);
    EXPECT_EQ(qlxtranscript::countLines(events, "warning"), 0u);
}

// The stack a thread gets for a reservation request (Wine reserves at least
// 1 MiB where Windows gives 64 KiB).
ULONG_PTR reservedFor(DWORD request) {
    ULONG_PTR reserve = 0;
    HANDLE thread = CreateThread(
        nullptr, request,
        [](void* out) -> DWORD {
            ULONG_PTR low = 0, high = 0;
            GetCurrentThreadStackLimits(&low, &high);
            *static_cast<ULONG_PTR*>(out) = high - low;
            return 0;
        },
        &reserve, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // reserve lives on this frame, so the thread must finish before the value is returned.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return reserve;
}

TEST_F(JavaVmLaunch, StackOfTheLaunchThreadFollowsXss) {
    const struct {
        const char* line;
        DWORD requested;
    } cases[] = {
        {"-Xss2m", 2097152},
        {"-Xss100", 65536},
        {"-Xss512k -Xss1m", 1048576},
        {"-Xss4m -Xss1x", 4194304},
        {"-Xmx64m", 0},  // the executable's default reserve (1 MiB)
    };
    // These two calls check the platform first: a request of 0 takes the executable's 1 MiB
    // default, and 2 MiB is honoured as asked.
    EXPECT_EQ(reservedFor(0), 1048576u);
    EXPECT_EQ(reservedFor(2097152), 2097152u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The -Xss options come from the VM option line in the settings rather than from the
        // test's own options.
        useSettings(std::string(R"("cfgVmOptionLine": ")") + c.line + "\"");
        DeleteFileW(transcript.c_str());
        // Without a script the DLL runs its default behaviour, which is enough to report the
        // stack.
        SetEnvironmentVariableW(L"QLX_STANDIN_JVM_SCRIPT", nullptr);
        entries();
        const Status launched = launchProgram(inputs({L"setup.exe"}));
        EXPECT_TRUE(launched.ok()) << shown(launched);
        const std::vector<Line> events = qlxtranscript::readTranscript(transcript);
        const Line* stack = qlxtranscript::findLine(events, "stack");
        ASSERT_NE(stack, nullptr);
        // The stack event is compared with what a thread asking for the same size gets, so
        // platform rounding cancels out; -Xss100 asks for 65536.
        EXPECT_EQ(stack->at(0), std::to_string(reservedFor(c.requested)));
        const Strings logged = entries();
        // The logged value is the requested size itself, and 0 when no -Xss applies.
        EXPECT_TRUE(has(logged, "used stack size " + std::to_string(c.requested)));
        EXPECT_EQ(logged.front(), "launching program");
        EXPECT_EQ(logged.back(), "launch done");
    }
}

TEST_F(JavaVmLaunch, LauncherPropertiesInOrderWhereTheyApply) {
    const std::string executable = getModulePathNarrow();
    // 32767 characters is the largest environment variable Windows allows, so PATH fits and can be
    // restored at the end.
    wchar_t savedPath[32767];
    const DWORD pathLength = GetEnvironmentVariableW(L"PATH", savedPath, 32767);
    struct Case {
        const char* what;
        std::function<void(LaunchInputs&)> prepare;
        Strings properties;
    };
    // The media position behind the included files, as the launcher found it.
    const int64_t position = 5368709120LL;  // beyond 32 bits
    const std::string unextracted = std::to_string(position);
    // The console code page goes in with a "cp" prefix, for example cp437 for code page 437.
    const std::string consoleCodepage = "-Dvantor.consoleCodepage=cp" + std::to_string(GetConsoleOutputCP());
    const Strings always = {"-Dvantor.moduleName=" + executable, "-Dsun.java.command=" + executable,
                            "-Dvantor.tempDir=" + extractionDir, "-Dvantor.unextractedPosition=" + unextracted};
    // Optional properties come before the four that are always present, and the library path and
    // code page come after them.
    const auto with = [&](Strings before, Strings after) {
        Strings all = std::move(before);
        all.insert(all.end(), always.begin(), always.end());
        all.insert(all.end(), after.begin(), after.end());
        return all;
    };
    const Case cases[] = {
        {"plain", [](LaunchInputs&) { SetEnvironmentVariableW(L"PATH", L"C:\\a;C:\\b"); },
         with({}, {"-Djava.library.path=C:\\a;C:\\b", consoleCodepage})},
        {"semaphore, manual, previous installation, family i",
         [](LaunchInputs& launch) {
             launch.semaphoreName = "qlx_sem_setup.exe";
             launch.manualJvmSelection = true;
             launch.jvm.previousInstallation = true;
             launch.productFamily = 'i';
             SetEnvironmentVariableW(L"PATH", L"");
         },
         with({"-Dvantor.semaphoreName=qlx_sem_setup.exe", "-Dvantor.manualJre=true", "-Dqlx.previousJdk=true",
               "-Dvantor.isQuillix=true"},
              {consoleCodepage})},
        {"PATH unset, MANPATH set",
         [](LaunchInputs&) {
             SetEnvironmentVariableW(L"PATH", nullptr);
             SetEnvironmentVariableW(L"MANPATH", L"");
         },
         with({}, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // MANPATH is cleared before every case so that only the third case sets it.
        SetEnvironmentVariableW(L"MANPATH", nullptr);
        LaunchInputs launch = inputs();
        // The position is set before prepare so that every case expects the same unextracted
        // value.
        launch.unextractedPosition = position;
        c.prepare(launch);
        EXPECT_EQ(buildLauncherProperties(launch), c.properties);
    }
    // A language restart that reuses its files has no position (-1).
    LaunchInputs restart = inputs();
    restart.unextractedPosition = -1;
    // -1 passes through as text rather than being dropped.
    EXPECT_TRUE(has(buildLauncherProperties(restart), "-Dvantor.unextractedPosition=-1"));
    SetEnvironmentVariableW(L"MANPATH", nullptr);
    SetEnvironmentVariableW(L"PATH", std::wstring(savedPath, pathLength).c_str());
}

// buildLauncherMainParameters gives five fixed parameters and then the command line. Application
// type 1 sets the first to true, a module main class gets a leading slash, and parameter C sets
// the fifth. A path parameter counts only with its flag on, and it becomes a full path under the
// launcher directory unless it is empty or begins with $. Extra arguments split on quotes without
// backslash rules, and %QUILLIX_PATHLIST_SEPARATOR% becomes ";". -Dsun.locale.formatasdefault
// arguments are left out, and -J arguments are left out too with cfgJavaOptionsFromArguments.
TEST_F(JavaVmLaunch, ParametersOfMain) {
    struct Case {
        const char* what;
        std::string settings;
        ArgumentList arguments;
        WideStrings parameters;
    };
    const std::wstring exeDir = launcherDirectoryWide(false);
    const Case cases[] = {
        {"defaults", "", {L"setup.exe"}, {L"false", L"test.Main", L"", L"", L"false", L"setup.exe"}},
        {"application type 1, module main class, flag C",
         R"("cfgApplicationType": "1", "cfgMainClassInModule": "1", "cfgMainClass": "m/a.B", "cfgLauncherParamC": "1")",
         {L"setup.exe"}, {L"true", L"/m/a.B", L"", L"", L"true", L"setup.exe"}},
        {"path parameters: full paths unless empty or beginning with $",
         R"("cfgLauncherParamA": "1", "cfgLauncherParamAText": "sub\\..\\conf", "cfgLauncherParamB": "1",
            "cfgLauncherParamBText": "${NO_SUCH_VARIABLE_HERE}")",
         {L"setup.exe"},
         {L"false", L"test.Main", exeDir + L"conf", L"${NO_SUCH_VARIABLE_HERE}", L"false", L"setup.exe"}},
        {"a path parameter with its flag off", R"("cfgLauncherParamAText": "C:\\x")", {L"setup.exe"},
         {L"false", L"test.Main", L"", L"", L"false", L"setup.exe"}},
        {"extra arguments, no backslash rules, then the command line",
         R"("cfgExtraArguments": "-x \"two words\" C:\\dir\\\\ %QUILLIX_PATHLIST_SEPARATOR%")",
         {L"setup.exe", L"-q", L"-J-Xmx1g", L"-Dsun.locale.formatasdefault=true", L"last"},
         {L"false", L"test.Main", L"", L"", L"false", L"setup.exe", L"-x", L"two words", L"C:\\dir\\\\", L";", L"-q",
          L"-J-Xmx1g", L"last"}},
        {"-J arguments stay out with setting 125", R"("cfgJavaOptionsFromArguments": "1")",
         {L"setup.exe", L"-J-Xmx1g", L"-Dsun.locale.formatasdefault=", L"-Jx", L"x-J"},
         {L"false", L"test.Main", L"", L"", L"false", L"setup.exe", L"x-J"}},
        {"no arguments at all", "", {}, {L"false", L"test.Main", L"", L"", L"false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that names its own main class is used as it is. Otherwise test.Main is prepended,
        // with a comma only when other settings follow.
        const bool ownMainClass = c.settings.find("cfgMainClass") != std::string::npos;
        useSettings(ownMainClass ? c.settings
                                 : R"("cfgMainClass": "test.Main")" + (c.settings.empty() ? "" : ", " + c.settings));
        EXPECT_EQ(buildLauncherMainParameters(inputs(c.arguments)), c.parameters);
    }
}

}  // namespace
