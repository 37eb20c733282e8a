// The stand-in jvm.dll loaded from a laid-out runtime: creation through the
// invocation interface, the launcher classes, the transcript, and the script
// that makes creation fail, hides classes and fields, makes main throw, calls
// natives, shows a window or ends the process.
#include <gtest/gtest.h>

#include <jni.h>

#include <functional>

#include "jnienv.h"
#include "runtime_layout.h"
#include "test_support.h"
#include "transcript.h"

using qlxtranscript::Line;

namespace {

using CreateJavaVm = jint(JNICALL*)(JavaVM**, void**, void*);
using GetCreatedJavaVms = jint(JNICALL*)(JavaVM**, jsize, jsize*);

// The default main class. Transcript lines about the launcher carry this name as their first
// field.
const char kQuillixLauncher[] = "com/quillix/runtime/launcher/WinLauncher";
// A package prefix that the tests join to simple class names such as Misc, Registry and
// LauncherState.
const char kPlatform[] = "com/quillix/runtime/installer/platform/win32/";

// An environment variable set for the life of the holder.
struct ScopedVariable {
    // An empty value deletes the variable instead of setting it to an empty string. The stored
    // name must outlive the holder, so only string literals are passed.
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name(name) {
        SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
    }
    // Removes the variable outright rather than restoring an earlier value.
    ~ScopedVariable() { SetEnvironmentVariableW(name, nullptr); }
    const wchar_t* name;
};

// A runtime laid out in a temporary directory, its jvm.dll loaded the way a
// launcher loads it (the runtime's bin directory added to the DLL search),
// with the transcript and, when given, the script in the temporary
// directory.
struct StandinRuntime {
    // Members initialise in declaration order, not in the order listed here, so dir must stay
    // declared first for home, bin and transcriptPath to be built from its path. Both environment
    // variables are set here, before jvm.dll is loaded, so they are already in place whenever the
    // DLL reads them.
    explicit StandinRuntime(const std::string& scriptText = "", const standin::RuntimeSpec& spec = {})
        : home(dir.path() + L"\\jdk"),
          bin(home + L"\\bin"),
          transcriptPath(dir.file(L"jvm.transcript")),
          transcript(L"QLX_STANDIN_JVM_TRANSCRIPT", transcriptPath),
          script(L"QLX_STANDIN_JVM_SCRIPT", scriptText.empty() ? L"" : dir.file(L"jvm.script")) {
        // An empty string means the layout succeeded, and the tests assert exactly that.
        layoutError = standin::layoutRuntime(home, spec);
        // The script file is written only when there is text. Otherwise the script variable was
        // removed above, so the DLL runs with no script.
        if (!scriptText.empty()) qlxtest::writeFile(dir.file(L"jvm.script"), scriptText);
        // Adds bin to the DLL search so that jvm.dll's dependency in bin resolves.
        // LoadsOnlyWhenTheRuntimesBinDirectoryServesItsDependency shows that the load fails with
        // ERROR_MOD_NOT_FOUND without it.
        cookie = AddDllDirectory(bin.c_str());
        // These flags limit the search to the default directories plus those added with
        // AddDllDirectory, so the bin directory added above is the one searched.
        jvm = LoadLibraryExW((bin + L"\\server\\jvm.dll").c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS);
        // Read right away, because the GetProcAddress calls below overwrite the last error.
        loadError = jvm ? 0 : GetLastError();
        // When the load failed, jvm is null, these lookups fail and both pointers stay null. The
        // tests assert on create before using it.
        create = reinterpret_cast<CreateJavaVm>(GetProcAddress(jvm, "JNI_CreateJavaVM"));
        created = reinterpret_cast<GetCreatedJavaVms>(GetProcAddress(jvm, "JNI_GetCreatedJavaVMs"));
    }
    // After this body, members are destroyed in reverse order, so both environment variables are
    // unset before dir goes away.
    ~StandinRuntime() {
        if (jvm) FreeLibrary(jvm);
        if (cookie) RemoveDllDirectory(cookie);
    }
    // Reads the file anew on each call, so it sees everything the DLL has written up to that
    // moment.
    std::vector<Line> lines() const { return qlxtranscript::readTranscript(transcriptPath); }

