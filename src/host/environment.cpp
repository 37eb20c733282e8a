/*
 * Reads a variable of any length: GetEnvironmentVariable is called with a buffer that grows to the
 * size the system asks for, through one template for the wide and narrow forms.
 */
#include "host/environment.h"

#include <windows.h>

#include <vector>

namespace {

DWORD getVariable(const wchar_t* name, wchar_t* buffer, DWORD size) { return GetEnvironmentVariableW(name, buffer, size); }
DWORD getVariable(const char* name, char* buffer, DWORD size) { return GetEnvironmentVariableA(name, buffer, size); }

template <class Char>
bool readWhole(const Char* name, std::basic_string<Char>& value) {
    value.clear();
    std::vector<Char> buffer(256);
    for (;;) {
        // Cleared first so that a zero return tells an unset variable, which gives false, from a
        // set but empty one, which gives true with an empty value.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = getVariable(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        // A return below the buffer size is the length copied. Otherwise it is the size needed:
        // 300 for a 299-character value.
        if (n < buffer.size()) {
            value.assign(buffer.data(), n);
            return true;
        }
        buffer.resize(n);  // the size needed, terminator included
    }
}

}  // namespace

bool readVariable(const wchar_t* name, std::wstring& value) { return readWhole(name, value); }
bool readVariable(const char* name, std::string& value) { return readWhole(name, value); }

std::wstring variableWide(const wchar_t* name) {
    std::wstring value;
    readVariable(name, value);
    return value;
}

std::string variableNarrow(const char* name) {
    std::string value;
    readVariable(name, value);
    return value;
}
