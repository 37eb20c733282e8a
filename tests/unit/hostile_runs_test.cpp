// Whole launcher runs against hostile input and faults from outside: paths
// far beyond MAX_PATH on the command line and as the installer's own
// location (tests/deep_installer), a quiet run asked for its log, extract-and-exit in a directory
// the user had, a quiet run whose extraction fails, media without the
// messages the launcher shows, a console run told what it ignored, and a
// crash inside the Java side.
#include <gtest/gtest.h>

#include <algorithm>

#include "launcher_runs.h"
#include "media/media_format.h"
#include "standin_runtime_runs.h"
#include "transcript.h"

using namespace qlxtest;

namespace {

// An installer that reaches the stand-in runtime's main, and its
// transcript.
class Installer {
public:
    // `settings` and `files`: further JSON members. A carried runtime is
    // the stand-in runtime packed as "jre.tar.gz", with no search entry.
    explicit Installer(const std::string& settings = "", const std::string& files = "", bool carried = false)
        : transcript(dir.file(L"jvm.transcript")) {
        EXPECT_TRUE(writeFile(dir.file(L"runtime.jar"), "runtime jar bytes"));
        std::string all = carried ? R"("cfgJvmSearchSequence": "")" : runtime.searchSetting();
        if (!settings.empty()) all += ", " + settings;
        installer = packTestInstaller(
            dir, R"({"settings": {"cfgMainClass": "test.Main", )" + all + R"(}, "messages": {)" + TEST_MESSAGES +
                     R"(}, "files": [{"name": "qlxruntime.jar", "path": "runtime.jar"})" +
                     (files.empty() ? "" : ", " + files) + "]" +
                     (carried ? R"(, "jre": ")" + jsonPath(runtime.home()) + "\"" : "") + "}");
    }
    static std::string jsonPath(const std::wstring& path) {
        std::string escaped;
        for (char c : narrow(path)) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return escaped;
    }
    LauncherRun run(const std::wstring& arguments, const std::string& script = "",
                    std::map<std::wstring, std::wstring> env = {}) {
        DeleteFileW(transcript.c_str());
        env[L"QLX_STANDIN_JVM_TRANSCRIPT"] = transcript;
        if (!script.empty()) {
            EXPECT_TRUE(writeFile(dir.file(L"jvm.script"), script));
            env[L"QLX_STANDIN_JVM_SCRIPT"] = dir.file(L"jvm.script");
        }
        return runLauncher(installer, arguments, env, 30000);
    }
    bool mainRan() const {
        const std::vector<qlxtranscript::Line> events = qlxtranscript::readTranscript(transcript);
        return qlxtranscript::findLine(events, "main") != nullptr;
    }

    RunRuntime runtime;
    TempDir dir{L"hostile"};
    std::wstring installer, transcript;
};

// A directory path of `length` characters below `root`, in segments of at
// most 200; created when asked.
std::wstring deepPath(const std::wstring& root, size_t length, bool create) {
    std::wstring path = root;
    while (path.size() < length) {
        const size_t segment = std::min<size_t>(200, length - path.size() - 1);
        path += L"\\" + std::wstring(std::max<size_t>(segment, 1), L'p');
        if (create) {
            EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr)) << path.size();
        }
    }
    return path;
}

// A "-temp" far too long, existing or not, is refused like an unusable one:
// the run goes on with the default base, and a console run says why. The
// exit code is the run's (0), never a crash's.
TEST(HostileRuns, OverlongTempDirectoriesAreRefusedAndTheRunGoesOn) {
    Installer setup;
    struct Case {
        const char* what;
        size_t length;
        bool exists;
    };
    const Case cases[] = {
        {"1100 characters", 1100, false},
        {"an existing directory of 1037 characters", 1037, true},
        {"28000 characters", 28000, false},
        {"one character over the limit", 221, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring temp = deepPath(setup.dir.path(), c.length, c.exists);
        ASSERT_EQ(temp.size(), c.length);
        const LauncherRun run = setup.run(L"-c -temp " + quoteArg(temp));
        EXPECT_EQ(run.process.exitCode, 0u) << run.process.err;
        EXPECT_TRUE(setup.mainRan());
        EXPECT_NE(run.process.err.find("The directory given with -temp is ignored: it is longer than 220 characters."),
                  std::string::npos)
            << run.process.err;
        ASSERT_FALSE(run.logs.empty());
        // (No regular expression: std::regex recurses once per character.)
        const std::vector<std::string> entries = run.logs.front().entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
            return entry.rfind("Manual temp dir not usable ", 0) == 0;
        }));
    }
}

