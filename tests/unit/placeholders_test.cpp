// Placeholder expansion: every row of the table in its order with its values
// in the three forms, the log entry per replacement, no second search of an
// inserted value, the environment rows in the block's order with their
// upper-case pass.
#include <gtest/gtest.h>

#include <algorithm>

#include "discovery_support.h"
#include "host/paths.h"
#include "host/placeholders.h"
#include "host/text.h"

using namespace qlxtest;

namespace {

// Text as the narrow placeholder values insert it into a wide string.
std::wstring bytesWidened(const std::string& text) {
    std::wstring wide;
    for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

class Placeholders : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        // A private temporary directory with a byte beyond ASCII (é in the
        // file code page), a runtime home as the loader records it.
        values.extractionDir = "C:\\qlx \xE9temp\\vtr1.tmp_dir2";
        values.javaHome = "C:\\jdk\\bin\\..";
        prefix = "QlxPh" + std::to_string(GetCurrentProcessId()) + "_";
        entries();
    }
    void TearDown() override {
        for (const std::string& name : variables) SetEnvironmentVariableA(name.c_str(), nullptr);
        if (tmpChanged) SetEnvironmentVariableW(L"TMP", tmpWasSet ? savedTmp.c_str() : nullptr);
        DiscoveryTest::TearDown();
    }

    // An environment variable private to the test: prefix + suffix.
    std::string variable(const std::string& suffix, const std::string& value) {
        const std::string name = prefix + suffix;
        SetEnvironmentVariableA(name.c_str(), value.c_str());
        variables.push_back(name);
        return name;
    }

    std::wstring wide(std::wstring text, bool ansiSafe) const {
        expandPlaceholdersWide(text, ansiSafe, values);
        return text;
    }
    std::string narrowForm(std::string text) const {
        expandPlaceholdersNarrow(text, values);
        return text;
    }

    // The run's values: the private temporary directory and the runtime's home.
    PlaceholderValues values;
    std::string prefix;
    std::vector<std::string> variables;
    std::wstring savedTmp;
    bool tmpChanged = false, tmpWasSet = false;
};

TEST_F(Placeholders, EveryRowTakesItsValueInEachForm) {
    // The system's temporary directory with a character the ANSI code page
    // lacks: the full wide form keeps it, the narrow forms cannot.
    TempDir base(L"\u03a9mega");
    wchar_t saved[MAX_PATH] = L"";
    tmpWasSet = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH) != 0;
    savedTmp = saved;
    tmpChanged = true;
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", base.path().c_str()));
    wchar_t systemTempWide[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, systemTempWide);
    char systemTempNarrow[MAX_PATH + 1];
    GetTempPathA(MAX_PATH + 1, systemTempNarrow);
    ASSERT_NE(std::wstring(systemTempWide).find(L'\u03a9'), std::wstring::npos);
    ASSERT_NE(bytesWidened(systemTempNarrow), std::wstring(systemTempWide)) << systemTempNarrow;

    char home[6000] = "";
    GetEnvironmentVariableA("USERPROFILE", home, sizeof home);
    ASSERT_NE(home[0], '\0');
    struct Row {
        const char* placeholder;
        std::wstring full, ansiSafe;
        std::string narrowValue;
    };
    const std::string exeDir = launcherDirectory(), temp = values.extractionDir, jvm = values.javaHome;
    const Row rows[] = {
        {"%VANTOR_EXEDIR%", launcherDirectoryWide(false), bytesWidened(exeDir), exeDir},
        {"%QUILLIX_EXEDIR%", launcherDirectoryWide(false), bytesWidened(exeDir), exeDir},
        {"%VANTOR_TEMPDIR%", bytesWidened(temp), bytesWidened(temp), temp},
        {"%QUILLIX_TEMPDIR%", bytesWidened(temp), bytesWidened(temp), temp},
        {"%VANTOR_PATHLIST_SEPARATOR%", L";", L";", ";"},
        {"%QUILLIX_PATHLIST_SEPARATOR%", L";", L";", ";"},
        {"%VANTOR_JVM_HOME%", bytesWidened(jvm), bytesWidened(jvm), jvm},
        {"%QUILLIX_JVM_HOME%", bytesWidened(jvm), bytesWidened(jvm), jvm},
        {"${VANTOR_EXEDIR}", launcherDirectoryWide(false), bytesWidened(exeDir), exeDir},
        {"${QUILLIX_EXEDIR}", launcherDirectoryWide(false), bytesWidened(exeDir), exeDir},
        {"${VANTOR_TEMPDIR}", bytesWidened(temp), bytesWidened(temp), temp},
        {"${QUILLIX_TEMPDIR}", bytesWidened(temp), bytesWidened(temp), temp},
        {"${VANTOR_PATHLIST_SEPARATOR}", L";", L";", ";"},
        {"${QUILLIX_PATHLIST_SEPARATOR}", L";", L";", ";"},
        {"${VANTOR_JVM_HOME}", bytesWidened(jvm), bytesWidened(jvm), jvm},
        {"${QUILLIX_JVM_HOME}", bytesWidened(jvm), bytesWidened(jvm), jvm},
        {"${launcher:sys.launcherDirectory}", launcherDirectoryWide(false), bytesWidened(exeDir), exeDir},
        {"${launcher:sys.launcherTempDirectory}", bytesWidened(temp), bytesWidened(temp), temp},
        {"${launcher:sys.pathlistSeparator}", L";", L";", ";"},
        {"${launcher:sys.jvmHome}", bytesWidened(jvm), bytesWidened(jvm), jvm},
        {"${launcher:sys.tempDir}", systemTempWide, bytesWidened(systemTempNarrow), systemTempNarrow},
        {"${launcher:sys.userHome}", widen(home), widen(home), home},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.placeholder);
        const std::wstring text = L"<" + bytesWidened(row.placeholder) + L">";
        EXPECT_EQ(wide(text, false), L"<" + row.full + L">");
        EXPECT_EQ(entries(), std::vector<std::string>{"expanding2 " + std::string(row.placeholder) + " to " +
                                                      narrow(row.full) + "."});
        EXPECT_EQ(wide(text, true), L"<" + row.ansiSafe + L">");
        entries();
        EXPECT_EQ(narrowForm(std::string("<") + row.placeholder + ">"), "<" + row.narrowValue + ">");
        EXPECT_EQ(entries().size(), 1u);
    }

    // All rows in one text: one entry each, in the order of the table.
    std::string all;
    for (const Row& row : rows) all += std::string(row.placeholder) + "|";
    std::wstring expected;
    for (const Row& row : rows) expected += row.full + L"|";
    EXPECT_EQ(wide(bytesWidened(all), false), expected);
    const std::vector<std::string> logged = entries();
    ASSERT_EQ(logged.size(), std::size(rows));
    for (size_t i = 0; i < logged.size(); ++i)
        EXPECT_EQ(logged[i].rfind(std::string("expanding2 ") + rows[i].placeholder + " to ", 0), 0u) << logged[i];
}

