// The deletion helper: the list grammar, the reader on cut, oversized and
// garbage files, the wait for the launcher's semaphore, the passes. Runs
// that schedule deletions for the next restart are in tests/windel.
#include <gtest/gtest.h>

#include <regex>

#include "host/paths.h"
#include "in_process.h"
#include "windel/deletion_helper.h"

using namespace qlxtest;

namespace {

// Marks every text as intact, as the reader does for a line ended by a line feed, so the grammar
// cases need not spell out the flag.
std::vector<DeletionListLine> intactLines(const std::vector<std::u16string>& texts) {
    std::vector<DeletionListLine> lines;
    for (const std::u16string& text : texts) lines.push_back({text, true});
    return lines;
}

// The list reads in order: a semaphore name, a mode, a question ended by an EOSMARKER line, and a
// failure message ended by another. Files follow up to an empty line, and directories come after
// it.
TEST(DeletionList, GrammarSectionsAndModes) {
    struct Case {
        const char* what;
        std::vector<DeletionListLine> lines;
        std::u16string semaphore;
        bool force, reboot;
        std::u16string question, failure;
        std::vector<std::u16string> files, directories;
    };
    // Three characters longer than LIST_LINE_LIMIT, so this absolute path must be dropped.
    const std::u16string longPath = u"C:\\" + std::u16string(LIST_LINE_LIMIT, u'x');
    // In the second case "force_reboot" sets both flags. The question skips its first empty line,
    // joins "Restart", "" and "now?" into "Restart\n\nnow?", and ends at "EOSMARKER and more". The
    // cut line "C:\\cu" in the later case is dropped from the directories.
    const Case cases[] = {
        {"the launcher's own list",
         intactLines({u"Global\\S-1-5-21_c:_x_setup.exe0", u"no_reboot_deletion", u"", u"EOSMARKER", u"", u"EOSMARKER",
                      u"C:\\t\\a.txt", u"\\\\srv\\share\\b.txt", u"", u"C:\\t\\sub", u"C:\\t"}),
         u"Global\\S-1-5-21_c:_x_setup.exe0", false, false, u"", u"",
         {u"C:\\t\\a.txt", u"\\\\srv\\share\\b.txt"}, {u"C:\\t\\sub", u"C:\\t"}},
        {"messages: lines joined with a line feed, leading empty lines add nothing, any EOSMARKER line ends",
         intactLines({u"(null)", u"force_reboot", u"", u"Restart", u"", u"now?", u"EOSMARKER and more", u"", u"",
                      u"Could not", u"restart.", u"EOSMARKERX", u"C:\\f", u"", u"C:\\d"}),
         u"(null)", true, true, u"Restart\n\nnow?", u"Could not\nrestart.", {u"C:\\f"}, {u"C:\\d"}},
        {"reboot_deletion", intactLines({u"s", u"reboot_deletion", u"EOSMARKER", u"EOSMARKER"}), u"s", false, true,
         u"", u"", {}, {}},
        {"modes are exact", intactLines({u"s", u"Force_Reboot", u"EOSMARKER", u"EOSMARKER"}), u"s", false, false, u"",
         u"", {}, {}},
        {"modes are whole", intactLines({u"s", u"reboot_deletion ", u"EOSMARKER", u"EOSMARKER"}), u"s", false, false,
         u"", u"", {}, {}},
        {"the end of the file ends a message", intactLines({u"s", u"reboot_deletion", u"Q1", u"Q2"}), u"s", false,
         true, u"Q1\nQ2", u"", {}, {}},
        {"an empty line among the files begins the directories",
         intactLines({u"s", u"m", u"EOSMARKER", u"EOSMARKER", u"C:\\a", u"", u"C:\\b", u"", u"C:\\c"}), u"s", false,
         false, u"", u"", {u"C:\\a"}, {u"C:\\b", u"C:\\c"}},
        {"empty first lines: no semaphore, no mode",
         intactLines({u"", u"", u"EOSMARKER", u"EOSMARKER", u"C:\\a"}), u"", false, false, u"", u"", {u"C:\\a"}, {}},
        {"paths that are cut, too long, relative or hold control characters are left out",
         {{u"s", true},
          {u"m", true},
          {u"EOSMARKER", true},
          {u"EOSMARKER", true},
          {u"C:\\ok.txt", true},
          {u"relative.txt", true},
          {u"..\\up.txt", true},
          {u"\\rooted.txt", true},
          {u"C:\\a\x01" u"b", true},
          {std::u16string(u"C:\\nul\0after", 12), true},
          {longPath, true},
          {u"", true},
          {u"C:\\dir", true},
          {u"C:\\cu", false}},
         u"s", false, false, u"", u"", {u"C:\\ok.txt"}, {u"C:\\dir"}},
        {"nothing", {}, u"", false, false, u"", u"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // parseDeletionList works on lines already read, so these cases need no files.
        const DeletionList list = parseDeletionList(c.lines);
        EXPECT_EQ(list.semaphore, c.semaphore);
        EXPECT_EQ(list.forceReboot, c.force);
        EXPECT_EQ(list.rebootDeletion, c.reboot);
        EXPECT_EQ(list.question, c.question);
        EXPECT_EQ(list.failureMessage, c.failure);
        EXPECT_EQ(list.files, c.files);
        EXPECT_EQ(list.directories, c.directories);
    }
}

// Characters up to U+00FF each become one byte, control characters included, while U+20AC and
// U+0100 make the encoding fail.
TEST(DeletionList, LinesAreOneBytePerCharacter) {
    std::string bytes;
    EXPECT_TRUE(encodeListLine(L"C:\\caf\u00e9\u00ff\x01", bytes));
    EXPECT_EQ(bytes, "C:\\caf\xE9\xFF\x01");
    EXPECT_FALSE(encodeListLine(L"C:\\\u20ac", bytes));
    EXPECT_FALSE(encodeListLine(L"C:\\\u0100", bytes));
}

// The reader splits on line feeds, strips every carriage return at a line's end and widens each
// byte to the character of the same value. It flags a last line without a line feed as not intact,
// splits no long line and deletes no file.
TEST(DeletionList, ReaderTakesCutOversizedAndGarbageFiles) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    log.next();
    TempDir dir;
    std::string allBytes;
    // Every byte from 1 to 255 except LF and CR, to show that no other byte is dropped or changed.
    for (int b = 1; b < 256; ++b)
        if (b != '\n' && b != '\r') allBytes += static_cast<char>(b);
    std::u16string allChars;
    // Going through unsigned char keeps bytes from 0x80 up as U+0080 to U+00FF instead of
    // sign-extending them.
    for (char b : allBytes) allChars += static_cast<char16_t>(static_cast<unsigned char>(b));
    const std::string longest(LIST_LINE_LIMIT, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<DeletionListLine> lines;
    };
    // In the carriage-return case "a\r\r\nb\n\r\n\nc" gives a, b, an empty line from "\r\n",
    // another from "\n", and a cut "c".
    const Case cases[] = {
        {"empty", "", {}},
        {"CR LF lines", "a\r\nb\r\n", {{u"a", true}, {u"b", true}}},
        {"every trailing CR goes, empty lines stay", "a\r\r\nb\n\r\n\nc",
         {{u"a", true}, {u"b", true}, {u"", true}, {u"", true}, {u"c", false}}},
        {"every byte but the line ends", allBytes + "\r\n", {{allChars, true}}},
        {"a NUL stays in the line", std::string("C:\\a\0b\r\n", 8), {{std::u16string(u"C:\\a\0b", 6), true}}},
        {"the longest line", longest + "\r\n", {{std::u16string(longest.begin(), longest.end()), true}}},
        {"a longer line stays one line",
         longest + "yz\r\nnext\r\n",
         {{std::u16string(longest.begin(), longest.end()) + u"yz", true}, {u"next", true}}},
        {"cut in the middle of the last line", "first\r\nC:\\dir\\fi", {{u"first", true}, {u"C:\\dir\\fi", false}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring file = dir.file(L"list" + std::to_wstring(++n) + L".tmp");
        ASSERT_TRUE(writeFile(file, c.bytes));
        const std::vector<DeletionListLine> lines = readDeletionList(file);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i].text) << i;
            EXPECT_EQ(lines[i].intact, c.lines[i].intact) << i;
        }
        EXPECT_TRUE(qlxtest::fileExists(file)) << "reading deletes nothing";
    }
    EXPECT_TRUE(readDeletionList(dir.file(L"missing.tmp")).empty());
    EXPECT_TRUE(log.next().empty());

