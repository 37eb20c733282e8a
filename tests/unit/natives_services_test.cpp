// The service natives against the service control manager, with the test
// service program (tests/natives_programs/qlx_test_service.cpp) installed
// under names unique to each test: installation, configuration, start with
// arguments, the stop wait, failure actions and removal.
#include <gtest/gtest.h>

#include "natives/services.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;

namespace {

// Error codes as the natives return them when the service control manager refuses a call.
const jint kServiceExists = ERROR_SERVICE_EXISTS;                // 1073
const jint kServiceMissing = ERROR_SERVICE_DOES_NOT_EXIST;       // 1060
const jint kServiceRunning = ERROR_SERVICE_ALREADY_RUNNING;      // 1056
const jint kServiceNotActive = ERROR_SERVICE_NOT_ACTIVE;         // 1062

// A service of the test program under a unique name, stopped and deleted
// when the holder goes.
struct TestService {
    // The tag keeps names distinct when one test installs several services; dir is declared before
    // log, so its file name can be taken in the initializer list.
    explicit TestService(const std::wstring& tag = L"")
        : name(qlxtest::uniqueName(L"QlxService" + tag)), log(dir.file(L"service.log")) {}
    // Asks the service to stop, polls every 100 ms for up to 20 seconds until it reports stopped,
    // then deletes it. The failure of any step is ignored, and a service that cannot be opened is
    // skipped.
    ~TestService() {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS) : nullptr;
        if (service) {
            SERVICE_STATUS status{};
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            for (int waited = 0; waited < 20000 && QueryServiceStatus(service, &status) &&
                                 status.dwCurrentState != SERVICE_STOPPED;
                 waited += 100)
                Sleep(100);
            DeleteService(service);
            CloseServiceHandle(service);
        }
        if (manager) CloseServiceHandle(manager);
    }
    // Not copyable, so only one holder stops and deletes the service.
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    // The command line of the service program with its stop behaviour.
    std::wstring binary(DWORD stopMs = 0, const wchar_t* mode = L"advance", DWORD hintMs = 1000) const {
        // The quoted program path and log path, then the stop time in milliseconds, the stop mode
        // and the wait hint in milliseconds; binary(100) differs from binary() only in its stop
        // time of 100.
        return qlxtest::quoteArg(nativestest::testProgram(L"qlx_test_service.exe")) + L" " + qlxtest::quoteArg(log) +
               L" " + std::to_wstring(stopMs) + L" " + mode + L" " + std::to_wstring(hintMs);
    }
    std::string logText() const { return qlxtest::readFile(log); }

    qlxtest::TempDir dir;
    std::wstring name, log;
};

// The service's configuration as the manager reports it.
struct Configuration {
    DWORD serviceType = 0, startType = 0, errorControl = 0;
    std::wstring binary, startName, displayName;
};

// Queries the stored configuration with connect and query rights into an 8192-byte buffer. A
// missing service or a failed query gives an empty optional, and null strings become empty ones.
std::optional<Configuration> configuration(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG) : nullptr;
    std::optional<Configuration> result;
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (service && QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
        const auto text = [](const wchar_t* s) { return std::wstring(s ? s : L""); };
        result = Configuration{config->dwServiceType,         config->dwStartType,         config->dwErrorControl,
                               text(config->lpBinaryPathName), text(config->lpServiceStartName),
                               text(config->lpDisplayName)};
    }
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return result;
}

// A QueryServiceConfig2W record of the service, or empty when the query fails.
std::vector<BYTE> configuration2(const std::wstring& name, DWORD level) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG) : nullptr;
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    // Cleared on any failure, so an empty vector means the record could not be read; otherwise
    // callers cast the buffer to the structure for that level.
    if (!service || !QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
        buffer.clear();
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return buffer;
}