TEST_F(Placeholders, LaterRowsSeeEarlierValuesButNoValueIsSearchedAgainForItsOwnPlaceholder) {
    struct Case {
        const char* what;
        std::string temp, home;
        std::string text, expected;
        size_t logEntries;
    };
    const Case cases[] = {
        {"a later row expands text an earlier row inserted", "C:\\t\\${QUILLIX_JVM_HOME}", "C:\\jdk",
         "%QUILLIX_TEMPDIR%\\x", "C:\\t\\C:\\jdk\\x", 2},
        {"an earlier row does not see what a later row inserts", "C:\\t", "%QUILLIX_TEMPDIR%",
         "${QUILLIX_JVM_HOME}", "%QUILLIX_TEMPDIR%", 1},
        {"a value holding its own placeholder is inserted once", "X%QUILLIX_TEMPDIR%Y", "C:\\jdk",
         "%QUILLIX_TEMPDIR%", "X%QUILLIX_TEMPDIR%Y", 1},
        {"the same placeholder twice", "T", "H", "%QUILLIX_TEMPDIR%;%QUILLIX_TEMPDIR%", "T;T", 2},
        {"the directory ends in a backslash", "T", "H", "%QUILLIX_EXEDIR%lib", launcherDirectory() + "lib", 1},
        {"a written backslash doubles it", "T", "H", "%QUILLIX_EXEDIR%\\lib", launcherDirectory() + "\\lib", 1},
        {"names are case-sensitive", "T", "H", "%quillix_exedir%${Quillix_TempDir}",
         "%quillix_exedir%${Quillix_TempDir}", 0},
        {"an unterminated placeholder stays", "T", "H", "${QUILLIX_TEMPDIR", "${QUILLIX_TEMPDIR", 0},
        {"no placeholder", "T", "H", "plain text", "plain text", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        values.extractionDir = c.temp;
        values.javaHome = c.home;
        EXPECT_EQ(narrow(wide(bytesWidened(c.text), false)), c.expected);
        EXPECT_EQ(entries().size(), c.logEntries);
        EXPECT_EQ(narrowForm(c.text), c.expected);
        EXPECT_EQ(entries().size(), c.logEntries);
    }
}

TEST_F(Placeholders, EnvironmentRowsFollowTheBlockWithAnUpperCasePass) {
    const std::string mixed = variable("Mixed", "m\xE9");  // é in the ANSI code page
    const std::string upper = variable("UPPER", "U");
    const std::string literal = variable("Literal", "${launcher:sys.userHome}");
    const std::string self = variable("SELF", "<${" + prefix + "SELF}>");
    std::string upperMixed = mixed;
    for (char& c : upperMixed) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string lowerMixed = mixed;
    for (char& c : lowerMixed) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));

    struct Case {
        std::string text, expected;
        size_t logEntries;
    };
    const Case cases[] = {
        {"${" + mixed + "}", "m\xE9", 1},
        {"${" + upperMixed + "}", "m\xE9", 1},         // the upper-case pass
        {"${" + lowerMixed + "}", "${" + lowerMixed + "}", 0},  // other spellings stay
        {"${" + upper + "}|${" + upper + "}", "U|U", 2},
        {"${" + literal + "}", "${launcher:sys.userHome}", 1},  // row 22 ran before
        {"${" + self + "}", "<${" + self + "}>", 1},  // an upper-case name has no second pass
        {"${" + prefix + "Missing}", "${" + prefix + "Missing}", 0},
        {"${}", "${}", 0},  // the block's "=C:" entries name no variable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wide(bytesWidened(c.text), true), bytesWidened(c.expected));
        const std::vector<std::string> logged = entries();
        EXPECT_EQ(logged.size(), c.logEntries);
        EXPECT_EQ(narrowForm(c.text), c.expected);
        EXPECT_EQ(entries().size(), c.logEntries);
    }
    // The log names the placeholder as written and the value.
    wide(bytesWidened("${" + upperMixed + "}"), false);
    EXPECT_EQ(entries(), std::vector<std::string>{"expanding2 ${" + upperMixed + "} to m\xC3\xA9."});
}

