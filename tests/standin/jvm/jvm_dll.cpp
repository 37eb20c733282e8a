// Stand-in jvm.dll: the test JNI environment behind JNI_CreateJavaVM, with
// the launcher classes of the installer runtime, a transcript of everything
// the launcher asks for, and a script that steers creation and main.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "jnienv.h"
#include "jvmdep.h"
#include "platform_natives.h"
#include "script.h"

namespace {

// Names the file that receives the transcript lines; when it is unset the path is empty.
const wchar_t kTranscriptVariable[] = L"QLX_STANDIN_JVM_TRANSCRIPT";
// Names the script file that steers creation and main; when it is unset no script is read.
const wchar_t kScriptVariable[] = L"QLX_STANDIN_JVM_SCRIPT";
const wchar_t kStampVariable[] = L"QLX_STANDIN_JVM_STAMP";
// Package prefix shared by the platform classes defined in defineRuntimeClasses.
const char kPlatform[] = "com/quillix/runtime/installer/platform/win32/";

// Serializes JNI_CreateJavaVM and JNI_GetCreatedJavaVMs; runMain and the actions it runs do not
// take it.
std::mutex g_lock;
jnienv::VmPtr g_vm;  // the created VM; kept after DestroyJavaVM so references stay valid
// Set after a successful creation and cleared by the VM's onDestroy callback; while it is set, a
// further creation answers JNI_EEXIST.
bool g_running = false;
// Cleared at the start of each creation and filled from the script file, so one creation never
// sees an earlier script.
standin::Script g_script;
std::wstring g_transcript;
// Windows opened by main's "window" actions, destroyed by closeWindows when main ends.
std::vector<HWND> g_windows;

// Gives an empty string for an unset or empty variable, and also for a value longer than the
// buffer, where n is then the size it would need.
std::wstring environmentValue(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
}

// Before a VM exists, lines go straight to the transcript file; afterwards they go through the
// VM's own recording, which writes to the same path.
void note(const std::string& event, const std::vector<std::optional<std::string>>& fields) {
    if (g_vm) jnienv::record(*g_vm, event, fields);
    else qlxtranscript::appendLine(g_transcript, event, fields);
}

// Has no size limit, and shares writing so that a file still held open by another process can be
// read.
bool readFile(const std::wstring& path, std::string& data) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
    CloseHandle(file);
    return true;
}

// The reservation of the calling thread's stack.
unsigned long long stackReserve() {
    // The difference between the stack's high and low limits is the reserved size, recorded as the
    // "stack" line for the thread that creates the VM.
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return high - low;
}

std::string ownPath() {
    HMODULE self = nullptr;
    // Finds the module that contains stackReserve, which is this library and not the executable;
    // the reference count is unchanged, so nothing has to be freed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&stackReserve), &self);
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(self, path, static_cast<DWORD>(std::size(path)));
    return qlxtranscript::utf8(std::wstring(path, n));
}

// Any version outside this list makes creation answer JNI_EVERSION, after the option lines have
// been recorded.
bool knownVersion(jint version) {
    for (jint known : {JNI_VERSION_1_2, JNI_VERSION_1_4, JNI_VERSION_1_6, JNI_VERSION_1_8, JNI_VERSION_9,
                       JNI_VERSION_10, 0x00130000, 0x00140000, 0x00150000})
        if (version == known) return true;
    return false;
}

// ---- main's actions -----------------------------------------------------

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Dispatches every pending message, then waits until new input arrives or the time runs out; with
// 0 it drains the queue once and returns.
void pumpMessages(DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (true) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

const wchar_t kWindowClass[] = L"QlxStandinJavaWindow";

// Each attempt is recorded as shown or failed; the pump at the end dispatches the messages sent
// while the window was created.
void openWindow(const std::string& title) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);  // fails harmlessly when registered already
    HWND window = CreateWindowExW(0, kWindowClass, qlxtranscript::widen(title).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    note("window", {title, window ? "shown" : "failed"});
    if (window) g_windows.push_back(window);
    pumpMessages(0);
}