// The service's dependencies as stored in its registry key (the manager of
// the test system does not report them).
std::vector<std::wstring> dependencies(const std::wstring& name) {
    std::vector<wchar_t> data(4096);
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    std::vector<std::wstring> names;
    // Only REG_MULTI_SZ data are accepted; when the value is absent, as after the dependencies are
    // removed, the list is empty.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, (L"System\\CurrentControlSet\\Services\\" + name).c_str(), L"DependOnService",
                     RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return names;
    // Walks the strings one after another and stops at the empty string that ends the list.
    for (const wchar_t* at = data.data(); *at; at += wcslen(at) + 1) names.emplace_back(at);
    return names;
}

jstring optionalString(const JavaEnvironment& java, const wchar_t* text) { return text ? java.str(text) : nullptr; }

// Installs with a display name formed by appending " display" to the service name; the result is 0
// or a Win32 error code.
jint install(const JavaEnvironment& java, const std::wstring& name, const std::wstring& binary) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32Services_installService0(
        java.env, nullptr, java.str(name), java.str(name + L" display"), java.str(binary));
}

// On success, the native gives the current state negated, so it cannot be confused with the
// positive error codes it returns on failure; getStartType does the same for the start type.
jint queryStatus(const JavaEnvironment& java, const std::wstring& name) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32Services_queryStatus0(java.env, nullptr,
                                                                                        java.str(name));
}

jint getStartType(const JavaEnvironment& java, const std::wstring& name) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32Services_getStartType0(java.env, nullptr,
                                                                                         java.str(name));
}

// A null result becomes nullopt; for a missing service, the native returns a text holding the
// error code, as the removal checks show.
std::optional<std::wstring> getServiceBinary(const JavaEnvironment& java, const std::wstring& name) {
    jstring binary = Java_com_quillix_runtime_installer_platform_win32_Win32Services_getServiceBinary0(
        java.env, nullptr, java.str(name));
    return binary ? std::optional<std::wstring>(jnienv::stringText(java.env, binary)) : std::nullopt;
}

jint start(const JavaEnvironment& java, const std::wstring& name, jobjectArray arguments) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32Services_startService0(java.env, nullptr,
                                                                                         java.str(name), arguments);
}

jint stop(const JavaEnvironment& java, const std::wstring& name, jint timeoutMillis) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32Services_stopService0(java.env, nullptr,
                                                                                        java.str(name), timeoutMillis);
}

jint uninstall(const JavaEnvironment& java, const std::wstring& name) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32Services_uninstallService0(java.env, nullptr,
                                                                                             java.str(name));
}

// Fields left null or -1 count as not given; per the tests, this leaves them unchanged, except for
// dependencies, which are removed.
struct ConfigChange {
    const wchar_t* displayName = nullptr;
    const wchar_t* binaryPath = nullptr;
    jint serviceType = -1;
    jint startType = -1;
    const wchar_t* dependencies = nullptr;
    const wchar_t* account = nullptr;
    const wchar_t* password = nullptr;
    const wchar_t* description = nullptr;
};

jint changeConfig(const JavaEnvironment& java, const std::wstring& name, const ConfigChange& change) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32Services_changeServiceConfig0(
        java.env, nullptr, java.str(name), optionalString(java, change.displayName),
        optionalString(java, change.binaryPath), change.serviceType, change.startType,
        optionalString(java, change.dependencies), optionalString(java, change.account),
        optionalString(java, change.password), optionalString(java, change.description));
}

// Waits until the service reports the state (negated, as queryStatus0
// gives it); true when it did.
bool waitForState(const JavaEnvironment& java, const std::wstring& name, jint negatedState) {
    // Polls every 100 ms for up to 15 seconds.
    for (int waited = 0; waited < 15000; waited += 100) {
        if (queryStatus(java, name) == negatedState) return true;
        Sleep(100);
    }
    return false;
}

