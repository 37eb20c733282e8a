// The exit routine: the extraction directory emptied two levels deep and an
// included runtime six; what stays goes into the deletion list and to a
// hidden deletion helper; a language restart deletes nothing. Error texts on
// standard error with the log's long path, "{0}" in numbered messages, and
// the description of a pending Java exception.
#include <gtest/gtest.h>

#include <regex>

#include "host/jni_support.h"
#include "host/paths.h"
#include "in_process.h"
#include "jnienv.h"
#include "launcher/exit.h"
#include "windows_answers.h"

using namespace qlxtest;

namespace {

std::wstring hostProbe() { return binDir() + L"\\qlx_host_probe.exe"; }

std::string narrowPath(const std::wstring& wide) { return toFileCodePage(wide, nullptr); }

// The files of `dir` whose names match `pattern` ("qld*.tmp").
std::vector<std::wstring> filesIn(const std::wstring& dir, const std::wstring& pattern) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return found;
    do found.push_back(dir + L"\\" + data.cFileName);
    while (FindNextFileW(find, &data));
    FindClose(find);
    return found;
}

// Polls `condition` every 100 ms for up to `ms`.
template <class Condition>
bool waitFor(Condition condition, DWORD ms) {
    for (DWORD waited = 0; !condition(); waited += 100) {
        if (waited >= ms) return false;
        Sleep(100);
    }
    return true;
}

void makeTree(const std::wstring& root, const std::vector<std::wstring>& files) {
    CreateDirectoryW(root.c_str(), nullptr);
    for (const std::wstring& file : files) {
        for (size_t at = file.find(L'\\'); at != std::wstring::npos; at = file.find(L'\\', at + 1))
            CreateDirectoryW((root + L"\\" + file.substr(0, at)).c_str(), nullptr);
        writeFile(root + L"\\" + file, "data");
    }
}

// A file of the tree held open without sharing by this process.
struct HeldFile {
    HANDLE handle;
    explicit HeldFile(const std::wstring& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// In-process clean-up as the exit routine does it: this process's log in
// its own directory (which is also the temporary base, where a deletion
// list goes), and the deletion helper never started.
class Exit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(inProcess.path().empty());
        log.next();
    }
    // Removes `extraction` as the exit routine would; returns the list file
    // written (empty: none).
    std::wstring cleanUp(const std::wstring& extraction, bool languageRestart = false, bool created = true) {
        ExtractionCleanup cleanup;
        cleanup.extractionDir = extraction.empty() ? std::string() : narrowPath(extraction);
        cleanup.createdByThisRun = created;
        cleanup.languageRestart = languageRestart;
        cleanup.listDirectory = inProcess.dir().path();
        cleanup.startHelper = false;
        return removeExtractionDirectory(cleanup);
    }
    std::vector<std::wstring> lists() const { return filesIn(inProcess.dir().path(), L"qld*.tmp"); }

    InProcessLog inProcess;
    LogCursor log{inProcess.path()};
    TempDir dir;
};

TEST_F(Exit, NothingLockedRemovesTheDirectoryWithoutAList) {
    const std::wstring extraction = dir.file(L"vtr1.tmp_dir1");
    makeTree(extraction, {L"qlxruntime.jar", L"a\\one.txt", L"jre\\bin\\server\\jvm.dll",
                          L"jre\\lib\\l2\\l3\\l4\\l5\\six.txt"});
    EXPECT_EQ(cleanUp(extraction), L"");
    EXPECT_FALSE(qlxtest::fileExists(extraction));
    EXPECT_TRUE(lists().empty());
    const std::vector<std::string> entries = log.next();
    EXPECT_EQ(entries.front(), "deleting bundled jre " + narrowPath(extraction) + "\\jre");
    for (const std::string& entry : entries) EXPECT_EQ(entry.find("schedule deletion"), std::string::npos) << entry;
}

TEST_F(Exit, LanguageRestartAndNoDirectoryDeleteNothing) {
    const std::wstring extraction = dir.file(L"restart");
    makeTree(extraction, {L"qlxruntime.jar", L"qlxparams.conf", L"jre\\bin\\java.exe"});
    EXPECT_EQ(cleanUp(extraction, true), L"");
    EXPECT_EQ(cleanUp(L""), L"");
    for (const wchar_t* file : {L"qlxruntime.jar", L"qlxparams.conf", L"jre\\bin\\java.exe"})
        EXPECT_TRUE(qlxtest::fileExists(extraction + L"\\" + file)) << narrow(file);
    EXPECT_TRUE(log.next().empty());
    EXPECT_TRUE(lists().empty());
}

