// Placeholder expansion over arbitrary text with arbitrary values and an
// arbitrary environment block, narrow and in UTF-16. The input is split at
// 0xFF bytes: the text, the launcher's directory, the private temporary
// directory, the runtime's home, the system's temporary directory, the
// user's home, then environment entries. An expansion never makes a text
// longer than the bound (or than the text was), and a value is asked for
// at most once per placeholder that needs it. The bound is smaller than the
// launcher's, so that a run stays short; texts that name each other reach
// it all the same.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/placeholder_expansion.h"

namespace {

constexpr size_t BOUND = 4096;

template <class Char>
class CountingLog : public PlaceholderLog<Char> {
public:
    using String = std::basic_string<Char>;
    void replaced(const String&, const String&) override {}
    void unlogged(const String&, size_t count) override {
        if (count == 0) __builtin_trap();  // only said when some were not logged
    }
    void stopped(const String&) override { ++stops; }
    int stops = 0;
};

template <class Char>
std::basic_string<Char> upperAscii(std::basic_string<Char> text) {
    for (Char& c : text)
        if (c >= Char('a') && c <= Char('z')) c = static_cast<Char>(c - 'a' + 'A');
    return text;
}

template <class Char>
void expand(const std::vector<std::string>& fields) {
    using String = std::basic_string<Char>;
    const auto widen = [](const std::string& bytes) {
        String text;
        for (unsigned char c : bytes) text += static_cast<Char>(c);
        return text;
    };
    String text = widen(fields[0]);
    const size_t before = text.size();
    int asked = 0;
    const auto value = [&](size_t i) -> std::function<String()> {
        return [&, i] {
            ++asked;
            return i < fields.size() ? widen(fields[i]) : String();
        };
    };
    PlaceholderSources<Char> sources{value(1), value(2), value(3), value(4), value(5)};
    String block;
    for (size_t i = 6; i < fields.size(); ++i) {
        const String entry = widen(fields[i]);
        if (entry.find(Char(0)) != String::npos || entry.empty()) continue;  // a block's entry holds no NUL
        block += entry;
        block += Char(0);
    }
    block += Char(0);
    CountingLog<Char> log;
    if (expandLauncherPlaceholders(text, sources, log, BOUND))
        expandEnvironmentPlaceholders<Char>(text, block.c_str(), upperAscii<Char>, log, BOUND);
    if (text.size() > std::max(before, BOUND)) __builtin_trap();
    if (asked > 18) __builtin_trap();  // each of the 18 rows with a source asks once at most
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    expand<char>(fields);
    expand<char16_t>(fields);
    return 0;
}