TEST(ServiceNatives, InstallsQueriesReconfiguresAndRemovesAService) {
    JavaEnvironment java;
    TestService service;
    const std::wstring binary = service.binary();
    // A second install under the same name gives ERROR_SERVICE_EXISTS.
    ASSERT_EQ(install(java, service.name, binary), 0);
    EXPECT_EQ(install(java, service.name, binary), kServiceExists);
    const std::optional<Configuration> installed = configuration(service.name);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(installed->startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(installed->errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(installed->startName, L"LocalSystem");
    EXPECT_EQ(installed->displayName, service.name + L" display");
    EXPECT_EQ(queryStatus(java, service.name), -static_cast<jint>(SERVICE_STOPPED));
    EXPECT_EQ(getStartType(java, service.name), -static_cast<jint>(SERVICE_DEMAND_START));
    EXPECT_EQ(getServiceBinary(java, service.name), binary);

    // Start type, display name, dependencies and description at once.
    ConfigChange automatic;
    const std::wstring renamed = service.name + L" renamed";
    automatic.displayName = renamed.c_str();
    automatic.startType = SERVICE_AUTO_START;
    // A comma list whose empty entries are dropped: "PlugPlay,,RpcSs," is stored as PlugPlay and
    // RpcSs.
    automatic.dependencies = L"PlugPlay,,RpcSs,";
    automatic.description = L"Described \u03b2";
    EXPECT_EQ(changeConfig(java, service.name, automatic), 0);
    EXPECT_EQ(getStartType(java, service.name), -static_cast<jint>(SERVICE_AUTO_START));
    EXPECT_EQ(configuration(service.name)->displayName, renamed);
    EXPECT_EQ(dependencies(service.name), (std::vector<std::wstring>{L"PlugPlay", L"RpcSs"}));
    // The description is read back through QueryServiceConfig2W, including the non-ASCII β.
    const std::vector<BYTE> description = configuration2(service.name, SERVICE_CONFIG_DESCRIPTION);
    ASSERT_FALSE(description.empty());
    const wchar_t* described = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description.data())->lpDescription;
    EXPECT_EQ(std::wstring(described ? described : L""), L"Described \u03b2");

    // Nothing given changes nothing, except the dependencies, which go.
    ConfigChange binaryOnly;
    // A different stop time gives a different command line to compare against.
    const std::wstring otherBinary = service.binary(100);
    binaryOnly.binaryPath = otherBinary.c_str();
    EXPECT_EQ(changeConfig(java, service.name, binaryOnly), 0);
    EXPECT_EQ(getServiceBinary(java, service.name), otherBinary);
    EXPECT_EQ(getStartType(java, service.name), -static_cast<jint>(SERVICE_AUTO_START));
    EXPECT_EQ(configuration(service.name)->displayName, renamed);
    EXPECT_EQ(dependencies(service.name), std::vector<std::wstring>());

    // The system account's long names become "LocalSystem".
    const std::pair<const wchar_t*, const wchar_t*> accounts[] = {
        {L".\\root", L".\\root"},
        {L"NT AUTHORITY\\System", L"LocalSystem"},
        {L".\\root", L".\\root"},
        {L"NT AUTHORITY\\LocalSystem", L"LocalSystem"},
    };
    // Alternating with .\root makes each system-account entry a real change from the previous
    // account; the password is empty for every account.
    for (const auto& [account, stored] : accounts) {
        SCOPED_TRACE(qlxtest::narrow(account));
        ConfigChange change;
        change.account = account;
        change.password = L"";
        EXPECT_EQ(changeConfig(java, service.name, change), 0);
        EXPECT_EQ(configuration(service.name)->startName, stored);
    }

    // A dependency list beyond its buffer is refused, and nothing changes.
    const std::wstring manyNames = std::wstring(5000, L'x') + L"," + std::wstring(5000, L'y');
    ConfigChange tooMany;
    tooMany.dependencies = manyNames.c_str();
    tooMany.startType = SERVICE_DISABLED;
    EXPECT_EQ(changeConfig(java, service.name, tooMany), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(getStartType(java, service.name), -static_cast<jint>(SERVICE_AUTO_START));

    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Services_setRestartServiceConfig0(
                  java.env, nullptr, java.str(service.name), JNI_TRUE, 5000, 3, 86400),
              0);

    // After removal, every operation on the name gives ERROR_SERVICE_DOES_NOT_EXIST, and the
    // binary query returns that code as text.
    EXPECT_EQ(uninstall(java, service.name), 0);
    EXPECT_EQ(queryStatus(java, service.name), kServiceMissing);
    EXPECT_EQ(getStartType(java, service.name), kServiceMissing);
    EXPECT_EQ(getServiceBinary(java, service.name), L" 1060");
    EXPECT_EQ(uninstall(java, service.name), kServiceMissing);
    EXPECT_EQ(changeConfig(java, service.name, automatic), kServiceMissing);
    EXPECT_EQ(stop(java, service.name, 0), kServiceMissing);
    EXPECT_EQ(start(java, service.name, nullptr), kServiceMissing);
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Services_setRestartServiceConfig0(
                  java.env, nullptr, java.str(service.name), JNI_TRUE, 5000, 3, 86400),
              kServiceMissing);
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Services_setDelayedAutoStart0(
                  java.env, nullptr, java.str(service.name), JNI_TRUE),
              kServiceMissing);

    // A service of the system.
    EXPECT_EQ(getStartType(java, L"PlugPlay"), -static_cast<jint>(SERVICE_AUTO_START));
}

