// Run with LC_ALL set (see CMakeLists.txt): the launcher, which inherits the
// user's language from this process, chooses QLX_EXPECTED_LANGUAGE and the
// language blocks that match it.
#include <gtest/gtest.h>

#include "launcher_runs.h"

using namespace qlxtest;

namespace {

std::string expectedLanguage() {
    char value[64] = "";
    GetEnvironmentVariableA("QLX_EXPECTED_LANGUAGE", value, sizeof value);
    return value;
}

TEST(LanguageFromUserSettings, ChoosesTheCodeAndItsMessages) {
    const std::string expected = expectedLanguage();
    if (expected.empty()) GTEST_SKIP() << "run through CTest, which sets LC_ALL and QLX_EXPECTED_LANGUAGE";
    TempDir dir;
    const std::wstring installer = packTestInstaller(
        dir, testManifest("", R"("languages": [{"code": "de", "messages": {"20016": "Defekt."}},
                                               {"code": "de_CH", "messages": {"20016": "Defekt (CH)."}},
                                               {"code": "sr", "messages": {"20016": "Ostecen."}}],
                              "files": [{"name": "a.txt", "text": "included"}])"));
    std::string bytes = readFile(installer);
    bytes.back() = static_cast<char>(bytes.back() ^ 1);  // the included file: inside the checked range
    ASSERT_TRUE(writeFile(installer, bytes));

    for (const wchar_t* arguments : {L"-q", L"-q -Dsun.locale.formatasdefault=true"}) {
        SCOPED_TRACE(narrow(arguments));
        const LauncherRun run = runLauncher(installer, arguments);
        EXPECT_EQ(run.process.exitCode, 1u);
        EXPECT_TRUE(run.log().has("language/country is " + expected));
        std::string message = "The installer is damaged.";
        if (expected == "de_DE") message = "Defekt.";
        if (expected == "de_CH") message = "Defekt (CH).";
        if (expected == "sr") message = "Ostecen.";
        // The message, then the path of the log that the failure keeps.
        EXPECT_EQ(run.process.err.substr(0, message.size() + 7), message + "\n\nLog: ") << run.process.err;
        ASSERT_EQ(run.logs.size(), 1u);
        EXPECT_NE(run.process.err.find("qlx_nlog_1.log"), std::string::npos) << run.process.err;
    }
}

}  // namespace
