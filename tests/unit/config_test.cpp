// The configuration block in-process: settings and their accessors,
// messages with the language blocks, the language choice.
#include <gtest/gtest.h>

#include <climits>

#include "in_process.h"
#include "launcher/run_options.h"
#include "media/media_file.h"
#include "media/settings.h"

using namespace qlxtest;

namespace {

class Config : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs with an empty log
        // path.
        ASSERT_FALSE(inProcessLog.path().empty());
        logPath = inProcessLog.path();
    }
    // Packs `manifest` onto a stand-in image and reads its settings and
    // the messages for `arguments`.
    void load(const std::string& manifest, const ArgumentList& arguments = {L"setup.exe"}) {
        // The pre-increment names the images setup1.exe, setup2.exe and so on, so each load in a
        // loop writes a new file instead of overwriting one already read.
        PackedConfiguration packedConfig =
            packedConfiguration(dir, manifest, L"setup" + std::to_wstring(++packed) + L".exe", arguments);
        // Both members are replaced on each load, so a case sees only what its own manifest and
        // arguments produced.
        settings = std::move(packedConfig.settings);
        messages = std::move(packedConfig.messages);
    }

    InProcessLog inProcessLog;
    TempDir dir;
    std::wstring logPath;
    int packed = 0;
    Settings settings;
    Messages messages;
};

// Worked through for "de_CH": the base texts are Setup, Cancel and Error. The first "de" block
// makes them Installation and Abbrechen, and "de_CH" makes 20013 "Installation (CH)". The empty
// code turns 1000 into "Fehler / Error", "fr" does not match, and the second "de" block makes
// 20012 "Abbruch".
const char* const LANGUAGE_MANIFEST = R"json({
    "messages": {"20013": "Setup", "20012": "Cancel", "1000": "Error"},
    "languages": [
        {"code": "de", "messages": {"20013": "Installation", "20012": "Abbrechen"}},
        {"code": "de_CH", "messages": {"20013": "Installation (CH)"}},
        {"code": "", "messages": {"1000": "Fehler / Error"}},
        {"code": "fr", "messages": {"20013": "Installation (FR)", "20012": "Annuler"}},
        {"code": "de", "messages": {"20012": "Abbruch"}}
    ]})json";

TEST_F(Config, LanguageBlocksThatMatchApplyInMediaOrder) {
    struct Case {
        const wchar_t* language;
        const wchar_t* setup;
        const wchar_t* cancel;
        const char* languageCode;
        const char* countryCode;
    };
    const Case cases[] = {
        {L"de_CH", L"Installation (CH)", L"Abbruch", "de", "CH"},  // "de" applies to "de_CH", the later block last
        {L"de", L"Installation", L"Abbruch", "de", nullptr},
        {L"fr_FR", L"Installation (FR)", L"Annuler", "fr", "FR"},
        {L"en_US", L"Setup", L"Cancel", "en", "US"},
        {L"d", L"Setup", L"Cancel", nullptr, nullptr},  // "d" does not begin with "de"
        {L"de_CH_x", L"Installation (CH)", L"Abbruch", "de", nullptr},  // a country only from exactly 5 characters
    };
    // Each case packs a new image, so the language comes only from the -Dquillix.language argument
    // placed after the program name.
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.language));
        load(LANGUAGE_MANIFEST, {L"setup.exe", std::wstring(L"-Dquillix.language=") + c.language});
        EXPECT_EQ(messages.text(20013), c.setup);
        EXPECT_EQ(messages.text(20012), c.cancel);
        EXPECT_EQ(messages.text(1000), L"Fehler / Error");  // the empty code applies always
        // Empty codes become "(none)" so that a null expectation compares as a string and a
        // failure prints a readable value.
        const auto orNone = [](const std::string& code) { return code.empty() ? std::string("(none)") : code; };
        EXPECT_EQ(orNone(messages.languageCode()), c.languageCode ? c.languageCode : "(none)");
        EXPECT_EQ(orNone(messages.countryCode()), c.countryCode ? c.countryCode : "(none)");
    }
}

// The media bytes are written by hand: id/string pairs with id 122 twice and 7 between them, so
// the parser meets a repeated id.
TEST_F(Config, LaterSettingWithTheSameIdReplacesTheEarlier) {
    const std::wstring path = dir.file(L"twice.exe");
    ASSERT_TRUE(writeFile(path, stubImage() + MediaBytes()
                                                  .header()
                                                  .int32(3).int32(122).str("first").int32(7).str("x").int32(122).str("second")
                                                  .int32(0).int32(0)
                                                  .bytes));
    // readConfiguration reads the block straight from the file; Settings and the parser's
    // settingOf must then both answer "second" for 122.
    const Result<ConfigBlock> block = readConfiguration(path);
    ASSERT_TRUE(block.ok()) << narrow(failureText(block.status()));
    EXPECT_EQ(Settings(block->settings).text(122), "second");
    EXPECT_EQ(Settings(block->settings).text(7), "x");
    EXPECT_EQ(settingOf(*block, 122), "second");  // the parser's own look-up agrees
}

