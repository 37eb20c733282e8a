#include "host/placeholders.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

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
    if (drive.empty() || drive.back() != Char('\\')) drive += Char('\\');
    return drive;
}

std::wstring systemTempWide() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return withHomeFallback(n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(buffer, n),
                            variableWide(L"HOMEDRIVE"), variableWide(L"HOMEPATH"));
}

std::string systemTempNarrow() {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(MAX_PATH + 1, buffer);
    return withHomeFallback(n == 0 || n > MAX_PATH ? std::string() : std::string(buffer, n),
                            variableNarrow("HOMEDRIVE"), variableNarrow("HOMEPATH"));
}

// The values of one expansion, each computed when a placeholder first needs
// it.
template <class Char>
struct PlaceholderRow {
    const char* placeholder;
    std::function<std::basic_string<Char>()> value;
};

void logExpansion(const std::wstring& placeholder, const std::wstring& value) {
    nativeLog(L"expanding2 %ls to %ls.", placeholder.c_str(), value.c_str());
}

void logExpansion(const std::string& placeholder, const std::string& value) {
    nativeLog(L"expanding2 %hs to %hs.", placeholder.c_str(), value.c_str());
}

void logUnlogged(const std::wstring& placeholder, size_t count) {
    nativeLog(L"expanding2 %ls: %Iu more replacements not logged", placeholder.c_str(), count);
}

void logUnlogged(const std::string& placeholder, size_t count) {
    nativeLog(L"expanding2 %hs: %Iu more replacements not logged", placeholder.c_str(), count);
}

void logStopped(const std::wstring& placeholder) {
    nativeLogError(L"placeholder expansion stopped at %ls: the text would grow beyond %Iu characters",
                   placeholder.c_str(), MAX_EXPANDED_UNITS);
}

void logStopped(const std::string& placeholder) {
    nativeLogError(L"placeholder expansion stopped at %hs: the text would grow beyond %Iu characters",
                   placeholder.c_str(), MAX_EXPANDED_UNITS);
}

// Each placeholder's first replacements of one expansion are logged one by
// one, the rest in one entry.
constexpr size_t LOGGED_REPLACEMENTS = 100;

// Replaces every occurrence of `placeholder` in one pass over the text, so
// that a value is never searched for the same placeholder again. `value` is
// asked for at the first occurrence only. False, with the text left as it
// was, when the result would be longer than MAX_EXPANDED_UNITS.
template <class Char, class Value>
bool replacePlaceholder(std::basic_string<Char>& text, const std::basic_string<Char>& placeholder, Value&& value) {
    using String = std::basic_string<Char>;
    size_t at = text.find(placeholder);
    if (at == String::npos) return true;
    const String replacement = value();
    String result;
    size_t from = 0, replaced = 0;
    do {
        result.append(text, from, at - from).append(replacement);
        from = at + placeholder.size();
        if (result.size() + (text.size() - from) > MAX_EXPANDED_UNITS) {
            logStopped(placeholder);
            return false;
        }
        if (replaced++ < LOGGED_REPLACEMENTS) logExpansion(placeholder, replacement);
        at = text.find(placeholder, from);
    } while (at != String::npos);
    result.append(text, from);
    if (replaced > LOGGED_REPLACEMENTS) logUnlogged(placeholder, replaced - LOGGED_REPLACEMENTS);
    text = std::move(result);
    return true;
}

template <class Char>
std::basic_string<Char> upperCase(std::basic_string<Char> text) {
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
    return get ? get() : nullptr;
}

// The environment's placeholders: "${NAME}" for every variable of the
// block, in the block's order, then the same with the name in upper case.
// Entries without "=" and with an empty name (the block's "=C:" entries)
// are skipped.
template <class Char>
void replaceEnvironmentPlaceholders(std::basic_string<Char>& text, const Char* block) {
    using String = std::basic_string<Char>;
    const String open{Char('$'), Char('{')};
    for (const Char* entry = block; entry && *entry; entry += String(entry).size() + 1) {
        if (text.find(open) == String::npos) return;
        const String line(entry);
        const size_t equals = line.find(Char('='));
        if (equals == String::npos || equals == 0) continue;
        const String name = line.substr(0, equals);
        const String value = line.substr(equals + 1);
        const auto get = [&value] { return value; };
        if (!replacePlaceholder(text, open + name + Char('}'), get)) return;
        const String upper = upperCase(name);
        if (upper != name && !replacePlaceholder(text, open + upper + Char('}'), get)) return;
    }
}

