// JVM creation and the call of main, in-process against the stand-in
// jvm.dll: memory sizes and the launch thread's stack, the launcher
// properties, the parameters of main, each post-creation step with its error
// entries, and the ends of a launch (creation failure, an exception from
// main, a missing launcher class or main method).
#include <gtest/gtest.h>

#include <algorithm>

#include "discovery_support.h"
#include "host/paths.h"
#include "launch/java_vm_launcher.h"
#include "media/config_ids.h"
#include "media/included_files.h"
#include "transcript.h"

using namespace qlxtest;
using qlxtranscript::Line;

namespace {

using Strings = std::vector<std::string>;
using WideStrings = std::vector<std::wstring>;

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
    for (const auto& c : cases) EXPECT_EQ(parseMemorySize(c.text), c.bytes) << '"' << c.text << '"';
}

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
        for (const std::string& option : c.options) shown += option + " ";
        EXPECT_EQ(launchStackSize(c.options), c.size) << shown;
    }
}

class JavaVmLaunch : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        for (const wchar_t* name : {L"QLX_STANDIN_JVM_SCRIPT", L"QLX_STANDIN_JVM_STAMP", L"MANPATH"})
            SetEnvironmentVariableW(name, nullptr);
        transcript = dir.file(L"jvm.transcript");
        SetEnvironmentVariableW(L"QLX_STANDIN_JVM_TRANSCRIPT", transcript.c_str());
        tempDir = narrow(dir.file(L"extract"));
        CreateDirectoryW(dir.file(L"extract").c_str(), nullptr);
        runtime = layout(L"jdk");
        ASSERT_TRUE(LoadDLL(false, runtime.homeNarrow.c_str(), false));
        entries();
    }
    void TearDown() override {
        destroyRunningVm();
        for (const wchar_t* name : {L"QLX_STANDIN_JVM_SCRIPT", L"QLX_STANDIN_JVM_TRANSCRIPT"})
            SetEnvironmentVariableW(name, nullptr);
        DiscoveryTest::TearDown();
    }

    // A VM left running by a launch that failed after creation.
    void destroyRunningVm() {
        using GetCreatedFunction = jint(JNICALL*)(JavaVM**, jsize, jsize*);
        HMODULE jvm = GetModuleHandleW((runtime.bin + L"\\server\\jvm.dll").c_str());
        const auto getCreated = jvm ? reinterpret_cast<GetCreatedFunction>(reinterpret_cast<void*>(
                                          GetProcAddress(jvm, "JNI_GetCreatedJavaVMs")))
                                    : nullptr;
        JavaVM* vm = nullptr;
        jsize count = 0;
        if (getCreated && getCreated(&vm, 1, &count) == JNI_OK && count == 1) vm->DestroyJavaVM();
    }

    // One launch on this thread: settings, a script for the stand-in, the
    // program arguments. The transcript and the log start afresh.
    struct Result {
        Outcome outcome;
        bool launched = false;
        std::vector<Line> events;
        Strings logged;
        Strings errors() const {
            Strings found;
            for (const std::string& entry : logged)
                if (entry.rfind("ERROR: ", 0) == 0) found.push_back(entry.substr(7));
            return found;
        }
    };
    Result launch(const std::string& settings, const std::string& script,
                  const ArgumentList& arguments = {L"setup.exe", L"-q"}) {
        destroyRunningVm();
        useSettings(settings, R"("1000": "Error", "1010": "No launcher class", "1011": "No main method")");
        char family[2];
        getConfigString(cfgProductFamily, family, sizeof family);
        productFamily = family[0];
        const std::wstring scriptFile = dir.file(L"jvm.script");
        writeFile(scriptFile, script);
        SetEnvironmentVariableW(L"QLX_STANDIN_JVM_SCRIPT", scriptFile.c_str());
        DeleteFileW(transcript.c_str());
        entries();
        Result result;
        LaunchContext context;
        context.programArguments = arguments;
        context.initArgs.setOptions({"-Dfrom.test=1"});
        result.outcome = observeEnd([&] { result.launched = createVmAndRunMain(context); });
        result.events = qlxtranscript::readTranscript(transcript);
        result.logged = entries();
        return result;
    }
    static bool hasEvent(const std::vector<Line>& events, const std::string& event, const Strings& fields) {
        for (const Line& line : qlxtranscript::linesOf(events, event))
            if (line.texts() == fields) return true;
        return false;
    }

    Runtime runtime;
    std::wstring transcript;
};