    // A list beyond the limit is refused whole, with an error line.
    const std::wstring huge = dir.file(L"huge.tmp");
    // Moving the end past LIST_FILE_LIMIT without writing data gives a file one byte over the
    // limit; the reader must refuse it on its size alone and log that size.
    HANDLE file = CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = static_cast<LONGLONG>(LIST_FILE_LIMIT) + 1;
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
    EXPECT_TRUE(readDeletionList(huge).empty());
    const std::vector<std::string> entries = log.next();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], "ERROR: deletion list " + narrow(huge) + " refused: " +
                              std::to_string(LIST_FILE_LIMIT + 1) + " bytes");
}

// Lines of a list file as the launcher writes them.
std::string listFile(const std::vector<std::wstring>& lines) {
    // Each line is encoded at one byte per character and ended with CR LF, so the reader sees
    // every line as intact.
    std::string bytes, line;
    for (const std::wstring& text : lines) {
        EXPECT_TRUE(encodeListLine(text, line)) << narrow(text);
        bytes += line + "\r\n";
    }
    return bytes;
}

// Only entries that match the whole pattern count: "deletion pass 3: 2 pending" contributes 3, and
// any other entry contributes nothing.
std::vector<int> passesIn(const std::vector<std::string>& entries) {
    std::vector<int> passes;
    const std::regex pass("deletion pass (\\d+): (\\d+) pending");
    for (const std::string& entry : entries) {
        std::smatch match;
        if (std::regex_match(entry, match, pass)) passes.push_back(std::stoi(match[1]));
    }
    return passes;
}

