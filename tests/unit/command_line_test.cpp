// Splitting of command lines into argument lists, with and without the
// backslash rules.
#include <gtest/gtest.h>

#include "host/command_line.h"
#include "test_support.h"

namespace {

struct TokenizeCase {
    const wchar_t* line;
    bool backslashRules;
    ArgumentList expected;
};

std::string show(const ArgumentList& list) {
    std::string out;
    for (const std::wstring& token : list) {
        out += '[';
        out += qlxtest::narrow(token);
        out += ']';
    }
    return out;
}

TEST(CommandLine, TokenizeTable) {
    const TokenizeCase cases[] = {
        // Separators.
        {L"", true, {}},
        {L"a b\tc", true, {L"a", L"b", L"c"}},
        {L"a   \t b", true, {L"a", L"b"}},
        {L"a b  ", true, {L"a", L"b"}},
        {L"  a b", true, {L"", L"a", L"b"}},
        {L" \t ", true, {L""}},
        // Quotes.
        {L"\"a b\" c", true, {L"a b", L"c"}},
        {L"\"a\tb\"", true, {L"a\tb"}},
        {L"x\"a b\"y z", true, {L"xa by", L"z"}},
        {L"\"\" a", true, {L"", L"a"}},
        {L"\"a\"\"b\"", true, {L"a\"b"}},           // a quote behind a closing quote is literal
        {L"\"a\"\"\" b", true, {L"a\"", L"b"}},
        {L"\"a\"\"b c\"", true, {L"a\"b c"}},      // ... and re-enters the quoted state
        {L"\"\"\"\"", true, {L"\""}},
        {L"\"a\" \"b\"", true, {L"a", L"b"}},       // a quote after a separator starts a token
        {L"\"open to end", true, {L"open to end"}},
        // Backslashes with the rules on.
        {L"a\\\\\\\"b", true, {L"a\\\"b"}},           // 3 before a quote: one, and a literal quote
        {L"a\\\\\\\\\"b c\"", true, {L"a\\\\b c"}},   // 4 before a quote: two, and the quote opens
        {L"\\\"a b\\\"", true, {L"\"a", L"b\""}},
        {L"a\\\\b", true, {L"a\\\\b"}},               // 2 before a letter stay 2
        {L"a\\\\ b", true, {L"a\\\\", L"b"}},         // ... and at a separator
        {L"a\\\\", true, {L"a\\\\"}},                 // ... and at the end
        {L"\"C:\\Program Files\\x\\\" -q", true, {L"C:\\Program Files\\x\" -q"}},
        {L"\"C:\\dir\\\\\" -q", true, {L"C:\\dir\\", L"-q"}},
        {L"\"a\"\\\"b", true, {L"a\"b"}},             // an escaped quote is no quote behind a closing one
        // Backslashes with the rules off: plain characters.
        {L"\"C:\\Program Files\\x\\\" -q", false, {L"C:\\Program Files\\x\\", L"-q"}},
        {L"a\\\"b c\"", false, {L"a\\b c"}},
        {L"a\\\\\\\"b", false, {L"a\\\\\\b"}},
        {L"-temp \"C:\\my temp\\\" x", false, {L"-temp", L"C:\\my temp\\", L"x"}},
    };
    for (const TokenizeCase& c : cases) {
        ArgumentList list;
        tokenizeCommandLine(c.line, list, c.backslashRules);
        EXPECT_EQ(list, c.expected) << qlxtest::narrow(c.line) << (c.backslashRules ? " (rules on)" : " (rules off)")
                                    << " gave " << show(list);
    }
}

TEST(CommandLine, TokensAreAppendedToTheList) {
    ArgumentList list{L"first"};
    tokenizeCommandLine(L"second \"third one\"", list, false);
    EXPECT_EQ(list, (ArgumentList{L"first", L"second", L"third one"}));
}

}  // namespace