// A temporary base of 214 characters (the longest is 220): the carried
// runtime's deep names pass MAX_PATH inside the extraction directory and
// are untarred all the same; the run reaches main.
TEST(HostileRuns, ACarriedRuntimeUnderADeepTemporaryBase) {
    Installer setup("", "", true);
    const std::wstring base = deepPath(setup.dir.path(), 214, true);
    const LauncherRun run = setup.run(L"-q -temp " + quoteArg(base));
    EXPECT_EQ(run.process.exitCode, 0u) << run.process.err;
    EXPECT_TRUE(setup.mainRan());
    ASSERT_FALSE(run.logs.empty());
    EXPECT_TRUE(run.logs.front().has("untaring JRE was successful"));
    const std::vector<std::string> entries = run.logs.front().entries();
    for (const std::string& entry : entries) EXPECT_NE(entry.rfind("ERROR:", 0), 0u) << entry;
}

// Also what a console run was not told before: a "-temp" that is a file,
// and an options file saved as UTF-16 beside the installer.
TEST(HostileRuns, AConsoleRunSaysWhatItIgnored) {
    Installer setup(R"("cfgUseDefaultVmOptionsFile": "1")");
    ASSERT_TRUE(writeFile(setup.dir.file(L"a-file"), "x"));
    const std::wstring options = setup.installer.substr(0, setup.installer.size() - 4) + L".vmoptions";
    ASSERT_TRUE(writeFile(options, std::string("\xFF\xFE-\0X\0m\0x\0\x31\0g\0\r\0\n\0", 20)));
    const LauncherRun run = setup.run(L"-c -temp " + quoteArg(setup.dir.file(L"a-file")));
    EXPECT_EQ(run.process.exitCode, 0u);
    EXPECT_TRUE(setup.mainRan());
    EXPECT_NE(run.process.err.find("The directory given with -temp is ignored: it does not exist, cannot be written, "
                                   "or its path cannot be written in the system's code page: " +
                                   narrow(setup.dir.file(L"a-file"))),
              std::string::npos)
        << run.process.err;
    EXPECT_NE(run.process.err.find("The options file " + narrow(options) +
                                   " is not read: it holds a NUL byte at 3, no narrow text (it is saved as UTF-16; "
                                   "an options file is ANSI or UTF-8 text)."),
              std::string::npos)
        << run.process.err;
    // A quiet run without "-c" keeps quiet about it.
    const LauncherRun quiet = setup.run(L"-q -temp " + quoteArg(setup.dir.file(L"a-file")));
    EXPECT_EQ(quiet.process.exitCode, 0u);
    EXPECT_EQ(quiet.process.err.find("ignored"), std::string::npos) << quiet.process.err;
}

// A quiet run never shows a window: "-create-qlx-log -q" keeps the log
// without asking (a question nobody answers would hold an unattended
// install for ever).
TEST(HostileRuns, AQuietRunKeepsTheLogWithoutAsking) {
    Installer setup;
    const LauncherRun run = setup.run(L"-create-qlx-log -q", "", {{L"QUILLIX_LOG", L""}});
    EXPECT_FALSE(run.process.timedOut);
    EXPECT_EQ(run.process.exitCode, 0u);
    EXPECT_TRUE(setup.mainRan());
    ASSERT_EQ(run.logs.size(), 1u) << "the log stays";
    EXPECT_TRUE(run.logs[0].hasMatch("create-log prompt not shown in a quiet run: the log is kept at .*qlx_nlog_.*"));
}

// A quiet run whose extraction fails says so on standard error, with the
// log's path, and keeps the log.
TEST(HostileRuns, AQuietExtractionFailureLeavesATrace) {
    Installer setup("", R"({"name": "..\\evil.txt", "text": "evil"})");
    const LauncherRun run = setup.run(L"-q", "", {{L"QUILLIX_LOG", L""}});
    EXPECT_EQ(run.process.exitCode, 1u);
    EXPECT_EQ(run.process.err.find("The installer is damaged.\n\nLog: "), 0u) << run.process.err;
    ASSERT_EQ(run.logs.size(), 1u) << "the log stays";
    EXPECT_TRUE(run.logs[0].has("ERROR: included file name ..\\evil.txt leaves the extraction directory: refused"));
    EXPECT_NE(run.process.err.find(narrow(run.logs[0].path).substr(narrow(run.logs[0].path).rfind('\\'))),
              std::string::npos);
}