// Destroys the windows of main and the class, whose procedure lives in this
// library (a class stays registered when the library is unloaded).
void closeWindows() {
    // Windows go before the class, since a class cannot be unregistered while windows of it exist.
    for (HWND window : g_windows) DestroyWindow(window);
    g_windows.clear();
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
}

// An unknown class clears the pending exception and yields null, so a script can pass it without
// main stopping.
jobject classObject(JNIEnv* env, const std::string& name) {
    jclass cls = env->FindClass(name.c_str());
    if (!cls) env->ExceptionClear();
    return cls;
}

// An odd length fails at once, and each pair must parse in full: "0a1B" gives the bytes 0x0a and
// 0x1b, while "0g" fails because parsing stops at 'g'. An empty string gives no bytes and
// succeeds.
std::string hexBytes(const std::string& hex, bool& ok) {
    std::string bytes;
    ok = hex.size() % 2 == 0;
    for (size_t i = 0; ok && i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        bytes += static_cast<char>(strtoul(pair.c_str(), &end, 16));
        ok = *end == 0;
    }
    return bytes;
}

bool number(const standin::ScriptValue& v, long long& out) {
    if (v.isList || v.quoted || v.text.empty()) return false;
    char* end = nullptr;
    // Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8; quoted words and lists are never
    // numbers.
    out = strtoll(v.text.c_str(), &end, 0);
    return *end == 0;
}

// Only the unquoted word is null; a quoted "null" becomes the string itself.
bool isNull(const standin::ScriptValue& v) { return !v.isList && !v.quoted && v.text == "null"; }

// An unquoted word "prefix:rest" gives the rest.
bool typedWord(const standin::ScriptValue& v, const char* prefix, std::string& rest) {
    if (v.isList || v.quoted || v.text.rfind(prefix, 0) != 0) return false;
    rest = v.text.substr(strlen(prefix));
    return true;
}

// Boxes through the static valueOf methods of the VM's Integer or Long class.
jobject boxed(JNIEnv* env, bool isLong, long long value) {
    jclass cls = env->FindClass(isLong ? "java/lang/Long" : "java/lang/Integer");
    jmethodID valueOf = env->GetStaticMethodID(cls, "valueOf", isLong ? "(J)Ljava/lang/Long;" : "(I)Ljava/lang/Integer;");
    return isLong ? env->CallStaticObjectMethod(cls, valueOf, static_cast<jlong>(value))
                  : env->CallStaticObjectMethod(cls, valueOf, static_cast<jint>(value));
}