std::vector<int> passesLogged(const NativeLogFile& log) { return passesIn(log.entries()); }

// The helper mode of a packed launcher: waits while the launcher's
// semaphore exists, then deletes everything in one pass.
TEST(DeletionHelperRun, WaitsForTheSemaphoreThenDeletesInOnePass) {
    TempDir dir;
    const std::wstring installer = packTestInstaller(dir, testManifest());
    const std::wstring base = dir.file(L"base"), work = dir.file(L"work");
    // The non-ASCII names check that paths survive the one-byte-per-character list encoding.
    for (const std::wstring& d : {base, work, work + L"\\sub", work + L"\\\u00e9t\u00e9"})
        ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr));
    for (const wchar_t* file : {L"\\a.txt", L"\\sub\\b.txt", L"\\\u00e9t\u00e9\\caf\u00e9.txt"})
        ASSERT_TRUE(writeFile(work + file, "x"));
    const std::wstring semaphoreName = L"Local\\" + uniqueName(L"qlx_windel_");
    // The test holds the only handle, so the named semaphore exists until the CloseHandle below.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, semaphoreName.c_str());
    ASSERT_TRUE(semaphore);
    const std::wstring list = base + L"\\qld1.tmp";
    // Directories are listed deepest first, sub and été before work. A missing file is listed too
    // and must not cost an extra pass.
    ASSERT_TRUE(writeFile(list, listFile({semaphoreName, L"no_reboot_deletion", L"", L"EOSMARKER", L"", L"EOSMARKER",
                                          work + L"\\a.txt", work + L"\\sub\\b.txt",
                                          work + L"\\\u00e9t\u00e9\\caf\u00e9.txt", work + L"\\missing.txt", L"",
                                          work + L"\\sub", work + L"\\\u00e9t\u00e9", work})));
    ProcessOptions options;
    // TMP and TEMP point the helper's native log into base, so exactly one log is found there
    // afterwards.
    options.env = {{L"TMP", base}, {L"TEMP", base}, {L"QUILLIX_LOG", L"yes"}};
    HANDLE helper = startProcess(quoteArg(installer) + L" __qlx_windel " + quoteArg(list), options);
    ASSERT_TRUE(helper);
    // The pause gives the helper time to read and delete the list; the checks after it rely on
    // that timing.
    Sleep(1500);
    EXPECT_EQ(WaitForSingleObject(helper, 0), WAIT_TIMEOUT) << "waiting for the semaphore";
    EXPECT_FALSE(qlxtest::fileExists(list)) << "the list is read and deleted first";
    EXPECT_TRUE(qlxtest::fileExists(work + L"\\a.txt"));
    // Closing the last handle destroys the named semaphore, which ends the helper's wait.
    CloseHandle(semaphore);
    EXPECT_EQ(WaitForSingleObject(helper, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(helper, &code);
    CloseHandle(helper);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(qlxtest::fileExists(work));
    const std::vector<std::wstring> logs = nativeLogsIn(base);
    ASSERT_EQ(logs.size(), 1u);
    // One pass means every entry, the missing file included, was settled at once.
    EXPECT_EQ(passesLogged(readNativeLog(logs[0])), std::vector<int>{1});
}

// A file that stays locked is tried in 60 passes, 500 ms apart, and then
// left; a directory link is never followed.
TEST(DeletionHelperRun, LockedFileIsTriedSixtyTimesThenLeft) {
    TempDir dir;
    const std::wstring installer = packTestInstaller(dir, testManifest());
    const std::wstring work = dir.file(L"work"), outside = dir.file(L"outside");
    for (const std::wstring& d : {work, outside}) ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr));
    ASSERT_TRUE(writeFile(work + L"\\held.txt", "x"));
    ASSERT_TRUE(writeFile(work + L"\\free.txt", "x"));
    ASSERT_TRUE(writeFile(outside + L"\\precious.txt", "keep"));
    const UnixSymlink link(outside, work + L"\\link");
    // made() is false where no link could be created; the pending count below allows for that.
    const bool linked = link.made();
    // Share mode 0 keeps held.txt undeletable until the handle is closed after the run.
    HANDLE held = CreateFileW((work + L"\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::wstring list = dir.file(L"list.tmp");
    ASSERT_TRUE(writeFile(list, listFile({L"(null)", L"no_reboot_deletion", L"", L"EOSMARKER", L"", L"EOSMARKER",
                                          work + L"\\held.txt", work + L"\\free.txt", L"", work + L"\\link", work})));
    const DWORD start = GetTickCount();
    // The 120-second limit leaves room for 60 passes 500 ms apart.
    const LauncherRun run = runLauncher(installer, L"__qlx_windel " + quoteArg(list), {}, 120000);
    const DWORD elapsed = GetTickCount() - start;
    CloseHandle(held);
    EXPECT_EQ(run.process.exitCode, 0u);
    std::vector<int> expected;
    for (int pass = 1; pass <= 60; ++pass) expected.push_back(pass);
    EXPECT_EQ(passesLogged(run.log()), expected);
    EXPECT_GE(elapsed, 59u * 500u) << "59 pauses of 500 ms";
    // Windows removes the link itself; Wine refuses while its target has
    // files, so it stays pending too.
    const int pending = linked && qlxtest::fileExists(work + L"\\link") ? 3 : 2;
    // The 2 pending are held.txt and work, which still holds it.
    EXPECT_TRUE(run.log().has("deletion pass 60: " + std::to_string(pending) + " pending"));
    EXPECT_FALSE(qlxtest::fileExists(work + L"\\free.txt"));
    EXPECT_TRUE(qlxtest::fileExists(work + L"\\held.txt"));
    EXPECT_EQ(readFile(outside + L"\\precious.txt"), "keep");
    // "no_reboot_deletion": nothing is left for the next restart.
    wchar_t scheduled[32768] = L"";
    DWORD size = sizeof scheduled;
    RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                 L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND, nullptr, scheduled, &size);
    const std::wstring operations(scheduled, size / sizeof(wchar_t));
    EXPECT_EQ(operations.find(work), std::wstring::npos);
}

