/*
 * Supplies the Windows values for the placeholder rows and a log that writes into the native log,
 * then runs the shared expansion on wide or narrow text. Each public function packs lazily
 * evaluated sources, so a directory or variable is read only when its placeholder occurs.
 * expandRows runs the launcher rows and, only when they leave a "${", reads the environment block
 * of the matching width and lets CharUpperBuff supply the upper-cased names.
 */
#include "host/placeholders.h"

#include <windows.h>

#include <string>

#include "host/dynamic_function.h"
#include "host/environment.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/text.h"

namespace {

constexpr DWORD USER_HOME_UNITS = 6000;

// USERPROFILE, at most USER_HOME_UNITS characters.
std::wstring userHomeWide() {
    wchar_t buffer[USER_HOME_UNITS];
    // GetEnvironmentVariable returns 0 for a missing variable and the needed size, NUL included,
    // when the buffer is too short, so any n of USER_HOME_UNITS or more means the value does not
    // fit and yields an empty home.
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", buffer, USER_HOME_UNITS);
    return n == 0 || n >= USER_HOME_UNITS ? std::wstring() : std::wstring(buffer, n);
}

std::string userHomeNarrow() {
    char buffer[USER_HOME_UNITS];
    const DWORD n = GetEnvironmentVariableA("USERPROFILE", buffer, USER_HOME_UNITS);
    return n == 0 || n >= USER_HOME_UNITS ? std::string() : std::string(buffer, n);
}

// The system's temporary path, else HOMEDRIVE and HOMEPATH with a final
// backslash.
template <class Char>
std::basic_string<Char> withHomeFallback(std::basic_string<Char> path, std::basic_string<Char> drive,
                                         const std::basic_string<Char>& homePath) {
    if (!path.empty()) return path;
    drive += homePath;
    // HOMEDRIVE "C:" and HOMEPATH "\Users\a" give "C:\Users\a\"; when both are empty the result is
    // a lone backslash.
    if (drive.empty() || drive.back() != Char('\\')) drive += Char('\\');
    return drive;
}

std::wstring systemTempWide() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPath returns the needed size when MAX_PATH + 1 units are too few, so a result above
    // MAX_PATH counts as failure and the home fallback is used.
    return withHomeFallback(n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(buffer, n),
                            variableWide(L"HOMEDRIVE"), variableWide(L"HOMEPATH"));
}

std::string systemTempNarrow() {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(MAX_PATH + 1, buffer);
    return withHomeFallback(n == 0 || n > MAX_PATH ? std::string() : std::string(buffer, n),
                            variableNarrow("HOMEDRIVE"), variableNarrow("HOMEPATH"));
}

// The expansion's log entries in the native log.
template <class Char>
class NativePlaceholderLog : public PlaceholderLog<Char> {
public:
    using String = std::basic_string<Char>;
    void replaced(const String& placeholder, const String& value) override {
        if constexpr (sizeof(Char) == sizeof(wchar_t))
            nativeLog(L"expanding2 %ls to %ls.", placeholder.c_str(), value.c_str());
        else
            nativeLog(L"expanding2 %hs to %hs.", placeholder.c_str(), value.c_str());
    }
    void unlogged(const String& placeholder, size_t count) override {
        if constexpr (sizeof(Char) == sizeof(wchar_t))
            nativeLog(L"expanding2 %ls: %Iu more replacements not logged", placeholder.c_str(), count);
        else
            nativeLog(L"expanding2 %hs: %Iu more replacements not logged", placeholder.c_str(), count);
    }
    void stopped(const String& placeholder) override {
        if constexpr (sizeof(Char) == sizeof(wchar_t))
            nativeLogError(L"placeholder expansion stopped at %ls: the text would grow beyond %Iu characters",
                           placeholder.c_str(), MAX_EXPANDED_UNITS);
        else
            nativeLogError(L"placeholder expansion stopped at %hs: the text would grow beyond %Iu characters",
                           placeholder.c_str(), MAX_EXPANDED_UNITS);
    }
};

template <class Char>
std::basic_string<Char> upperCase(std::basic_string<Char> text) {
    // An empty name needs no call; otherwise CharUpperBuff upper-cases in place by the system's
    // rules, not only A-Z.
    if (text.empty()) return text;
    if constexpr (sizeof(Char) == sizeof(wchar_t))
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    else
        CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The narrow environment block; the headers name only the wide function
// under UNICODE.
char* narrowEnvironmentBlock() {
    using GetEnvironmentStringsFunction = char*(WINAPI*)();
    static const auto get = systemFunction<GetEnvironmentStringsFunction>(L"kernel32.dll", "GetEnvironmentStringsA");
    // The lookup is made once; when it gives no function the block is null and the environment
    // pass finds no entries.
    return get ? get() : nullptr;
}

// The launcher's placeholders in their order with the values of one form,
// then the environment's.
template <class Char>
void expandRows(std::basic_string<Char>& text, const PlaceholderSources<Char>& sources) {
    NativePlaceholderLog<Char> log;
    if (!expandLauncherPlaceholders(text, sources, log)) return;
    if constexpr (sizeof(Char) == sizeof(wchar_t)) {
        const EnvironmentStrings<wchar_t> block(GetEnvironmentStringsW());
        // The block is the environment as it stands at this call, so variables set earlier in the
        // run take part.
        expandEnvironmentPlaceholders<Char>(text, block.get(), upperCase<Char>, log);
    } else {
        const EnvironmentStrings<char> block(narrowEnvironmentBlock());
        expandEnvironmentPlaceholders<Char>(text, block.get(), upperCase<Char>, log);
    }
}

}  // namespace

void expandPlaceholdersWide(std::wstring& text, bool ansiSafe, const PlaceholderValues& values) {
    PlaceholderSources<wchar_t> sources;
    // Without a narrow form (a directory outside the code page, no 8.3
    // names) the wide directory, never an empty one.
    sources.launcherDir = [ansiSafe] {
        return ansiSafe && !launcherDirectory().empty() ? widenBytes(launcherDirectory())
                                                         : launcherDirectoryWide(false);
    };
    // These capture `values` by reference and read it only when their placeholder is met, within
    // this call.
    sources.privateTemp = [&values] { return widenBytes(values.extractionDir); };
    sources.jvmHome = [&values] { return widenBytes(values.javaHome); };
    // With `ansiSafe` the system's temporary directory is the narrow one widened byte by byte; the
    // user's home below stays wide either way.
    sources.systemTemp = [ansiSafe] { return ansiSafe ? widenBytes(systemTempNarrow()) : systemTempWide(); };
    sources.userHome = userHomeWide;
    expandRows<wchar_t>(text, sources);
}

void expandPlaceholdersNarrow(std::string& text, const PlaceholderValues& values) {
    // The braced list fills PlaceholderSources in its member order: launcher directory, private
    // temporary directory, runtime home, system temporary directory, user home.
    expandRows<char>(text, {[] { return launcherDirectory(); }, [&values] { return values.extractionDir; },
                            [&values] { return values.javaHome; }, systemTempNarrow, userHomeNarrow});
}
