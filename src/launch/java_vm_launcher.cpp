/*
 * Starts a Java virtual machine inside the process and runs the launcher's Java main class in it.
 * launchProgram builds the "-D" properties, has assembleVmOptions fill the init arguments, derives
 * a thread stack size from the "-Xss" options and runs createVmAndRunMain on a new thread, or on
 * the calling thread when none can be made. createVmAndRunMain creates the machine, then in a
 * fixed order hands the Java side the logger, splash settings, helper natives, the WinDel
 * executable, the pid value name and the module name before invokeLauncherMain builds the String[]
 * and calls main. Each JNI helper clears a pending exception and releases its local references, so
 * later calls are not made with an exception pending.
 */
#include "launch/java_vm_launcher.h"

#include <cstdint>
#include <memory>

#include "host/dynamic_function.h"
#include "host/environment.h"
#include "host/handles.h"
#include "host/jni_support.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/placeholders.h"
#include "host/text.h"
#include "media/config_ids.h"

namespace {

constexpr char SPLASH_SIGNATURE[] =
    "(ZZLjava/lang/String;IILjava/lang/String;IILjava/lang/String;IILjava/lang/String;II)V";
constexpr char COMMON_CLASS[] = "com/quillix/runtime/installer/platform/win32/Common";
constexpr wchar_t FORMAT_AS_DEFAULT[] = L"-Dsun.locale.formatasdefault=";
// The splash texts (settings, at most 1999 bytes each), each with the two
// numbers passed behind it.
constexpr int SPLASH_TEXT_BYTES = 2000;
// Each row holds the setting id of the text, then the two integer settings passed after it; row i
// fills arguments 2+3i, 3+3i and 4+3i of the call.
constexpr int SPLASH_TEXTS[4][3] = {{10111, 10109, 10110}, {10114, 10113, 10115}, {10118, 10116, 10117},
                                    {10121, 10120, 10122}};

std::string property(const char* name, const std::string& value) { return std::string("-D") + name + "=" + value; }

// Parameter 3 or 4 of main: the configured path, expanded, as a full path
// unless it is empty or begins with "$"; empty when its flag is off.
std::wstring pathParameter(const LaunchInputs& inputs, int flagId, int textId) {
    if (!inputs.settings.flag(flagId)) return {};
    std::wstring text = inputs.settings.wideText(textId);
    expandPlaceholdersWide(text, false, inputs.placeholders());
    // Empty text and text starting with "$" go out expanded but not made into a full path.
    if (text.empty() || text[0] == L'$') return text;
    std::wstring full;
    canonicalPathWide(full, text, false, true);
    return full;
}

void passSplashSettings(JNIEnv* env, const Settings& settings) {
    if (!settings.flag(cfgSplashTextEnabled)) return;
    jclass launcher = env->FindClass("com/vantor/runtime/WinLauncher");
    if (!launcher) {
        env->ExceptionClear();
        nativeLogError(L"could not find main class for splash properties");
        return;
    }
    jmethodID init = env->GetStaticMethodID(launcher, "initAwtSplashConfig", SPLASH_SIGNATURE);
    if (!init) {
        env->ExceptionClear();
        nativeLogError(L"could not find method for splash properties");
        env->DeleteLocalRef(launcher);
        return;
    }
    // Two booleans then four groups of (string, int, int), fourteen in all, matching
    // SPLASH_SIGNATURE.
    jvalue arguments[14] = {};
    arguments[0].z = JNI_TRUE;
    arguments[1].z = settings.flag(cfgSplashFlag) ? JNI_TRUE : JNI_FALSE;
    jstring texts[4] = {};
    for (int i = 0; i < 4; ++i) {
        texts[i] = env->NewStringUTF(settings.text(SPLASH_TEXTS[i][0], SPLASH_TEXT_BYTES).c_str());
        // A text that could not be made goes as null; nothing more is asked
        // of the machine while its exception is pending.
        if (!texts[i]) env->ExceptionClear();
        arguments[2 + 3 * i].l = texts[i];
        arguments[3 + 3 * i].i = settings.integer(SPLASH_TEXTS[i][1]);
        arguments[4 + 3 * i].i = settings.integer(SPLASH_TEXTS[i][2]);
    }
    // JNI forbids calling into Java with an exception pending, so one left by the string creation
    // is dropped first.
    env->ExceptionClear();
    env->CallStaticVoidMethodA(launcher, init, arguments);
    // An exception thrown by initAwtSplashConfig is discarded so the setup steps after this one
    // still run.
    env->ExceptionClear();
    for (jstring text : texts)
        if (text) env->DeleteLocalRef(text);
    env->DeleteLocalRef(launcher);
}

void setWinDelExecutable(JNIEnv* env) {
    jclass winDel = env->FindClass("com/vantor/runtime/util/WinDel");
    if (!winDel) {
        env->ExceptionClear();
        nativeLogError(L"did not find WinDel class");
        return;
    }
    jfieldID field = env->GetStaticFieldID(winDel, "externalExecutable", "Ljava/lang/String;");
    // The module name is fetched only when the field exists and the Java string made only when
    // that name is non-empty; the branches below log the first step that failed.
    const std::wstring executable = field ? moduleFileNameWide(nullptr) : std::wstring();
    jstring value = executable.empty() ? nullptr : newJavaString(env, executable);
    if (!field) {
        env->ExceptionClear();
        nativeLogError(L"did not find WinDel field");
    } else if (executable.empty()) {
        nativeLogError(L"could not get module name for WinDel");
    } else if (!value) {
        env->ExceptionClear();
        nativeLogError(L"could not create string for WinDel");
    } else {
        env->SetStaticObjectField(winDel, field, value);
        env->DeleteLocalRef(value);
    }
    env->DeleteLocalRef(winDel);
}

// The registry value name of single-instance control, for the Java side;
// nothing happens when the class or the field is missing.
void setPidValueName(JNIEnv* env) {
    jclass state = env->FindClass("com/quillix/runtime/installer/platform/win32/LauncherState");
    // A failed FindClass or GetStaticFieldID leaves an exception pending, which the ExceptionClear
    // below removes.
    jfieldID field = state ? env->GetStaticFieldID(state, "pidValueName", "Ljava/lang/String;") : nullptr;
    if (field) {
        std::string canonical;
        canonicalPath(canonical, getModulePathNarrow(), false);
        // The canonical narrow module path is converted from the file code page to wide text
        // before becoming a Java string.
        if (jstring value = newJavaString(env, fromFileCodePage(canonical))) {
            env->SetStaticObjectField(state, field, value);
            env->DeleteLocalRef(value);
        }
    }
    // Clears whatever the lookups or string creation left pending, so the caller's next JNI call
    // is allowed.
    env->ExceptionClear();
    if (state) env->DeleteLocalRef(state);
}

// vantor.moduleName again, with every character of the long wide path.
void setModuleNameProperty(JNIEnv* env) {
    const std::wstring path = getModulePath();
    nativeLog(L"setting vantor.moduleName to %s", path.c_str());
    jclass system = env->FindClass("java/lang/System");
    if (!system) {
        env->ExceptionClear();
        nativeLogError(L"could not get system class");
        return;
    }
    jmethodID setProperty =
        env->GetStaticMethodID(system, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    jstring name = setProperty ? newJavaString(env, L"vantor.moduleName") : nullptr;
    jstring value = name ? newJavaString(env, path) : nullptr;
    if (!setProperty) {
        env->ExceptionClear();
        nativeLogError(L"could not get method for module name init");
    } else if (!name || !value) {
        env->ExceptionClear();
        nativeLogError(L"could not create string for init module name");
    } else {
        jvalue arguments[2];
        arguments[0].l = name;
        arguments[1].l = value;
        // setProperty returns the previous value as a local reference, released at once.
        if (jobject previous = env->CallStaticObjectMethodA(system, setProperty, arguments))
            env->DeleteLocalRef(previous);
    }
    if (value) env->DeleteLocalRef(value);
    if (name) env->DeleteLocalRef(name);
    env->DeleteLocalRef(system);
}

// Calls Common.initFromLauncher(flag); false when the class or the method
// is missing.
bool callInitFromLauncher(JNIEnv* env, bool flag) {
    jclass common = env->FindClass(COMMON_CLASS);
    if (!common) {
        env->ExceptionClear();
        nativeLogError(L"did not find %hs", COMMON_CLASS);
        return false;
    }
    jmethodID init = env->GetStaticMethodID(common, "initFromLauncher", "(Z)V");
    if (!init) {
        env->ExceptionClear();
        nativeLogError(L"did not find initMethod");
        env->DeleteLocalRef(common);
        return false;
    }
    jvalue argument;
    argument.z = flag ? JNI_TRUE : JNI_FALSE;
    env->CallStaticVoidMethodA(common, init, &argument);
    env->DeleteLocalRef(common);
    return true;
}

// One launch on its thread: what it takes and what it gives back. Shared
// by the thread and its starter, which may stop waiting for it while the
// thread runs on.
struct Launch {
    // The inputs are copied, so the thread still has them after launchProgram returns.
    explicit Launch(const LaunchInputs& launchInputs) : inputs(launchInputs) {}
    LaunchInputs inputs;
    VmInitArgs initArgs;
    Status result;
};

DWORD WINAPI launchThread(void* param) {
    // The thread takes ownership of the heap copy of the shared pointer; deleting it at exit drops
    // the thread's share, so Launch lives until both the thread and its starter are done with it.
    const std::unique_ptr<std::shared_ptr<Launch>> held(static_cast<std::shared_ptr<Launch>*>(param));
    Launch& launch = **held;
    launch.result = createVmAndRunMain(launch.inputs, launch.initArgs);
    // The starter reads launch.result, not this exit code.
    return launch.result.ok() ? 1 : 0;
}

// The failure that the launcher reports as "the virtual machine did not start".
Status vmDidNotStart() {
    nativeLogError(L"Could not start JVM");
    return Failure::message(1005);
}

}  // namespace

std::vector<std::string> buildLauncherProperties(const LaunchInputs& inputs) {
    std::vector<std::string> properties;
    // Optional properties are added only when their condition holds; the module name, Java
    // command, temp dir and unextracted position are always present.
    if (!inputs.semaphoreName.empty()) properties.push_back(property("vantor.semaphoreName", inputs.semaphoreName));
    if (inputs.manualJvmSelection) properties.push_back(property("vantor.manualJre", "true"));
    if (inputs.jvm.previousInstallation) properties.push_back(property("qlx.previousJdk", "true"));
    if (inputs.productFamily == 'i') properties.push_back(property("vantor.isQuillix", "true"));
    const std::string executable = getModulePathNarrow();
    properties.push_back(property("vantor.moduleName", executable));
    properties.push_back(property("sun.java.command", executable));
    properties.push_back(property("vantor.tempDir", inputs.extractionDir));
    properties.push_back(property("vantor.unextractedPosition", std::to_string(inputs.unextractedPosition)));
    std::string path;
    // PATH becomes java.library.path only when it is set and non-empty.
    if (readVariable("PATH", path) && !path.empty()) properties.push_back("-Djava.library.path=" + path);
    std::string manPath;
    // The console code page goes out only when MANPATH cannot be read.
    if (!readVariable("MANPATH", manPath))
        properties.push_back(property("vantor.consoleCodepage", "cp" + std::to_string(GetConsoleOutputCP())));
    return properties;
}

std::vector<std::wstring> buildLauncherMainHead(const LaunchInputs& inputs) {
    const Settings& settings = inputs.settings;
    std::wstring mainClass = settings.flag(cfgMainClassInModule) ? L"/" : L"";
    mainClass += settings.wideText(cfgMainClass);
    // Five head parameters: "true" only for application type 1, the main class, parameters A and B
    // as paths, and flag C as "true" or "false".
    return {settings.integer(cfgApplicationType) == 1 ? L"true" : L"false", mainClass,
            pathParameter(inputs, cfgLauncherParamA, cfgLauncherParamAText),
            pathParameter(inputs, cfgLauncherParamB, cfgLauncherParamBText),
            settings.flag(cfgLauncherParamC) ? L"true" : L"false"};
}

std::vector<std::wstring> buildLauncherMainParameters(const LaunchInputs& inputs) {
    const ArgumentList& programArguments = inputs.arguments;
    ArgumentList parameters = buildLauncherMainHead(inputs);
    // The first program argument follows the head directly, before the extra arguments from the
    // settings; the rest come after those, from index 1.
    if (!programArguments.empty()) parameters.push_back(programArguments[0]);
    std::wstring extra = inputs.settings.wideText(cfgExtraArguments);
    expandPlaceholdersWide(extra, false, inputs.placeholders());
    tokenizeCommandLine(extra.c_str(), parameters, false);
    const bool javaOptionsFromArguments = inputs.settings.flag(cfgJavaOptionsFromArguments);
    for (size_t i = 1; i < programArguments.size(); ++i) {
        const std::wstring& argument = programArguments[i];
        // "-J" arguments are dropped only when Java options come from the arguments;
        // "-Dsun.locale.formatasdefault=" arguments are always dropped.
        if ((javaOptionsFromArguments && startsWith(argument, L"-J")) || startsWith(argument, FORMAT_AS_DEFAULT))
            continue;
        parameters.push_back(argument);
    }
    return parameters;
}

// Decimal digits with at most one unit letter k, m, g or t (either case) as a power of 1024; -1
// for no digits, more than one trailing character, an unknown letter or overflow. "512k" gives 512
// << 10 = 524288; "12kb" gives -1.
int64_t parseMemorySize(const std::string& text) {
    size_t digits = 0;
    int64_t value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const int digit = text[digits] - '0';
        // value * 10 + digit stays within INT64_MAX exactly when value ≤ (INT64_MAX − digit) / 10,
        // so the test comes before the multiplication.
        if (value > (INT64_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    if (digits == 0 || text.size() > digits + 1) return -1;
    int shift = 0;
    if (text.size() == digits + 1) {
        switch (text[digits]) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        case 't': case 'T': shift = 40; break;
        default: return -1;
        }
    }
    // Shifting left by shift stays in range only when value ≤ INT64_MAX >> shift.
    if (value > (INT64_MAX >> shift)) return -1;
    return value << shift;
}

DWORD launchStackSize(const std::vector<std::string>& options) {
    DWORD size = 0;
    for (const std::string& option : options) {
        // rfind at position 0 is a prefix test. A later positive "-Xss" replaces an earlier one; a
        // zero or unparsable value keeps the previous size.
        if (option.rfind("-Xss", 0) != 0) continue;
        const int64_t value = parseMemorySize(option.substr(4));
        if (value > 0) size = static_cast<DWORD>(value);
    }
    // 0 stays 0, which makes CreateThread use the executable's default size; 1 to 65535 is raised
    // to 64 KiB, so "-Xss4k" (4096) becomes 65536.
    return size >= 1 && size < 0x10000 ? 0x10000 : size;
}

Status launchProgram(const LaunchInputs& inputs) {
    nativeLog(L"launching program");
    const std::vector<std::string> properties = buildLauncherProperties(inputs);
    const auto launch = std::make_shared<Launch>(inputs);
    if (Status assembled = assembleVmOptions(inputs, properties, launch->initArgs); !assembled) return assembled;
    const DWORD stackSize = launchStackSize(launch->initArgs.texts);
    nativeLog(L"used stack size %d", static_cast<int>(stackSize));
    // The thread gets its own heap copy of the shared pointer; it is deleted here only when the
    // thread was not created, otherwise launchThread owns it.
    auto* shared = new std::shared_ptr<Launch>(launch);
    const ScopedHandle thread(
        CreateThread(nullptr, stackSize, launchThread, shared, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread.valid()) {
        delete shared;
        nativeLog(L"could not create the launch thread (%d): launching on this thread", GetLastError());
        // The fallback runs on this thread, whose stack ignores the "-Xss" size.
        return createVmAndRunMain(launch->inputs, launch->initArgs);
    }
    const HANDLE waits[2] = {thread.get(), inputs.abandon};
    // Without an abandon event only the thread is awaited. Any other outcome than the thread
    // ending returns a silent failure while the thread runs on with its own share of Launch.
    if (WaitForMultipleObjects(inputs.abandon ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        nativeLog(L"no longer waiting for the Java program");
        return Failure{0, {}, false, 1, Failure::Display::Silent};
    }
    return launch->result;
}

Status createVmAndRunMain(const LaunchInputs& inputs, VmInitArgs& initArgs) {
    nativeLog(L"Creating JVM");
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const CreateJavaVMFunction create = inputs.jvm.createJavaVM;
    // A missing create function counts as JNI_ERR.
    const jint result = create ? create(&vm, reinterpret_cast<void**>(&env), &initArgs.args) : JNI_ERR;
    if (result != JNI_OK || !vm || !env) {
        nativeLogError(L"could not initialize JVM");
        return vmDidNotStart();
    }
    nativeLog(L"JVM created");
    registerNativeLogger(env);
    passSplashSettings(env, inputs.settings);
    registerHelperNatives(env, inputs.productFamily);
    setWinDelExecutable(env);
    setPidValueName(env);
    setModuleNameProperty(env);
    // Clears anything the setup helpers left pending before main is looked up.
    env->ExceptionClear();
    if (Status ran = invokeLauncherMain(env, inputs); !ran) {
        // The virtual machine stays: its threads may run, and the launcher
        // ends the process. This thread, the one that created it, leaves it.
        vm->DetachCurrentThread();
        return ran;
    }
    nativeLog(L"dest JVM");
    // DestroyJavaVM waits until this is the only non-daemon thread left before the machine is
    // unloaded.
    vm->DestroyJavaVM();
    nativeLog(L"launch done");
    return Status::success();
}

void registerHelperNatives(JNIEnv* env, char productFamily) {
    // Only product family 'i' has helper natives.
    if (productFamily != 'i') return;
    nativeLog(L"load helper dll");
    // A null module name gives the executable's own handle, so registerNativesEx is looked up in
    // the launcher itself.
    HMODULE self = GetModuleHandleW(nullptr);
    nativeLog(L"helper dll (in-module) %p", reinterpret_cast<void*>(self));
    if (!self) return;
    const auto registerEx = lookUpFunction<RegisterNativesExFunction>(self, "registerNativesEx");
    if (!registerEx) {
        nativeLogError(L"did not find register natives in helper dll");
        return;
    }
    // Registration happens only after initFromLauncher(true) succeeded; a failed registration
    // calls it again with false.
    if (!callInitFromLauncher(env, true)) return;
    if (!registerEx(env, self, true, nativeLogError)) {
        env->ExceptionClear();
        nativeLogError(L"registering helper dll failed");
        callInitFromLauncher(env, false);
    }
}

Status invokeLauncherMain(JNIEnv* env, const LaunchInputs& inputs) {
    std::string className = inputs.productFamily == 'i' ? "com/quillix/runtime/launcher/WinLauncher"
                                                         : "com/vantor/runtime/WinLauncher";
    // FindClass takes slash-separated names, so any "." becomes "/".
    for (char& c : className)
        if (c == '.') c = '/';
    nativeLog(L"main class: %hs", className.c_str());
    jclass mainClass = env->FindClass(className.c_str());
    if (!mainClass) {
        env->ExceptionClear();
        nativeLogError(L"could not find main class");
        return Failure::message(1010);
    }
    jmethodID main = env->GetStaticMethodID(mainClass, "main", "([Ljava/lang/String;)V");
    if (!main) {
        env->ExceptionClear();
        nativeLogError(L"could not find main method");
        return Failure::message(1011);
    }
    const std::vector<std::wstring> parameters = buildLauncherMainParameters(inputs);
    nativeLog(L"param count: %Iu", parameters.size());
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray array =
        stringClass ? env->NewObjectArray(static_cast<jsize>(parameters.size()), stringClass, nullptr) : nullptr;
    bool complete = array != nullptr;
    // The loop stops at the first parameter that cannot become a Java string, leaving complete
    // false.
    for (size_t i = 0; complete && i < parameters.size(); ++i) {
        nativeLog(L"param %d: %ls", static_cast<int>(i), parameters[i].c_str());
        jstring parameter = newJavaString(env, parameters[i]);
        complete = parameter != nullptr;
        if (!complete) break;
        env->SetObjectArrayElement(array, static_cast<jsize>(i), parameter);
        env->DeleteLocalRef(parameter);
    }
    if (stringClass) env->DeleteLocalRef(stringClass);
    if (!complete) {
        // Memory for the parameters is exhausted: main cannot be called.
        describeJavaException(env, true);
        nativeLogError(L"could not create the parameters of main");
        nativeLogError(L"could not call main");
        return vmDidNotStart();
    }
    nativeLog(L"calling main");
    setNativeLogSafeMode();
    jvalue argument;
    argument.l = array;
    env->CallStaticVoidMethodA(mainClass, main, &argument);
    nativeLog(L"main returned");
    // A return from main counts as success only when describeJavaException reports true.
    if (!describeJavaException(env, true)) {
        nativeLogError(L"could not call main");
        return vmDidNotStart();
    }
    return Status::success();
}