// The exit routine deletes only what the run made: a directory that was
// there before (extract-and-exit reuses one) stays as it is, and one that is
// a link goes as a link, its target untouched.
TEST_F(Exit, WhatTheRunDidNotMakeStays) {
    const std::wstring reused = dir.file(L"setup.exe.test");
    makeTree(reused, {L"users-own.txt", L"sub\\also-own.txt", L"qlxruntime.jar"});
    EXPECT_EQ(cleanUp(reused, false, false), L"");
    for (const wchar_t* file : {L"users-own.txt", L"sub\\also-own.txt", L"qlxruntime.jar"})
        EXPECT_TRUE(qlxtest::fileExists(reused + L"\\" + file)) << narrow(file);
    EXPECT_EQ(log.next(), std::vector<std::string>{"leaving " + narrowPath(reused) +
                                                   " as it is: this run did not create it"});

    const std::wstring target = dir.file(L"elsewhere");
    makeTree(target, {L"precious.txt", L"sub\\precious.txt"});
    const std::wstring link = dir.file(L"linked.test");
    const UnixSymlink made(target, link);
    if (!made.made()) GTEST_SKIP() << "no directory link: ln -s is not at hand";
    EXPECT_EQ(cleanUp(link), L"");
    EXPECT_TRUE(qlxtest::fileExists(target + L"\\precious.txt"));
    EXPECT_TRUE(qlxtest::fileExists(target + L"\\sub\\precious.txt"));
    const std::vector<std::string> entries = log.next();
    EXPECT_NE(std::find(entries.begin(), entries.end(), narrowPath(link) + " is a link: only the link is removed"),
              entries.end());
}

TEST_F(Exit, DeeperDirectoriesAreListedAfterTheirContents) {
    const std::wstring extraction = dir.file(L"deep");
    // Two levels of the extraction directory and six of the runtime go; one
    // level more stays.
    makeTree(extraction, {L"top.txt", L"a\\two.txt", L"a\\b\\three.txt", L"jre\\1\\2\\3\\4\\5\\six.txt",
                          L"jre\\1\\2\\3\\4\\5\\6\\seven.txt"});
    const std::wstring listFile = cleanUp(extraction);
    for (const wchar_t* gone : {L"top.txt", L"a\\two.txt", L"jre\\1\\2\\3\\4\\5\\six.txt"})
        EXPECT_FALSE(qlxtest::fileExists(extraction + L"\\" + gone)) << narrow(gone);
    for (const wchar_t* kept : {L"a\\b\\three.txt", L"jre\\1\\2\\3\\4\\5\\6\\seven.txt"})
        EXPECT_TRUE(qlxtest::fileExists(extraction + L"\\" + kept)) << narrow(kept);

    const std::vector<std::wstring> found = lists();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(listFile, found[0]);
    const std::string root = narrowPath(extraction);
    const std::string jre = root + "\\jre\\1\\2\\3\\4\\5";
    const std::string prefix = "(null)\r\nno_reboot_deletion\r\n\r\nEOSMARKER\r\n\r\nEOSMARKER\r\n\r\n";
    const std::string list = readFile(found[0]);
    ASSERT_EQ(list.compare(0, prefix.size(), prefix), 0) << list;
    std::vector<std::string> dirs;
    for (size_t at = prefix.size(); at < list.size();) {
        const size_t end = list.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        dirs.push_back(list.substr(at, end - at));
        at = end + 2;
    }
    // The runtime's chain first (emptied first), then the rest, each
    // directory after what is inside it, the extraction directory last.
    // The runtime's first level is met again when the extraction directory
    // is emptied, so it is listed twice.
    const std::vector<std::string> runtimeChain = {jre + "\\6", jre, root + "\\jre\\1\\2\\3\\4", root + "\\jre\\1\\2\\3",
                                                   root + "\\jre\\1\\2", root + "\\jre\\1"};
    ASSERT_GE(dirs.size(), runtimeChain.size() + 3);
    EXPECT_EQ(std::vector<std::string>(dirs.begin(), dirs.begin() + 6), runtimeChain);
    EXPECT_EQ(dirs.back(), root);
    std::vector<std::string> rest(dirs.begin() + 6, dirs.end() - 1);
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{root + "\\a", root + "\\a\\b", root + "\\jre", root + "\\jre\\1"}));
    EXPECT_LT(std::find(dirs.begin(), dirs.end(), root + "\\a\\b"), std::find(dirs.begin(), dirs.end(), root + "\\a"));

    const std::vector<std::string> entries = log.next();
    const auto has = [&](const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    };
    EXPECT_TRUE(has("schedule deletion 0 " + std::to_string(dirs.size())));
    EXPECT_TRUE(has("deletion file name " + narrow(found[0])));
    DeleteFileW(found[0].c_str());
}

