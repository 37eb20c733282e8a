// Command lines split into arguments, as the launcher splits its own and its
// configured argument strings. Portable C++.
#ifndef QLX_HOST_COMMAND_LINE_H
#define QLX_HOST_COMMAND_LINE_H

#include <string>
#include <vector>

// Ordered wide arguments; element 0 is the program path as written.
using ArgumentList = std::vector<std::wstring>;

// Appends the tokens of a wide command line to `list`: blanks (spaces and
// tabs) outside quotes separate, quotes group and are dropped, a quote
// right behind a closing quote is literal. With `backslashRules`, 2n
// backslashes before a quote give n backslashes and a quote, 2n + 1 give n
// backslashes and a literal quote; elsewhere backslashes are plain.
void tokenizeCommandLine(const wchar_t* line, ArgumentList& list, bool backslashRules);

// The tokens of `line` as a new list.
ArgumentList splitCommandLine(const std::wstring& line, bool backslashRules);

#endif
