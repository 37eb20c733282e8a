// The native log: file naming, format, the environment variables, safe
// mode, keeping and deleting, the fallback path, threads.
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "host/temp_dir.h"
#include "in_process.h"
#include "launcher_runs.h"

using namespace qlxtest;

namespace {

// Whether `path` can be opened with no sharing, i.e. nobody holds it open.
bool openedByNobody(const std::wstring& path) {
    // Share mode 0 asks for exclusive access, so this open fails while any other handle to the
    // file is open, including the logger's own stream in this same process. A missing file also
    // yields false.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// Elapsed milliseconds split into whole seconds and the remainder, with no zero padding: 2047
// becomes 2 and 47, printed "[2:47] " and not "[2:047] "; 61005 becomes "[61:5] ".
TEST(NativeLog, TimePrefixIsSecondsAndUnpaddedMilliseconds) {
    const std::pair<int32_t, const wchar_t*> cases[] = {
        {0, L"[0:0] "}, {5, L"[0:5] "}, {999, L"[0:999] "}, {1000, L"[1:0] "}, {2047, L"[2:47] "}, {61005, L"[61:5] "},
    };
    for (const auto& [elapsed, expected] : cases) EXPECT_EQ(nativeLogTimePrefix(elapsed), expected) << elapsed;
}

TEST(NativeLog, FileIsUtf8WithBomCrLfAndTheStartLine) {
    // InProcessLog gives a fresh directory, so the first free log number in it must be 1, as the
    // assertion below checks.
    const InProcessLog inProcess;
    const TempDir& dir = inProcess.dir();
    const std::wstring& path = inProcess.path();
    ASSERT_EQ(path, dir.file(L"qlx_nlog_1.log"));
    // With a wide format string, %s and %ls take wide arguments while %hs and %S take narrow ones.
    // %I64d takes a 64-bit value beyond the 32-bit range, so truncation would show.
    nativeLog(L"wide %s, narrow %hs, narrow %S, wide %ls, %I64d, %d", L"\u00e9\u20ac", "abc", "def", L"ghi",
              5000000000LL, -7);
    nativeLogError(L"failed %d", 5);
    nativeLog(L"two\nlines");
    // Keeping the log stops it being deleted at clean-up; the returned path must be the same file
    // that was opened.
    EXPECT_EQ(keepNativeLog(), path);

    const NativeLogFile log = readNativeLog(path);
    // The file must begin with the UTF-8 byte-order mark.
    ASSERT_EQ(log.bytes.compare(0, 3, "\xEF\xBB\xBF"), 0);
    // Text mode: no line feed without its carriage return.
    for (size_t at = log.bytes.find('\n'); at != std::string::npos; at = log.bytes.find('\n', at + 1))
        ASSERT_EQ(log.bytes[at - 1], '\r') << "bare line feed at " << at;
    // Seven lines at least: the start line, the empty line after it, four entries and the
    // continuation "lines".
    ASSERT_GE(log.lines.size(), 7u);
    // The start line ends with the time from ctime, which brings its own line
    // feed: an empty line follows.
    const std::string started = "Started executable " + narrow(binDir()) + "\\qlx_tests.exe (0) at ";
    // The start line names the test executable from binDir and carries the delete-on-exit flag
    // "(0)".
    EXPECT_EQ(log.lines[0].compare(0, started.size(), started), 0) << log.lines[0];
    // The rest must follow ctime's layout: weekday and month abbreviations, a space-padded day,
    // the time of day and a four-digit year.
    EXPECT_TRUE(std::regex_match(log.lines[0].substr(started.size()),
                                 std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})")))
        << log.lines[0];
    EXPECT_EQ(log.lines[1], "");
    // Every line after the empty one needs a time prefix, except "lines", which continues the
    // "two" entry.
    for (size_t i = 2; i < log.lines.size(); ++i)
        if (log.lines[i] != "lines") {
            EXPECT_TRUE(std::regex_search(log.lines[i], std::regex(R"(^\[\d+:\d{1,3}\] )"))) << log.lines[i];
        }
    // Entries are compared without their time prefixes; the first one is written by InProcessLog
    // and names its directory, and nativeLogError adds "ERROR: " in front of its text.
    const std::vector<std::string> entries = log.entries();
    const std::vector<std::string> expected = {
        "in-process log of " + narrow(dir.path()),
        "wide \xC3\xA9\xE2\x82\xAC, narrow abc, narrow def, wide ghi, 5000000000, -7",
        "ERROR: failed 5",
        "two",
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(log.lines.back(), "lines");
}

// Four threads write at once, first with the file kept open, then in safe
// mode (closed and reopened for every entry); every line stays whole and
// every thread's lines arrive complete and in order.
TEST(NativeLog, FourThreadsNeverInterleaveWithinALine) {
    const InProcessLog inProcess;
    const std::wstring& path = inProcess.path();
    ASSERT_FALSE(path.empty());
    // Both are static so the lambda, which captures nothing, can still become a thread start
    // routine and reach them.
    static const std::wstring padding(200, L'x');
    static int lines = 0;
    auto writer = [](void* param) -> DWORD {
        // The thread index travels through the start routine's void* parameter.
        const int thread = static_cast<int>(reinterpret_cast<intptr_t>(param));
        for (int line = 0; line < lines; ++line) {
            if (line % 7 == 0) nativeLogError(L"thread %d line %d %s", thread, line, padding.c_str());
            else nativeLog(L"thread %d line %d %s", thread, line, padding.c_str());
        }
        return 0;
    };
    const auto writeAtOnce = [&](int count) {
        // Set before any thread starts, so each writer reads the count for the current round.
        lines = count;
        HANDLE threads[4];
        for (int t = 0; t < 4; ++t)
            threads[t] = CreateThread(nullptr, 0, writer, reinterpret_cast<void*>(static_cast<intptr_t>(t)), 0, nullptr);
        // Waits up to 120 seconds for all four; on a timeout the expectation fails, but the
        // handles are still closed.
        EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 120000), WAIT_OBJECT_0);
        for (HANDLE thread : threads) CloseHandle(thread);
    };
    // 1500 entries per thread with the stream kept open, then 300 per thread once safe mode closes
    // it after every entry.
    writeAtOnce(1500);
    setNativeLogSafeMode();
    writeAtOnce(300);

    const NativeLogFile log = readNativeLog(keepNativeLog());
    // Group 1 is the optional error prefix, group 2 the thread and group 3 the line number. All
    // 200 x's must arrive on the same line, so a line torn by another thread fails the match.
    const std::regex line(R"(\[\d+:\d{1,3}\] (ERROR: )?thread (\d) line (\d+) x{200})");
    int next[4] = {0, 0, 0, 0};
    int rounds[4] = {0, 0, 0, 0};
    // Index 3 skips the start line, the empty line after it and the in-process header entry.
    for (size_t i = 3; i < log.lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(log.lines[i], match, line)) << "line " << i << ": " << log.lines[i];
        const int thread = std::stoi(match[2]);
        const int number = std::stoi(match[3]);
        // A thread's count starts over at 0 only after all of its 1500 normal-mode lines. For
        // example, thread 2 reaches 1499, so next[2] is 1500, and then a line numbered 0 opens its
        // safe-mode round.
        if (number == 0 && next[thread] == 1500) {
            next[thread] = 0;  // the safe-mode round begins
            ++rounds[thread];
        }
        EXPECT_EQ(number, next[thread]) << "thread " << thread;
        EXPECT_EQ(match[1].matched, number % 7 == 0) << log.lines[i];
        next[thread] = number + 1;
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(rounds[t], 1) << "thread " << t;
        EXPECT_EQ(next[t], 300) << "thread " << t;
    }
}