TEST_F(Placeholders, AVariableSeesOnlyTheVariablesAfterItInTheBlock) {
    // Each refers to the other; whichever comes first in the block has its
    // inserted reference expanded by the later one's row.
    const std::string a = variable("RefA", "${" + prefix + "RefB}");
    const std::string b = variable("RefB", "${" + prefix + "RefA}");
    size_t positionA = std::string::npos, positionB = std::string::npos, index = 0;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1, ++index) {
        const std::string line = narrow(entry);
        if (line.rfind(a + "=", 0) == 0) positionA = index;
        if (line.rfind(b + "=", 0) == 0) positionB = index;
    }
    FreeEnvironmentStringsW(block);
    ASSERT_NE(positionA, std::string::npos);
    ASSERT_NE(positionB, std::string::npos);
    const std::string first = positionA < positionB ? a : b;
    const std::string second = positionA < positionB ? b : a;
    // "${first}" becomes "${second}", which the second's row then expands
    // to "${first}": each value is inserted once.
    EXPECT_EQ(narrow(wide(bytesWidened("${" + first + "}"), false)), "${" + first + "}");
    EXPECT_EQ(entries().size(), 2u);
    // "${second}" becomes "${first}", whose row has already run.
    EXPECT_EQ(narrowForm("${" + second + "}"), "${" + first + "}");
    EXPECT_EQ(entries().size(), 1u);
}

// Variables whose values name the next variable twice double the text with
// every row: the expansion stops at its bound with an error entry, and the
// log stays short.
TEST_F(Placeholders, ExpansionThatGrowsWithoutEndStopsAtItsBound) {
    constexpr int count = 20;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(variable("Grow" + std::to_string(i), "x"));
    // Each variable names the one after it in the block, twice.
    const auto blockOrder = [&] {
        std::vector<std::string> order;
        wchar_t* block = GetEnvironmentStringsW();
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            const std::string line = narrow(entry);
            for (const std::string& name : names)
                if (line.rfind(name + "=", 0) == 0) order.push_back(name);
        }
        FreeEnvironmentStringsW(block);
        return order;
    };
    const std::vector<std::string> order = blockOrder();
    ASSERT_EQ(order.size(), names.size());
    for (size_t i = 0; i + 1 < order.size(); ++i)
        SetEnvironmentVariableA(order[i].c_str(), ("${" + order[i + 1] + "}${" + order[i + 1] + "}").c_str());
    ASSERT_EQ(blockOrder(), order);
    entries();

    for (const bool narrowText : {false, true}) {
        SCOPED_TRACE(narrowText ? "narrow" : "wide");
        const std::string start = "${" + order[0] + "}";
        const size_t size = narrowText ? narrowForm(start).size() : wide(bytesWidened(start), false).size();
        EXPECT_LE(size, MAX_EXPANDED_UNITS);
        EXPECT_GT(size, MAX_EXPANDED_UNITS / 4) << "it grew as far as it could";
        const std::vector<std::string> logged = entries();
        EXPECT_EQ(starting(logged, "ERROR: placeholder expansion stopped at ${").size(), 1u);
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& entry) {
            return endsWith(entry, "more replacements not logged");
        }));
        EXPECT_LT(logged.size(), static_cast<size_t>(count) * 102) << "at most 100 entries per row and a summary";
    }
}

}  // namespace