// Converts a script value to an argument of the given type (README.md):
// "" on success, else the problem.
std::string toArgument(JNIEnv* env, const std::string& type, const standin::ScriptValue& v, jvalue& out) {
    long long n = 0;
    std::string rest;
    // Lists are accepted only for reference and array types.
    if (v.isList && type[0] != 'L' && type[0] != '[') return "a list where a " + type + " is expected";
    switch (type[0]) {
    case 'Z':
        if (v.text != "true" && v.text != "false" && v.text != "1" && v.text != "0") return "not a boolean: " + v.text;
        out.z = v.text == "true" || v.text == "1" ? JNI_TRUE : JNI_FALSE;
        return {};
    case 'B': case 'C': case 'S': case 'I':
        if (!number(v, n)) return "not a number: " + v.text;
        // Narrowing casts keep the low bits: 300 as a byte gives 44.
        if (type[0] == 'B') out.b = static_cast<jbyte>(n);
        else if (type[0] == 'C') out.c = static_cast<jchar>(n);
        else if (type[0] == 'S') out.s = static_cast<jshort>(n);
        else out.i = static_cast<jint>(n);
        return {};
    case 'J':
        if (!number(v, n)) return "not a number: " + v.text;
        out.j = n;
        return {};
    default: break;
    }
    const bool object = type == "Ljava/lang/Object;";
    if (isNull(v)) {
        out.l = nullptr;
    } else if (object && (typedWord(v, "int:", rest) || typedWord(v, "long:", rest))) {
        char* end = nullptr;
        const long long value = strtoll(rest.c_str(), &end, 0);
        if (rest.empty() || *end) return "not a number: " + v.text;
        // The prefix's first letter picks the box: 'l' from "long:" gives a Long, otherwise an
        // Integer.
        out.l = boxed(env, v.text[0] == 'l', value);
    } else if ((object || type == "[B") && typedWord(v, "bytes:", rest)) {
        bool ok = false;
        const std::string bytes = hexBytes(rest, ok);
        if (!ok) return "not hexadecimal bytes: " + v.text;
        out.l = jnienv::newByteArray(env, bytes);
    } else if ((object || type == "Ljava/lang/String;") && !v.isList) {
        out.l = jnienv::newString(env, qlxtranscript::widen(v.text));
    } else if (type == "Ljava/lang/Class;" && !v.isList) {
        out.l = classObject(env, v.text);
    } else if (!v.isList) {
        // Any other reference type cannot be made from a single word.
        return "cannot make a " + type + " of " + v.text;
    } else if (object || type == "[Ljava/lang/String;") {
        std::vector<std::optional<std::wstring>> items;
        for (const auto& item : v.items) {
            if (item.isList) return "a nested list";
            // Unquoted null items stay null elements; a nested list is refused.
            items.push_back(isNull(item) ? std::nullopt : std::optional<std::wstring>(qlxtranscript::widen(item.text)));
        }
        out.l = jnienv::newStringArray(env, items);
    } else if (type == "[B" || type == "[I" || type == "[Z") {
        std::vector<long long> numbers;
        for (const auto& item : v.items) {
            // A boolean array also takes numbers, where any nonzero value becomes true; byte
            // arrays keep only the low 8 bits of each number.
            if (type == "[Z" && (item.text == "true" || item.text == "false")) n = item.text == "true";
            else if (!number(item, n)) return "not a number in a list: " + item.text;
            numbers.push_back(n);
        }
        if (type == "[B") out.l = jnienv::newByteArray(env, std::string(numbers.begin(), numbers.end()));
        else if (type == "[I") out.l = jnienv::newIntArray(env, std::vector<jint>(numbers.begin(), numbers.end()));
        else out.l = jnienv::newBooleanArray(env, std::vector<bool>(numbers.begin(), numbers.end()));
    } else {
        return "cannot make a " + type + " of a list";
    }
    return {};
}

// One "call" action; false when the rest of main is not to run (an
// exception is pending).
bool callAction(JNIEnv* env, const standin::ScriptAction& action) {
    const std::string& className = action.args[0].text;
    const std::string& method = action.args[1].text;
    size_t first = 2;
    std::string signature;
    if (action.args.size() > 2 && !action.args[2].quoted && !action.args[2].isList && action.args[2].text[0] == '(') {
        signature = action.args[2].text;
        first = 3;
    }
    void* function = nullptr;
    int registrations = 0;
    for (const jnienv::RegisteredNative& bound : jnienv::registeredNatives(*g_vm))
        if (bound.className == className && bound.name == method && (signature.empty() || bound.signature == signature)) {
            function = bound.function;
            signature = bound.signature;
            ++registrations;
        }
    if (registrations > 1) {
        jnienv::throwNew(env, "java/lang/UnsatisfiedLinkError", className + "." + method + " needs a signature");
        return false;
    }
    // Falling back to an export of the executable needs a signature, since the parameter types
    // come only from it.
    if (!function && !signature.empty())
        function = reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(nullptr), jnienv::nativeExportName(className, method).c_str()));
    if (!function) {
        jnienv::throwNew(env, "java/lang/UnsatisfiedLinkError", className + "." + method + signature);
        return false;
    }

    // The parameter types of the signature, in order.
    std::vector<std::string> types;
    // Splits the parameter list: "(I[Ljava/lang/String;Z)V" gives "I", then "[Ljava/lang/String;"
    // (the '[' run is skipped and the class runs to ';'), then "Z".
    for (size_t at = 1; at < signature.size() && signature[at] != ')';) {
        size_t end = at;
        while (signature[end] == '[') ++end;
        end = signature[end] == 'L' ? signature.find(';', end) + 1 : end + 1;
        types.push_back(signature.substr(at, end - at));
        at = end;
    }
    const size_t given = action.args.size() - first;
    std::string problem = given == types.size() ? "" : "expects " + std::to_string(types.size()) + " arguments, got " +
                                                        std::to_string(given);
    std::vector<jvalue> args(types.size());
    // Conversion stops at the first problem, which is then the one recorded.
    for (size_t i = 0; problem.empty() && i < types.size(); ++i) problem = toArgument(env, types[i], action.args[first + i], args[i]);
    // A script error is recorded with its script line and also thrown, so the rest of main does
    // not run.
    if (!problem.empty()) {
        note("scriptError", {"line " + std::to_string(action.line) + ": " + problem});
        jnienv::throwNew(env, "java/lang/IllegalArgumentException", problem);
        return false;
    }
    jnienv::callNativeFunction(env, function, className, method, signature, args);
    // A pending exception left by the native stops main at this call.
    return !env->ExceptionCheck();
}

