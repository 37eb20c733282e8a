// The placeholder rows and their replacement over plain text, without the
// system: the values, the environment block, the upper-casing and the log
// come from the caller (host/placeholders.cpp on Windows, the fuzzer and
// the host tests natively).
#ifndef QLX_HOST_PLACEHOLDER_EXPANSION_H
#define QLX_HOST_PLACEHOLDER_EXPANSION_H

#include <cstddef>
#include <functional>
#include <string>

// The longest text an expansion makes: a text that would grow beyond it
// (environment variables that name each other double it with every
// variable) stays as it was when the bound was reached, and the log says
// so.
constexpr size_t MAX_EXPANDED_UNITS = 1 << 20;

// Each placeholder's first replacements of one expansion are logged one by
// one, the rest in one entry.
constexpr size_t LOGGED_REPLACEMENTS = 100;

// What an expansion reports while it runs.
template <class Char>
class PlaceholderLog {
public:
    using String = std::basic_string<Char>;
    virtual ~PlaceholderLog() = default;
    virtual void replaced(const String& placeholder, const String& value) = 0;
    virtual void unlogged(const String& placeholder, size_t count) = 0;
    virtual void stopped(const String& placeholder) = 0;
};

// The launcher's values of one expansion, each asked for when a placeholder
// first needs it.
template <class Char>
struct PlaceholderSources {
    using Value = std::function<std::basic_string<Char>()>;
    Value launcherDir, privateTemp, jvmHome, systemTemp, userHome;
};

// Replaces the launcher's placeholders in their order. True when the text
// still holds "${" and the expansion goes on with the environment; false
// when it is done or stopped at its bound. The launcher keeps the bound of
// MAX_EXPANDED_UNITS; a fuzzer sets a smaller one, so that its texts reach
// it sooner.
template <class Char>
bool expandLauncherPlaceholders(std::basic_string<Char>& text, const PlaceholderSources<Char>& sources,
                                PlaceholderLog<Char>& log, size_t bound = MAX_EXPANDED_UNITS);

// The environment's placeholders: "${NAME}" for every entry "NAME=value" of
// `block` (entries each ended by a NUL, the block by an empty entry; null
// for none), in the block's order, each followed by the same with
// `upperCase(NAME)`. Entries without "=" or with an empty name (the block's
// "=C:" entries) are skipped.
template <class Char>
void expandEnvironmentPlaceholders(std::basic_string<Char>& text, const Char* block,
                                   const std::function<std::basic_string<Char>(std::basic_string<Char>)>& upperCase,
                                   PlaceholderLog<Char>& log, size_t bound = MAX_EXPANDED_UNITS);

#endif
