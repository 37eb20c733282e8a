// Native tests of placeholder expansion over plain text: the bound that
// stops a growing text, the log's counts, and the environment block's
// entries that name no variable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/host/placeholder_expansion.h"

namespace {

// Records the arguments of each callback in call order; the replacement value is dropped and only
// the placeholder is kept.
class RecordingLog : public PlaceholderLog<char16_t> {
public:
    void replaced(const std::u16string& placeholder, const std::u16string&) override { replacedEntries.push_back(placeholder); }
    void unlogged(const std::u16string&, size_t count) override { unloggedCounts.push_back(count); }
    void stopped(const std::u16string& placeholder) override { stops.push_back(placeholder); }
    std::vector<std::u16string> replacedEntries, stops;
    std::vector<size_t> unloggedCounts;
};

// Changes only the letters a to z, so ${name} and ${NAME} find the same entry in the last test,
// and x's value ${X} names x again in the test of the bound.
std::u16string upper(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

// All five sources return the same value and count their calls in `asked`, which is captured by
// reference, so the caller must keep it alive while the sources are used.
PlaceholderSources<char16_t> fixedSources(const std::u16string& value, int& asked) {
    const auto source = [&asked, value] {
        ++asked;
        return value;
    };
    return {source, source, source, source, source};
}

std::u16string repeated(const std::u16string& piece, size_t times) {
    std::u16string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(PlaceholderExpansion, ManyReplacementsAreLoggedOneByOneThenCounted) {
    int asked = 0;
    std::u16string text = repeated(u"<%QUILLIX_EXEDIR%>", 150);
    RecordingLog log;
    EXPECT_FALSE(expandLauncherPlaceholders(text, fixedSources(u"D", asked), log));
    EXPECT_EQ(text, repeated(u"<D>", 150));
    // One call for 150 replacements: the value is fetched once and then reused.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(log.replacedEntries.size(), LOGGED_REPLACEMENTS);
    // The first LOGGED_REPLACEMENTS replacements are logged one by one, and the rest are reported
    // as one count.
    EXPECT_EQ(log.unloggedCounts, std::vector<size_t>{150 - LOGGED_REPLACEMENTS});
}

TEST(PlaceholderExpansion, AVariableThatGrowsPastTheBoundLeavesTheTextAsItWas) {
    // X's value names X twice in its upper-case form: every pass doubles it.
    std::u16string block;
    // Each entry ends with a zero, and the extra zero after the loop ends the block; the 30
    // entries are all the same.
    for (int i = 0; i < 30; ++i) block += u"x=${X}${X}" + std::u16string(1, u'\0');
    block += u'\0';
    std::u16string text = u"${x}";
    RecordingLog log;
    expandEnvironmentPlaceholders<char16_t>(text, block.c_str(), upper, log);
    ASSERT_EQ(log.stops.size(), 1u);
    EXPECT_LE(text.size(), MAX_EXPANDED_UNITS);
    EXPECT_GT(text.size() * 2 + 8, MAX_EXPANDED_UNITS);  // it stopped at the pass that would have passed the bound
    // The stop names a placeholder that is still in the text, left unexpanded.
    EXPECT_NE(text.find(log.stops[0]), std::u16string::npos);
}

TEST(PlaceholderExpansion, EnvironmentEntriesWithoutANameAreSkipped) {
    struct Case {
        std::u16string entry, text, expanded;
    };
    const Case cases[] = {
        {u"=C:=C:\\dir", u"[${=C:}]", u"[${=C:}]"},
        {u"NOEQUALS", u"[${NOEQUALS}]", u"[${NOEQUALS}]"},
        {u"name=v", u"[${name}${NAME}]", u"[vv]"},
        {u"A=", u"[${A}]", u"[]"},
    };
    for (const Case& c : cases) {
        // One zero terminates the entry and the other ends the block.
        const std::u16string block = c.entry + std::u16string(2, u'\0');
        std::u16string text = c.text;
        RecordingLog log;
        expandEnvironmentPlaceholders<char16_t>(text, block.c_str(), upper, log);
        EXPECT_EQ(text, c.expanded);
    }
}

}  // namespace
