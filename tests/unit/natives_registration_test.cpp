// The registration frame: every native the Java runtime declares bound
// from the exports of the running program, strict and lenient handling of
// missing classes, missing exports and refused registrations, the
// extension hook, the shared conventions of the natives, and an end-to-end
// run in which the stand-in runtime's main calls registry natives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <map>
#include <optional>
#include <set>

#include <shlobj.h>

#include "natives/misc.h"
#include "natives/registration.h"
#include "natives_support.h"
#include "platform_natives.h"
#include "runtime_layout.h"
#include "transcript.h"

using nativestest::JavaEnvironment;
using nativestest::kPlatform;

namespace {

using jnienv::DeclaredClass;

// Every test below works from this one list of declared classes and their natives.
std::vector<DeclaredClass> declaredClasses() { return jnienv::platformNatives(); }

// Defines the classes; RegisterNatives then accepts exactly their natives.
void defineClasses(jnienv::Vm& vm, const std::vector<DeclaredClass>& classes, const std::string& leaveOut = "",
                   const std::string& refuse = "") {
    // A class is left undefined only when its path equals kPlatform + leaveOut; with the default
    // empty leaveOut that would be a path equal to kPlatform itself, so every declared class is
    // defined.
    for (const DeclaredClass& declared : classes) {
        jnienv::ClassSpec spec{declared.path};
        for (const auto& native : declared.natives)
            if (native.first != refuse) spec.natives.push_back(native);
        // refuse takes that method name out of every class's spec, so the virtual machine rejects
        // any registration that lists it.
        if (declared.path != kPlatform + leaveOut) jnienv::defineClass(vm, spec);
    }
}

// collectLog receives only a format and its arguments, so its lines go into this global; each test
// clears it just before the call it checks.
std::vector<std::wstring> g_log;

void collectLog(const wchar_t* format, ...) {
    wchar_t line[1024];
    va_list args;
    va_start(args, format);
    // Writes at most 1023 characters. A negative length means the line was cut, and the terminator
    // then goes into the last slot, index 1023.
    const int length = _vsnwprintf(line, std::size(line) - 1, format, args);
    va_end(args);
    line[length < 0 ? std::size(line) - 1 : static_cast<size_t>(length)] = 0;
    g_log.emplace_back(line);
}

// The classes whose natives were registered, in order, with the result.
std::vector<std::vector<std::string>> registrations(jnienv::Vm& vm) {
    // Each entry holds the class path, the number of natives and the RegisterNatives result, for
    // example Misc's path, "16", "-1".
    std::vector<std::vector<std::string>> out;
    for (const qlxtranscript::Line& line : qlxtranscript::linesOf(jnienv::transcript(vm), "registerNatives"))
        out.push_back(line.texts());
    return out;
}

TEST(NativeRegistration, BindsEveryDeclaredNativeToItsExportClassByClass) {
    const std::vector<DeclaredClass> classes = declaredClasses();
    // The natives must come to 19 classes and 111 natives in all. declaredCount is each class's
    // declared count, so a class whose table disagrees with it fails here.
    ASSERT_EQ(classes.size(), 19u);
    size_t total = 0;
    for (const DeclaredClass& declared : classes) {
        EXPECT_EQ(declared.natives.size(), declared.declaredCount) << declared.path;
        total += declared.natives.size();
    }
    EXPECT_EQ(total, 111u);

    JavaEnvironment java;
    defineClasses(*java.vm, classes);
    g_log.clear();
    // Strict mode, with the running executable as the module. An empty log means no class, export
    // or registration failed.
    EXPECT_TRUE(registerNativesEx(java.env, GetModuleHandleW(nullptr), true, collectLog));
    EXPECT_EQ(g_log, std::vector<std::wstring>());

    // Bound in declaration order, each to the running program's export of
    // its standard name.
    const auto bound = qlxtranscript::linesOf(jnienv::transcript(*java.vm), "registerNative");
    // There is one transcript line per bound native. next walks them in step with the classes'
    // natives, so the order is checked as well as the content.
    ASSERT_EQ(bound.size(), 111u);
    size_t next = 0;
    std::vector<std::vector<std::string>> expectedRegistrations;
    for (const DeclaredClass& declared : classes) {
        expectedRegistrations.push_back({declared.path, std::to_string(declared.natives.size()), "0"});
        for (const auto& [name, signature] : declared.natives) {
            // The standard JNI name of the native: the class path with '/' turned into '_', then
            // the method name.
            const std::string exportName = jnienv::nativeExportName(declared.path, name);
            // This is the address the executable exports under that name; it is compared in text
            // form with the address the virtual machine received.
            const void* exported = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), exportName.c_str()));
            EXPECT_NE(exported, nullptr) << exportName;
            EXPECT_EQ(bound[next].texts(), (std::vector<std::string>{declared.path, name, signature,
                                                                     jnienv::addressText(exported)}));
            ++next;
        }
    }
    // Each class is registered once, with all its natives and result "0".
    EXPECT_EQ(registrations(*java.vm), expectedRegistrations);
    // A successful registration also leaves no exception pending.
    EXPECT_EQ(jnienv::pendingException(java.env), "");
}