TEST_F(Exit, PathOutsideTheListEncodingAbandonsTheList) {
    const std::wstring latin = dir.file(L"latin"), euro = dir.file(L"euro");
    makeTree(latin, {L"caf\u00e9.txt"});
    makeTree(euro, {L"\u20acuro.txt"});
    {
        HeldFile held(latin + L"\\caf\u00e9.txt");
        EXPECT_NE(cleanUp(latin), L"");
    }
    std::vector<std::wstring> found = lists();
    ASSERT_EQ(found.size(), 1u);
    const std::string list = readFile(found[0]);
    EXPECT_NE(list.find("\r\n" + narrowPath(latin) + "\\caf\xE9.txt\r\n\r\n" + narrowPath(latin) + "\r\n"),
              std::string::npos)
        << list;
    DeleteFileW(found[0].c_str());
    log.next();
    {
        // "\u20ac" is in the ANSI code page but beyond U+00FF.
        HeldFile held(euro + L"\\\u20acuro.txt");
        EXPECT_EQ(cleanUp(euro), L"");
    }
    EXPECT_TRUE(lists().empty());
    const std::vector<std::string> entries = log.next();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(),
              "ERROR: deletion list abandoned: " + narrow(euro) + "\\\xE2\x82\xAC" "uro.txt cannot be written in it");
}

// Under the UTF-8 ANSI code page (forced through the seam, with Windows'
// refusal of the no-best-fit flags) every path of the list keeps its text:
// an empty line is the helper's section separator and appears only there.
TEST_F(Exit, UnderTheUtf8CodePageTheListHasNoEmptyPathLines) {
    const std::wstring extraction = dir.file(L"utf8");
    makeTree(extraction, {L"held.txt", L"sub\\inner.txt"});
    const ForcedFileCodePage utf8(CP_UTF8);
    {
        HeldFile held(extraction + L"\\held.txt");
        EXPECT_NE(cleanUp(extraction), L"");
    }
    const std::vector<std::wstring> found = lists();
    ASSERT_EQ(found.size(), 1u);
    const std::string root = narrow(extraction);
    EXPECT_EQ(readFile(found[0]), "(null)\r\nno_reboot_deletion\r\n\r\nEOSMARKER\r\n\r\nEOSMARKER\r\n" + root +
                                      "\\held.txt\r\n\r\n" + root + "\r\n");
    EXPECT_FALSE(qlxtest::fileExists(extraction + L"\\sub"));
    DeleteFileW(found[0].c_str());
}

