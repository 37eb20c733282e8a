// Deletion-helper runs that schedule deletions for the next restart: the
// launcher's temporary directory at once, what is still locked after the
// last pass in "reboot_deletion" mode, the reboot question and the reboot
// check. Asserted through the pending operations in the registry, which
// each test takes out again; the answer to every question is No.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <regex>

#include "launcher_runs.h"
#include "test_support.h"

using namespace qlxtest;

namespace {

// Windows reads PendingFileRenameOperations under this key at restart; every assertion about
// scheduled deletions goes through it.
constexpr wchar_t SESSION_MANAGER[] = L"System\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t PENDING[] = L"PendingFileRenameOperations";
constexpr wchar_t REBOOT_KEY[] = L"SOFTWARE\\brelmont\\quillix";

using Operation = std::pair<std::wstring, std::wstring>;  // source, target ("" deletes)

std::vector<Operation> pendingOperations() {
    DWORD size = 0;
    // A missing value means nothing is pending, so the result is an empty list.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, SESSION_MANAGER, PENDING, RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND, nullptr,
                     nullptr, &size) != ERROR_SUCCESS)
        return {};
    // The size is in bytes, so it is divided into a count of wide characters.
    std::wstring data(size / sizeof(wchar_t), L'\0');
    RegGetValueW(HKEY_LOCAL_MACHINE, SESSION_MANAGER, PENDING, RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND, nullptr,
                 data.data(), &size);
    std::vector<std::wstring> strings;
    std::wstring current;
    for (wchar_t c : data) {
        if (c) {
            current += c;
        } else {
            strings.push_back(current);
            current.clear();
        }
    }
    std::vector<Operation> operations;
    // An empty source marks the list's closing NUL, so pairing stops there. A string left over
    // without a partner is dropped.
    for (size_t i = 0; i + 1 < strings.size() && !strings[i].empty(); i += 2)
        operations.emplace_back(strings[i], strings[i + 1]);
    return operations;
}

// How many deletions of `path` are pending.
int pendingDeletions(const std::wstring& path) {
    const std::vector<Operation> operations = pendingOperations();
    return static_cast<int>(std::count(operations.begin(), operations.end(), Operation(L"\\??\\" + path, L"")));
}