// The standard names of all natives the executable exports: those of the
// registration tables and those the Java runtime binds by name.
std::set<std::string> expectedNativeExports() {
    // The 111 names from the tables, plus the ShellLink native and the 12 frame natives bound by
    // name, give the 124 checked below.
    std::set<std::string> expected;
    for (const DeclaredClass& declared : declaredClasses())
        for (const auto& native : declared.natives) expected.insert(jnienv::nativeExportName(declared.path, native.first));
    // Bound by the Java runtime through their names, not by the frame.
    expected.insert(jnienv::nativeExportName(std::string(kPlatform) + "ShellLink", "create0"));
    const std::string flatLaf = "com/quillix/shadow/com/formdev/flatlaf/ui/";
    const std::pair<const char*, const char*> frameNatives[] = {
        {"FlatNativeLibrary", "getApiVersion"},
        {"FlatNativeWindowsLibrary", "getHWND"},
        {"FlatNativeWindowsLibrary", "getOSBuildNumberImpl"},
        {"FlatNativeWindowsLibrary", "dwmSetWindowAttributeBOOL"},
        {"FlatNativeWindowsLibrary", "dwmSetWindowAttributeDWORD"},
        {"FlatNativeWindowsLibrary", "setWindowCornerPreference"},
        {"FlatWindowsNativeWindowBorder", "registryGetIntValue"},
        {"FlatWindowsNativeWindowBorder$WndProc", "installImpl"},
        {"FlatWindowsNativeWindowBorder$WndProc", "uninstallImpl"},
        {"FlatWindowsNativeWindowBorder$WndProc", "setWindowBackground"},
        {"FlatWindowsNativeWindowBorder$WndProc", "showWindow"},
        {"FlatWindowsNativeWindowBorder$WndProc", "updateFrame"},
    };
    // Each name is built from the shared package prefix and the class, nested classes included.
    for (const auto& [cls, method] : frameNatives) expected.insert(jnienv::nativeExportName(flatLaf + cls, method));
    return expected;
}

TEST(NativeRegistration, LauncherImageExportsEveryNativeUnderItsStandardName) {
    const std::set<std::string> expected = expectedNativeExports();
    // The '$' of the nested class WndProc is written as _00024 in JNI names; this spot check
    // confirms the escape.
    EXPECT_NE(expected.count("Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_installImpl"),
              0u);
    ASSERT_EQ(expected.size(), 124u);

    // Only exports starting with Java_ are compared (rfind(..., 0) == 0 is the prefix test).
    // Because they are compared as sets, an extra export fails just as a missing one does.
    const std::vector<std::string> names = qlxtest::exportedNames(qlxtest::launcherTemplate());
    std::set<std::string> natives;
    for (const std::string& name : names)
        if (name.rfind("Java_", 0) == 0) natives.insert(name);
    EXPECT_EQ(natives, expected);
    // The two registration entry points must be exported too, although they are not natives.
    for (const char* entry : {"registerNatives", "registerNativesEx"})
        EXPECT_NE(std::find(names.begin(), names.end(), entry), names.end()) << entry;
}