TEST_F(Config, StringAccessorsTruncateAndTreatAbsentIdsAsEmpty) {
    const std::string longSetting(6001, 'w');
    load(R"({"settings": {"300": "0123456789", "301": "\u00e9t\u00e9", "302": ")" + longSetting +
         R"("}, "messages": {"20013": "Setup"}})");
    // The first next() drains what loading logged, so each later call returns only the entries of
    // the accessor called just before it.
    LogCursor log(logPath);
    log.next();
    struct Case {
        int id;
        size_t limit;
        const char* text;
        const char* logged;  // null: nothing logged
    };
    // The limit counts one unit more than the text keeps: 10 characters fit only a limit of 11, a
    // limit of 10 keeps 9 and a limit of 1 keeps none. Each cut logs the limit and the full
    // length, while an absent id gives an empty text and no log line.
    const Case cases[] = {
        {300, 11, "0123456789", nullptr},
        {300, 10, "012345678", "ERROR: config string 300 truncated (10 10)"},
        {300, 4, "012", "ERROR: config string 300 truncated (4 10)"},
        {300, 1, "", "ERROR: config string 300 truncated (1 10)"},
        {999, 10, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " limited to " + std::to_string(c.limit));
        EXPECT_EQ(settings.text(c.id, c.limit), c.text);
        EXPECT_EQ(log.next(), c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
    EXPECT_EQ(settings.text(300), "0123456789");
    EXPECT_EQ(settings.text(999), "");
    EXPECT_TRUE(settings.has(300));
    EXPECT_FALSE(settings.has(999));
    // Both results append to a std::string, and the absent id adds nothing.
    std::string narrowText = "x";
    narrowText += settings.text(300);
    narrowText += settings.text(999);
    EXPECT_EQ(narrowText, "x0123456789");

    // Wide forms: the setting's bytes (code page 1252 from the builder) as
    // the runtime library widens them.
    EXPECT_EQ(L"w" + settings.wideText(301) + settings.wideText(999), L"w\u00e9t\u00e9");
    EXPECT_EQ(settings.wideText(300), L"0123456789");

    EXPECT_EQ(messages.text(20013), L"Setup");
    EXPECT_EQ(messages.text(42), L"");
    EXPECT_EQ(messages.textOrSetting(20013, settings), L"Setup");
    // textOrSetting takes the message when one exists and otherwise the setting with the same
    // number; with neither it gives an empty text.
    EXPECT_EQ(messages.textOrSetting(300, settings), L"0123456789");  // no message: the setting of that number
    EXPECT_EQ(messages.textOrSetting(42, settings), L"");
    EXPECT_EQ(messages.textOrSetting(302, settings), std::wstring(5999, L'w')) << "at most 5999 units";
    // The wide reads and the 5999-unit cut of setting 302 above added no log lines, unlike a
    // truncation through text() with a limit.
    EXPECT_TRUE(log.next().empty());
}

// Setting 9 is 6000 bytes and 10 is 5999. The loop covers a minus after blanks that stops at
// letters, a plus sign, no digits, overflow in both directions saturating, a tab, an empty value,
// a blank after the sign and an absent id.
TEST_F(Config, IntegerSettingsAreDecimalWithLeadingBlanksAndSign) {
    const std::string longSetting = std::string("1").append(5999, '0');  // 6000 bytes
    const std::string fitting = std::string(5998, ' ') + "7";        // 5999 bytes
    load(R"({"settings": {"1": "  -42abc", "2": "+7", "3": "abc", "4": "99999999999", "5": "-99999999999",
                          "6": "\t12", "7": "", "8": "- 5", "9": ")" + longSetting + R"(", "10": ")" + fitting + R"(",
                          "11": "1"}})");
    LogCursor log(logPath);
    log.next();
    const std::pair<int, int> cases[] = {
        {1, -42}, {2, 7}, {3, 0}, {4, INT_MAX}, {5, INT_MIN}, {6, 12}, {7, 0}, {8, 0}, {999, 0}, {10, 7},
    };
    // None of these reads logs anything, including the 5999-byte value that reads as 7.
    for (const auto& [id, value] : cases) EXPECT_EQ(settings.integer(id), value) << id;
    EXPECT_TRUE(log.next().empty());
    // The 6000-byte value is cut and logged, and the "1" with its zeros that remains still
    // overflows, so the result saturates at INT_MAX.
    EXPECT_EQ(settings.integer(9), INT_MAX);
    EXPECT_EQ(log.next(), std::vector<std::string>{"ERROR: config string 9 truncated (6000 6000)"});
    // A flag is an integer that is not 0.
    EXPECT_TRUE(settings.flag(11));
    EXPECT_TRUE(settings.flag(1));
    EXPECT_FALSE(settings.flag(3));
    EXPECT_FALSE(settings.flag(999));
}

