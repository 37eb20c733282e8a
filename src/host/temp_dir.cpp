#include "host/temp_dir.h"

#include <windows.h>

#include "host/native_log.h"
#include "launcher/exit.h"

std::string tempDir;

namespace {

std::wstring manualBase;

// Stands in for the ordered candidate search until the temporary directory
// unit is built: the system's temporary path only.
std::wstring chooseTempBase() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return {};
    return std::wstring(buffer, n);
}

std::string narrowForLog(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

std::wstring getTempBaseWide(bool fatalIfNone) {
    if (!manualBase.empty()) return manualBase;
    std::wstring base = chooseTempBase();
    if (base.empty() && fatalIfNone) fatalErrorById(1015);
    return base;
}

bool hasManualTempBase() { return !manualBase.empty(); }

// Stands in until the temporary directory unit is built: the option and its
// directory are handled as that unit does, but a directory counts as usable
// when it exists (no narrow-form, long-form or writability checks).
void applyTempOption(ArgumentList& list) {
    size_t at = 0;
    while (at < list.size() && list[at] != L"-temp" && list[at] != L"/temp") ++at;
    if (at == list.size()) return;
    if (at + 1 == list.size() || list[at + 1].empty()) {
        list.erase(list.begin() + at);
        return;
    }
    const std::wstring& dir = list[at + 1];
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        manualBase = dir;
        nativeLog(L"Using manual temp dir %ls (%hs)", dir.c_str(), narrowForLog(dir).c_str());
        return;
    }
    nativeLog(L"Manual temp dir not usable %ls (%hs)", dir.c_str(), narrowForLog(dir).c_str());
    manualBase.clear();
    list.erase(list.begin() + at, list.begin() + at + 2);
}