// The sources of the natives, by file name.
std::map<std::wstring, std::string> nativeSources() {
    using DosFileName = wchar_t*(CDECL*)(const char*);
    // wine_get_dos_file_name is resolved at run time to turn the build's source path into a
    // Windows path. Without it the map stays empty, and the caller's ASSERT_FALSE stops the test.
    const auto dosFileName =
        reinterpret_cast<DosFileName>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name"));
    std::map<std::wstring, std::string> sources;
    wchar_t* directory = dosFileName ? dosFileName(QLX_SOURCE_DIR "/src/natives") : nullptr;
    if (!directory) return sources;
    const std::wstring base = directory;
    // The returned path lives on the process heap; it is freed here once copied into base.
    HeapFree(GetProcessHeap(), 0, directory);
    WIN32_FIND_DATAW found;
    // Only the .cpp files directly in src/natives are read, keyed by bare file name.
    HANDLE search = FindFirstFileW((base + L"\\*.cpp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return sources;
    // A do-while, because FindFirstFileW has already put the first match in found.
    do sources[found.cFileName] = qlxtest::readFile(base + L"\\" + found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return sources;
}

// Every native of the export table is defined in a source of the natives that
// carries no placeholder; the placeholders said that they were "Awaiting
// their implementation".
TEST(NativeRegistration, EveryExportedNativeIsImplemented) {
    const char kPlaceholderMarker[] = "Awaiting their implementation";
    // Families implemented on a branch of their own: their placeholders are
    // accepted until they arrive.
    const std::map<std::wstring, std::string> sources = nativeSources();
    ASSERT_FALSE(sources.empty());
    std::set<std::string> expected = expectedNativeExports();
    ASSERT_EQ(expected.size(), 124u);
    // The two entry points are checked in the same way as the 124 natives, 126 names in all.
    expected.insert("registerNatives");
    expected.insert("registerNativesEx");
    const std::vector<std::string> exported = qlxtest::exportedNames(qlxtest::launcherTemplate());
    for (const std::string& name : expected) {
        EXPECT_NE(std::find(exported.begin(), exported.end(), name), exported.end()) << name << " is not exported";
        std::vector<std::wstring> definedIn;
        for (const auto& [file, text] : sources)
            if (text.find(name + "(") != std::string::npos) definedIn.push_back(file);
        ASSERT_EQ(definedIn.size(), 1u) << name;
        // The marker may appear nowhere in that file, not only near the name.
        EXPECT_EQ(sources.at(definedIn[0]).find(kPlaceholderMarker), std::string::npos)
            << name << " is a placeholder in " << qlxtest::narrow(definedIn[0]);
    }
}

TEST(NativeRegistration, MissingClassStopsStrictRegistrationAndIsSkippedWhenLenient) {
    // These select registerNativesEx in strict mode, registerNatives, and registerNativesEx in
    // lenient mode.
    enum Entry { kStrictEx, kRegisterNatives, kLenientEx };
    struct Case {
        const char* what;
        Entry entry;
        bool result;
    };
    const Case cases[] = {
        {"strict", kStrictEx, false},
        {"registerNatives is strict", kRegisterNatives, false},
        {"lenient", kLenientEx, true},
    };
    const std::vector<DeclaredClass> classes = declaredClasses();
    const std::string missing = std::string(kPlatform) + "ObjectPicker";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JavaEnvironment java;
        defineClasses(*java.vm, classes);
        // The class is defined and then hidden, so only the lookup fails; its table is still
        // present.
        jnienv::hideClass(*java.vm, missing);
        g_log.clear();
        const HMODULE self = GetModuleHandleW(nullptr);
        const bool result = c.entry == kRegisterNatives ? registerNatives(java.env, self, collectLog)
                                                        : registerNativesEx(java.env, self, c.entry == kStrictEx, collectLog);
        EXPECT_EQ(result, c.result);
        // All three entries log the same single line.
        EXPECT_EQ(g_log, std::vector<std::wstring>{
                             L"could not load class com/quillix/runtime/installer/platform/win32/ObjectPicker"});
        // The failed lookup leaves no exception pending in any mode.
        EXPECT_EQ(jnienv::pendingException(java.env), "");
        // Strict: the classes before the missing one; lenient: all others.
        std::vector<std::string> expected;
        // Tracing the loop: in strict mode it breaks at ObjectPicker, keeping only the classes
        // before it; in lenient mode it skips only ObjectPicker.
        for (const DeclaredClass& declared : classes) {
            if (declared.path == missing && c.entry != kLenientEx) break;
            if (declared.path != missing) expected.push_back(declared.path);
        }
        std::vector<std::string> registered;
        for (const auto& line : registrations(*java.vm)) registered.push_back(line[0]);
        EXPECT_EQ(registered, expected);
    }
}

TEST(NativeRegistration, MissingExportOrRefusedRegistrationFailsInBothModes) {
    const std::vector<DeclaredClass> classes = declaredClasses();
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        {
            // A module without the natives: the first class finds none.
            JavaEnvironment java;
            defineClasses(*java.vm, classes);
            g_log.clear();
            // kernel32.dll exports none of the natives. The log names only the first class's first
            // native, ACLHandling addACE, and no RegisterNatives call is made, in either mode.
            EXPECT_FALSE(registerNativesEx(java.env, GetModuleHandleW(L"kernel32.dll"), strict, collectLog));
            EXPECT_EQ(g_log, std::vector<std::wstring>{
                                 L"did not find Java_com_quillix_runtime_installer_platform_win32_ACLHandling_addACE"});
            EXPECT_TRUE(registrations(*java.vm).empty());
        }
        {
            // The virtual machine refuses a native that Misc does not declare.
            JavaEnvironment java;
            // getOsBuildNumber0 is dropped from Misc's spec, so the virtual machine rejects Misc's
            // registration.
            defineClasses(*java.vm, classes, "", "getOsBuildNumber0");
            g_log.clear();
            EXPECT_FALSE(registerNativesEx(java.env, GetModuleHandleW(nullptr), strict, collectLog));
            EXPECT_EQ(g_log, std::vector<std::wstring>{
                                 L"register com/quillix/runtime/installer/platform/win32/Misc failed -1"});
            const auto registered = registrations(*java.vm);
            // Misc is the fourth registration, with 16 natives and result -1. No class after it is
            // registered, in lenient mode as well as strict.
            ASSERT_EQ(registered.size(), 4u);
            EXPECT_EQ(registered[3], (std::vector<std::string>{std::string(kPlatform) + "Misc", "16", "-1"}));
            // A checking virtual machine reports the refused method too.
            EXPECT_EQ(jnienv::takeViolations(),
                      std::vector<std::string>{"RegisterNatives: " + std::string(kPlatform) +
                                               "Misc declares no native getOsBuildNumber0 ()I"});
        }
    }
}

// What the test's registrar saw.
struct RegistrarRecord {
    // Set by the registrar, so a case can tell whether the hook reached it at all.
    bool called = false;
    // nullopt when the registrar received a null argument pointer.
    std::optional<std::string> argument;
    // The module handle the hook gave the registrar.
    HMODULE module = nullptr;
};
// Reset to its defaults before each case.
RegistrarRecord g_registrar;

const char kExtensionClass[] = "com/quillix/extension/Helper";

jboolean callRegisterExtension(JNIEnv* env, const char* exportName, const std::optional<std::wstring>& argument) {
    jstring name = jnienv::newString(env, qlxtest::widen(exportName));
    // Without an argument, a null Java string is passed instead of an empty one.
    jstring text = argument ? jnienv::newString(env, *argument) : nullptr;
    return Java_com_quillix_runtime_installer_platform_win32_Misc_registerExtensionFunctions0(env, nullptr, nullptr,
                                                                                              name, text);
}

}  // namespace

