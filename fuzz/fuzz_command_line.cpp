// The command-line splitter over arbitrary UTF-16 text, with both rule sets
// (the launcher's own command line with backslash rules, configured
// argument strings without). Tokens are made of the line's characters
// only: together they are never longer than the line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring line;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (unit != 0) line += unit;  // the splitter takes a NUL-terminated line
    }
    for (bool backslashRules : {true, false}) {
        size_t total = 0;
        for (const std::wstring& token : splitCommandLine(line, backslashRules)) total += token.size();
        if (total > line.size()) __builtin_trap();
    }
    return 0;
}
