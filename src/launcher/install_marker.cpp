/*
 * Sets, deletes and reads the InstallStarted DWORD values under the current user's key that the
 * marker was given. mark acts on the chosen values together, and a language restart makes it do
 * nothing. read falls back to 0 when a value is missing.
 */
#include "launcher/install_marker.h"

#include <vector>

#include "host/handles.h"

namespace {

// Example: process id 4120 gives "InstallStarted_4120".
std::string perProcessValueName() { return "InstallStarted_" + std::to_string(GetCurrentProcessId()); }

}  // namespace

void InstallMarker::mark(bool set, bool perProcess, bool global) const {
    if (languageRestart_) return;
    std::vector<std::string> names;
    if (perProcess) names.push_back(perProcessValueName());
    if (global) names.push_back("InstallStarted");
    ScopedRegKey key;
    if (set) {
        // The key is created only for writing. Deleting opens the key with set-value access and
        // ends quietly when it does not exist.
        if (RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(),
                            nullptr) != ERROR_SUCCESS)
            return;
        const DWORD one = 1;
        for (const std::string& name : names)
            RegSetValueExA(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else {
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS) return;
        for (const std::string& name : names) RegDeleteValueA(key.get(), name.c_str());
    }
}

DWORD InstallMarker::read(bool perProcess) const {
    DWORD value = 0, size = sizeof value;
    const std::string name = perProcess ? perProcessValueName() : "InstallStarted";
    // RRF_RT_REG_DWORD rejects any other value type, which then reads as 0, just like a missing
    // value.
    if (RegGetValueA(HKEY_CURRENT_USER, key_.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return 0;
    return value;
}