jvalue runMain(JNIEnv* env, const std::string& className, jobject arguments) {
    // The "main" line holds the class, the array length and each element, with null elements as
    // null fields; a null array gives one null field instead of a count.
    std::vector<std::optional<std::string>> fields = {className};
    if (arguments) {
        const auto items = jnienv::stringArrayItems(env, static_cast<jobjectArray>(arguments));
        fields.push_back(std::to_string(items.size()));
        for (const auto& item : items)
            fields.push_back(item ? std::optional<std::string>(qlxtranscript::utf8(*item)) : std::nullopt);
    } else {
        fields.push_back(std::nullopt);
    }
    note("main", fields);

    // Actions run in order; unknown verbs are skipped, a failed call or a throw ends the list, and
    // crash and exit end the process at once without closing windows.
    for (const standin::ScriptAction& action : g_script.mainActions) {
        if (action.verb == "call") {
            if (!callAction(env, action)) break;
        } else if (action.verb == "window") {
            openWindow(action.args[0].text);
        } else if (action.verb == "sleep") {
            // Sleeping pumps messages, so windows opened earlier keep responding; the time is
            // parsed with base 0.
            pumpMessages(static_cast<DWORD>(strtoul(action.args[0].text.c_str(), nullptr, 0)));
        } else if (action.verb == "print") {
            const std::string line = action.args[0].text + "\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        } else if (action.verb == "throw") {
            jnienv::throwNew(env, action.args[0].text, action.args.size() > 1 ? action.args[1].text : "");
            break;
        } else if (action.verb == "crash") {
            note("crash", {});
            // A write through a null pointer, as a faulty native would do.
            *static_cast<volatile int*>(nullptr) = 1;
        } else if (action.verb == "exit") {
            const UINT code = static_cast<UINT>(strtol(action.args[0].text.c_str(), nullptr, 0));
            note("exit", {std::to_string(code)});
            ExitProcess(code);
        }
    }
    // Reached after the last action or a break, so windows also close when main ends with a
    // pending exception.
    closeWindows();
    return {};
}

// ---- The classes of the installer runtime --------------------------------