// Takes the operations on paths below `root` out again.
void forgetPendingBelow(const std::wstring& root) {
    std::wstring data;
    for (const Operation& operation : pendingOperations())
        if (operation.first.compare(0, root.size() + 4, L"\\??\\" + root) != 0)
            data += operation.first + L'\0' + operation.second + L'\0';
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SESSION_MANAGER, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    // When nothing is left, the value is removed rather than written as an empty multi-string.
    if (data.empty()) {
        RegDeleteValueW(key, PENDING);
    } else {
        // The extra NUL ends the REG_MULTI_SZ list after the last pair's own terminator.
        data += L'\0';
        RegSetValueExW(key, PENDING, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

// Returns an empty string when the value is absent or cannot be read. Callers treat empty as "not
// set".
std::wstring rebootCheckFile(HKEY hive) {
    wchar_t value[1024] = L"";
    DWORD size = sizeof value;
    if (RegGetValueW(hive, REBOOT_KEY, L"RebootCheckFile", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// Keeps the RebootCheckFile values and the pending operations of a test's
// directory from outliving it.
class Windel : public ::testing::Test {
protected:
    void SetUp() override {
        // Records both hives before the helper runs. Index 0 is HKLM, which the first test
        // compares against.
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) saved.emplace_back(hive, rebootCheckFile(hive));
        installer = packTestInstaller(dir, testManifest());
        work = dir.file(L"work");
        ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    }
    void TearDown() override {
        for (const auto& [hive, value] : saved) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(hive, REBOOT_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
            // An empty saved value means none existed before the test, so the value is deleted
            // instead of restored.
            if (value.empty()) RegDeleteValueW(key, L"RebootCheckFile");
            else RegSetValueExW(key, L"RebootCheckFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
        }
        forgetPendingBelow(dir.path());
        // `bases` holds the helper temporary directories found by expectRebootCheck. Their
        // reboot-check files would otherwise stay scheduled.
        for (const std::wstring& base : bases) forgetPendingBelow(base);
    }

    // Runs the helper on a list with `mode`, `question` and `failure`
    // lines, the files and the directories.
    LauncherRun runHelper(const std::wstring& mode, const std::vector<std::wstring>& question,
                          const std::vector<std::wstring>& failure, const std::vector<std::wstring>& files,
                          const std::vector<std::wstring>& directories) {
        // Builds the list in order: "(null)" and the mode, then the question lines and an
        // EOSMARKER, then the failure lines and another EOSMARKER, then the files, an empty line,
        // and the directories.
        std::vector<std::wstring> lines = {L"(null)", mode};
        lines.insert(lines.end(), question.begin(), question.end());
        lines.push_back(L"EOSMARKER");
        lines.insert(lines.end(), failure.begin(), failure.end());
        lines.push_back(L"EOSMARKER");
        lines.insert(lines.end(), files.begin(), files.end());
        lines.push_back(L"");
        lines.insert(lines.end(), directories.begin(), directories.end());
        std::string bytes;
        // Each line is written narrowed with CRLF endings.
        for (const std::wstring& line : lines) bytes += narrow(line) + "\r\n";  // ASCII lines only
        const std::wstring list = dir.file(L"list.tmp");
        EXPECT_TRUE(writeFile(list, bytes));
        LauncherRun run = runLauncher(installer, L"__qlx_windel " + quoteArg(list), {}, 120000);
        EXPECT_EQ(run.process.exitCode, 0u);
        EXPECT_FALSE(run.process.timedOut);
        return run;
    }

    // The passes the helper logged.
    static int passes(const LauncherRun& run) {
        int count = 0;
        for (const std::string& entry : run.log().entries())
            if (std::regex_match(entry, std::regex("deletion pass \\d+: \\d+ pending"))) ++count;
        return count;
    }

    // The reboot check recorded by the run: the same file in both hives, an
    // "ide….tmp" file in the helper's temporary directory (gone with it when
    // the run ends), itself scheduled.
    void expectRebootCheck() {
        const std::wstring check = rebootCheckFile(HKEY_LOCAL_MACHINE);
        EXPECT_EQ(rebootCheckFile(HKEY_CURRENT_USER), check);
        // `base` is the directory part of the check path. Taking substr(base.size()) keeps the
        // leading backslash, which the pattern below expects.
        const std::wstring base = check.substr(0, check.rfind(L'\\'));
        bases.push_back(base);
        EXPECT_TRUE(std::regex_match(narrow(check.substr(base.size())), std::regex(R"(\\ide[0-9A-Fa-f]+\.tmp)")))
            << narrow(check);
        EXPECT_EQ(pendingDeletions(check), 1);
        // The helper's log must sit in the same directory as the check file.
        const std::string logDir = narrow(run.log().path.substr(0, run.log().path.rfind(L'\\')));
        EXPECT_EQ(narrow(base), logDir) << "the helper's temporary directory";
    }

    TempDir dir;
    std::wstring installer, work;
    LauncherRun run;
    std::vector<std::pair<HKEY, std::wstring>> saved;
    std::vector<std::wstring> bases;
};

TEST_F(Windel, LauncherTempPathGoesAtTheRestartAndKeepsNoPassGoing) {
    // The directory is given a name in the launcher-temp pattern so the helper handles it as the
    // launcher's temporary path.
    const std::wstring launcherTemp = work + L"\\vtr12.tmp_dir34";
    ASSERT_TRUE(CreateDirectoryW(launcherTemp.c_str(), nullptr));
    ASSERT_TRUE(writeFile(launcherTemp + L"\\held.txt", "x"));
    // Share mode 0 keeps any other open from succeeding, so the helper cannot delete the file
    // while this handle is held.
    HANDLE held = CreateFileW((launcherTemp + L"\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The no_reboot_deletion mode with empty question and failure lines. The locked path is still
    // expected to be scheduled at once, not retried.
    run = runHelper(L"no_reboot_deletion", {L""}, {L""}, {launcherTemp + L"\\held.txt"}, {launcherTemp});
    CloseHandle(held);
    // A single pass reporting 0 pending shows that the scheduled launcher path does not keep
    // further passes going.
    EXPECT_EQ(passes(run), 1);
    EXPECT_TRUE(run.log().has("deletion pass 1: 0 pending"));
    EXPECT_EQ(pendingDeletions(launcherTemp + L"\\held.txt"), 1);
    EXPECT_EQ(pendingDeletions(launcherTemp), 1);
    // Neither HKLM check value may change, since this mode records no reboot check.
    EXPECT_EQ(rebootCheckFile(HKEY_LOCAL_MACHINE), saved[0].second) << "no deferred deletion, no reboot check";
}

TEST_F(Windel, RebootDeletionAsksAtTheEndAndRecordsTheRebootCheckWhenDeclined) {
    ASSERT_TRUE(writeFile(work + L"\\held.txt", "x"));
    ASSERT_TRUE(writeFile(work + L"\\free.txt", "x"));
    HANDLE held = CreateFileW((work + L"\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The answerer clicks No on the box with this text, so no restart happens.
    MessageBoxAnswerer answerer(L"Windows now?", IDNO);
    // The first question line is empty and does not appear in the shown text: the remaining two
    // lines are joined with "\n".
    run = runHelper(L"reboot_deletion", {L"", L"Restart", L"Windows now?"}, {L"Restart refused."},
                    {work + L"\\held.txt", work + L"\\free.txt"}, {work});
    CloseHandle(held);
    EXPECT_TRUE(answerer.finish());
    EXPECT_EQ(answerer.caption, L"quillix");
    EXPECT_EQ(answerer.text, L"Restart\nWindows now?");
    // The file stays locked through every pass, so the helper runs all 60 passes before asking.
    EXPECT_EQ(passes(run), 60);
    // The unlocked file is deleted directly rather than scheduled.
    EXPECT_FALSE(fileExists(work + L"\\free.txt"));
    // A count of exactly 1 shows that earlier passes did not schedule the file as well.
    EXPECT_EQ(pendingDeletions(work + L"\\held.txt"), 1) << "scheduled in the last pass only";
    EXPECT_EQ(pendingDeletions(work), 1);
    expectRebootCheck();
}

TEST_F(Windel, QuestionOfFiveCharactersIsNeverShown) {
    ASSERT_TRUE(writeFile(work + L"\\held.txt", "x"));
    HANDLE held = CreateFileW((work + L"\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The answerer waits for a box with this text. finish() returning false below shows that no
    // box appeared.
    MessageBoxAnswerer answerer(L"Yes?!", IDNO);
    run = runHelper(L"reboot_deletion", {L"Yes?!"}, {}, {work + L"\\held.txt"}, {});
    CloseHandle(held);
    EXPECT_FALSE(answerer.finish());
    // The locked file is scheduled and the reboot check is recorded even though no question is
    // shown.
    EXPECT_EQ(pendingDeletions(work + L"\\held.txt"), 1);
    expectRebootCheck();
}

TEST(WindelRestart, RefusedRestartShowsTheFailureMessage) {
    GTEST_SKIP() << "AdjustTokenPrivileges(SeShutdownPrivilege) and ExitWindowsEx never refuse a restart under "
                    "Wine, so the failure message cannot be reached; the accepted restart runs in tests/windel_reboot";
}

}  // namespace
