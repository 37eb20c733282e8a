/*
 * Replaces the launcher's placeholders, then the environment's "${NAME}" forms, in text of any
 * character type, with every value, the environment block and the log supplied by the caller.
 * expandLauncherPlaceholders walks a fixed table of rows and tells whether an environment pass is
 * still needed; expandEnvironmentPlaceholders walks the block's entries. Both hand each
 * placeholder to replacePlaceholder, which builds the new text apart, so a stop at the bound keeps
 * the text as the earlier placeholders left it.
 */
#include "host/placeholder_expansion.h"

namespace {

// Replaces every occurrence of `placeholder` in one pass over the text, so
// that a value is never searched for the same placeholder again. `value` is
// asked for at the first occurrence only. False, with the text left as it
// was, when the result would be longer than `bound`.
template <class Char, class Value>
bool replacePlaceholder(std::basic_string<Char>& text, const std::basic_string<Char>& placeholder, Value&& value,
                        PlaceholderLog<Char>& log, size_t bound) {
    using String = std::basic_string<Char>;
    size_t at = text.find(placeholder);
    // No occurrence: the value is never asked for and nothing is logged.
    if (at == String::npos) return true;
    const String replacement = value();
    String result;
    size_t from = 0, replaced = 0;
    do {
        result.append(text, from, at - from).append(replacement);
        from = at + placeholder.size();
        // The tail still to copy is counted at its current length, so the check also holds for the
        // final text; e.g. with bound 30, text "a%X%b" and a 27-unit value give 1 + 27 + 1 = 29
        // and pass, while a 29-unit value gives 31 and stops with the text untouched.
        if (result.size() + (text.size() - from) > bound) {
            log.stopped(placeholder);
            return false;
        }
        // The post-increment logs only the first LOGGED_REPLACEMENTS occurrences: with 150,
        // replacements 1 to 100 are logged one by one and the count after the loop reports the
        // other 50.
        if (replaced++ < LOGGED_REPLACEMENTS) log.replaced(placeholder, replacement);
        at = text.find(placeholder, from);
    } while (at != String::npos);
    result.append(text, from);
    if (replaced > LOGGED_REPLACEMENTS) log.unlogged(placeholder, replaced - LOGGED_REPLACEMENTS);
    text = std::move(result);
    return true;
}

template <class Char>
std::basic_string<Char> openBrace() {
    return {Char('$'), Char('{')};
}

}  // namespace

template <class Char>
bool expandLauncherPlaceholders(std::basic_string<Char>& text, const PlaceholderSources<Char>& sources,
                                PlaceholderLog<Char>& log, size_t bound) {
    using String = std::basic_string<Char>;
    // Text with neither "%" nor "${" can hold no placeholder, so both passes are skipped.
    if (text.find(Char('%')) == String::npos && text.find(openBrace<Char>()) == String::npos) return false;
    const std::function<String()> separator = [] { return String(1, Char(';')); };
    const struct {
        const char* placeholder;
        const std::function<String()>& value;
    } rows[] = {
        {"%VANTOR_EXEDIR%", sources.launcherDir},
        {"%QUILLIX_EXEDIR%", sources.launcherDir},
        {"%VANTOR_TEMPDIR%", sources.privateTemp},
        {"%QUILLIX_TEMPDIR%", sources.privateTemp},
        {"%VANTOR_PATHLIST_SEPARATOR%", separator},
        {"%QUILLIX_PATHLIST_SEPARATOR%", separator},
        {"%VANTOR_JVM_HOME%", sources.jvmHome},
        {"%QUILLIX_JVM_HOME%", sources.jvmHome},
        {"${VANTOR_EXEDIR}", sources.launcherDir},
        {"${QUILLIX_EXEDIR}", sources.launcherDir},
        {"${VANTOR_TEMPDIR}", sources.privateTemp},
        {"${QUILLIX_TEMPDIR}", sources.privateTemp},
        {"${VANTOR_PATHLIST_SEPARATOR}", separator},
        {"${QUILLIX_PATHLIST_SEPARATOR}", separator},
        {"${VANTOR_JVM_HOME}", sources.jvmHome},
        {"${QUILLIX_JVM_HOME}", sources.jvmHome},
        {"${launcher:sys.launcherDirectory}", sources.launcherDir},
        {"${launcher:sys.launcherTempDirectory}", sources.privateTemp},
        {"${launcher:sys.pathlistSeparator}", separator},
        {"${launcher:sys.jvmHome}", sources.jvmHome},
        {"${launcher:sys.tempDir}", sources.systemTemp},
        {"${launcher:sys.userHome}", sources.userHome},
    };
    // Rows run one after another on the growing text, so a value brought in by an earlier row is
    // replaced by a later row whose placeholder it contains; every "%" form comes before every
    // "${" form.
    for (const auto& row : rows) {
        const std::string ascii = row.placeholder;
        if (!replacePlaceholder(text, String(ascii.begin(), ascii.end()), row.value, log, bound)) return false;
    }
    // Only a remaining "${" calls for the environment pass; a stop at the bound has already
    // returned false.
    return text.find(openBrace<Char>()) != String::npos;
}

