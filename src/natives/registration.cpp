/*
 * Binds the Java natives of the installer's Win32 classes to functions exported from a module. For
 * each class in NATIVE_CLASSES it finds the Java class, builds each method's standard JNI export
 * name, looks that name up in the module and hands the whole table to RegisterNatives, stopping at
 * the first class that fails. Each table entry's name and signature must match the Java
 * declaration, and its mangled name must match an exported function such as those in pipes.cpp.
 * The file also holds shared helpers: diagnostics on stdout and stderr, a privilege switch on the
 * process token, and shell32 functions resolved on first use and kept in globals.
 */
#include "natives/registration.h"

#include <shellapi.h>

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <span>

#include "host/dynamic_function.h"
#include "host/handles.h"

namespace {

// Ends with '/' so each class path in NATIVE_CLASSES can be appended as it stands;
// "wininet/WinInet" then names a class one package further down.
const char JAVA_PACKAGE[] = "com/quillix/runtime/installer/platform/win32/";

// Both strings are static literals, and the JNINativeMethod table later points at them without
// copying.
struct NativeMethod {
    const char* name;
    const char* signature;
};

// The natives of each class in the order the class declares them.
const NativeMethod ACL_HANDLING_METHODS[] = {
    {"addACE", "(Ljava/lang/String;ZZZZZILjava/lang/String;I)Z"},
};
// Signatures use JNI type notation: "(Ljava/lang/String;Ljava/lang/String;)I" takes two Strings
// and returns an int. A mismatch with the Java declaration makes RegisterNatives fail for the
// whole class.
const NativeMethod FILE_VERSION_METHODS[] = {
    {"compare0", "(Ljava/lang/String;Ljava/lang/String;)I"},
};
const NativeMethod FOLDER_INFO_METHODS[] = {
    {"getSpecialFolder0", "(IZ)Ljava/lang/String;"},
    {"getPathFromRegistry0", "(Ljava/lang/String;)Ljava/lang/String;"},
    {"getWindowsDirectory0", "()Ljava/lang/String;"},
    {"getSystemDirectory0", "()Ljava/lang/String;"},
    {"getDriveType0", "(Ljava/lang/String;)I"},
    {"getShortPathName0", "(Ljava/lang/String;)Ljava/lang/String;"},
    {"getUniversalPathName0", "(Ljava/lang/String;)Ljava/lang/String;"},
};
const NativeMethod MISC_METHODS[] = {
    {"reboot0", "()V"},
    {"getRunningModules0", "(Z)[Ljava/lang/String;"},
    {"getEnvVarPairs0", "()[Ljava/lang/String;"},
    {"broadcastSettingChange0", "()V"},
    {"getPhysicalMemory0", "()J"},
    {"getFreeDiskSpace0", "(Ljava/lang/String;)J"},
    {"moveWithDelayUntilReboot0", "(Ljava/lang/String;Ljava/lang/String;)Z"},
    {"toFront0", "()V"},
    {"terminateProcesses0", "([IZI)I"},
    {"getWindowTitle0", "(I)Ljava/lang/String;"},
    {"setForegroundWindow0", "(J)V"},
    {"getTopLevelWindows0", "(Ljava/lang/Class;I)[Lcom/quillix/api/windows/WindowInfo;"},
    {"getPidFromHandle0", "(J)I"},
    {"registerExtensionFunctions0", "(Ljava/lang/ClassLoader;Ljava/lang/String;Ljava/lang/String;)Z"},
    {"getMachine0", "()I"},
    {"getOsBuildNumber0", "()I"},
};
const NativeMethod OBJECT_PICKER_METHODS[] = {
    {"show0", "(ZZZZZ)[Lcom/quillix/runtime/installer/platform/win32/ObjectPicker$Result;"},
};
const NativeMethod REGISTRY_METHODS[] = {
    {"keyExists0", "(ILjava/lang/String;I)Z"},
    {"createKey0", "(ILjava/lang/String;I)Z"},
    {"getValue0", "(ILjava/lang/String;Ljava/lang/String;I)Ljava/lang/Object;"},
    {"setValue0", "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/Object;II)Z"},
    {"deleteValue0", "(ILjava/lang/String;Ljava/lang/String;I)V"},
    {"deleteKey0", "(ILjava/lang/String;ZI)V"},
    {"saveKey0", "(ILjava/lang/String;Ljava/lang/String;I)Z"},
    {"restoreKey0", "(ILjava/lang/String;Ljava/lang/String;I)Z"},
    {"enumSubKeys0", "(ILjava/lang/String;I)[Ljava/lang/String;"},
    {"enumValues0", "(ILjava/lang/String;I)[Ljava/lang/String;"},
    {"changeNotifyAssociations0", "()V"},
};
const NativeMethod SHELL_LINK_METHODS[] = {
    {"createWide0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZLjava/lang/String;I)Z"},
    {"changeNotifyString0", "(Ljava/lang/String;Ljava/lang/String;)Z"},
    {"initialize0", "()Z"},
    {"uninitialize", "()Z"},
};
const NativeMethod VISTA_FILE_CHOOSER_METHODS[] = {
    {"initialize0", "()V"},
    {"displayDialog0", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZLjava/lang/String;[Ljava/lang/String;[Ljava/lang/String;I[Ljava/lang/String;[Z)[Ljava/lang/String;"},
};
const NativeMethod VISTA_TASK_DIALOG_METHODS[] = {
    {"show0", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;[Ljava/lang/String;I)I"},
    {"init0", "()V"},
};
// These name the natives of pipes.cpp. For example, "createListener0" with
// "(Ljava/lang/String;J)J" matches the jstring and jlong parameters and the jlong result there.
const NativeMethod WIN32_COMMUNICATION_BACKEND_METHODS[] = {
    {"getInvalidHandle0", "()J"},
    {"createListener0", "(Ljava/lang/String;J)J"},
    {"readDataBlock0", "(J)[B"},
    {"writeDataBlock0", "(J[B)Z"},
    {"connectClient0", "(Ljava/lang/String;)J"},
    {"connectNamedPipe0", "(J)Z"},
    {"disconnectNamedPipe0", "(J)V"},
    {"closeHandle0", "(J)V"},
    {"createCurrentUserSecurityAttributes0", "()J"},
    {"isProcessAlive0", "(I)Z"},
    {"getCurrentProcessId0", "()I"},
};
const NativeMethod WIN32_EXEC_METHODS[] = {
    {"launch0", "(Ljava/lang/String;Ljava/lang/String;)I"},
};
const NativeMethod WIN32_FIREWALL_METHODS[] = {
    {"initialize0", "()V"},
    {"addRule0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IZ)I"},
    {"deleteRules0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"},
    {"getCurrentProfileTypes0", "()J"},
};
const NativeMethod WIN32_HANDLE_METHODS[] = {
    {"list0", "()[Ljava/lang/Object;"},
    {"close0", "(I)Z"},
    {"getDeviceName0", "(Ljava/lang/String;)Ljava/lang/String;"},
};
// Must agree with network.h: getAutoProxyConfig0 takes a String[], two Strings, two ints and a
// boolean and returns a long, as its declaration there does.
const NativeMethod WIN32_PROXY_METHODS[] = {
    {"getIEConfig0", "([Ljava/lang/String;)I"},
    {"getDefaultConfig0", "([Ljava/lang/String;)I"},
    {"getAutoProxyConfig0", "([Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZ)J"},
    {"loadFunctions0", "()Z"},
};
const NativeMethod WIN32_SERVICES_METHODS[] = {
    {"installService0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"},
    {"changeServiceConfig0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"},
    {"setRestartServiceConfig0", "(Ljava/lang/String;ZIII)I"},
    {"setDelayedAutoStart0", "(Ljava/lang/String;Z)I"},
    {"stopService0", "(Ljava/lang/String;I)I"},
    {"startService0", "(Ljava/lang/String;[Ljava/lang/String;)I"},
    {"uninstallService0", "(Ljava/lang/String;)I"},
    {"queryStatus0", "(Ljava/lang/String;)I"},
    {"getStartType0", "(Ljava/lang/String;)I"},
    {"getServiceBinary0", "(Ljava/lang/String;)Ljava/lang/String;"},
};
const NativeMethod WIN32_USER_INFO_METHODS[] = {
    {"isMemberOfGroup0", "(I)Z"},
    {"executeElevated0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)Z"},
    {"getElevationType0", "()I"},
    {"addUser0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)Ljava/lang/String;"},
    {"deleteUser0", "(Ljava/lang/String;Ljava/lang/String;)I"},
    {"deleteLocalGroup0", "(Ljava/lang/String;Ljava/lang/String;)I"},
    {"getAccountName0", "(Ljava/lang/String;Z)Ljava/lang/String;"},
    {"getUserProfileDirectory0", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"},
    {"getUserSid0", "()Ljava/lang/String;"},
    {"setLsaAccountRight0", "(Ljava/lang/String;Ljava/lang/String;Z)Z"},
};
const NativeMethod WIN_GUI_HELPER_METHODS[] = {
    {"getPeer0", "(Ljava/awt/Window;Ljava/lang/Class;)Ljava/lang/Object;"},
    {"getHwnd0", "(Ljava/lang/Object;Ljava/lang/reflect/Method;)J"},
    {"destroyHIcon0", "(J)V"},
    {"createHIcon0", "([BII)J"},
    {"flashWindow0", "(JZ)V"},
};
const NativeMethod WIN_TASK_BAR_METHODS[] = {
    {"initTaskBar0", "()V"},
    {"setOverlayIcon0", "(JJ)V"},
    {"setProgress0", "(JJJ)V"},
    {"setState0", "(JI)V"},
};
// This class lies one package below JAVA_PACKAGE, so its exports carry "wininet_WinInet" in their
// names, as the declarations in network.h do.
const NativeMethod WIN_INET_METHODS[] = {
    {"init0", "()Z"},
    {"getErrorMessage0", "(I)Ljava/lang/String;"},
    {"getErrorCode0", "(J)I"},
    {"getErrorLocation0", "(J)I"},
    {"clearError0", "(J)V"},
    {"destroy0", "(J)V"},
    {"connect0", "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;ILjava/lang/String;II)J"},
    {"openRequest0", "(JLjava/lang/String;Ljava/lang/String;II)V"},
    {"getHeaders0", "(J)[B"},
    {"read0", "(J[BII)I"},
    {"internetErrorDlg0", "(JIIJ)I"},
    {"sendRequest0", "(JLjava/lang/String;[B)I"},
    {"setOption0", "(JI[B)V"},
    {"setDwordOption0", "(JII)V"},
};

struct NativeClass {
    const char* path;  // below JAVA_PACKAGE
    // A span over one of the arrays above; its length comes from the array itself, so no count is
    // kept by hand.
    std::span<const NativeMethod> methods;
};

// Registration order; a failing class stops registration here.
const NativeClass NATIVE_CLASSES[] = {
    {"ACLHandling", ACL_HANDLING_METHODS},
    {"FileVersion", FILE_VERSION_METHODS},
    {"FolderInfo", FOLDER_INFO_METHODS},
    {"Misc", MISC_METHODS},
    {"ObjectPicker", OBJECT_PICKER_METHODS},
    {"Registry", REGISTRY_METHODS},
    {"ShellLink", SHELL_LINK_METHODS},
    {"VistaFileChooser", VISTA_FILE_CHOOSER_METHODS},
    {"VistaTaskDialog", VISTA_TASK_DIALOG_METHODS},
    {"Win32CommunicationBackend", WIN32_COMMUNICATION_BACKEND_METHODS},
    {"Win32Exec", WIN32_EXEC_METHODS},
    {"Win32Firewall", WIN32_FIREWALL_METHODS},
    {"Win32Handle", WIN32_HANDLE_METHODS},
    {"Win32Proxy", WIN32_PROXY_METHODS},
    {"Win32Services", WIN32_SERVICES_METHODS},
    {"Win32UserInfo", WIN32_USER_INFO_METHODS},
    {"WinGuiHelper", WIN_GUI_HELPER_METHODS},
    {"WinTaskBar", WIN_TASK_BAR_METHODS},
    {"wininet/WinInet", WIN_INET_METHODS},
};

// Each char becomes one wchar_t, which keeps ASCII text unchanged. The class paths and export
// names here are ASCII.
std::wstring widenAscii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// A null logger turns all messages off.
void logMessage(RegistrationLogger log, const std::wstring& message) {
    if (log) log(message.c_str());
}

// The standard exported name of a native: "Java_", the class path with "_"
// for "/", "_", the method name, with the usual escapes.
std::string nativeExportName(std::string_view classPath, std::string_view method) {
    std::string name = "Java_";
    const auto mangle = [&name](std::string_view part) {
        for (const char c : part) {
            // '/' becomes '_' and a literal '_' becomes "_1", so package separators and
            // underscores in names never collide.
            if (c == '/') name += '_';
            else if (c == '_') name += "_1";
            else if (c == ';') name += "_2";
            else if (c == '[') name += "_3";
            else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) name += c;
            else {
                char escape[8];
                // Any other character becomes "_0" followed by four lowercase hex digits; for
                // example, '$' (0x24) becomes "_00024".
                snprintf(escape, sizeof escape, "_0%04x", static_cast<unsigned char>(c));
                name += escape;
            }
        }
    };
    // Example: the path "com/quillix/runtime/installer/platform/win32/Misc" and the method
    // "reboot0" give "Java_com_quillix_runtime_installer_platform_win32_Misc_reboot0".
    mangle(classPath);
    name += '_';
    mangle(method);
    return name;
}

// Binds one class. A class that cannot be found is skipped unless
// `failOnMissingClass`; a missing export or a refused registration fails.
bool registerClassNatives(JNIEnv* env, HMODULE module, const NativeClass& nativeClass, bool failOnMissingClass,
                          RegistrationLogger log) {
    const std::string path = std::string(JAVA_PACKAGE) + nativeClass.path;
    jclass cls = env->FindClass(path.c_str());
    if (!cls) {
        // A failed FindClass leaves an exception pending. It is cleared here so that registration
        // can go on with the next class or return.
        env->ExceptionClear();
        logMessage(log, L"could not load class " + widenAscii(path));
        // With failOnMissingClass false, a missing class counts as success and the remaining
        // classes still register.
        return !failOnMissingClass;
    }
    std::vector<JNINativeMethod> table;
    for (const NativeMethod& method : nativeClass.methods) {
        const std::string exportName = nativeExportName(path, method.name);
        // Natives differ in their signatures; the table takes them untyped.
        const auto native = lookUpFunction<void (*)()>(module, exportName.c_str());
        if (!native) {
            logMessage(log, L"did not find " + widenAscii(exportName));
            // The class reference is deleted on every exit, so the local references of the 19
            // classes do not pile up during one native call.
            env->DeleteLocalRef(cls);
            return false;
        }
        table.push_back(
            {const_cast<char*>(method.name), const_cast<char*>(method.signature), reinterpret_cast<void*>(native)});
    }
    // All methods of a class are registered in one call, and nothing is registered for a class
    // with a missing export.
    const jint result = env->RegisterNatives(cls, table.data(), static_cast<jint>(table.size()));
    env->DeleteLocalRef(cls);
    if (result != 0) {
        // The logger receives a format with %d together with the JNI result code.
        if (log) log((L"register " + widenAscii(path) + L" failed %d").c_str(), result);
        return false;
    }
    return true;
}

// Shell functions, resolved once for the process.
using ShChangeNotifyFunction = void(WINAPI*)(LONG, UINT, LPCVOID, LPCVOID);
using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
// Both stay null until loadShellFunctions resolves them. shellChangeNotify and shellExecute load
// them before each use.
ShChangeNotifyFunction g_shChangeNotify = nullptr;
ShellExecuteFunction g_shellExecute = nullptr;
bool g_shellHelpersPreloaded = false;

// Libraries that some shells expect before shell32 does its work.
void preloadShellHelpers() {
    // The flag is set before the loads, so this function tries each library once per process even
    // if its load fails.
    if (g_shellHelpersPreloaded) return;
    g_shellHelpersPreloaded = true;
    LoadLibraryW(L"davhlpr.dll");
    LoadLibraryW(L"fwbase.dll");
}

}  // namespace

bool registerNatives(JNIEnv* env, HMODULE module, RegistrationLogger log) {
    // The strict form: a class missing on the Java side fails the whole registration.
    return registerNativesEx(env, module, true, log);
}

bool registerNativesEx(JNIEnv* env, HMODULE module, bool failOnMissingClass, RegistrationLogger log) {
    // Classes registered before a failing one stay registered; the loop does not undo them.
    for (const NativeClass& nativeClass : NATIVE_CLASSES)
        if (!registerClassNatives(env, module, nativeClass, failOnMissingClass, log)) return false;
    return true;
}

void printDiagnostic(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    // Flushed after each message so that diagnostics appear at once even when stdout is buffered.
    fflush(stdout);
}

void printExtensionError(const wchar_t* format, ...) {
    wchar_t message[4096];
    va_list args;
    va_start(args, format);
    // The C runtime's own formatter: "%s" takes a wide string, "%S" a narrow one.
    const int length = _vsnwprintf(message, std::size(message) - 1, format, args);
    va_end(args);
    message[length < 0 ? std::size(message) - 1 : static_cast<size_t>(length)] = 0;
    // Written as narrow text, whatever mode the stream is in.
    char text[3 * std::size(message)];
    const int bytes = WideCharToMultiByte(CP_ACP, 0, message, -1, text, sizeof text, nullptr, nullptr);
    fprintf(stderr, "ERROR: %s\n", bytes > 0 ? text : "");
    fflush(stderr);
}

bool setPrivilege(const wchar_t* name, bool enable) {
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out())) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    bool done = false;
    // An unknown privilege name leaves done false without touching the token.
    if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
        // AdjustTokenPrivileges can succeed without assigning the privilege. The last error,
        // ERROR_NOT_ALL_ASSIGNED in that case, is what decides the result.
        AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
        done = GetLastError() == ERROR_SUCCESS;
    }
    return done;
}

bool loadShellFunctions() {
    // Once both functions are resolved, later calls return here. If either lookup failed, every
    // later call retries it.
    if (g_shChangeNotify && g_shellExecute) return true;
    preloadShellHelpers();
    HMODULE shell32 = systemLibrary(L"shell32.dll");
    if (!shell32) return false;
    g_shChangeNotify = lookUpFunction<ShChangeNotifyFunction>(shell32, "SHChangeNotify");
    g_shellExecute = lookUpFunction<ShellExecuteFunction>(shell32, "ShellExecuteW");
    return g_shChangeNotify && g_shellExecute;
}

void shellChangeNotify(LONG eventId, UINT flags, const void* item1, const void* item2) {
    // When shell32 cannot be used, the notification is skipped without any report.
    if (loadShellFunctions()) g_shChangeNotify(eventId, flags, item1, item2);
}

HINSTANCE shellExecute(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                       const wchar_t* directory, int showCommand) {
    // Null is a value callers must already treat as failure, since ShellExecuteW signals success
    // only with values above 32.
    if (!loadShellFunctions()) return nullptr;
    return g_shellExecute(window, verb, file, parameters, directory, showCommand);
}
