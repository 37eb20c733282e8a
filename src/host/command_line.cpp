/*
 * Splits a wide command line in one left-to-right scan, keeping the quote state and a run of
 * pending backslashes that is resolved only once the next character shows whether a quote follows.
 */
#include "host/command_line.h"

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

void tokenizeCommandLine(const wchar_t* line, ArgumentList& list, bool backslashRules) {
    if (!line || !*line) return;
    const wchar_t* p = line;
    // A line that starts with a blank yields an empty element 0 before the first real token.
    if (isBlank(*p)) {
        list.emplace_back();
        while (isBlank(*p)) ++p;
    }
    while (*p) {
        std::wstring token;
        bool quoted = false;
        bool closedJustBefore = false;  // the previous character closed a quoted section
        size_t backslashes = 0;
        for (; *p; ++p) {
            const wchar_t c = *p;
            if (backslashRules && c == L'\\') {
                ++backslashes;
                closedJustBefore = false;
                continue;
            }
            if (c == L'"') {
                // With backslash rules, 3 backslashes and a quote give 1 backslash and a literal
                // quote; 4 give 2 backslashes and toggle quoting.
                token.append(backslashes / 2, L'\\');
                const bool escaped = backslashes % 2 == 1;
                backslashes = 0;
                if (escaped) {
                    token += L'"';
                } else if (closedJustBefore) {
                    token += L'"';
                    quoted = true;
                    closedJustBefore = false;
                } else {
                    closedJustBefore = quoted;
                    quoted = !quoted;
                }
                continue;
            }
            token.append(backslashes, L'\\');
            backslashes = 0;
            if (!quoted && isBlank(c)) break;
            token += c;
            closedJustBefore = false;
        }
        // Backslashes at the very end of the line are kept as written.
        token.append(backslashes, L'\\');
        list.push_back(std::move(token));
        while (isBlank(*p)) ++p;
    }
}

ArgumentList splitCommandLine(const std::wstring& line, bool backslashRules) {
    ArgumentList list;
    tokenizeCommandLine(line.c_str(), list, backslashRules);
    return list;
}
