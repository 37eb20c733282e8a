/*
 * Implements the natives of Win32Services on the service manager of the local machine. Each native
 * opens the manager and the named service with the access it needs through openService, holding
 * both in scoped handles that close on return, then makes its configuration, control or query
 * call. Results are 0 for success, 5000 when the manager cannot be opened, the two stop codes, or
 * a Windows error code; status and start type come back negated instead. Stopping polls through
 * waitForStop, and the configuration reads share queryConfig.
 */
#include "natives/services.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/dynamic_function.h"
#include "host/handles.h"
#include "natives/registration.h"

namespace {

// Result codes of the family besides 0 and the Windows error codes.
const jint MANAGER_UNAVAILABLE = 5000;
const jint STOP_TIMED_OUT = 50001;
const jint STOP_QUERY_FAILED = 50002;

const DWORD CONFIG_BUFFER_SIZE = 8192;
// 16384 bytes in wide units, 8192 with the two-byte wchar_t of Windows.
const size_t DEPENDENCY_UNITS = 16384 / sizeof(wchar_t);

// The manager of the local machine and the named service, both open: 0, or
// 5000 when the manager cannot be opened, or the error of the service open.
jint openService(JNIEnv* env, jstring name, DWORD managerAccess, DWORD serviceAccess, ScopedServiceHandle& manager,
                 ScopedServiceHandle& service) {
    manager.reset(OpenSCManagerW(nullptr, nullptr, managerAccess));
    if (!manager.get()) return MANAGER_UNAVAILABLE;
    WideString serviceName = javaStringToWide(env, name);
    service.reset(OpenServiceW(manager.get(), serviceName.get(), serviceAccess));
    return service.get() ? 0 : static_cast<jint>(GetLastError());
}

jint lastError() { return static_cast<jint>(GetLastError()); }

// Waits after a stop request until the service has stopped. The overall
// time-out counts only while the service shows no progress for longer than
// its wait hint; tick differences are taken modulo 2^32.
jint waitForStop(SC_HANDLE service, DWORD timeoutMillis) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return STOP_QUERY_FAILED;
    // The time-out and the progress window both count from the first status query.
    const DWORD start = GetTickCount();
    DWORD progress = start;
    DWORD checkpoint = status.dwCheckPoint;
    for (;;) {
        if (status.dwCurrentState == SERVICE_STOPPED) return 0;
        Sleep(500);
        if (!QueryServiceStatus(service, &status)) return STOP_QUERY_FAILED;
        const DWORD now = GetTickCount();
        // A rising checkpoint counts as progress: it restarts the wait-hint window and skips the
        // time-out check.
        if (status.dwCheckPoint > checkpoint) {
            checkpoint = status.dwCheckPoint;
            progress = now;
            continue;
        }
        // Unsigned subtraction stays right across the tick counter's wrap: progress 0xFFFFFF00 and
        // now 0x100 give 0x200.
        if (now - progress <= status.dwWaitHint) continue;
        // With hint 3000 and time-out 10000, a checkpoint at 9000 defers this check until about
        // 12000, when the stop then times out unless stopped.
        if (now - start > timeoutMillis) return status.dwCurrentState == SERVICE_STOPPED ? 0 : STOP_TIMED_OUT;
    }
}

// The comma-separated names as a list of NUL-terminated names ended by one
// more NUL; empty pieces are dropped. False when the list does not fit.
bool dependencyList(const wchar_t* names, std::vector<wchar_t>& list) {
    // The zero fill supplies every NUL, so only the names are copied.
    list.assign(DEPENDENCY_UNITS, L'\0');
    size_t written = 0;
    for (const wchar_t* at = names; at && *at;) {
        const wchar_t* end = wcschr(at, L',');
        const size_t length = end ? static_cast<size_t>(end - at) : wcslen(at);
        if (length > 0) {
            // The 2 keeps room for this name's NUL and the list's final one: "a,,b" becomes
            // a\0b\0\0, with written ending at 4.
            if (written + length + 2 > list.size()) return false;
            std::copy(at, at + length, list.begin() + static_cast<std::ptrdiff_t>(written));
            written += length + 1;
        }
        // Steps past the comma, or onto the terminator after the last piece, which ends the loop;
        // a null names pointer gives the empty list at once.
        at = end ? end + 1 : at + length;
    }
    return true;
}

