/*
 * Names a semaphore after the executable's canonical path, under a namespace prefix chosen by
 * scope, and creates it; whether it already existed tells whether another instance runs. In
 * single-instance mode the first instance stores its process id in the registry under that same
 * path, and a later one closes its handle and reads that id back. Otherwise each instance takes
 * the first free numbered name.
 */
#include "host/single_instance.h"

#include <sddl.h>

#include "host/native_log.h"
#include "host/paths.h"

namespace {

constexpr char PIDS_KEY[] = "SOFTWARE\\brelmont\\vantor\\pids\\";

// The canonical (full, lower-case) narrow path of the executable. Without a
// narrow form (a directory outside the code page on a volume without 8.3
// names) the canonical wide path in UTF-8: an empty path would give every
// such executable the same semaphore.
std::string canonicalExecutablePath() {
    std::string path;
    const std::string narrow = getModulePathNarrow();
    if (!narrow.empty()) {
        canonicalPath(path, narrow, false);
        return path;
    }
    std::wstring wide;
    canonicalPathWide(wide, getModulePath(), false, false);
    return toCodePage(CP_UTF8, wide, nullptr);
}

// "Global\" and the current user's SID; empty when the SID is unknown.
std::string userPrefix() {
    nativeLog(L"user single instance");
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
        nativeLog(L"could not open process token %d", GetLastError());
        return {};
    }
    // TOKEN_USER is followed by the SID it points to, so the buffer holds both. A token whose user
    // data is larger than the buffer fails here, which leads to the session fallback.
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
    const LocalMemory<char> held(sid);
    return std::string("Global\\") + sid;
}

// Creates the semaphore; `existed` tells whether it was there already.
ScopedHandle createSemaphore(const std::string& name, bool& existed, DWORD& error) {
    SECURITY_DESCRIPTOR everyone;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &everyone, FALSE};
    const bool global = name.compare(0, 7, "Global\\") == 0;
    if (global) {
        // A present but null access-control list: processes of other
        // users and sessions can open it.
        InitializeSecurityDescriptor(&everyone, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&everyone, TRUE, nullptr, FALSE);
    }
    ScopedHandle handle(CreateSemaphoreA(global ? &attributes : nullptr, 1, 1, name.c_str()));
    // Read at once: ERROR_ALREADY_EXISTS comes with a valid handle to a semaphore some other
    // process made.
    error = GetLastError();
    existed = handle.valid() && error == ERROR_ALREADY_EXISTS;
    return handle;
}

}  // namespace

DWORD readInstancePid() {
    ScopedRegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, PIDS_KEY, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return 0;
    DWORD pid = 0, type = 0, size = sizeof pid;
    const LONG status = RegQueryValueExA(key.get(), canonicalExecutablePath().c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(&pid), &size);
    // A missing key, a missing value or a value of another size all read as 0, the same as no
    // recorded instance.
    return status == ERROR_SUCCESS && size == sizeof pid ? pid : 0;
}

void writeInstancePid() {
    ScopedRegKey key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, PIDS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD pid = GetCurrentProcessId();
    RegSetValueExA(key.get(), canonicalExecutablePath().c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid),
                   sizeof pid);
}

InstanceClaim claimInstance(const SingleInstanceSettings& settings) {
    InstanceClaim claim;
    std::string prefix;
    // Machine scope wins over session scope. With neither, the name is per user, falling back to
    // the session when the SID cannot be had.
    if (settings.machineScope) {
        prefix = "Global\\";
    } else if (settings.sessionScope) {
        prefix = "Local\\";
    } else {
        prefix = userPrefix();
        if (prefix.empty()) {
            nativeLog(L"user single instance failed, fall back to session single instance");
            prefix = "Local\\";
        }
    }
    std::string name = prefix + canonicalExecutablePath();
    // The prefix keeps its own backslash, which selects the namespace. After it, backslashes and
    // spaces become '_': "Local\" + "c:\apps\my tool.exe" gives "Local\c:_apps_my_tool.exe".
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] == '\\' || name[i] == ' ') name[i] = '_';

    bool existed = false;
    DWORD error = 0;
    if (!settings.singleInstance) {
        // Tries name0, name1 and so on until a create makes a new semaphore. A failed create also
        // ends the loop, and at index 100000 the last result is kept whatever it was.
        for (int index = 0;; ++index) {
            claim.semaphoreName = name + std::to_string(index);
            claim.semaphore = createSemaphore(claim.semaphoreName, existed, error);
            if (!existed || index >= 100000) break;
        }
        nativeLog(L"semaphore name %S, code %d, value %p", claim.semaphoreName.c_str(), error,
                  claim.semaphore.get());
        return claim;
    }

    nativeLog(L"single instance mode");
    claim.semaphoreName = name;
    claim.semaphore = createSemaphore(claim.semaphoreName, existed, error);
    nativeLog(L"semaphore name %S, code %d, value %p", claim.semaphoreName.c_str(), error, claim.semaphore.get());
    if (!existed) {
        // The id is written only after the semaphore exists, so a second instance can briefly see
        // the semaphore with no id recorded yet.
        writeInstancePid();
        return claim;
    }
    // The handle to the other instance's semaphore is closed, so this claim holds none.
    claim.semaphore.reset();
    claim.anotherInstance = true;
    claim.otherPid = readInstancePid();
    // Up to 50 retries 100 ms apart (about five seconds) wait out that gap; otherPid stays 0 if
    // the id never appears.
    for (int retry = 0; retry < 50 && claim.otherPid == 0; ++retry) {
        Sleep(100);
        claim.otherPid = readInstancePid();
    }
    nativeLog(L"other pid %d", claim.otherPid);
    return claim;
}
