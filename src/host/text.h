// The small text jobs every layer needs, once: prefix and suffix tests, the
// splitting of ";"-separated lists, ASCII case, bytes as characters.
// Portable C++.
#ifndef QLX_HOST_TEXT_H
#define QLX_HOST_TEXT_H

#include <string>
#include <string_view>
#include <vector>

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool startsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool startsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
inline bool endsWith(std::wstring_view text, std::wstring_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The parts of `text` between `separator`s; separators in a row (and at
// either end) give no empty part.
std::vector<std::string> splitList(const std::string& text, char separator = ';');
std::vector<std::wstring> splitList(const std::wstring& text, wchar_t separator = L';');

// A-Z to a-z, nothing else.
std::string lowerAscii(std::string text);
std::wstring lowerAscii(std::wstring text);

// Narrow text in a wide string: every byte becomes the character of the
// same value (U+0000 to U+00FF).
std::wstring widenBytes(std::string_view text);

#endif