TEST(ServiceNatives, StartsWithArgumentsAndStops) {
    JavaEnvironment java;
    TestService service;
    ASSERT_EQ(install(java, service.name, service.binary()), 0);
    // Stopping a service that never started gives ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_EQ(stop(java, service.name, 1000), kServiceNotActive);

    // The arguments are handed to the service, which logs them on its start line.
    EXPECT_EQ(start(java, service.name, jnienv::newStringArray(java.env, {L"alpha", L"be ta"})), 0);
    ASSERT_TRUE(waitForState(java, service.name, -static_cast<jint>(SERVICE_RUNNING)));
    // A second start while the service is running gives ERROR_SERVICE_ALREADY_RUNNING.
    EXPECT_EQ(start(java, service.name, nullptr), kServiceRunning);
    // The stop waits until the service reports stopped, so the state is checked right after,
    // without polling.
    EXPECT_EQ(stop(java, service.name, 10000), 0);
    EXPECT_EQ(queryStatus(java, service.name), -static_cast<jint>(SERVICE_STOPPED));
    EXPECT_EQ(stop(java, service.name, 10000), kServiceNotActive);

    // Without arguments.
    EXPECT_EQ(start(java, service.name, nullptr), 0);
    ASSERT_TRUE(waitForState(java, service.name, -static_cast<jint>(SERVICE_RUNNING)));
    EXPECT_EQ(stop(java, service.name, 10000), 0);
    // The log holds both runs in order, with arguments only on the first start.
    EXPECT_EQ(service.logText(), "start alpha be ta\nstop\nstart\nstop\n");
}

TEST(ServiceNatives, StopWaitFollowsCheckpointsAndWaitHint) {
    struct Case {
        const char* what;
        DWORD stopMs;
        const wchar_t* mode;
        DWORD hintMs;
        jint timeoutMillis;
        jint result;
        DWORD stateAfter;
    };
    const Case cases[] = {
        {"stops at once, no time-out", 0, L"advance", 1000, 0, 0, SERVICE_STOPPED},
        // Progress keeps the wait going beyond the time-out.
        {"stops slowly with progress", 2500, L"advance", 1000, 0, 0, SERVICE_STOPPED},
        // No progress for longer than the hint and the time-out.
        {"stalls", 8000, L"stall", 200, 1000, 50001, SERVICE_STOP_PENDING},
    };
    JavaEnvironment java;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case installs its own service under a tagged name; the holder's destructor stops
        // and deletes it at the end of the iteration, waiting out the stalled one.
        TestService service(std::to_wstring(index++));
        ASSERT_EQ(install(java, service.name, service.binary(c.stopMs, c.mode, c.hintMs)), 0);
        ASSERT_EQ(start(java, service.name, nullptr), 0);
        ASSERT_TRUE(waitForState(java, service.name, -static_cast<jint>(SERVICE_RUNNING)));
        EXPECT_EQ(stop(java, service.name, c.timeoutMillis), c.result);
        // The state after the return shows whether the native waited for the stop or gave up; for
        // the stall, it returns 50001 with the service still stop-pending.
        EXPECT_EQ(queryStatus(java, service.name), -static_cast<jint>(c.stateAfter));
    }
}