    qlxtest::TempDir dir;
    std::wstring home, bin, transcriptPath;
    ScopedVariable transcript, script;
    std::string layoutError;
    DLL_DIRECTORY_COOKIE cookie = nullptr;
    HMODULE jvm = nullptr;
    DWORD loadError = 0;
    CreateJavaVm create = nullptr;
    GetCreatedJavaVms created = nullptr;
};

struct LaunchPlan {
    // The default plan launches the launcher class with a class path and two arguments, which is
    // enough for creation and main to succeed.
    std::vector<std::string> options = {"-Djava.class.path=C:\\t\\qlxruntime.jar"};
    std::string mainClass = kQuillixLauncher;
    std::vector<std::wstring> mainArgs = {L"true", L"/com.example.Main"};
    std::function<void(JNIEnv*)> afterCreate;  // what a launcher does between creation and main
    // Zero keeps the default thread stack size. A non-zero value is passed to CreateThread as a
    // reservation.
    SIZE_T stackReserve = 0;
};

struct LaunchOutcome {
    // Stays JNI_ERR when the launch thread cannot be created, since then nothing writes the
    // outcome.
    jint createResult = JNI_ERR;
    bool mainCalled = false;
    std::string exception;  // pending after main (or after a failed lookup)
    // -1 means that count was never asked for. For example, createdAfterDestroy stays -1 when
    // creation failed and the thread returned early.
    jsize createdWhileRunning = -1, createdAfterDestroy = -1;
};

// The pending exception's text (Object.toString), cleared.
std::string takeException(JNIEnv* env) {
    // Returns "" when nothing is pending, which is what the tests compare against for a clean run.
    jthrowable thrown = env->ExceptionOccurred();
    if (!thrown) return {};
    // The exception is cleared before calling toString, because JNI calls other than the exception
    // functions must not run with an exception pending.
    env->ExceptionClear();
    // Calls Object.toString, so the text has the form "class name: message", for example
    // "java.lang.NoSuchFieldError: externalExecutable".
    jmethodID toString = env->GetMethodID(env->FindClass("java/lang/Object"), "toString", "()Ljava/lang/String;");
    jstring text = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
    const char* utf = env->GetStringUTFChars(text, nullptr);
    std::string out = utf;
    env->ReleaseStringUTFChars(text, utf);
    return out;
}

// Handed to the thread by pointer. The thread fills outcome and launch reads it after waiting on
// the thread.
struct LaunchJob {
    CreateJavaVm create;
    GetCreatedJavaVms created;
    const LaunchPlan* plan;
    LaunchOutcome outcome;
};

// Creates the VM and calls main, as a launcher does, on its own thread.
DWORD WINAPI launchThread(void* arg) {
    auto* job = static_cast<LaunchJob*>(arg);
    const LaunchPlan& plan = *job->plan;
    LaunchOutcome& out = job->outcome;
    std::vector<JavaVMOption> options;
    // JavaVMOption takes a non-const char*, hence the cast. The strings belong to the plan, which
    // outlives the thread.
    for (const std::string& option : plan.options) options.push_back({const_cast<char*>(option.c_str()), nullptr});
    // Version JNI_VERSION_1_2, ignoreUnrecognized true and the option count. The first test
    // expects these in the create line as 0x00010002, 1 and 3.
    JavaVMInitArgs args{JNI_VERSION_1_2, static_cast<jint>(options.size()), options.data(), JNI_TRUE};
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    out.createResult = job->create(&vm, reinterpret_cast<void**>(&env), &args);
    // Queried before the early return below, so a failed creation still records its count, which
    // the script test expects to be 0.
    job->created(nullptr, 0, &out.createdWhileRunning);
    if (out.createResult != JNI_OK) return 0;
    // Runs the caller's set-up between creation and main, in the transcript order that the first
    // test checks.
    if (plan.afterCreate) plan.afterCreate(env);
    // Drops anything the set-up left pending. Otherwise it would disturb the lookups below and be
    // reported as main's exception.
    env->ExceptionClear();
    jclass launcher = env->FindClass(plan.mainClass.c_str());
    // A missing class leaves NoClassDefFoundError pending and a missing method leaves
    // NoSuchMethodError pending. Either way main is skipped, and takeException below collects the
    // error.
    jmethodID main = launcher ? env->GetStaticMethodID(launcher, "main", "([Ljava/lang/String;)V") : nullptr;
    if (main) {
        jobjectArray array =
            env->NewObjectArray(static_cast<jsize>(plan.mainArgs.size()), env->FindClass("java/lang/String"), nullptr);
        for (size_t i = 0; i < plan.mainArgs.size(); ++i) {
            jstring s = env->NewString(reinterpret_cast<const jchar*>(plan.mainArgs[i].c_str()),
                                       static_cast<jsize>(plan.mainArgs[i].size()));
            env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
            // Frees each string's local reference once it is in the array, so the number of live
            // references does not grow with the argument count.
            env->DeleteLocalRef(s);
        }
        env->CallStaticVoidMethod(launcher, main, array);
        // Set even if main threw, because the call itself was made. The "main throws" cases expect
        // true alongside the exception.
        out.mainCalled = true;
    }
    // Collects whatever is pending, whether from a failed lookup or from main.
    out.exception = takeException(env);
    vm->DestroyJavaVM();
    // Asked after destruction, and a clean run expects a count of 0.
    job->created(nullptr, 0, &out.createdAfterDestroy);
    return 0;
}

// Runs the launch on a separate thread so the plan's stack reservation applies, as a launcher does
// for -Xss. The transcript's stack line reports that reservation.
LaunchOutcome launch(const StandinRuntime& runtime, const LaunchPlan& plan = {}) {
    LaunchJob job{runtime.create, runtime.created, &plan, {}};
    HANDLE thread = CreateThread(nullptr, plan.stackReserve, launchThread, &job,
                                 plan.stackReserve ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    // If the thread cannot be created, the default outcome with JNI_ERR is returned.
    if (!thread) return job.outcome;
    WaitForSingleObject(thread, 60000);
    CloseHandle(thread);
    return job.outcome;
}

// Used to compare Windows paths without regard to case. The unsigned char cast keeps tolower
// defined for bytes above 127.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Does nothing when the class or field is not found. The lookup's pending error is then cleared by
// launchThread before main.
void setStaticString(JNIEnv* env, const char* className, const char* field, const wchar_t* value) {
    jclass cls = env->FindClass(className);
    jfieldID id = cls ? env->GetStaticFieldID(cls, field, "Ljava/lang/String;") : nullptr;
    if (id)
        env->SetStaticObjectField(cls, id, env->NewString(reinterpret_cast<const jchar*>(value), static_cast<jsize>(wcslen(value))));
}

TEST(StandinJvm, CreatesTheVmFromALaidOutRuntimeCallsMainAndWritesTheTranscript) {
    StandinRuntime runtime;
    ASSERT_EQ(runtime.layoutError, "");
    ASSERT_NE(runtime.jvm, nullptr) << runtime.loadError;
    ASSERT_NE(runtime.create, nullptr);
    LaunchPlan plan;
    // Three options. The transcript numbers them from 0, so options[1] below is -Xss2m.
    plan.options = {"-Dvantor.moduleName=C:\\x\\setup.exe", "-Xss2m", "-Djava.class.path=C:\\t\\qlxruntime.jar"};
    // 2 * 1024 * 1024 = 2097152, the number the stack line is expected to show.
    plan.stackReserve = 2 * 1024 * 1024;
    // Five arguments, including an empty one, a non-ASCII character and embedded quotes. The main
    // line expects the count 5 followed by each of them unchanged.
    plan.mainArgs = {L"true", L"/com.example.Main", L"", L"C:\\x\\setup.exe", L"\u03A9 \"quoted\""};
    plan.afterCreate = [](JNIEnv* env) {
        // Sets a field and a system property before main, as a launcher does. Each should appear
        // as its own transcript line.
        setStaticString(env, "com/vantor/runtime/util/WinDel", "externalExecutable", L"C:\\x\\setup.exe");
        jclass system = env->FindClass("java/lang/System");
        jmethodID setProperty = env->GetStaticMethodID(system, "setProperty",
                                                       "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
        env->CallStaticObjectMethod(system, setProperty, env->NewStringUTF("vantor.moduleName"),
                                    env->NewStringUTF("C:\\x\\long name\\setup.exe"));
    };
    const LaunchOutcome outcome = launch(runtime, plan);
    EXPECT_EQ(outcome.createResult, JNI_OK);
    EXPECT_TRUE(outcome.mainCalled);
    EXPECT_EQ(outcome.exception, "");
    EXPECT_EQ(outcome.createdWhileRunning, 1);
    EXPECT_EQ(outcome.createdAfterDestroy, 0);

    const std::vector<Line> lines = runtime.lines();
    ASSERT_FALSE(lines.empty());
    const Line* library = qlxtranscript::findLine(lines, "library");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(lower(library->at(0)), lower(qlxtest::narrow(runtime.bin + L"\\server\\jvm.dll")));
    const Line* create = qlxtranscript::findLine(lines, "create");
    ASSERT_NE(create, nullptr);
    // The interface version, ignoreUnrecognized and the number of options.
    EXPECT_EQ(create->texts(), (std::vector<std::string>{"0x00010002", "1", "3"}));
    const auto options = qlxtranscript::linesOf(lines, "option");
    ASSERT_EQ(options.size(), 3u);
    // The option's index, its text, and its extra info. The extra info is null here and is written
    // as \N.
    EXPECT_EQ(options[1].texts(), (std::vector<std::string>{"1", "-Xss2m", "\\N"}));
    EXPECT_EQ(qlxtranscript::findLine(lines, "stack")->at(0), "2097152");
    EXPECT_EQ(qlxtranscript::findLine(lines, "createResult")->at(0), "0");

    const Line* field = qlxtranscript::findLine(lines, "setStaticField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->texts(), (std::vector<std::string>{"com/vantor/runtime/util/WinDel", "externalExecutable", "C:\\x\\setup.exe"}));
    const Line* property = qlxtranscript::findLine(lines, "property");
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->texts(), (std::vector<std::string>{"vantor.moduleName", "C:\\x\\long name\\setup.exe"}));
    const Line* mainMethod = qlxtranscript::findLine(lines, "getStaticMethodID", kQuillixLauncher);
    ASSERT_NE(mainMethod, nullptr);
    EXPECT_EQ(mainMethod->texts(1), (std::vector<std::string>{"main", "([Ljava/lang/String;)V", "found"}));
    const Line* main = qlxtranscript::findLine(lines, "main");
    ASSERT_NE(main, nullptr);
    // The Omega character appears as its UTF-8 bytes, because the transcript stores text as UTF-8.
    EXPECT_EQ(main->texts(), (std::vector<std::string>{kQuillixLauncher, "5", "true", "/com.example.Main", "",
                                                       "C:\\x\\setup.exe", "\xCE\xA9 \"quoted\""}));
    // In order: creation, the set-up, main, destruction last.
    const size_t created = qlxtranscript::indexOf(lines, "createResult");
    // The transcript order is checked as: creation, then the set-up, then main, with destroy as
    // the very last line.
    const size_t mainAt = qlxtranscript::indexOf(lines, "main");
    EXPECT_LT(created, qlxtranscript::indexOf(lines, "setStaticField"));
    EXPECT_LT(qlxtranscript::indexOf(lines, "property"), mainAt);
    EXPECT_EQ(lines.back().event, "destroy");
    // A clean launch must leave no warning lines.
    EXPECT_EQ(qlxtranscript::countLines(lines, "warning"), 0u);
}

TEST(StandinJvm, LoadsOnlyWhenTheRuntimesBinDirectoryServesItsDependency) {
    qlxtest::TempDir dir;
    ASSERT_EQ(standin::layoutRuntime(dir.file(L"complete")), "");
    standin::RuntimeSpec broken;
    // Lays out a second runtime without jvm.dll's dependency in bin.
    broken.jvmDependency = false;
    ASSERT_EQ(standin::layoutRuntime(dir.file(L"broken"), broken), "");

    // Without bin in the search, the dependency is not found.
    HMODULE plain = LoadLibraryW(dir.file(L"complete\\bin\\server\\jvm.dll").c_str());
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    if (plain) FreeLibrary(plain);

    const std::wstring brokenBin = dir.file(L"broken\\bin");
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(brokenBin.c_str());
    ASSERT_NE(cookie, nullptr);
    // Even with bin added to the search, the load fails when bin lacks the dependency.
    HMODULE withoutDependency = LoadLibraryExW((brokenBin + L"\\server\\jvm.dll").c_str(), nullptr,
                                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS);
    EXPECT_EQ(withoutDependency, nullptr);
    if (withoutDependency) FreeLibrary(withoutDependency);
    RemoveDllDirectory(cookie);
}

TEST(StandinJvm, ScriptMakesCreationLookupsAndMainFail) {
    struct Case {
        const char* what;
        std::string script;
        jint createResult;
        bool mainCalled;
        // mainLines is 1 for a throw directive, because main records its own line and then throws.
        // It is 0 for a throws injection, which replaces main's body.
        size_t mainLines;  // main's own record: none when an injected throw replaces its body
        std::string exception;
        const char* event;   // a transcript line that must be there
        std::string field0;  // its first field
    };
    // For example, "missing-class" without a name is a script error, so creation fails with
    // JNI_ERR and a scriptError line. Launcher lookups that fail leave creation at JNI_OK but
    // leave main uncalled.
    const Case cases[] = {
        {"creation fails", "create-result -1\n", JNI_ERR, false, 0, "", "createResult", "-1"},
        {"creation runs out of memory", "# comment\ncreate-result -4  # JNI_ENOMEM\n", JNI_ENOMEM, false, 0, "", "createResult", "-4"},
        {"script not understood", "missing-class\n", JNI_ERR, false, 0, "", "scriptError",
         "line 1: missing-class needs a class name"},
        {"launcher class missing", std::string("missing-class ") + kQuillixLauncher + "\n", JNI_OK, false, 0,
         std::string("java.lang.NoClassDefFoundError: ") + kQuillixLauncher, "findClass", kQuillixLauncher},
        {"main method missing", std::string("missing-method ") + kQuillixLauncher + " main\n", JNI_OK, false, 0,
         "java.lang.NoSuchMethodError: main", "getStaticMethodID", kQuillixLauncher},
        {"main throws", "throw java/lang/IllegalStateException \"installer failed\"\n", JNI_OK, true, 1,
         "java.lang.IllegalStateException: installer failed", "exception", "java/lang/IllegalStateException"},
        {"main throws through an injection", std::string("throws ") + kQuillixLauncher + " main java/lang/RuntimeException boom\n",
         JNI_OK, true, 0, "java.lang.RuntimeException: boom", "exception", "java/lang/RuntimeException"},
    };
    // Each case gets a fresh runtime, so scripts and transcripts do not carry over from one case
    // to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandinRuntime runtime(c.script);
        ASSERT_NE(runtime.create, nullptr) << runtime.loadError;
        const LaunchOutcome outcome = launch(runtime);
        EXPECT_EQ(outcome.createResult, c.createResult);
        EXPECT_EQ(outcome.mainCalled, c.mainCalled);
        EXPECT_EQ(outcome.exception, c.exception);
        // The VM count is checked only when creation fails, where no VM may exist.
        if (c.createResult != JNI_OK) {
            EXPECT_EQ(outcome.createdWhileRunning, 0);
        }
        const std::vector<Line> lines = runtime.lines();
        EXPECT_NE(qlxtranscript::findLine(lines, c.event, c.field0), nullptr);
        EXPECT_EQ(qlxtranscript::countLines(lines, "main"), c.mainLines);
    }
}

TEST(StandinJvm, ScriptReaderRefusesTruncatedOversizedAndGarbageScripts) {
    struct Case {
        const char* what;
        std::string script;
        std::string error;  // the start of the scriptError line; "" when the script is fine
    };
    // The garbage case builds the string with an explicit length of 6 so the leading NUL byte is
    // kept. The oversized case has a 1 MiB word followed by more words, so print receives more
    // than one text.
    const Case cases[] = {
        {"comments and blank lines only", "\n  # nothing to do\r\n\n", ""},
        {"unterminated quote", "throw java/lang/Error \"open", "line 1: unterminated quote"},
        {"unknown directive", "\n\nfly away\n", "line 3: unknown directive \"fly\""},
        {"unbalanced list", "call a/B c [ 1 2\n", "line 1: \"[\" without \"]\""},
        {"list closed twice", "call a/B c [ 1 ] ]\n", "line 1: \"]\" without \"[\""},
        {"not a number", "sleep soon\n", "line 1: sleep needs one number"},
        {"binary garbage", std::string("\x00\xff\x01 \x02\n", 6), "line 1: unknown directive"},
        {"oversized line", "print " + std::string(1 << 20, 'x') + " and more\n", "line 1: print needs one text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandinRuntime runtime(c.script);
        ASSERT_NE(runtime.create, nullptr) << runtime.loadError;
        const LaunchOutcome outcome = launch(runtime);
        // Any script error makes creation fail with JNI_ERR. A script with only comments and blank
        // lines is accepted.
        EXPECT_EQ(outcome.createResult, c.error.empty() ? JNI_OK : JNI_ERR);
        const std::vector<Line> lines = runtime.lines();
        const Line* error = qlxtranscript::findLine(lines, "scriptError");
        if (c.error.empty()) {
            EXPECT_EQ(error, nullptr);
        } else {
            ASSERT_NE(error, nullptr);
            // Only the start of the message is compared, because the full text may go on past it,
            // as with the garbage directive's name.
            EXPECT_EQ(error->at(0).substr(0, c.error.size()), c.error);
        }
    }
}

TEST(StandinJvm, ScriptHidesTheFieldsTheLauncherSets) {
    // Only the named field is hidden. Its class and the fields of other classes stay visible.
    StandinRuntime runtime("missing-field com/vantor/runtime/util/WinDel externalExecutable\n");
    LaunchPlan plan;
    std::string afterLookup;
    plan.afterCreate = [&](JNIEnv* env) {
        jclass winDel = env->FindClass("com/vantor/runtime/util/WinDel");
        EXPECT_NE(winDel, nullptr);
        EXPECT_EQ(env->GetStaticFieldID(winDel, "externalExecutable", "Ljava/lang/String;"), nullptr);
        afterLookup = takeException(env);
        jclass state = env->FindClass((std::string(kPlatform) + "LauncherState").c_str());
        // A field on another platform class is still found, which shows the hiding applies only to
        // the field the script names.
        EXPECT_NE(env->GetStaticFieldID(state, "pidValueName", "Ljava/lang/String;"), nullptr);
    };
    EXPECT_EQ(launch(runtime, plan).createResult, JNI_OK);
    EXPECT_EQ(afterLookup, "java.lang.NoSuchFieldError: externalExecutable");
    const std::vector<Line> lines = runtime.lines();
    const Line* lookup = qlxtranscript::findLine(lines, "getStaticFieldID", "com/vantor/runtime/util/WinDel");
    ASSERT_NE(lookup, nullptr);
    // The lookup line holds the class, the field name, the signature and the result, and the
    // result is "missing".
    EXPECT_EQ(lookup->at(3), "missing");
}

// Natives of the test, bound by the launch before main and called by main.
jint g_keyRoot = 0;
// For example, handle 7 gives "title 7", which is the first nativeResult that the native test
// expects.
jstring JNICALL windowTitleNative(JNIEnv* env, jclass, jint handle) {
    return env->NewStringUTF(("title " + std::to_string(handle)).c_str());
}
jboolean JNICALL keyExistsNative(JNIEnv* env, jclass, jint root, jstring path, jint view) {
    // Records the root so the test can check that 0x80000001 arrived intact as a jint.
    g_keyRoot = root;
    const char* utf = env->GetStringUTFChars(path, nullptr);
    // Returns true only for the path Software\Test with view 256, which are the values the script
    // passes.
    const bool known = std::string(utf) == "Software\\Test" && view == 256;
    env->ReleaseStringUTFChars(path, utf);
    return known ? JNI_TRUE : JNI_FALSE;
}

// Shows every argument the way Java passed it.
jstring JNICALL showArgumentsNative(JNIEnv* env, jclass, jobject value, jbyteArray bytes, jintArray ints,
                                    jbooleanArray flags, jobjectArray strings, jlong big, jboolean flag, jclass cls) {
    std::string out;
    jclass integer = env->FindClass("java/lang/Integer");
    jmethodID toString = env->GetMethodID(env->FindClass("java/lang/Object"), "toString", "()Ljava/lang/String;");
    const auto text = [&](jobject object) {
        if (!object) return std::string("null");
        jstring s = static_cast<jstring>(env->CallObjectMethod(object, toString));
        const char* utf = env->GetStringUTFChars(s, nullptr);
        std::string t = utf;
        env->ReleaseStringUTFChars(s, utf);
        return t;
    };
    jmethodID intValue = env->GetMethodID(integer, "intValue", "()I");
    // Assumes value is an Integer. With int:-5 this produces "value=-5/-5": once through toString
    // and once through intValue.
    out += "value=" + text(value) + "/" + std::to_string(env->CallIntMethod(value, intValue));
    jbyte* b = env->GetByteArrayElements(bytes, nullptr);
    out += " bytes=";
    for (jsize i = 0; i < env->GetArrayLength(bytes); ++i) out += std::to_string(b[i]) + ",";
    // JNI_ABORT releases the elements without copying them back, because they were only read.
    env->ReleaseByteArrayElements(bytes, b, JNI_ABORT);
    jint* n = env->GetIntArrayElements(ints, nullptr);
    out += " ints=";
    for (jsize i = 0; i < env->GetArrayLength(ints); ++i) out += std::to_string(n[i]) + ",";
    env->ReleaseIntArrayElements(ints, n, JNI_ABORT);
    jboolean* z = env->GetBooleanArrayElements(flags, nullptr);
    out += " flags=";
    for (jsize i = 0; i < env->GetArrayLength(flags); ++i) out += z[i] ? "T" : "F";
    env->ReleaseBooleanArrayElements(flags, z, JNI_ABORT);
    out += " strings=";
    // Null elements print as "null", so [ "a b" null ] becomes "a b,null,".
    for (jsize i = 0; i < env->GetArrayLength(strings); ++i) out += text(env->GetObjectArrayElement(strings, i)) + ",";
    // 0x100000000 from the script arrives as 4294967296, which shows the long keeps its upper 32
    // bits.
    out += " big=" + std::to_string(big) + " flag=" + (flag ? "true" : "false");
    // Class.toString gives "class java.lang.String".
    out += " class=" + text(cls);
    return env->NewStringUTF(out.c_str());
}

}  // namespace

// Found by name in the running program, as Java finds natives that are not
// registered.
extern "C" __declspec(dllexport) jstring JNICALL Java_qlxtest_Probe_echo_10(JNIEnv* env, jclass, jstring text) {
    const char* utf = env->GetStringUTFChars(text, nullptr);
    jstring out = env->NewStringUTF((std::string("echo: ") + utf).c_str());
    env->ReleaseStringUTFChars(text, utf);
    return out;
}

namespace {

// Two natives as the platform classes declare them, and one of every
// argument type on the script's class qlxtest/Probe, which declares none
// (the platform classes accept only their own).
void registerTestNatives(JNIEnv* env) {
    // Registers one method at a time, so a failure is reported against that method's name.
    const auto bind = [env](const std::string& cls, const char* name, const char* signature, void* function) {
        JNINativeMethod method{const_cast<char*>(name), const_cast<char*>(signature), function};
        EXPECT_EQ(env->RegisterNatives(env->FindClass(cls.c_str()), &method, 1), JNI_OK) << name;
    };
    bind(kPlatform + std::string("Misc"), "getWindowTitle0", "(I)Ljava/lang/String;",
         reinterpret_cast<void*>(windowTitleNative));
    bind(kPlatform + std::string("Registry"), "keyExists0", "(ILjava/lang/String;I)Z",
         reinterpret_cast<void*>(keyExistsNative));
    // Registers the three methods that become the three registerNative transcript lines the native
    // test counts.
    bind("qlxtest/Probe", "show0",
         "(Ljava/lang/Object;[B[I[Z[Ljava/lang/String;JZLjava/lang/Class;)Ljava/lang/String;",
         reinterpret_cast<void*>(showArgumentsNative));
}

TEST(StandinJvm, MainCallsNativesByNameWithTheScriptsArguments) {
    const std::string misc = std::string(kPlatform) + "Misc";
    // Each line runs one native in order. notBound0 has no native, so its UnsatisfiedLinkError
    // ends main, and the final getWindowTitle0 8 never runs. That is why four calls and four
    // results are expected rather than five.
    const std::string script =
        "class qlxtest/Probe\n"
        "call " + misc + " getWindowTitle0 7\n"
        "call " + std::string(kPlatform) + "Registry keyExists0 0x80000001 \"Software\\\\Test\" 256\n"
        "call qlxtest/Probe show0 int:-5 bytes:01ff [ 1 2 ] [ true false ] [ \"a b\" null ] "
        "0x100000000 true java/lang/String\n"
        "call qlxtest/Probe echo_0 (Ljava/lang/String;)Ljava/lang/String; \"hi there\"\n"
        "call " + misc + " notBound0\n"
        "call " + misc + " getWindowTitle0 8\n";
    StandinRuntime runtime(script);
    LaunchPlan plan;
    plan.afterCreate = registerTestNatives;
    const LaunchOutcome outcome = launch(runtime, plan);
    EXPECT_EQ(outcome.createResult, JNI_OK);
    EXPECT_TRUE(outcome.mainCalled);
    // A native Java cannot find ends main with its error, as in Java.
    EXPECT_EQ(outcome.exception, "java.lang.UnsatisfiedLinkError: " + misc + ".notBound0");
    // 0x80000001 does not fit in a signed 32-bit value, so it travels as -2147483647, the figure
    // the nativeCall line shows.
    EXPECT_EQ(g_keyRoot, static_cast<jint>(0x80000001));

    const std::vector<Line> lines = runtime.lines();
    const auto results = qlxtranscript::linesOf(lines, "nativeResult");
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].texts(1), (std::vector<std::string>{"getWindowTitle0", "title 7"}));
    EXPECT_EQ(results[1].texts(1), (std::vector<std::string>{"keyExists0", "true"}));
    EXPECT_EQ(results[2].texts(1), (std::vector<std::string>{
                                       "show0", "value=-5/-5 bytes=1,-1, ints=1,2, flags=TF strings=a b,null, "
                                                "big=4294967296 flag=true class=class java.lang.String"}));
    EXPECT_EQ(results[3].texts(1), (std::vector<std::string>{"echo_0", "echo: hi there"}));
    const auto calls = qlxtranscript::linesOf(lines, "nativeCall");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].texts(), (std::vector<std::string>{std::string(kPlatform) + "Registry", "keyExists0",
                                                          "(ILjava/lang/String;I)Z", "-2147483647", "Software\\Test", "256"}));
    const auto bound = qlxtranscript::linesOf(lines, "registerNative");
    ASSERT_EQ(bound.size(), 3u);
    EXPECT_EQ(bound[0].texts(), (std::vector<std::string>{misc, "getWindowTitle0", "(I)Ljava/lang/String;",
                                                          jnienv::addressText(reinterpret_cast<void*>(windowTitleNative))}));
}