void defineRuntimeClasses(jnienv::Vm& vm) {
    using jnienv::ClassSpec;
    const std::string str = "Ljava/lang/String;";
    // Each launcher class gets a static main bound to runMain with its own name, so the "main"
    // line shows which class was started.
    for (const char* launcher : {"com/quillix/runtime/launcher/WinLauncher", "com/vantor/runtime/WinLauncher"}) {
        ClassSpec spec{launcher};
        const std::string name = launcher;
        spec.methods.push_back({"main", "([Ljava/lang/String;)V", true,
                                [name](JNIEnv* env, jobject, const jvalue* args) { return runMain(env, name, args[0].l); }});
        if (name == "com/vantor/runtime/WinLauncher")
            spec.methods.push_back({"initAwtSplashConfig", "(ZZ" + str + "II" + str + "II" + str + "II" + str + "II)V", true, {}});
        jnienv::defineClass(vm, spec);
    }
    // Classes given as name, superclass, methods and static fields: here one static String field
    // each.
    jnienv::defineClass(vm, {"com/vantor/runtime/util/WinDel", "java/lang/Object", {}, {{"externalExecutable", str, true}}});
    jnienv::defineClass(vm, {std::string(kPlatform) + "LauncherState", "java/lang/Object", {}, {{"pidValueName", str, true}}});
    jnienv::defineClass(vm, {std::string(kPlatform) + "Common", "java/lang/Object", {{"initFromLauncher", "(Z)V", true, {}}}});
    jnienv::defineClass(vm, {"com/quillix/runtime/installer/helper/NativeLogger"});
    // RegisterNatives accepts exactly the natives each class declares.
    for (const jnienv::DeclaredClass& declared : jnienv::platformNatives()) {
        ClassSpec spec{declared.path};
        spec.natives = declared.natives;
        jnienv::defineClass(vm, spec);
    }
    std::vector<std::string> records = {"com/quillix/api/windows/WinRegistry$ExpandString",
                                        "com/quillix/api/windows/WindowInfo",
                                        std::string(kPlatform) + "ObjectPicker$Result"};
    // The script's extra classes are added to the list and accept any constructor, as the record
    // classes here do.
    records.insert(records.end(), g_script.openClasses.begin(), g_script.openClasses.end());
    for (const std::string& name : records) {
        ClassSpec spec{name};
        spec.anyConstructor = true;
        jnienv::defineClass(vm, spec);
    }
}

// Which of the system libraries that a launcher loads only for dialogs, the
// shell or COM are in the process when the virtual machine is created (the
// stand-in itself imports user32, as a runtime's jvm.dll does).
std::vector<std::optional<std::string>> loadedOptionalModules() {
    std::vector<std::optional<std::string>> loaded;
    // The handle is only looked up; a module that is not yet loaded is not loaded, and nothing is
    // added to its reference count.
    for (const char* name : {"comctl32.dll", "shell32.dll", "shlwapi.dll", "ole32.dll", "oleaut32.dll", "uxtheme.dll"})
        if (GetModuleHandleA(name)) loaded.push_back(name);
    return loaded;
}

// With QLX_STANDIN_JVM_STAMP: appends the microseconds since this process
// was created to that file and ends the process (exit code 0), so that a
// benchmark times a start up to the creation of the virtual machine.
void stampAndExit() {
    const std::wstring stampFile = environmentValue(kStampVariable);
    if (stampFile.empty()) return;
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimePreciseAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    qlxtranscript::appendLine(stampFile, "create", {std::to_string((ticks(now) - ticks(created)) / 10)});
    ExitProcess(0);
}