// The launcher's placeholders in their order with the values of one form,
// then the environment's.
template <class Char>
void expandRows(std::basic_string<Char>& text, const std::function<std::basic_string<Char>()>& launcherDir,
                const std::function<std::basic_string<Char>()>& privateTemp,
                const std::function<std::basic_string<Char>()>& jvmHome,
                const std::function<std::basic_string<Char>()>& systemTemp,
                const std::function<std::basic_string<Char>()>& userHome) {
    using String = std::basic_string<Char>;
    if (text.find(Char('%')) == String::npos && text.find(String{Char('$'), Char('{')}) == String::npos) return;
    const auto separator = [] { return String(1, Char(';')); };
    const PlaceholderRow<Char> rows[] = {
        {"%VANTOR_EXEDIR%", launcherDir},
        {"%QUILLIX_EXEDIR%", launcherDir},
        {"%VANTOR_TEMPDIR%", privateTemp},
        {"%QUILLIX_TEMPDIR%", privateTemp},
        {"%VANTOR_PATHLIST_SEPARATOR%", separator},
        {"%QUILLIX_PATHLIST_SEPARATOR%", separator},
        {"%VANTOR_JVM_HOME%", jvmHome},
        {"%QUILLIX_JVM_HOME%", jvmHome},
        {"${VANTOR_EXEDIR}", launcherDir},
        {"${QUILLIX_EXEDIR}", launcherDir},
        {"${VANTOR_TEMPDIR}", privateTemp},
        {"${QUILLIX_TEMPDIR}", privateTemp},
        {"${VANTOR_PATHLIST_SEPARATOR}", separator},
        {"${QUILLIX_PATHLIST_SEPARATOR}", separator},
        {"${VANTOR_JVM_HOME}", jvmHome},
        {"${QUILLIX_JVM_HOME}", jvmHome},
        {"${launcher:sys.launcherDirectory}", launcherDir},
        {"${launcher:sys.launcherTempDirectory}", privateTemp},
        {"${launcher:sys.pathlistSeparator}", separator},
        {"${launcher:sys.jvmHome}", jvmHome},
        {"${launcher:sys.tempDir}", systemTemp},
        {"${launcher:sys.userHome}", userHome},
    };
    for (const PlaceholderRow<Char>& row : rows) {
        const std::string ascii = row.placeholder;
        if (!replacePlaceholder(text, String(ascii.begin(), ascii.end()), row.value)) return;
    }
    if (text.find(String{Char('$'), Char('{')}) == String::npos) return;
    if constexpr (sizeof(Char) == sizeof(wchar_t)) {
        const EnvironmentStrings<wchar_t> block(GetEnvironmentStringsW());
        replaceEnvironmentPlaceholders<Char>(text, block.get());
    } else {
        const EnvironmentStrings<char> block(narrowEnvironmentBlock());
        replaceEnvironmentPlaceholders<Char>(text, block.get());
    }
}

}  // namespace

void expandPlaceholdersWide(std::wstring& text, bool ansiSafe, const PlaceholderValues& values) {
    expandRows<wchar_t>(
        text,
        // Without a narrow form (a directory outside the code page, no 8.3
        // names) the wide directory, never an empty one.
        [ansiSafe] {
            return ansiSafe && !launcherDirectory().empty() ? widenBytes(launcherDirectory())
                                                             : launcherDirectoryWide(false);
        },
        [&values] { return widenBytes(values.extractionDir); }, [&values] { return widenBytes(values.javaHome); },
        [ansiSafe] { return ansiSafe ? widenBytes(systemTempNarrow()) : systemTempWide(); }, userHomeWide);
}

void expandPlaceholdersNarrow(std::string& text, const PlaceholderValues& values) {
    expandRows<char>(
        text, [] { return launcherDirectory(); }, [&values] { return values.extractionDir; },
        [&values] { return values.javaHome; }, systemTempNarrow, userHomeNarrow);
}