TEST_F(JavaVmLaunch, SetsUpTheJavaSideAndCallsMain) {
    const Result run = launch(R"("cfgProductFamily": "i", "cfgMainClass": "test.Main")", "",
                              {L"setup.exe", L"-q", L"arg two"});
    ASSERT_FALSE(run.outcome.ended);
    EXPECT_TRUE(run.launched);
    EXPECT_TRUE(run.errors().empty()) << run.errors()[0];

    const std::wstring executable = moduleFileNameWide(nullptr);
    std::string canonical;
    canonicalPath(canonical, getModulePathNarrow(), false);
    const std::vector<Line>& events = run.events;
    EXPECT_TRUE(hasEvent(events, "option", {"0", "-Dfrom.test=1", "\\N"}));
    EXPECT_TRUE(hasEvent(events, "registerNatives", {"com/quillix/runtime/installer/helper/NativeLogger", "1", "0"}));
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
    EXPECT_TRUE(hasEvent(events, "main",
                         {"com/quillix/runtime/launcher/WinLauncher", "8", "false", "test.Main", "", "", "false",
                          "setup.exe", "-q", "arg two"}))
        << "main";
    EXPECT_EQ(qlxtranscript::countLines(events, "destroy"), 1u);
    // In this order: registrations and fields before main, destruction last.
    EXPECT_LT(qlxtranscript::indexOf(events, "setStaticField"), qlxtranscript::indexOf(events, "main"));
    EXPECT_LT(qlxtranscript::indexOf(events, "main"), qlxtranscript::indexOf(events, "destroy"));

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
        const Result run = launch(c.settings, c.script);
        EXPECT_FALSE(run.outcome.ended);
        EXPECT_TRUE(run.launched);
        EXPECT_EQ(run.errors(), c.errors);
        EXPECT_EQ(qlxtranscript::countLines(run.events, "main"), 1u);
        EXPECT_EQ(qlxtranscript::countLines(run.events, "warning"), 0u)
            << "a JNI call with an exception pending: " << qlxtranscript::findLine(run.events, "warning")->at(0);
        if (c.check) c.check(run.events);
    }
}

TEST_F(JavaVmLaunch, SplashSettingsGoToTheLauncherClassInOrder) {
    const Result run = launch(
        R"("cfgSplashTextEnabled": "1", "cfgSplashFlag": "1", "10111": "first", "10109": "1", "10110": "2",
           "10114": "second", "10113": "3", "10115": "4", "10118": "", "10116": "5", "10117": "6",
           "10121": "fourth", "10120": "-7", "10122": "8")",
        "");
    EXPECT_TRUE(run.launched);
    EXPECT_TRUE(hasEvent(run.events, "call",
                         {"com/vantor/runtime/WinLauncher", "initAwtSplashConfig",
                          "(ZZLjava/lang/String;IILjava/lang/String;IILjava/lang/String;IILjava/lang/String;II)V",
                          "true", "true", "first", "1", "2", "second", "3", "4", "", "5", "6", "fourth", "-7", "8"}));
}