// Every answer after the VM is reset passes through here, so each one leaves a "createResult"
// line.
jint finishCreate(jint result) {
    note("createResult", {std::to_string(result)});
    return result;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* argsPointer) {
    stampAndExit();
    std::lock_guard<std::mutex> hold(g_lock);
    jvmdepTouch();  // the import that makes bin\jvmdep.dll a dependency, as a runtime's own libraries are
    g_transcript = environmentValue(kTranscriptVariable);
    if (g_running) {
        // Written straight to the file, not through note, which would route it into the running
        // VM's recording.
        qlxtranscript::appendLine(g_transcript, "createResult", {std::to_string(JNI_EEXIST)});
        return JNI_EEXIST;
    }
    // A VM kept after DestroyJavaVM is dropped only here, when a new creation starts; until then
    // note writes to the file.
    g_vm.reset();
    g_script = {};
    const auto* args = static_cast<const JavaVMInitArgs*>(argsPointer);
    // Null arguments answer JNI_EINVAL, after the reset but before anything else is recorded.
    if (!pvm || !penv || !args) return finishCreate(JNI_EINVAL);

    char version[16];
    // Printed as eight hex digits: JNI_VERSION_1_8 gives "0x00010008".
    snprintf(version, sizeof version, "0x%08x", static_cast<unsigned>(args->version));
    note("library", {ownPath()});
    note("modules", loadedOptionalModules());
    note("create", {version, args->ignoreUnrecognized ? "1" : "0", std::to_string(args->nOptions)});
    std::map<std::string, std::wstring> properties;
    for (jint i = 0; i < args->nOptions; ++i) {
        const JavaVMOption& option = args->options[i];
        const std::optional<std::string> text =
            option.optionString ? std::optional<std::string>(qlxtranscript::fromCodePage(option.optionString, CP_ACP))
                                : std::nullopt;
        note("option", {std::to_string(i), text,
                        option.extraInfo ? std::optional<std::string>(jnienv::addressText(option.extraInfo)) : std::nullopt});
        // "-Dfoo=bar" sets foo to bar and "-Dfoo" sets foo to an empty value; with equals at index
        // 5 the key is the 3 characters from index 2. A later duplicate replaces the earlier
        // value.
        if (text && text->rfind("-D", 0) == 0) {
            const size_t equals = text->find('=');
            properties[text->substr(2, equals == std::string::npos ? std::string::npos : equals - 2)] =
                equals == std::string::npos ? L"" : qlxtranscript::widen(text->substr(equals + 1));
        }
    }
    // The stack line comes before the version check, so it is recorded even when creation fails
    // there.
    note("stack", {std::to_string(stackReserve())});
    if (!knownVersion(args->version)) return finishCreate(JNI_EVERSION);

    const std::wstring scriptPath = environmentValue(kScriptVariable);
    if (!scriptPath.empty()) {
        std::string text, error;
        // An unreadable or unparsable script answers JNI_ERR with a scriptError line; a failed
        // parse also clears whatever was parsed so far.
        if (!readFile(scriptPath, text)) error = "cannot read " + qlxtranscript::utf8(scriptPath);
        else if (!parseScript(text, g_script, error)) g_script = {};
        if (!error.empty()) {
            note("scriptError", {error});
            return finishCreate(JNI_ERR);
        }
    }
    // The script can force a failing answer; a forced JNI_OK just continues with normal creation.
    if (g_script.createResult && *g_script.createResult != JNI_OK) return finishCreate(*g_script.createResult);

    jnienv::VmConfig config;
    config.transcriptPath = g_transcript;
    config.properties = properties;
    // Clearing the flag on destruction allows a later creation in the same process.
    config.onDestroy = [] { g_running = false; };
    // As a checking virtual machine does: the launcher's own threads are
    // held to 16 locals, and each misuse is shown on standard error (and
    // written to the transcript as a "violation" line).
    config.limitThreadLocals = true;
    config.onViolation = [](const std::string& text) {
        const std::string line = "JNI misuse: " + text + "\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    };
    g_vm = jnienv::createVm(config);
    defineRuntimeClasses(*g_vm);
    // Hidden classes, hidden members and scripted throws are applied after all classes are
    // defined, so they can refer to any of them.
    for (const std::string& name : g_script.missingClasses) jnienv::hideClass(*g_vm, name);
    for (const auto& [cls, member] : g_script.missingMembers) jnienv::hideMember(*g_vm, cls, member);
    for (const standin::ScriptThrow& t : g_script.throws)
        jnienv::throwFrom(*g_vm, t.className, t.methodName, t.exceptionClass, t.message);
    // Set before the VM and environment are handed out, so JNI_GetCreatedJavaVMs reports the VM
    // from here on.
    g_running = true;
    *pvm = jnienv::javaVm(*g_vm);
    *penv = jnienv::attach(*g_vm);
    return finishCreate(JNI_OK);
}

JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM** vms, jsize size, jsize* count) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Reports at most one VM; the count is written even when no array is given, and the answer is
    // always JNI_OK.
    const jsize created = g_running ? 1 : 0;
    if (count) *count = created;
    if (created && vms && size > 0) vms[0] = jnienv::javaVm(*g_vm);
    return JNI_OK;
}

}  // extern "C"
