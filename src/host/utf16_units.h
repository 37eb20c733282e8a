// Wide text of the system (WCHAR) as the UTF-16 code units of the portable
// readers (char16_t) and back: the same units in memory, copied.
#ifndef QLX_HOST_UTF16_UNITS_H
#define QLX_HOST_UTF16_UNITS_H

#include <string>
#include <string_view>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "on Windows WCHAR is one UTF-16 code unit");

inline std::u16string utf16Units(std::wstring_view text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

inline std::wstring wideUnits(std::u16string_view text) {
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

#endif