// A registrar as a module that carries the natives may export it: it
// resolves its class through the class loader and binds a native of the
// module.
extern "C" __declspec(dllexport) jstring JNICALL qlxTestExtensionHello(JNIEnv* env, jclass) {
    return env->NewStringUTF("hello from the extension");
}

// extern "C" and dllexport keep the undecorated name, so the hook finds the registrar by the text
// the case passes.
extern "C" __declspec(dllexport) bool qlxTestExtensionRegistrar(JNIEnv* env, jobject loader, jclass javaLangClass,
                                                                jmethodID forName, const char* argument,
                                                                HMODULE module, RegistrationLogger log) {
    g_registrar.called = true;
    g_registrar.argument = argument ? std::optional<std::string>(argument) : std::nullopt;
    g_registrar.module = module;
    // Calls the given forName method with initialize set to JNI_FALSE and the given loader, so
    // Helper is looked up through that loader without being initialized.
    jclass helper = static_cast<jclass>(
        env->CallStaticObjectMethod(javaLangClass, forName, env->NewStringUTF("com.quillix.extension.Helper"),
                                    JNI_FALSE, loader));
    if (!helper) {
        // Clears the exception from the failed lookup, so the registrar returns false with no
        // exception pending.
        env->ExceptionClear();
        // %S puts the narrow class name into the wide log line; the case expects the line ending
        // "(7)".
        log(L"extension class %S missing (%d)", "com.quillix.extension.Helper", 7);
        return false;
    }
    // Binds hello to this module's export, so the result is true only when RegisterNatives returns
    // JNI_OK.
    JNINativeMethod hello{const_cast<char*>("hello"), const_cast<char*>("()Ljava/lang/String;"),
                          reinterpret_cast<void*>(GetProcAddress(module, "qlxTestExtensionHello"))};
    return env->RegisterNatives(helper, &hello, 1) == JNI_OK;
}