// The configuration of the named service in `buffer`: 0, or the result code.
jint queryConfig(JNIEnv* env, jstring name, std::vector<BYTE>& buffer) {
    ScopedServiceHandle manager, service;
    if (const jint error = openService(env, name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG, manager, service))
        return error;
    buffer.assign(CONFIG_BUFFER_SIZE, 0);
    DWORD needed = 0;
    // A configuration larger than CONFIG_BUFFER_SIZE fails here with the call's error; the needed
    // size is not used for a second try.
    if (!QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()), CONFIG_BUFFER_SIZE,
                             &needed))
        return lastError();
    return 0;
}

using ChangeServiceConfig2Function = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPVOID);

}  // namespace

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_installService0(JNIEnv* env, jclass,
                                                                                            jstring name,
                                                                                            jstring displayName,
                                                                                            jstring binaryPath) {
    ScopedServiceHandle manager, service;
    manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager.get()) return MANAGER_UNAVAILABLE;
    WideString serviceName = javaStringToWide(env, name);
    WideString display = javaStringToWide(env, displayName);
    WideString binary = javaStringToWide(env, binaryPath);
    // Created to start on demand in its own process, with no dependencies and a null account,
    // which the service manager takes as LocalSystem.
    service.reset(CreateServiceW(manager.get(), serviceName.get(), display.get(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.get(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
    return service.get() ? 0 : lastError();
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_uninstallService0(JNIEnv* env, jclass,
                                                                                              jstring name) {
    ScopedServiceHandle manager, service;
    if (const jint error = openService(env, name, SC_MANAGER_ALL_ACCESS, DELETE, manager, service)) return error;
    // DeleteService only marks the service; the manager removes it once it has stopped and its
    // handles are closed.
    return DeleteService(service.get()) ? 0 : lastError();
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_startService0(JNIEnv* env, jclass,
                                                                                          jstring name,
                                                                                          jobjectArray arguments) {
    ScopedServiceHandle manager, service;
    if (const jint error = openService(env, name, SC_MANAGER_CONNECT, SERVICE_START, manager, service)) return error;
    std::vector<WideString> copies;
    std::vector<const wchar_t*> argv;
    // A null array starts the service with no arguments, passed as a null vector.
    const jsize count = arguments ? env->GetArrayLength(arguments) : 0;
    for (jsize i = 0; i < count; ++i) {
        auto item = static_cast<jstring>(env->GetObjectArrayElement(arguments, i));
        copies.push_back(javaStringToWide(env, item));
        // Each element's local reference is dropped right after the copy, so long arrays do not
        // fill the local reference table.
        if (item) env->DeleteLocalRef(item);
        // A null element is passed as an empty argument, never as a null pointer.
        argv.push_back(copies.back() ? copies.back().get() : L"");
    }
    return StartServiceW(service.get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data())
               ? 0
               : lastError();
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_stopService0(JNIEnv* env, jclass,
                                                                                         jstring name,
                                                                                         jint timeoutMillis) {
    ScopedServiceHandle manager, service;
    if (const jint error =
            openService(env, name, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS, manager, service))
        return error;
    SERVICE_STATUS status{};
    // The status the stop request returns is not used; waitForStop queries afresh.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return lastError();
    // A negative time-out becomes 0, so the wait ends at the first stall longer than the wait
    // hint.
    return waitForStop(service.get(), static_cast<DWORD>(timeoutMillis < 0 ? 0 : timeoutMillis));
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_queryStatus0(JNIEnv* env, jclass,
                                                                                         jstring name) {
    ScopedServiceHandle manager, service;
    if (const jint error = openService(env, name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS, manager, service))
        return error;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return lastError();
    // Service states start at SERVICE_STOPPED, which is 1, so a negated state is always below 0: a
    // running service gives -4.
    return -static_cast<jint>(status.dwCurrentState);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_getStartType0(JNIEnv* env, jclass,
                                                                                          jstring name) {
    std::vector<BYTE> buffer;
    if (const jint error = queryConfig(env, name, buffer)) return error;
    // The start type is negated in the same way: a demand-start service gives -3.
    return -static_cast<jint>(reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data())->dwStartType);
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_getServiceBinary0(JNIEnv* env,
                                                                                                 jclass,
                                                                                                 jstring name) {
    std::vector<BYTE> buffer;
    // On failure the text is a space and the decimal result code, " 5000" when the manager cannot
    // be opened.
    if (const jint error = queryConfig(env, name, buffer)) return newJavaString(env, L" " + std::to_wstring(error));
    const wchar_t* binary = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data())->lpBinaryPathName;
    return newJavaString(env, binary ? binary : L"");
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_changeServiceConfig0(
    JNIEnv* env, jclass, jstring name, jstring displayName, jstring binaryPath, jint serviceType, jint startType,
    jstring dependencies, jstring account, jstring password, jstring description) {
    ScopedServiceHandle manager, service;
    if (const jint error = openService(env, name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS, manager, service))
        return error;
    WideString display = javaStringToWide(env, displayName);
    WideString binary = javaStringToWide(env, binaryPath);
    WideString dependencyNames = javaStringToWide(env, dependencies);
    WideString accountName = javaStringToWide(env, account);
    WideString accountPassword = javaStringToWide(env, password);
    WideString descriptionText = javaStringToWide(env, description);

    const wchar_t* startName = accountName.get();
    // Both spellings of the system account become LocalSystem; other names, and null for no
    // change, pass as given.
    if (startName && (wcscmp(startName, L"NT AUTHORITY\\System") == 0 ||
                      wcscmp(startName, L"NT AUTHORITY\\LocalSystem") == 0))
        startName = L"LocalSystem";
    // The list is always passed: the service ends up with exactly these
    // dependencies, none for a null or empty argument.
    std::vector<wchar_t> dependencyBuffer;
    if (!dependencyList(dependencyNames.get(), dependencyBuffer)) return ERROR_INVALID_PARAMETER;

    // The error control stays as it is, as do the load order group and each setting whose text is
    // null.
    if (!ChangeServiceConfigW(service.get(), static_cast<DWORD>(serviceType), static_cast<DWORD>(startType),
                              SERVICE_NO_CHANGE, binary.get(), nullptr, nullptr, dependencyBuffer.data(), startName,
                              accountPassword.get(), display.get()))
        return lastError();
    if (descriptionText) {
        SERVICE_DESCRIPTIONW info{descriptionText.get()};
        // Only a non-null description is set, and its outcome does not change the result, which is
        // already 0.
        ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info);
    }
    return 0;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_setRestartServiceConfig0(
    JNIEnv* env, jclass, jstring name, jboolean restart, jint delayMillis, jint restartCount,
    jint resetPeriodSeconds) {
    ScopedServiceHandle manager, service;
    if (const jint error =
            openService(env, name, SC_MANAGER_ALL_ACCESS, SERVICE_CHANGE_CONFIG | SERVICE_START, manager, service))
        return error;
    // Without advapi32 in the process the result is 0 with nothing changed, and 1 when the
    // function cannot be found in it.
    HMODULE advapi32 = GetModuleHandleW(L"advapi32.dll");
    if (!advapi32) return 0;
    const auto changeConfig2 = lookUpFunction<ChangeServiceConfig2Function>(advapi32, "ChangeServiceConfig2W");
    if (!changeConfig2) return 1;

    // Restarts, then no action; or a single restart (count 1), or none at all
    // (count 0: the failure actions and the reset period are deleted). A
    // negative count is taken as 0.
    const DWORD delay = static_cast<DWORD>(delayMillis);
    const bool repeated = restart && restartCount > 0;
    // A restart with count 3 gives four actions: restart three times, then none, with cActions 4.
    const size_t actionCount = repeated ? static_cast<size_t>(restartCount) + 1 : 1;
    std::unique_ptr<SC_ACTION[]> actions(new (std::nothrow) SC_ACTION[actionCount]);
    if (!actions) return ERROR_NOT_ENOUGH_MEMORY;
    for (size_t i = 0; i < actionCount; ++i) actions[i] = {SC_ACTION_RESTART, delay};
    if (repeated) actions[actionCount - 1].Type = SC_ACTION_NONE;

    SERVICE_FAILURE_ACTIONSW failureActions{};
    // The reset period goes on in seconds, as passed.
    failureActions.dwResetPeriod = static_cast<DWORD>(resetPeriodSeconds);
    failureActions.cActions = repeated ? static_cast<DWORD>(actionCount) : (restart ? 1 : 0);
    failureActions.lpsaActions = actions.get();
    return changeConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions) ? 0 : lastError();
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_setDelayedAutoStart0(JNIEnv* env, jclass,
                                                                                                 jstring name,
                                                                                                 jboolean delayed) {
    ScopedServiceHandle manager, service;
    if (const jint error = openService(env, name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS, manager, service))
        return error;
    // Any nonzero jboolean sets the delayed start; zero clears it.
    SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
    return ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info) ? 0 : lastError();
}