TEST(NativeLog, SafeModeSwitchClosesTheFileAfterEveryEntry) {
    const InProcessLog inProcess;
    const std::wstring& path = inProcess.path();
    ASSERT_FALSE(path.empty());
    nativeLog(L"normal mode");
    // In normal mode the logger holds the stream, so the exclusive open fails.
    EXPECT_FALSE(openedByNobody(path)) << "the stream stays open between entries";
    setNativeLogSafeMode();
    nativeLog(L"safe mode");
    EXPECT_TRUE(openedByNobody(path));
    EXPECT_TRUE(readNativeLog(path).has("safe mode"));
    // This entry must reopen the closed file and append to it.
    nativeLog(L"reopened in append mode");
    const NativeLogFile log = readNativeLog(keepNativeLog());
    EXPECT_EQ(log.bytes.compare(0, 3, "\xEF\xBB\xBF"), 0);
    // Reopening must not write a second byte-order mark.
    EXPECT_EQ(log.bytes.find("\xEF\xBB\xBF", 3), std::string::npos) << "one byte-order mark only";
    const std::vector<std::string> entries = log.entries();
    // Only the last three entries are checked, which skips the header entry in front of them.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()),
              (std::vector<std::string>{"normal mode", "safe mode", "reopened in append mode"}));
}