namespace {

TEST(NativeRegistration, ExtensionHookCallsARegistrarExportOfTheModule) {
    struct Case {
        const char* what;
        const char* exportName;
        std::optional<std::wstring> argument;
        bool helperClass;
        bool result;
        bool registrarCalled;
        std::optional<std::string> argumentSeen;
        std::string errors;  // standard error
    };
    // The β given as UTF-16 reaches the registrar as the UTF-8 bytes \xce\xb2. When the registrar
    // fails, its own line and then the hook's line appear on standard error, each with an ERROR:
    // prefix. An unknown export never reaches the registrar.
    const Case cases[] = {
        {"registrar binds its natives", "qlxTestExtensionRegistrar", L"mode=\u03b2 full", true, true, true,
         "mode=\xce\xb2 full", ""},
        {"no argument", "qlxTestExtensionRegistrar", std::nullopt, true, true, true, std::nullopt, ""},
        {"registrar fails", "qlxTestExtensionRegistrar", L"x", false, false, true, "x",
         "ERROR: extension class com.quillix.extension.Helper missing (7)\n"
         "ERROR: registering helper dll extension failed\n"},
        {"no such export", "noSuchRegistrar", L"x", true, false, false, std::nullopt,
         "ERROR: did not find register natives extension in helper dll (noSuchRegistrar)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JavaEnvironment java;
        // Helper is defined only where the registrar is meant to find it.
        if (c.helperClass) jnienv::defineClass(*java.vm, {kExtensionClass});
        g_registrar = {};
        // Standard error is captured for the length of the case and compared with the expected
        // error lines.
        nativestest::CapturedStream errors(stderr);
        const jboolean result = callRegisterExtension(java.env, c.exportName, c.argument);
        EXPECT_EQ(errors.text(), c.errors);
        EXPECT_EQ(result != JNI_FALSE, c.result);
        EXPECT_EQ(g_registrar.called, c.registrarCalled);
        EXPECT_EQ(g_registrar.argument, c.argumentSeen);
        if (c.registrarCalled) {
            // When the registrar is reached, it was given the running program's module.
            EXPECT_EQ(g_registrar.module, GetModuleHandleW(nullptr));
        }
        // No buffer taken from the Java strings is left unreleased, on the failing paths as well
        // as the successful ones.
        EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
        if (c.result) {
            // Calling hello through the virtual machine shows that the registrar's binding took
            // effect.
            const jvalue hello = jnienv::callNative(java.env, kExtensionClass, "hello", "", {});
            EXPECT_EQ(java.describe(hello.l), "\"hello from the extension\"");
        }
    }
}

TEST(NativeConventions, JavaStringsBecomeTerminatedCopiesCutAtTheFirstNul) {
    JavaEnvironment java;
    // A null Java string gives a null copy and no allocation.
    EXPECT_EQ(javaStringToWide(java.env, nullptr), nullptr);
    // The cases cover an empty text, a non-ASCII character, a NUL at index 2 that ends the copy at
    // "ab", and a character beyond 16 bits, two UTF-16 units, that survives whole.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L""},
        {L"C:\\Program Files\\\u03a9mega", L"C:\\Program Files\\\u03a9mega"},
        {std::wstring(L"ab\0cd", 5), L"ab"},
        {L"\U0001F600 smile", L"\U0001F600 smile"},
    };
    for (const auto& [text, expected] : cases) {
        const WideString copy = javaStringToWide(java.env, java.str(text));
        ASSERT_NE(copy, nullptr);
        // The Java characters are not terminated: the copy must be.
        EXPECT_EQ(std::wstring(copy.get()), expected);
    }
    // Every character buffer taken from the Java strings has been released.
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

TEST(NativeConventions, StringResultsAndArraysKeepTheOrderAndFailAsAWhole) {
    JavaEnvironment java;
    // newJavaString keeps an embedded NUL, unlike javaStringToWide: the three-character input
    // comes back as "a\0b".
    EXPECT_EQ(java.describe(newJavaString(java.env, std::wstring(L"a\0b", 3))), std::string("\"a\0b\"", 5));
    // Order and empty items are kept, and an empty list gives an empty array, not null.
    EXPECT_EQ(java.describe(newJavaStringArray(java.env, {L"b", L"", L"a"})), "java/lang/String[]{\"b\",\"\",\"a\"}");
    EXPECT_EQ(java.describe(newJavaStringArray(java.env, {})), "java/lang/String[]{}");
    // Many texts in a frame with room for two locals: one string at a time.
    ASSERT_EQ(java.env->PushLocalFrame(2), JNI_OK);
    const jobjectArray many = newJavaStringArray(java.env, std::vector<std::wstring>(40, L"x"));
    EXPECT_EQ(java.env->GetArrayLength(many), 40);
    java.env->PopLocalFrame(nullptr);

    struct Case {
        const char* what;
        unsigned kinds;
        int succeedFirst;
    };
    for (const Case& c : {Case{"a string fails", jnienv::kStringAllocation, 1},
                          Case{"the array fails", jnienv::kArrayAllocation, 0}}) {
        SCOPED_TRACE(c.what);
        // failAllocations fails the given kinds after succeedFirst successes. With 1, "one" is
        // made and "two" fails; with 0, the array itself fails.
        jnienv::failAllocations(*java.vm, c.kinds, c.succeedFirst);
        EXPECT_EQ(newJavaStringArray(java.env, {L"one", L"two"}), nullptr);
        // A failure anywhere returns null for the whole array and leaves an OutOfMemoryError
        // pending.
        EXPECT_EQ(jnienv::pendingException(java.env).rfind("java.lang.OutOfMemoryError", 0), 0u);
        java.env->ExceptionClear();
        // 0 turns failure injection off before the next case or the warnings check.
        jnienv::failAllocations(*java.vm, 0);
    }
    // None of these calls, the failing ones included, made the virtual machine warn.
    EXPECT_TRUE(jnienv::warnings(*java.vm).empty());
}

TEST(NativeConventions, ShellFunctionsAreResolvedOnceAndRunTheShell) {
    EXPECT_TRUE(loadShellFunctions());
    // The second call also succeeds, so loading again after a first load is allowed.
    EXPECT_TRUE(loadShellFunctions());
    // The association-change notification with no items only has to run.
    shellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);

    qlxtest::TempDir dir;
    const std::wstring marker = dir.file(L"started");
    const std::wstring parameters = L"--lifetime 10 --marker " + qlxtest::quoteArg(marker);
    // ShellExecute returns a value above 32 on success.
    const INT_PTR started = reinterpret_cast<INT_PTR>(
        shellExecute(nullptr, L"open", nativestest::testProgram(L"qlx_test_windows.exe").c_str(), parameters.c_str(),
                     nullptr, SW_SHOWNORMAL));
    EXPECT_GT(started, 32);
    // Polls every 50 ms for up to 20000 ms, 400 checks, for the marker file the started program
    // writes.
    for (int waited = 0; waited < 20000 && !qlxtest::fileExists(marker); waited += 50) Sleep(50);
    EXPECT_TRUE(qlxtest::fileExists(marker));

    // A file that does not exist gives ERROR_FILE_NOT_FOUND as the return value, which is not
    // above 32.
    const INT_PTR missing = reinterpret_cast<INT_PTR>(
        shellExecute(nullptr, L"open", dir.file(L"missing.exe").c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_EQ(missing, ERROR_FILE_NOT_FOUND);
}

// An environment variable set for the life of the holder.
struct ScopedVariable {
    // Only the pointer is kept, so name must outlive the holder; the callers pass string literals.
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    // Passing nullptr deletes the variable instead of restoring any earlier value.
    ~ScopedVariable() { SetEnvironmentVariableW(name, nullptr); }
    const wchar_t* name;
};

// Escapes backslashes and quotes for the script: C:\a"b becomes "C:\\a\"b". Registry paths need
// this because they contain backslashes.
std::string scriptQuoted(const std::wstring& text) {
    std::string out = "\"";
    for (const char c : qlxtest::narrow(text)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

TEST(NativeRegistration, StandinMainCallsRegistryNativesBoundByRegisterNativesEx) {
    nativestest::TestKey key;
    qlxtest::TempDir dir;
    const std::wstring home = dir.file(L"jdk"), bin = home + L"\\bin";
    // An empty result means the runtime layout was created.
    ASSERT_EQ(standin::layoutRuntime(home), "");
    const std::string registry = std::string(kPlatform) + "Registry";
    const std::string path = scriptQuoted(key.path);
    // Five calls run in this order: two writes, two reads of those writes, and a check on a key
    // that does not exist.
    const std::string script = "call " + registry + " setValue0 2 " + path + " Greeting \"hello \xce\xb2\" 1 0\n" +
                               "call " + registry + " setValue0 2 " + path + " Count int:42 2 0\n" +
                               "call " + registry + " getValue0 2 " + path + " Greeting 0\n" +
                               "call " + registry + " getValue0 2 " + path + " Count 0\n" +
                               "call " + registry + " keyExists0 2 " + scriptQuoted(key.path + L"\\missing") + " 0\n";
    ASSERT_TRUE(qlxtest::writeFile(dir.file(L"jvm.script"), script));
    const std::wstring transcriptPath = dir.file(L"jvm.transcript");
    // Both variables are set before the library is loaded and the virtual machine is created.
    ScopedVariable transcriptVariable(L"QLX_STANDIN_JVM_TRANSCRIPT", transcriptPath);
    ScopedVariable scriptVariable(L"QLX_STANDIN_JVM_SCRIPT", dir.file(L"jvm.script"));

    // The bin directory is added and searched with LOAD_LIBRARY_SEARCH_USER_DIRS, so libraries
    // jvm.dll depends on there can be found.
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(bin.c_str());
    HMODULE jvm = LoadLibraryExW((bin + L"\\server\\jvm.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS);
    ASSERT_NE(jvm, nullptr) << GetLastError();
    using CreateJavaVm = jint(JNICALL*)(JavaVM**, void**, void*);
    const auto create = reinterpret_cast<CreateJavaVm>(GetProcAddress(jvm, "JNI_CreateJavaVM"));
    ASSERT_NE(create, nullptr);
    // Version 1.2, no options, with unrecognized options ignored.
    JavaVMInitArgs args{JNI_VERSION_1_2, 0, nullptr, JNI_TRUE};
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    ASSERT_EQ(create(&vm, reinterpret_cast<void**>(&env), &args), JNI_OK);

    g_log.clear();
    // Registration comes before main, because main's script calls the Registry natives; strict
    // mode with an empty log.
    EXPECT_TRUE(registerNativesEx(env, GetModuleHandleW(nullptr), true, collectLog));
    EXPECT_EQ(g_log, std::vector<std::wstring>());
    jclass launcher = env->FindClass("com/quillix/runtime/launcher/WinLauncher");
    jmethodID main = launcher ? env->GetStaticMethodID(launcher, "main", "([Ljava/lang/String;)V") : nullptr;
    ASSERT_NE(main, nullptr);
    // main gets an empty String array; the calls come from the script.
    env->CallStaticVoidMethod(launcher, main, env->NewObjectArray(0, env->FindClass("java/lang/String"), nullptr));
    EXPECT_FALSE(env->ExceptionCheck());
    vm->DestroyJavaVM();
    FreeLibrary(jvm);
    RemoveDllDirectory(cookie);

    // The transcript is read only after the virtual machine is destroyed and the library freed.
    const std::vector<qlxtranscript::Line> lines = qlxtranscript::readTranscript(transcriptPath);
    const auto registered = qlxtranscript::linesOf(lines, "registerNatives");
    // There are 19 registerNatives lines, each with result "0" in its third field.
    EXPECT_EQ(registered.size(), 19u);
    for (const auto& line : registered) EXPECT_EQ(line.at(2), "0") << line.at(0);
    std::vector<std::vector<std::string>> results;
    // texts(1) drops the first field, leaving the method and its result in script order.
    for (const auto& line : qlxtranscript::linesOf(lines, "nativeResult")) results.push_back(line.texts(1));
    EXPECT_EQ(results, (std::vector<std::vector<std::string>>{{"setValue0", "true"},
                                                               {"setValue0", "true"},
                                                               {"getValue0", "hello \xce\xb2"},
                                                               {"getValue0", "Integer(42)"},
                                                               {"keyExists0", "false"}}));

    wchar_t text[64] = {};
    // The size is in bytes: 64 wide characters are 128 bytes.
    DWORD size = sizeof text;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.path.c_str(), L"Greeting", RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"hello \u03b2");
    DWORD count = 0;
    size = sizeof count;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.path.c_str(), L"Count", RRF_RT_REG_DWORD, nullptr, &count, &size),
              ERROR_SUCCESS);
    // The values also landed in the registry under key.path as a REG_SZ and a REG_DWORD, not just
    // in the transcript.
    EXPECT_EQ(count, 42u);
}

}  // namespace