TEST_F(JavaVmLaunch, EndsOfALaunch) {
    struct Case {
        const char* what;
        std::string script;
        bool ended;
        int code;
        std::wstring shown;  // the start of the message
        Strings errors;
    };
    const Case cases[] = {
        {"creation fails", "create-result -1\n", false, 0, L"", {"could not initialize JVM"}},
        {"main throws", "throw java/lang/IllegalStateException boom\n", false, 0, L"",
         {"an exception occurred", "java.lang.IllegalStateException: boom", "could not call main"}},
        {"a native called by main leaves an exception", "call com/quillix/runtime/installer/platform/win32/Nothing x\n",
         false, 0, L"",
         {"an exception occurred",
          "java.lang.UnsatisfiedLinkError: com/quillix/runtime/installer/platform/win32/Nothing.x",
          "could not call main"}},
        {"launcher class missing", "missing-class com/vantor/runtime/WinLauncher\n", true, 1, L"No launcher class",
         {"could not find main class"}},
        {"main method missing", "missing-method com/vantor/runtime/WinLauncher main\n", true, 1, L"No main method",
         {"could not find main method"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result run = launch("", c.script);
        EXPECT_EQ(run.outcome.ended, c.ended);
        EXPECT_EQ(run.outcome.code, c.code);
        EXPECT_EQ(run.outcome.text.substr(0, c.shown.size()), c.shown);
        EXPECT_FALSE(run.launched);
        EXPECT_EQ(run.errors(), c.errors);
        EXPECT_EQ(qlxtranscript::countLines(run.events, "destroy"), 0u);
    }
    // The exception was printed through the invocation interface.
    const Result thrown = launch("", "throw java/lang/RuntimeException printed\n");
    EXPECT_TRUE(hasEvent(thrown.events, "exceptionDescribe", {"java.lang.RuntimeException: printed"}));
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
    EXPECT_EQ(reservedFor(0), 1048576u);
    EXPECT_EQ(reservedFor(2097152), 2097152u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        useSettings(std::string(R"("cfgVmOptionLine": ")") + c.line + "\"");
        DeleteFileW(transcript.c_str());
        SetEnvironmentVariableW(L"QLX_STANDIN_JVM_SCRIPT", nullptr);
        entries();
        EXPECT_TRUE(launchProgram({L"setup.exe"}));
        const std::vector<Line> events = qlxtranscript::readTranscript(transcript);
        const Line* stack = qlxtranscript::findLine(events, "stack");
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->at(0), std::to_string(reservedFor(c.requested)));
        const Strings logged = entries();
        EXPECT_TRUE(has(logged, "used stack size " + std::to_string(c.requested)));
        EXPECT_EQ(logged.front(), "launching program");
        EXPECT_EQ(logged.back(), "launch done");
    }
}

TEST_F(JavaVmLaunch, LauncherPropertiesInOrderWhereTheyApply) {
    const std::string executable = getModulePathNarrow();
    wchar_t savedPath[32767];
    const DWORD pathLength = GetEnvironmentVariableW(L"PATH", savedPath, 32767);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        Strings properties;
    };
    const std::string unextracted = std::to_string(getAfterIncludedFilesOffset());
    const std::string consoleCodepage = "-Dvantor.consoleCodepage=cp" + std::to_string(GetConsoleOutputCP());
    const Strings always = {"-Dvantor.moduleName=" + executable, "-Dsun.java.command=" + executable,
                            "-Dvantor.tempDir=" + tempDir, "-Dvantor.unextractedPosition=" + unextracted};
    const auto with = [&](Strings before, Strings after) {
        Strings all = std::move(before);
        all.insert(all.end(), always.begin(), always.end());
        all.insert(all.end(), after.begin(), after.end());
        return all;
    };
    const Case cases[] = {
        {"plain", [] { SetEnvironmentVariableW(L"PATH", L"C:\\a;C:\\b"); },
         with({}, {"-Djava.library.path=C:\\a;C:\\b", consoleCodepage})},
        {"manual, previous installation, family i",
         [] {
             manualJvmSelection = true;
             loadedJvm.previousInstallation = true;
             productFamily = 'i';
             SetEnvironmentVariableW(L"PATH", L"");
         },
         with({"-Dvantor.manualJre=true", "-Dqlx.previousJdk=true", "-Dvantor.isQuillix=true"}, {consoleCodepage})},
        {"PATH unset, MANPATH set",
         [] {
             SetEnvironmentVariableW(L"PATH", nullptr);
             SetEnvironmentVariableW(L"MANPATH", L"");
         },
         with({}, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRunFlags();
        loadedJvm.previousInstallation = false;
        SetEnvironmentVariableW(L"MANPATH", nullptr);
        c.prepare();
        EXPECT_EQ(buildLauncherProperties(), c.properties);
    }
    // A language restart that reuses its files has no position.
    resetRunFlags();
    languageRestart = true;
    EXPECT_TRUE(has(buildLauncherProperties(), "-Dvantor.unextractedPosition=-1"));
    restartFilesMissing = true;
    EXPECT_TRUE(has(buildLauncherProperties(), "-Dvantor.unextractedPosition=" + unextracted));
    resetRunFlags();
    SetEnvironmentVariableW(L"MANPATH", nullptr);
    SetEnvironmentVariableW(L"PATH", std::wstring(savedPath, pathLength).c_str());
}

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
        const bool ownMainClass = c.settings.find("cfgMainClass") != std::string::npos;
        useSettings(ownMainClass ? c.settings
                                 : R"("cfgMainClass": "test.Main")" + (c.settings.empty() ? "" : ", " + c.settings));
        EXPECT_EQ(buildLauncherMainParameters(c.arguments), c.parameters);
    }
}

}  // namespace
