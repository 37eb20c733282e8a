/*
 * Implements the list splitting, ASCII lowering and byte widening declared in text.h, with one
 * template per job shared by the narrow and wide overloads.
 */
#include "host/text.h"

#include <algorithm>

namespace {

template <class Char>
std::vector<std::basic_string<Char>> splitText(const std::basic_string<Char>& text, Char separator) {
    std::vector<std::basic_string<Char>> parts;
    size_t start = 0;
    // Running while start equals size lets the text after the last separator count; find gives
    // npos there, clamped to size, and end + 1 ends the loop. "a;;b" gives "a" (0–1), nothing
    // (2–2), "b" (3–4), then start 5 stops.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

template <class Char>
std::basic_string<Char> lowered(std::basic_string<Char> text) {
    for (Char& c : text)
        if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
    return text;
}

}  // namespace

std::vector<std::string> splitList(const std::string& text, char separator) { return splitText(text, separator); }

std::vector<std::wstring> splitList(const std::wstring& text, wchar_t separator) {
    return splitText(text, separator);
}

std::string lowerAscii(std::string text) { return lowered(std::move(text)); }
std::wstring lowerAscii(std::wstring text) { return lowered(std::move(text)); }

std::wstring widenBytes(std::string_view text) {
    std::wstring wide(text.size(), L'\0');
    // Going through unsigned char keeps bytes 0x80–0xFF as U+0080–U+00FF rather than sign-extended
    // values.
    for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
    return wide;
}