TEST(StandinJvm, ScriptArgumentsThatDoNotFitTheSignatureEndMain) {
    const std::string misc = std::string(kPlatform) + "Misc";
    struct Case {
        std::string line;
        std::string problem;
    };
    const Case cases[] = {
        {"call " + misc + " getWindowTitle0 seven", "not a number: seven"},
        {"call " + misc + " getWindowTitle0 1 2", "expects 1 arguments, got 2"},
        {"call " + misc + " getWindowTitle0 [ 1 ]", "a list where a I is expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        StandinRuntime runtime("class qlxtest/Probe\n" + c.line + "\nprint \"not reached\"\n");
        LaunchPlan plan;
        plan.afterCreate = registerTestNatives;
        EXPECT_EQ(launch(runtime, plan).exception, "java.lang.IllegalArgumentException: " + c.problem);
        const std::vector<Line> lines = runtime.lines();
        const Line* error = qlxtranscript::findLine(lines, "scriptError");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->at(0), "line 2: " + c.problem);
        // No nativeCall line means the arguments are checked against the signature before any
        // native runs.
        EXPECT_EQ(qlxtranscript::findLine(lines, "nativeCall"), nullptr);
    }
}

TEST(StandinJvm, MainShowsAWindowAndPrintsToStandardOutput) {
    const std::wstring title = qlxtest::uniqueName(L"Stand-in Setup ");
    // A unique title keeps FindWindowW from matching a window of some other test or program. The
    // 1.5 s sleep keeps main running long enough to be observed.
    StandinRuntime runtime("window \"" + qlxtest::narrow(title) + "\"\nprint \"hello from main\"\nsleep 1500\n");
    const std::wstring outPath = runtime.dir.file(L"stdout.txt");
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, out);

    LaunchPlan plan;
    // Starts the thread directly rather than through launch, which would block until main ended
    // and leave no chance to look for the window.
    LaunchJob job{runtime.create, runtime.created, &plan, {}};
    HANDLE thread = CreateThread(nullptr, 0, launchThread, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // main keeps its window for 1.5 s after showing it: look until it returns.
    bool seen = false;
    // Polls every 20 ms and stops once the window is visible or the thread has finished.
    while (!seen && WaitForSingleObject(thread, 20) == WAIT_TIMEOUT) {
        HWND window = FindWindowW(nullptr, title.c_str());
        seen = window && IsWindowVisible(window);
    }
    WaitForSingleObject(thread, 60000);
    CloseHandle(thread);
    // The previous handle is restored before the file is closed, so standard output never refers
    // to a closed handle.
    SetStdHandle(STD_OUTPUT_HANDLE, previous);
    CloseHandle(out);

    EXPECT_TRUE(seen) << "the window of main was not visible while main ran";
    // The window must be gone once main has returned.
    EXPECT_EQ(FindWindowW(nullptr, title.c_str()), nullptr);  // gone when main returned
    EXPECT_EQ(qlxtest::readFile(outPath), "hello from main\n");
    const std::vector<Line> lines = runtime.lines();
    const Line* window = qlxtranscript::findLine(lines, "window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->texts(), (std::vector<std::string>{qlxtest::narrow(title), "shown"}));
}

// Lays out a runtime in `base` and launches with a script whose main ends
// the process.
void launchEndingTheProcess(const std::wstring& base) {
    // Runs in the death test's child process, which ends inside launchThread. That is why nothing
    // here is undone.
    const std::wstring bin = base + L"\\jdk\\bin";
    standin::layoutRuntime(base + L"\\jdk");
    // The throw after exit must never run, and the parent checks that no exception line was
    // written.
    qlxtest::writeFile(base + L"\\jvm.script", "exit 42\nthrow java/lang/Error \"never reached\"\n");
    SetEnvironmentVariableW(L"QLX_STANDIN_JVM_TRANSCRIPT", (base + L"\\jvm.transcript").c_str());
    SetEnvironmentVariableW(L"QLX_STANDIN_JVM_SCRIPT", (base + L"\\jvm.script").c_str());
    AddDllDirectory(bin.c_str());
    HMODULE jvm = LoadLibraryExW((bin + L"\\server\\jvm.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS);
    LaunchPlan plan;
    LaunchJob job{reinterpret_cast<CreateJavaVm>(GetProcAddress(jvm, "JNI_CreateJavaVM")),
                  reinterpret_cast<GetCreatedJavaVms>(GetProcAddress(jvm, "JNI_GetCreatedJavaVMs")), &plan, {}};
    // If either export is missing, the statement returns without ending the process, and the death
    // test fails.
    if (job.create && job.created) launchThread(&job);
}

TEST(StandinJvm, MainCanEndTheProcessWithAnExitCode) {
    // The launch runs in a child process (a death test), which runs this
    // body up to the statement as well: the directory is named after the
    // test, not the process, so that both use the same one.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"qlxtest\\" + qlxtest::widen(qlxtest::currentTestName());
    // Clears what an earlier run may have left, so the transcript read below comes only from this
    // run's child.
    qlxtest::removeTree(base);
    EXPECT_EXIT(launchEndingTheProcess(base), ::testing::ExitedWithCode(42), "");
    // The child's transcript is read in the parent, which is possible because the directory name
    // is shared between the two processes.
    const std::vector<Line> lines = qlxtranscript::readTranscript(base + L"\\jvm.transcript");
    qlxtest::removeTree(base);
    ASSERT_NE(qlxtranscript::findLine(lines, "main"), nullptr);
    const Line* exit = qlxtranscript::findLine(lines, "exit");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->at(0), "42");
    EXPECT_EQ(qlxtranscript::findLine(lines, "exception"), nullptr);
}

TEST(StandinJvm, ASecondVmIsRefusedWhileOneRuns) {
    StandinRuntime runtime;
    jint second = 0;
    LaunchPlan plan;
    plan.afterCreate = [&](JNIEnv*) {
        JavaVMInitArgs args{JNI_VERSION_1_2, 0, nullptr, JNI_TRUE};
        JavaVM* vm = nullptr;
        JNIEnv* env = nullptr;
        // A second creation while the first VM is still running must return JNI_EEXIST.
        second = runtime.create(&vm, reinterpret_cast<void**>(&env), &args);
    };
    EXPECT_EQ(launch(runtime, plan).createResult, JNI_OK);
    EXPECT_EQ(second, JNI_EEXIST);
    // Unknown interface versions are refused.
    JavaVMInitArgs old{0x00010001, 0, nullptr, JNI_FALSE};
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    EXPECT_EQ(runtime.create(&vm, reinterpret_cast<void**>(&env), &old), JNI_EVERSION);
}

}  // namespace