TEST(NativeLog, SafeValueClosesTheFileAfterEveryEntry) {
    // With VANTOR_LOG set to "safe", the file is closed already after the start line, before any
    // call from the test.
    const InProcessLog inProcess("VANTOR_LOG", "safe");
    const std::wstring& path = inProcess.path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(openedByNobody(path));
    nativeLog(L"second");
    EXPECT_TRUE(openedByNobody(path));
    EXPECT_TRUE(readNativeLog(path).has("second"));
}

struct VariableCase {
    const wchar_t* vantor;
    const wchar_t* quillix;
    // A fatal run uses the bare template, which has no media.
    bool fatal;             // a run that ends with an error message
    bool kept;              // a log file is left after the run
    const char* flag;       // the delete-on-exit flag of the start line
};

TEST(NativeLog, VariablesDecideWhetherTheLogStays) {
    TempDir dir;
    const std::wstring installer = packTestInstaller(dir, testManifest());
    // A log is kept only when either variable is exactly "yes" or "safe", or when the run is
    // fatal. "YES", "1", "yes " and "Safe" leave no log.
    const VariableCase cases[] = {
        {L"", L"", false, false, nullptr},
        {L"", L"", true, true, "(1)"},  // shown to the user: kept
        {L"", L"yes", false, true, "(0)"},
        {L"yes", L"", false, true, "(0)"},
        {L"safe", L"", false, true, "(0)"},
        {L"no", L"safe", false, true, "(0)"},
        {L"", L"YES", false, false, nullptr},
        {L"", L"1", false, false, nullptr},
        {L"", L"yes ", false, false, nullptr},
        {L"Safe", L"", false, false, nullptr},
    };
    for (const VariableCase& c : cases) {
        // The trace labels any failure with the case's variable values.
        SCOPED_TRACE(narrow(std::wstring(L"VANTOR_LOG=") + c.vantor + L" QUILLIX_LOG=" + c.quillix +
                            (c.fatal ? L" fatal" : L"")));
        // The template alone has no media: the first pass ends the run.
        const LauncherRun run = runLauncher(c.fatal ? launcherTemplate() : installer, L"-q",
                                            {{L"VANTOR_LOG", c.vantor}, {L"QUILLIX_LOG", c.quillix}});
        // Without a Java runtime a quiet run ends with 83.
        EXPECT_EQ(run.process.exitCode, c.fatal ? 1u : 83u);
        // run.logs holds the native logs the run left behind; a kept case needs exactly one.
        ASSERT_EQ(run.logs.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            // The fatal case shows "(1)", marked for deletion on exit, yet the file stays because
            // the error was shown to the user.
            EXPECT_NE(run.log().lines[0].find(c.flag), std::string::npos) << run.log().lines[0];
            // The fatal run ends at its first read of the media: "error <last error> 0".
            EXPECT_TRUE(c.fatal ? run.log().hasMatch(R"(error \d+ 0)") : run.log().has("Init done"));
        }
        if (c.fatal) {
            // The error text shown to the user ends by naming the log after "Log: ".
            EXPECT_NE(run.process.err.find("Internal Error: readInt\n\nLog: "), std::string::npos) << run.process.err;
        }
    }
}