// Whatever the list holds, the helper acts only on whole, absolute paths:
// files beside it (its working directory), a path cut at the end of the
// file and a path followed by a NUL stay.
TEST(DeletionHelperRun, MissingCutOrGarbageListsDeleteNothingElse) {
    TempDir dir;
    const std::wstring installer = packTestInstaller(dir, testManifest());
    const std::wstring keep = dir.file(L"keep.txt"), cut = dir.file(L"keep.txt.bak");
    ASSERT_TRUE(writeFile(keep, "keep") && writeFile(cut, "keep"));
    // The head has a (null) semaphore and no_reboot_deletion, so the cases differ only in what
    // follows the two EOSMARKER lines.
    const std::string head = "(null)\r\nno_reboot_deletion\r\nEOSMARKER\r\nEOSMARKER\r\n";
    std::string binary;
    // Since 167 is odd, b*167+13 mod 256 reaches every byte value exactly once, so the garbage
    // holds NUL, CR and LF among all the others.
    for (int b = 0; b < 256; ++b) binary += static_cast<char>((b * 167 + 13) & 0xFF);
    struct Case {
        const char* what;
        std::string bytes;  // none: no list file
    };
    const Case cases[] = {
        {"no list file", ""},
        {"relative paths and binary garbage",
         head + "keep.txt\r\n..\\keep.txt\r\n" + binary + "\r\n\r\nkeep.txt\r\n" + binary},
        {"a path cut at the end", head + narrow(cut)},
        {"a path followed by a NUL", head + narrow(keep) + std::string("\0.bak\r\n", 7)},
        {"a path beyond the line limit", head + narrow(keep) + std::string(LIST_LINE_LIMIT, '\\') + "\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring list = dir.file(L"list" + std::to_wstring(++n) + L".tmp");
        // The first case writes nothing, so the helper runs on a list path that does not exist.
        if (!c.bytes.empty()) {
            ASSERT_TRUE(writeFile(list, c.bytes));
        }
        const LauncherRun run = runLauncher(installer, L"__qlx_windel " + quoteArg(list));
        EXPECT_EQ(run.process.exitCode, 0u);
        EXPECT_EQ(passesLogged(run.log()), std::vector<int>{1});
        // One pass with nothing pending means the helper accepted no path from any of these lists.
        EXPECT_TRUE(run.log().has("deletion pass 1: 0 pending"));
        EXPECT_EQ(readFile(keep), "keep");
        EXPECT_EQ(readFile(cut), "keep");
        EXPECT_FALSE(qlxtest::fileExists(list));
    }
}

// MoveFileExW(MOVEFILE_DELAY_UNTIL_REBOOT) as Windows answers a standard
// user: refused with ERROR_ACCESS_DENIED (Wine grants it). Records the
// paths asked for; on request `g_releaseAt` it closes `g_held`, as the
// launcher's ending Java process lets go of its runtime.
std::vector<std::wstring> g_restartRequests;
// The restart request at which g_held is closed. 0 never matches, since the count is at least 1
// after a push.
size_t g_releaseAt = 0;
HANDLE g_held = INVALID_HANDLE_VALUE;
// Moves without MOVEFILE_DELAY_UNTIL_REBOOT go to the real MoveFileExW. Delayed ones are recorded
// and fail with ERROR_ACCESS_DENIED, whose value 5 appears in the helper's error line.
BOOL WINAPI refuseLikeForAStandardUser(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (!(flags & MOVEFILE_DELAY_UNTIL_REBOOT)) return MoveFileExW(from, to, flags);
    g_restartRequests.push_back(from);
    if (g_restartRequests.size() == g_releaseAt && g_held != INVALID_HANDLE_VALUE) {
        CloseHandle(g_held);
        g_held = INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The helper in this process with the refusing seam; the working directory
// it changes is restored.
class StandardUserHelper {
public:
    // Installs the seam and saves the working directory. The destructor puts back MoveFileExW and
    // the directory, closes g_held and resets g_releaseAt, so one case does not leak into the
    // next.
    StandardUserHelper() {
        g_restartRequests.clear();
        g_moveFileEx = refuseLikeForAStandardUser;
        GetCurrentDirectoryW(MAX_PATH, directory_);
    }
    ~StandardUserHelper() {
        g_moveFileEx = MoveFileExW;
        SetCurrentDirectoryW(directory_);
        if (g_held != INVALID_HANDLE_VALUE) CloseHandle(g_held);
        g_held = INVALID_HANDLE_VALUE;
        g_releaseAt = 0;
    }
    // Runs the helper in this process, so the replaced g_moveFileEx is the one it calls.
    int run(const std::wstring& list) { return runDeletionHelper(list); }
    // A launcher temporary directory `runtime` whose "jvm.dll" stays open in
    // `g_held`, and the list ("no_reboot_deletion") that names both; "" when
    // they could not be made.
    std::wstring lockedRuntimeList(const TempDir& dir, const std::wstring& runtime) {
        const std::wstring library = runtime + L"\\jvm.dll", list = dir.file(L"list.tmp");
        if (!CreateDirectoryW(runtime.c_str(), nullptr) || !writeFile(library, "x")) return {};
        // Share mode 0 keeps the helper from deleting jvm.dll, and with it the non-empty
        // directory, until g_held is closed.
        g_held = CreateFileW(library.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (g_held == INVALID_HANDLE_VALUE ||
            !writeFile(list, listFile({L"(null)", L"no_reboot_deletion", L"EOSMARKER", L"EOSMARKER", library, L"",
                                       runtime})))
            return {};
        return list;
    }

private:
    wchar_t directory_[MAX_PATH] = L"";
};

// A locked launcher temporary directory whose deletion at restart Windows
// refuses stays pending and is tried again in every pass: it goes once the
// lock goes, and while the lock stays every pass counts it and the last one
// logs the refusal.
TEST(DeletionHelperRun, RefusedRestartDeletionKeepsALauncherTempDirectoryPendingAndTriedAgain) {
    // With releaseAt 4, pass 1 requests library and runtime (requests 1 and 2). Pass 2 requests
    // them again (3 and 4), and request 4 closes the handle. Pass 3 then deletes both, giving 3
    // passes and 4 requests. With the lock kept, 60 passes of two requests give 120.
    struct Case {
        const char* what;
        size_t releaseAt;  // 0: never
        int passes;
        size_t requests;
    };
    const Case cases[] = {
        {"the lock goes in the second pass", 4, 3, 4},
        {"the lock stays", 0, 60, 120},
    };
    InProcessLog log;
    LogCursor cursor(log.path());
    cursor.next();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Constructed for each case, so the seam and the working directory are restored after each
        // one.
        StandardUserHelper helper;
        const std::wstring runtime = dir.file(L"vtr12.tmp_dir34"), library = runtime + L"\\jvm.dll";
        const std::wstring list = helper.lockedRuntimeList(dir, runtime);
        ASSERT_NE(list, L"");
        g_releaseAt = c.releaseAt;
        EXPECT_EQ(helper.run(list), 0);
        const std::vector<std::string> entries = cursor.next();
        const auto has = [&](const std::string& entry) {
            return std::find(entries.begin(), entries.end(), entry) != entries.end();
        };
        std::vector<int> passes;
        for (int pass = 1; pass <= c.passes; ++pass) passes.push_back(pass);
        EXPECT_EQ(passesIn(entries), passes);
        EXPECT_TRUE(has("deletion pass 1: 2 pending"));
        const bool released = c.releaseAt != 0;
        EXPECT_TRUE(has("deletion pass " + std::to_string(c.passes) + ": " + (released ? "0" : "2") + " pending"));
        EXPECT_EQ(has("ERROR: could not schedule " + narrow(runtime) + " for deletion at the next restart (5)"),
                  !released);
        ASSERT_EQ(g_restartRequests.size(), c.requests);
        // Within each pass the library is requested before its directory.
        for (size_t i = 0; i < c.requests; ++i) EXPECT_EQ(g_restartRequests[i], i % 2 ? runtime : library) << i;
        // The directory is gone only when the lock was released.
        EXPECT_EQ(qlxtest::fileExists(runtime), !released);
    }
}

}  // namespace