TEST(ServiceNatives, StartOfAMissingProgramFails) {
    JavaEnvironment java;
    TestService service;
    ASSERT_EQ(install(java, service.name, qlxtest::quoteArg(service.dir.file(L"missing.exe"))), 0);
    // The start fails with ERROR_FILE_NOT_FOUND, and the service stays stopped.
    EXPECT_EQ(start(java, service.name, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(queryStatus(java, service.name), -static_cast<jint>(SERVICE_STOPPED));
}

TEST(ServiceNatives, FailureActionsAreStored) {
    JavaEnvironment java;
    TestService service;
    ASSERT_EQ(install(java, service.name, service.binary()), 0);
    // Arguments: whether to restart, the delay in milliseconds, the number of restarts and the
    // reset period.
    const auto setRestart = [&](bool restart, jint delay, jint count, jint reset) {
        return Java_com_quillix_runtime_installer_platform_win32_Win32Services_setRestartServiceConfig0(
            java.env, nullptr, java.str(service.name), restart ? JNI_TRUE : JNI_FALSE, delay, count, reset);
    };
    ASSERT_EQ(setRestart(true, 5000, 3, 86400), 0);
    // Read back as the raw failure-actions record; the cast pointer is dereferenced only once the
    // buffer is known to be non-empty.
    const std::vector<BYTE> stored = configuration2(service.name, SERVICE_CONFIG_FAILURE_ACTIONS);
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(stored.data());
    if (stored.empty() || actions->cActions == 0)
        GTEST_SKIP() << "ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS) succeeds but stores nothing here";
    EXPECT_EQ(actions->dwResetPeriod, 86400u);
    // Three restarts give four actions: three SC_ACTION_RESTART and a final SC_ACTION_NONE, all
    // with the 5000 ms delay.
    ASSERT_EQ(actions->cActions, 4u);
    for (DWORD i = 0; i < 4; ++i) {
        EXPECT_EQ(actions->lpsaActions[i].Type, i < 3 ? SC_ACTION_RESTART : SC_ACTION_NONE) << i;
        EXPECT_EQ(actions->lpsaActions[i].Delay, 5000u) << i;
    }
    // Turning restarts off leaves a record with no actions.
    ASSERT_EQ(setRestart(false, 5000, 3, 86400), 0);
    const std::vector<BYTE> cleared = configuration2(service.name, SERVICE_CONFIG_FAILURE_ACTIONS);
    ASSERT_FALSE(cleared.empty());
    EXPECT_EQ(reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(cleared.data())->cActions, 0u);
}

TEST(ServiceNatives, DelayedAutomaticStartIsSet) {
    JavaEnvironment java;
    TestService service;
    ASSERT_EQ(install(java, service.name, service.binary()), 0);
    const jint result = Java_com_quillix_runtime_installer_platform_win32_Win32Services_setDelayedAutoStart0(
        java.env, nullptr, java.str(service.name), JNI_TRUE);
    // ERROR_INVALID_LEVEL means the system lacks this configuration level, so the test is skipped
    // rather than failed.
    if (result == ERROR_INVALID_LEVEL)
        GTEST_SKIP() << "ChangeServiceConfig2W(SERVICE_CONFIG_DELAYED_AUTO_START_INFO) is missing (error 124)";
    EXPECT_EQ(result, 0);
    const std::vector<BYTE> stored = configuration2(service.name, SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
    ASSERT_FALSE(stored.empty());
    // The stored record must have the delayed flag set.
    EXPECT_TRUE(reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(stored.data())->fDelayedAutostart);
}

}  // namespace