TEST(NativeLog, TakesTheFirstFreeNumberAndReusesTheLast) {
    TempDir dir;
    const std::wstring installer = packTestInstaller(dir, testManifest());
    TempDir base(L"numbers");
    // Numbers 1 and 2 are taken by files and 3 by a directory, so the launcher must create number
    // 4.
    ASSERT_TRUE(writeFile(base.file(L"qlx_nlog_1.log"), "one"));
    ASSERT_TRUE(writeFile(base.file(L"qlx_nlog_2.log"), "two"));
    ASSERT_TRUE(CreateDirectoryW(base.file(L"qlx_nlog_3.log").c_str(), nullptr));  // a directory counts too
    const std::map<std::wstring, std::wstring> env = {{L"TMP", base.path()}, {L"TEMP", base.path()}};
    EXPECT_EQ(runLauncher(installer, L"-q", env).process.exitCode, 83u);  // no Java runtime
    EXPECT_EQ(nativeLogsIn(base.path()).size(), 4u);
    // An existing log is neither overwritten nor deleted.
    EXPECT_EQ(readFile(base.file(L"qlx_nlog_1.log")), "one");
    EXPECT_TRUE(readNativeLog(base.file(L"qlx_nlog_4.log")).has("Init done"));

    // Fills 5 to 1000, so no number is left free.
    for (int n = 5; n <= 1000; ++n)
        ASSERT_TRUE(writeFile(base.file(L"qlx_nlog_" + std::to_wstring(n) + L".log"), "old content"));
    EXPECT_EQ(runLauncher(installer, L"-q", env).process.exitCode, 83u);
    // The search stops at 1000: with no free number, the last one is reused.
    EXPECT_FALSE(fileExists(base.file(L"qlx_nlog_1001.log")));
    const NativeLogFile reused = readNativeLog(base.file(L"qlx_nlog_1000.log"));
    // 22 bytes are the 3-byte mark plus the 19 characters of "Started executable ", which shows
    // the reused file was truncated and written from the start.
    EXPECT_EQ(reused.bytes.compare(0, 22, "\xEF\xBB\xBFStarted executable "), 0);
    EXPECT_TRUE(reused.has("Init done"));
    EXPECT_EQ(reused.bytes.find("old content"), std::string::npos);
}

TEST(NativeLog, UnusableDirectoryFallsBackToTheFixedPathThenToNoLog) {
    TempDir dir;
    const std::wstring installer = packTestInstaller(dir, testManifest());
    const std::wstring fallback = L"c:\\qlx_nlog";
    // Clears anything left at the fixed path, so the read below sees only this run.
    removeTree(fallback);
    // A base where every log name, 1 to 1000, is taken by a directory: the
    // file cannot be created.
    const std::wstring taken = dir.file(L"taken");
    ASSERT_TRUE(CreateDirectoryW(taken.c_str(), nullptr));
    // Each possible name is a directory, so no log file can be created in this base.
    for (int number = 1; number <= 1000; ++number)
        ASSERT_TRUE(CreateDirectoryW((taken + L"\\qlx_nlog_" + std::to_wstring(number) + L".log").c_str(), nullptr));
    const std::map<std::wstring, std::wstring> env = {{L"TMP", taken}, {L"TEMP", taken}};

    const LauncherRun logged = runLauncher(installer, L"-q", env);
    EXPECT_EQ(logged.process.exitCode, 83u);  // no Java runtime
    const NativeLogFile log = readNativeLog(fallback);
    EXPECT_EQ(log.bytes.compare(0, 22, "\xEF\xBB\xBFStarted executable "), 0);
    EXPECT_TRUE(log.has("Init done"));
    // Deleting the fallback file frees the path for the directory made next.
    EXPECT_TRUE(DeleteFileW(fallback.c_str()));

    // When the fixed path cannot be created either, the run goes on without a log.
    ASSERT_TRUE(CreateDirectoryW(fallback.c_str(), nullptr));
    const LauncherRun unlogged = runLauncher(installer, L"-q", env);
    EXPECT_EQ(unlogged.process.exitCode, 83u);
    // The removal succeeds only while the directory is still empty, which shows nothing was
    // written inside it.
    EXPECT_TRUE(RemoveDirectoryW(fallback.c_str())) << "still an empty directory";
}