// In this table dialogs stay on only when setting 107 reads as the integer 1 or 5. " 5" counts
// through the leading-blank rule, while "15" and an absent setting do not.
TEST_F(Config, Setting107DecidesWhetherErrorDialogsStayOn) {
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"1", true}, {"5", true}, {" 5", true}, {"2", false}, {"0", false}, {"15", false},
    };
    for (const auto& [value, dialogs] : cases) {
        SCOPED_TRACE(value ? value : "absent");
        // An absent setting is an empty manifest, not a setting that holds an empty string.
        load(value ? std::string(R"({"settings": {"107": ")") + value + R"("}})" : "{}");
        EXPECT_EQ(runOptions("", {L"setup.exe"}, &settings).showErrorDialogs, dialogs);
    }
}

// Ids without their own entry fall back: 0x2409 and 0x1C07 yield only the language part "en" and
// "de", while 0x0048, 0x0484 and 0x0000 yield "en".
TEST(LocaleTable, LookupsTakeTheFirstMatchThenThePrimaryLanguageThenEnglish) {
    const std::pair<unsigned, const char*> cases[] = {
        {0x0C0A, "es_ES"}, {0x040A, "es_ES"}, {0x0409, "en_US"}, {0x2409, "en"},    {0x0009, "en"},
        {0x1407, "de_LI"}, {0x1C07, "de"},    {0x0807, "de_CH"}, {0x0407, "de_DE"}, {0x0048, "en"},
        {0x0000, "en"},    {0x0412, "ko_KR"}, {0x0812, "ko_KR"}, {0x0404, "zh_TW"}, {0x0804, "zh_CN"},
        {0x0C04, "zh_HK"}, {0x0414, "no_NO"}, {0x0814, "no_NO_NY"}, {0x041A, "hr_HR"}, {0x101A, "sr"},
        {0x0C1A, "sr_CS"}, {0x0416, "pt_BR"}, {0x0816, "pt_PT"}, {0x040D, "iw_IL"}, {0x0421, "in_ID"},
        {0x0431, "ts"},    {0x4009, "en"},    {0x500A, "es_PR"}, {0x0456, "gl_ES"}, {0x0484, "en"},
        {0x3C01, "ar_BH"}, {0x083C, "ga_IE"}, {0x043C, "gd_GB"},
    };
    // std::hex makes a failure show the id in the same hexadecimal form as the table.
    for (const auto& [id, code] : cases) EXPECT_EQ(localeCodeForLanguageId(id), code) << std::hex << id;
}

TEST_F(Config, LanguageChoiceFromArgumentsAndUserLanguage) {
    // The expected default comes from the same look-up applied to the machine's user interface
    // language, so the table holds on any machine.
    const std::string user = localeCodeForLanguageId(GetUserDefaultUILanguage());
    struct Case {
        ArgumentList arguments;
        std::string code;
        const char* formatAsDefault;
        bool manual;
    };
    // The table shows that the last -Dquillix.language wins and marks the choice manual even when
    // it is empty. sun.locale.formatasdefault takes its last value and is true only when exactly
    // "true". Both prefixes must match in case.
    const Case cases[] = {
        {{}, user, "false", false},
        {{L"-Dquillix.language=fr", L"-Dsun.locale.formatasdefault=true"}, "fr", "true", true},  // manual wins
        {{L"-Dquillix.language=de", L"-Dquillix.language=it_CH"}, "it_CH", "false", true},     // the last one
        {{L"-Dsun.locale.formatasdefault=true", L"-Dsun.locale.formatasdefault=false"}, user, "false", false},
        {{L"-Dsun.locale.formatasdefault=false", L"-Dsun.locale.formatasdefault=true"}, user, "true", false},
        {{L"-Dsun.locale.formatasdefault=TRUE"}, user, "false", false},
        {{L"-DQUILLIX.language=fr", L"-dquillix.language=fr"}, user, "false", false},  // case-sensitive
        {{L"-Dquillix.language="}, "", "false", true},
    };
    LogCursor log(logPath);
    log.next();
    for (const Case& c : cases) {
        ArgumentList arguments{L"setup.exe"};
        // The program name goes first, as in the other argument lists here.
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(selectLanguage(arguments), c.code);
        // Each selectLanguage call logs exactly these two lines, the formatasdefault line first.
        std::vector<std::string> expected{std::string("sun.locale.formatasdefault is ") + c.formatAsDefault};
        expected.push_back((c.manual ? "manual language/country is " : "language/country is ") + c.code);
        EXPECT_EQ(log.next(), expected);
    }
}

}  // namespace