// The real thing, out of process: the probe leaves through the exit routine
// while a child holds a file two levels down; the helper gets the list,
// waits, and removes file and directories once the child has gone.
TEST(ExitRun, LockedFileGoesToTheHelperWhichRemovesItOnceTheHolderEnds) {
    TempDir dir;
    const std::wstring base = dir.file(L"base"), extraction = dir.file(L"extracted");
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    makeTree(extraction, {L"top.txt", L"a\\locked.txt", L"a\\free.txt", L"jre\\bin\\server\\jvm.dll"});
    const std::wstring locked = extraction + L"\\a\\locked.txt";
    const std::wstring release = uniqueName(L"qlx_release_");
    HANDLE holder = startProcess(quoteArg(hostProbe()) + L" hold " + quoteArg(locked) + L" " + release);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(waitFor([&] { return HeldFile(locked).handle == INVALID_HANDLE_VALUE; }, 20000));

    ProcessOptions options;
    options.env = {{L"TMP", base}, {L"TEMP", base}, {L"QUILLIX_LOG", L"yes"}};
    // Not runProcess: the helper inherits the handles and would keep its
    // output pipes open.
    HANDLE launcher = startProcess(quoteArg(hostProbe()) + L" exit " + quoteArg(extraction) + L" 7", options);
    ASSERT_TRUE(launcher);
    EXPECT_EQ(WaitForSingleObject(launcher, 30000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess(launcher, &exitCode);
    CloseHandle(launcher);
    EXPECT_EQ(exitCode, 7u);
    EXPECT_FALSE(qlxtest::fileExists(extraction + L"\\top.txt"));
    EXPECT_FALSE(qlxtest::fileExists(extraction + L"\\a\\free.txt"));
    EXPECT_FALSE(qlxtest::fileExists(extraction + L"\\jre"));
    EXPECT_TRUE(qlxtest::fileExists(locked));

    // The helper keeps what it was given before it begins.
    std::vector<std::wstring> seen;
    ASSERT_TRUE(waitFor([&] { return !(seen = filesIn(base, L"qld*.tmp.launch")).empty(); }, 20000));
    const std::wstring listFile = seen[0].substr(0, seen[0].size() - 7);
    ASSERT_TRUE(waitFor([&] { return !readFile(listFile + L".seen").empty(); }, 5000));
    const std::string list = readFile(listFile + L".seen");
    std::string probePath;
    canonicalPath(probePath, narrowPath(hostProbe()), false);
    for (char& c : probePath)
        if (c == '\\' || c == ' ') c = '_';
    const std::string root = narrowPath(extraction);
    const std::regex expected("Global\\\\S-[-0-9]+" + std::regex_replace(probePath, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                              "\\d+\r\nno_reboot_deletion\r\n\r\nEOSMARKER\r\n\r\nEOSMARKER\r\n" +
                              std::regex_replace(root + "\\a\\locked.txt\r\n\r\n" + root + "\\a\r\n" + root + "\r\n",
                                                 std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)"));
    EXPECT_TRUE(std::regex_match(list, expected)) << list;
    const std::string launch = readFile(listFile + L".launch");
    EXPECT_EQ(launch, narrow(L"\"" + hostProbe() + L"\" __qlx_windel \"" + listFile + L"\"") + "\nshow " +
                          std::to_string(STARTF_USESHOWWINDOW) + " " + std::to_string(SW_HIDE) + "\n");

    const std::vector<std::wstring> logs = nativeLogsIn(base);
    ASSERT_FALSE(logs.empty());
    const NativeLogFile log = readNativeLog(logs[0]);
    EXPECT_TRUE(log.has("schedule deletion 1 2"));
    EXPECT_TRUE(log.has("deletion file name " + narrow(listFile)));

    // Still held: the helper keeps trying (the launcher did not wait for it).
    Sleep(1500);
    EXPECT_TRUE(qlxtest::fileExists(locked));
    HANDLE releaseEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, release.c_str());
    ASSERT_TRUE(releaseEvent);
    SetEvent(releaseEvent);
    CloseHandle(releaseEvent);
    EXPECT_EQ(WaitForSingleObject(holder, 20000), WAIT_OBJECT_0);
    CloseHandle(holder);
    EXPECT_TRUE(waitFor([&] { return !qlxtest::fileExists(extraction); }, 30000)) << "the helper removed everything";
    EXPECT_FALSE(qlxtest::fileExists(listFile)) << "the helper deletes the list it read";
}

TEST(ExitRun, ErrorTextOnStandardErrorEndsWithTheLogsLongPath) {
    TempDir dir;
    const std::wstring longBase = dir.file(L"A Long Temp Name");
    ASSERT_TRUE(CreateDirectoryW(longBase.c_str(), nullptr));
    wchar_t shortBase[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(longBase.c_str(), shortBase, MAX_PATH), 0u);
    ASSERT_NE(std::wstring(shortBase), longBase);
    for (const wchar_t* option : {L"-q", L"-c"}) {
        SCOPED_TRACE(narrow(option));
        // The template has no media: the first read fails.
        const LauncherRun run =
            runLauncher(launcherTemplate(), option, {{L"TMP", shortBase}, {L"TEMP", shortBase}}, 30000);
        EXPECT_EQ(run.process.exitCode, 1u);
        EXPECT_EQ(run.process.out, "");
        EXPECT_EQ(run.process.err, "Internal Error: readInt\n\nLog: " + narrow(longBase) + "\\qlx_nlog_" +
                                       std::string(option == std::wstring(L"-q") ? "1" : "2") + ".log\n");
    }
}

TEST(ExitMessages, NumberedMessagesTakeTheDetailAtTheirFirstPlaceholder) {
    const InProcessLog inProcess;
    TempDir dir;
    const PackedConfiguration packed = packedConfiguration(dir, R"({"messages": {"1009": "Internal error {0}, again {0}.",
        "1010": "No placeholder."}, "settings": {"1011": "From the {0} setting"}})", L"setup.exe");
    RunState state;
    state.settings = packed.settings;
    state.messages = packed.messages;
    const std::wstring seven = L"7", narrow8 = toWideText("narrow 8"), ignored = L"ignored",
                       configured = L"configured";
    struct Case {
        int id;
        const std::wstring* detail;
        std::wstring text;
    };
    const Case cases[] = {
        {1009, &seven, L"Internal error 7, again {0}."},
        {1009, &narrow8, L"Internal error narrow 8, again {0}."},
        {1009, nullptr, L"Internal error {0}, again {0}."},
        {1010, &ignored, L"No placeholder."},
        // No message of that number: the setting of the same number.
        {1011, &configured, L"From the configured setting"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageText(state, c.id, c.detail), c.text);
    // What is shown carries the log's path behind a blank line.
    EXPECT_EQ(withLogPath(L"Internal error 70, again {0}."),
              L"Internal error 70, again {0}.\n\nLog: " + inProcess.path());
}

TEST(ExitMessages, PendingJavaExceptionIsLoggedDescribedAndCleared) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    log.next();
    jnienv::VmPtr vm = jnienv::createVm();
    JNIEnv* env = jnienv::attach(*vm);
    // An exception with its own toString.
    ASSERT_TRUE(jnienv::defineClass(
        *vm, {"com/example/SetupFailure", "java/lang/RuntimeException",
              {{"toString", "()Ljava/lang/String;", false,
                [](JNIEnv* e, jobject, const jvalue*) {
                    jvalue v{};
                    v.l = jnienv::newString(e, L"setup failed \u00e9");
                    return v;
                }}}}));
    // And one whose toString throws in turn.
    ASSERT_TRUE(jnienv::defineClass(*vm, {"com/example/Broken", "java/lang/RuntimeException",
                                          {{"toString", "()Ljava/lang/String;", false, {}}}}));
    jnienv::throwFrom(*vm, "com/example/Broken", "toString", "java/lang/IllegalStateException", "no text");

    const size_t locals = jnienv::localRefCount(env);
    EXPECT_TRUE(describeJavaException(env, true));
    EXPECT_TRUE(log.next().empty());

    struct Case {
        const char* exceptionClass;
        bool describe;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"java/lang/IllegalArgumentException", true,
         {"ERROR: an exception occurred", "ERROR: java.lang.IllegalArgumentException: bad value"}},
        {"com/example/SetupFailure", false, {"ERROR: an exception occurred", "ERROR: setup failed \xC3\xA9"}},
        {"com/example/Broken", true, {"ERROR: an exception occurred"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exceptionClass);
        const size_t before = jnienv::transcript(*vm).size();
        jnienv::throwNew(env, c.exceptionClass, "bad value");
        EXPECT_FALSE(describeJavaException(env, c.describe));
        EXPECT_EQ(jnienv::pendingException(env), "") << "cleared";
        EXPECT_EQ(log.next(), c.logged);
        int described = 0;
        const std::vector<qlxtranscript::Line> lines = jnienv::transcript(*vm);
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].event == "exceptionDescribe") ++described;
        EXPECT_EQ(described, c.describe ? 1 : 0);
    }
    // No JNI call was made while an exception was pending, and no local
    // reference was left behind.
    const std::vector<std::string> warnings = jnienv::warnings(*vm);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(jnienv::localRefCount(env), locals);
}

}  // namespace