TEST(NativeLog, DeletionHelperModeWritesNoLogUnlessAsked) {
    TempDir dir;
    const std::wstring installer = packTestInstaller(dir, testManifest());
    const std::wstring arguments = L"__qlx_windel " + quoteArg(dir.file(L"list.txt"));
    // An empty QUILLIX_LOG leaves no log in this mode.
    const LauncherRun silent = runLauncher(installer, arguments, {{L"QUILLIX_LOG", L""}});
    EXPECT_EQ(silent.process.exitCode, 0u);
    EXPECT_TRUE(silent.logs.empty());

    const LauncherRun asked = runLauncher(installer, arguments, {{L"QUILLIX_LOG", L"yes"}});
    EXPECT_EQ(asked.process.exitCode, 0u);
    // With "yes" the log holds the early "restrict DLL directories" entry but no "Init done", so
    // this mode stops before the usual start-up.
    EXPECT_TRUE(asked.log().has("restrict DLL directories"));
    EXPECT_FALSE(asked.log().has("Init done"));
}

// A Java Native Interface environment with the three calls the logger
// registration makes.
struct FakeJni {
    // The fields are static so that plain function pointers in the table can reach them; they keep
    // their values across tests in the same process.
    static inline bool classExists = true;
    static inline jint registerResult = 0;
    static inline int exceptionClears = 0;
    static inline JNINativeMethod registered{};

    // Any non-null handle stands for the class; it is returned only for the exact name and only
    // while classExists is set.
    static jclass JNICALL findClass(JNIEnv*, const char* name) {
        return classExists && std::string(name) == "com/quillix/runtime/installer/helper/NativeLogger"
                   ? reinterpret_cast<jclass>(0x1234)
                   : nullptr;
    }
    // Records the method only when exactly one is passed.
    static jint JNICALL registerNatives(JNIEnv*, jclass, const JNINativeMethod* methods, jint count) {
        if (count == 1) registered = methods[0];
        return registerResult;
    }
    static void JNICALL exceptionClear(JNIEnv*) { ++exceptionClears; }
};

TEST(NativeLog, RegisterNativeLoggerBindsCleanup0) {
    const InProcessLog inProcess;
    const std::wstring& path = inProcess.path();
    ASSERT_FALSE(path.empty());
    // Only these three table entries are filled; every other entry stays null.
    JNINativeInterface_ functions{};
    functions.FindClass = FakeJni::findClass;
    functions.RegisterNatives = FakeJni::registerNatives;
    functions.ExceptionClear = FakeJni::exceptionClear;
    JNIEnv env;
    env.functions = &functions;

    // There are three registrations: one with the class missing, one where registration fails with
    // -5, and one that succeeds.
    FakeJni::classExists = false;
    registerNativeLogger(&env);
    FakeJni::classExists = true;
    FakeJni::registerResult = -5;
    registerNativeLogger(&env);
    FakeJni::registerResult = 0;
    registerNativeLogger(&env);
    // Three clears for three calls, one for each registration in this test.
    EXPECT_EQ(FakeJni::exceptionClears, 3);
    EXPECT_STREQ(FakeJni::registered.name, "cleanup0");
    EXPECT_STREQ(FakeJni::registered.signature, "()V");

    const NativeLogFile log = readNativeLog(path);
    EXPECT_TRUE(log.has("ERROR: did not find NativeLogger class"));
    EXPECT_TRUE(log.has("ERROR: could not register NativeLogger class -5"));

    // The bound method is the clean-up: it closes the file (kept here, so not
    // deleted); a later entry opens the same path again.
    keepNativeLog();
    nativeLog(L"before cleanup0");
    // Calls the bound function through the static native method signature with no arguments.
    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass)>(FakeJni::registered.fnPtr)(&env, nullptr);
    // After cleanup0 no handle remains open on the file.
    EXPECT_TRUE(openedByNobody(path));
    nativeLog(L"after cleanup0");
    // The next entry reopens the same path and appends to it.
    EXPECT_TRUE(readNativeLog(path).has("after cleanup0"));
}

}  // namespace