// Extract-and-exit writes into "<installer>.test"; when the extraction
// fails, the exit routine removes only what this run made: a directory the
// user had stays with the user's files, and a link's target is not touched.
TEST(HostileRuns, ExtractAndExitLeavesWhatTheUserHad) {
    Installer setup("", R"({"name": "..\\evil.txt", "text": "evil"})");
    const std::wstring test = setup.installer + L".test";
    const auto run = [&] { return runLauncher(setup.installer, L"__qlx_extract_and_exit -q"); };

    // Made by this run: removed.
    LauncherRun made = run();
    EXPECT_EQ(made.process.exitCode, 1u);
    EXPECT_FALSE(fileExists(test));

    // The user's directory: left as it was (what the run extracted before
    // the failure stays in it too).
    ASSERT_TRUE(CreateDirectoryW(test.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((test + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(writeFile(test + L"\\mine.txt", "mine"));
    ASSERT_TRUE(writeFile(test + L"\\sub\\also-mine.txt", "also mine"));
    const LauncherRun reused = run();
    EXPECT_EQ(reused.process.exitCode, 1u);
    EXPECT_EQ(readFile(test + L"\\mine.txt"), "mine");
    EXPECT_EQ(readFile(test + L"\\sub\\also-mine.txt"), "also mine");
    ASSERT_FALSE(reused.logs.empty());
    EXPECT_TRUE(reused.logs.front().hasMatch("leaving .*\\.test as it is: this run did not create it"));
    removeTree(test);

    // A link: its target keeps its files.
    TempDir elsewhere(L"elsewhere");
    ASSERT_TRUE(writeFile(elsewhere.file(L"precious.txt"), "precious"));
    const UnixSymlink link(elsewhere.path(), test);
    if (!link.made()) GTEST_SKIP() << "no directory link: ln -s is not at hand";
    const LauncherRun linked = run();
    EXPECT_EQ(linked.process.exitCode, 1u);
    EXPECT_EQ(readFile(elsewhere.file(L"precious.txt")), "precious");
}

// Media without the messages the launcher shows: the built-in English
// texts stand in, in the box and on standard error.
TEST(HostileRuns, MissingMessagesHaveBuiltInTexts) {
    TempDir dir;
    const std::wstring installer =
        packTestInstaller(dir, R"({"settings": {"cfgMainClass": "test.Main", "cfgApplicationType": "1"},
                                   "messages": {"1000": "Error"}})");
    flipByte(installer, templateSize() + MEDIA_HEADER_SIZE + 30);
    const std::string damaged = "The installer is damaged. If you downloaded it, please download it again.";
    const LauncherRun quiet = runLauncher(installer, L"-q");
    EXPECT_EQ(quiet.process.exitCode, 1u);
    EXPECT_EQ(quiet.process.err.find(damaged), 0u) << quiet.process.err;

    MessageBoxAnswerer box(widen(damaged), IDOK);
    const LauncherRun shown = runLauncher(installer, L"");
    EXPECT_TRUE(box.finish());
    EXPECT_EQ(shown.process.exitCode, 1u);
    EXPECT_EQ(box.caption, L"Setup");
    EXPECT_EQ(box.text, widen(damaged));
}

// A crash (a native writing through a null pointer) ends the run with the
// exception's code, logged, the log kept: never 0, 1, 5 or 83.
TEST(HostileRuns, ACrashEndsWithTheExceptionCode) {
    Installer setup;
    const LauncherRun run = setup.run(L"-q", "crash\n", {{L"QUILLIX_LOG", L""}});
    EXPECT_EQ(run.process.exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    ASSERT_EQ(run.logs.size(), 1u) << "the log stays";
    EXPECT_TRUE(run.logs[0].hasMatch("ERROR: unhandled exception 0xC0000005 at .*: the launcher ends"))
        << run.logs[0].bytes;
}

}  // namespace