template <class Char>
void expandEnvironmentPlaceholders(std::basic_string<Char>& text, const Char* block,
                                   const std::function<std::basic_string<Char>(std::basic_string<Char>)>& upperCase,
                                   PlaceholderLog<Char>& log, size_t bound) {
    using String = std::basic_string<Char>;
    const String open = openBrace<Char>();
    // Entries are NUL-terminated strings laid end to end, the next starting one past the NUL; the
    // empty entry at the end, or a null block, ends the walk.
    for (const Char* entry = block; entry && *entry; entry += String(entry).size() + 1) {
        if (text.find(open) == String::npos) return;
        const String line(entry);
        const size_t equals = line.find(Char('='));
        // An entry such as "=C:=C:\dir" has its "=" at 0 and is skipped, as is one without any
        // "=".
        if (equals == String::npos || equals == 0) continue;
        const String name = line.substr(0, equals);
        const String value = line.substr(equals + 1);
        const auto get = [&value] { return value; };
        if (!replacePlaceholder(text, open + name + Char('}'), get, log, bound)) return;
        const String upper = upperCase(name);
        // The upper-cased name is tried only when it differs, so "Path" matches "${Path}" and then
        // "${PATH}". A value holding "${OTHER}" is replaced when a later entry names OTHER.
        if (upper != name && !replacePlaceholder(text, open + upper + Char('}'), get, log, bound)) return;
    }
}

// Narrow and wide text on Windows; char16_t for the native fuzzer and tests.
template bool expandLauncherPlaceholders<char>(std::string&, const PlaceholderSources<char>&, PlaceholderLog<char>&,
                                               size_t);
template bool expandLauncherPlaceholders<wchar_t>(std::wstring&, const PlaceholderSources<wchar_t>&,
                                                  PlaceholderLog<wchar_t>&, size_t);
template bool expandLauncherPlaceholders<char16_t>(std::u16string&, const PlaceholderSources<char16_t>&,
                                                   PlaceholderLog<char16_t>&, size_t);
template void expandEnvironmentPlaceholders<char>(std::string&, const char*,
                                                  const std::function<std::string(std::string)>&,
                                                  PlaceholderLog<char>&, size_t);
template void expandEnvironmentPlaceholders<wchar_t>(std::wstring&, const wchar_t*,
                                                     const std::function<std::wstring(std::wstring)>&,
                                                     PlaceholderLog<wchar_t>&, size_t);
template void expandEnvironmentPlaceholders<char16_t>(std::u16string&, const char16_t*,
                                                      const std::function<std::u16string(std::u16string)>&,
                                                      PlaceholderLog<char16_t>&, size_t);
