#include "host/paths.h"

#include <windows.h>

// Stands in until the path utilities are built: the module file name as
// GetModuleFileNameW gives it (no final-path or long-form resolution).
std::wstring getModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Stands in until the path utilities are built: relative paths are joined
// to the launcher's directory and normalised by GetFullPathNameW; no
// lower-casing, no narrow twin.
std::wstring canonicalPathWide(const std::wstring& path) {
    std::wstring joined = path;
    const bool absolute = (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') ||
                          (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
    if (!absolute) {
        const std::wstring module = getModulePath();
        joined = module.substr(0, module.find_last_of(L'\\') + 1) + path;
    }
    const DWORD n = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
    if (n == 0) return joined;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(joined.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return joined;
    full.resize(got);
    return full;
}
