#include "host/single_instance.h"

#include <sddl.h>

#include "host/native_log.h"
#include "host/paths.h"
#include "host/scoped_handle.h"
#include "launcher/exit.h"
#include "launcher/progress_dialog.h"
#include "media/config.h"
#include "media/config_ids.h"

namespace {

constexpr char PIDS_KEY[] = "SOFTWARE\\brelmont\\vantor\\pids\\";

std::string semaphoreName;
// Held until the process ends.
HANDLE semaphore = nullptr;

// The canonical (full, lower-case) narrow path of the executable.
std::string canonicalExecutablePath() {
    std::string path;
    canonicalPath(path, getModulePathNarrow(), false);
    return path;
}

// "Global\" and the current user's SID; empty when the SID is unknown.
std::string userPrefix() {
    nativeLog(L"user single instance");
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        nativeLog(L"could not open process token %d", GetLastError());
        return {};
    }
    ScopedHandle token(rawToken);
    alignas(TOKEN_USER) unsigned char buffer[1016];
    DWORD needed = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &needed)) {
        nativeLog(L"could not get token information %d", GetLastError());
        return {};
    }
    char* sid = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        nativeLog(L"could not get convert sid %d %d", GetLastError(), needed);
        return {};
    }
    const std::string prefix = std::string("Global\\") + sid;
    LocalFree(sid);
    return prefix;
}

// Creates the semaphore; `existed` tells whether it was there already.
HANDLE createSemaphore(const std::string& name, bool& existed, DWORD& error) {
    SECURITY_DESCRIPTOR everyone;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &everyone, FALSE};
    const bool global = name.compare(0, 7, "Global\\") == 0;
    if (global) {
        // A present but null access-control list: processes of other
        // users and sessions can open it.
        InitializeSecurityDescriptor(&everyone, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&everyone, TRUE, nullptr, FALSE);
    }
    HANDLE handle = CreateSemaphoreA(global ? &attributes : nullptr, 1, 1, name.c_str());
    error = GetLastError();
    existed = handle && error == ERROR_ALREADY_EXISTS;
    return handle;
}

}  // namespace

std::string getSemaphoreName() { return semaphoreName; }

DWORD readInstancePid() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, PIDS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD pid = 0, type = 0, size = sizeof pid;
    const LONG status = RegQueryValueExA(key, canonicalExecutablePath().c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(&pid), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && size == sizeof pid ? pid : 0;
}

void writeInstancePid() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, PIDS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD pid = GetCurrentProcessId();
    RegSetValueExA(key, canonicalExecutablePath().c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid),
                   sizeof pid);
    RegCloseKey(key);
}

void applySingleInstance() {
    semaphoreName.clear();
    std::string prefix;
    if (getConfigInt(cfgGlobalSingleInstance) != 0) {
        prefix = "Global\\";
    } else if (getConfigInt(cfgSessionSingleInstance) != 0) {
        prefix = "Local\\";
    } else {
        prefix = userPrefix();
        if (prefix.empty()) {
            nativeLog(L"user single instance failed, fall back to session single instance");
            prefix = "Local\\";
        }
    }
    std::string name = prefix + canonicalExecutablePath();
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] == '\\' || name[i] == ' ') name[i] = '_';

    bool existed = false;
    DWORD error = 0;
    if (getConfigInt(cfgSingleInstance) == 0) {
        for (int index = 0;; ++index) {
            semaphoreName = name + std::to_string(index);
            semaphore = createSemaphore(semaphoreName, existed, error);
            if (!existed || index >= 100000) break;
            CloseHandle(semaphore);
            semaphore = nullptr;
        }
        nativeLog(L"semaphore name %S, code %d, value %p", semaphoreName.c_str(), error, semaphore);
        return;
    }

    nativeLog(L"single instance mode");
    semaphoreName = name;
    semaphore = createSemaphore(semaphoreName, existed, error);
    nativeLog(L"semaphore name %S, code %d, value %p", semaphoreName.c_str(), error, semaphore);
    if (!existed) {
        writeInstancePid();
        return;
    }
    CloseHandle(semaphore);
    semaphore = nullptr;
    DWORD pid = readInstancePid();
    for (int retry = 0; retry < 50 && pid == 0; ++retry) {
        Sleep(100);
        pid = readInstancePid();
    }
    nativeLog(L"other pid %d", pid);
    if (pid != 0 && getConfigInt(cfgActivateOtherInstance) != 0) activateProcessWindows(pid, true);
    nativeLog(L"exiting");
    exitLauncher(0);
}
