// The temporary base and directory: the narrow and wide checks, the
// candidate order, the second pass, the access-control list of the
// directory and its fallback, the directory and file names, "-temp".
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <map>
#include <optional>
#include <regex>

#include "host/paths.h"
#include "host/temp_dir.h"
#include "in_process.h"
#include "media/config_ids.h"
#include "media/settings.h"
#include "windows_answers.h"

using namespace qlxtest;

namespace {

// Gives the narrow path in the file-system code page, the form that the narrow checks and the
// narrow base are compared against.
std::string narrowPath(const std::wstring& wide) { return toFileCodePage(wide, nullptr); }

// Returns empty when the call fails or needs a buffer of MAX_PATH or more, since n is then the
// required size rather than the length written.
std::wstring shortPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// Backslash-escapes every regex metacharacter so a path can be matched literally. "$&" is the
// matched character, so "C:\a.b" becomes "C:\\a\.b".
std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
}

TEST(TempBase, NarrowAndWideChecks) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    // Discards entries already in the log, so later next() calls see only this test's lines.
    log.next();
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"ok").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"bang!").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"mid!dle").c_str(), nullptr));
    struct Case {
        std::wstring path;
        bool create;
        bool strict;
        bool usable;
        bool bad;
    };
    // An empty path is unusable without being bad. A segment ending in "!" makes the path bad,
    // also for a path below it when create is asked. A missing directory is unusable under strict
    // unless create makes it.
    const Case cases[] = {
        {L"", true, false, false, false},
        {dir.file(L"ok"), false, false, true, false},
        {dir.file(L"ok"), false, true, true, false},
        {dir.file(L"missing"), false, true, false, false},
        {dir.file(L"made"), true, true, true, false},
        {dir.file(L"bang!"), false, false, false, true},
        {dir.file(L"bang!\\below"), true, false, false, true},
        {dir.file(L"mid!dle"), false, true, true, false},  // "!" inside a segment is fine
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        std::string narrowText = narrowPath(c.path);
        // bad starts as the opposite of the expected value, so each check must write it for the
        // expectation to hold.
        bool bad = !c.bad;
        // The narrow and wide checks get the same cases and must agree on both the result and bad.
        EXPECT_EQ(checkNarrowDir(narrowText, c.create, c.strict, false, bad), c.usable);
        EXPECT_EQ(bad, c.bad);
        bad = !c.bad;
        EXPECT_EQ(checkWideDir(c.path, c.create, c.strict, bad), c.usable);
        EXPECT_EQ(bad, c.bad);
    }
    // Only the create case may leave a directory behind, so "made" must now exist.
    EXPECT_TRUE(qlxtest::fileExists(dir.file(L"made")));

    // A decomposed character folds to fewer units: the wide check refuses.
    const std::wstring decomposed = dir.file(L"e\u0301t\u00e9");
    // "e" plus a combining acute folds into "é", one unit fewer. The wide check refuses the path
    // without calling it bad. It logs the folded path and its length, then the given path and its
    // length.
    bool bad = true;
    EXPECT_FALSE(checkWideDir(decomposed, true, false, bad));
    EXPECT_FALSE(bad);
    const std::vector<std::string> entries = log.next();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "folding error " + narrow(dir.file(L"\u00e9t\u00e9")) + " " +
                                  std::to_string(decomposed.size() - 1) + " " + narrow(decomposed) + " " +
                                  std::to_string(decomposed.size()));
}

TEST(TempBase, ShortNarrowCandidateTakesItsLongFormOnlyWhenAllowed) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    log.next();
    TempDir dir;
    const std::wstring longDir = dir.file(L"A Long Temp Name");
    const std::wstring oddDir = dir.file(L"\u03a9mega \u0434\u0438\u0440");
    ASSERT_TRUE(CreateDirectoryW(longDir.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(oddDir.c_str(), nullptr));
    const std::string shortLong = narrowPath(shortPath(longDir));
    const std::string shortOdd = narrowPath(shortPath(oddDir));
    // Short names must exist on this volume, or the short form would equal the long one and prove
    // nothing.
    ASSERT_NE(shortLong, narrowPath(longDir));
    // The short form itself must be fully representable, so that only its long form loses
    // characters below.
    ASSERT_EQ(shortOdd.find('?'), std::string::npos);

    std::string path = shortLong;
    bool bad = true;
    // With the fourth argument set, a short candidate is replaced by its long form, and the switch
    // is logged.
    EXPECT_TRUE(checkNarrowDir(path, false, true, true, bad));
    EXPECT_EQ(path, narrowPath(longDir));
    EXPECT_EQ(log.next(), std::vector<std::string>{"using long path " + narrowPath(longDir)});

    path = shortLong;
    // With it clear, the short form is kept as given.
    EXPECT_TRUE(checkNarrowDir(path, false, true, false, bad));
    EXPECT_EQ(path, shortLong);
    // The long form of a non-ANSI directory has "?" in the narrow code page:
    // never taken; with strict, the candidate fails.
    path = shortOdd;
    EXPECT_FALSE(checkNarrowDir(path, false, true, true, bad));
    EXPECT_FALSE(bad);
    // Without strict, the short form itself passes and stays unchanged, and neither call logs
    // anything.
    EXPECT_TRUE(checkNarrowDir(path, false, false, true, bad));
    EXPECT_EQ(path, shortOdd);
    EXPECT_TRUE(log.next().empty());
}

// The process's environment for the candidates, restored afterwards.
class CandidateEnvironment {
public:
    // Saves the five variables the candidates come from. Absent ones are saved as nullopt, so the
    // destructor unsets them rather than leaving an empty value.
    CandidateEnvironment() {
        for (const wchar_t* name : NAMES) saved_[name] = read(name);
    }
    ~CandidateEnvironment() {
        for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    // Every one of the five names is written, and those missing from values are unset, so a case
    // never inherits a variable from the previous one.
    void set(const std::map<std::wstring, std::wstring>& values) {
        for (const wchar_t* name : NAMES) {
            const auto it = values.find(name);
            SetEnvironmentVariableW(name, it == values.end() ? nullptr : it->second.c_str());
        }
    }

private:
    static inline const wchar_t* const NAMES[] = {L"TMP", L"TEMP", L"USERPROFILE", L"HOMEDRIVE", L"HOMEPATH"};
    static std::optional<std::wstring> read(const wchar_t* name) {
        wchar_t buffer[32768];
        // 32768 wide characters is the largest environment value. A return of 0, also given for an
        // empty value, counts as unset.
        const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
        return n ? std::optional<std::wstring>(std::wstring(buffer, n)) : std::nullopt;
    }
    std::map<std::wstring, std::optional<std::wstring>> saved_;
};

std::wstring shellFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = L"";
    // The result is not checked; on failure the buffer keeps its empty initial value.
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, buffer);
    return buffer;
}

TEST(TempBase, CandidatesAreTriedInTheirOrder) {
    CandidateEnvironment environment;
    TempDir dir;
    const std::wstring good = dir.file(L"good"), bang = dir.file(L"bang!"), profile = dir.file(L"profile");
    for (const std::wstring& d : {good, bang, profile, profile + L"\\AppData", profile + L"\\AppData\\Local",
                                  profile + L"\\AppData\\Local\\Temp", dir.file(L"home")})
        ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr)) << narrow(d);
    // home.substr(0, 2) is the drive, such as "C:", and the rest is HOMEPATH, so HOMEDRIVE plus
    // HOMEPATH rebuild the path.
    const std::wstring home = dir.file(L"home");
    struct Case {
        const char* what;
        std::map<std::wstring, std::wstring> env;
        std::wstring expected;
    };
    // The cases show the order. TMP comes first, with a trailing backslash added, then
    // USERPROFILE\AppData\Local\Temp, then HOMEDRIVE plus HOMEPATH, then the common application
    // data folder's quillix\temp. A profile that does not exist or ends in "!" is passed over, and
    // HOMEPATH without HOMEDRIVE gives no candidate.
    const Case cases[] = {
        {"TMP", {{L"TMP", good}, {L"TEMP", good}}, good + L"\\"},
        {"TMP with a bad segment, then the profile",
         {{L"TMP", bang}, {L"TEMP", bang}, {L"USERPROFILE", profile}},
         profile + L"\\AppData\\Local\\Temp"},
        {"then home drive and path",
         {{L"TMP", bang}, {L"TEMP", bang}, {L"USERPROFILE", dir.file(L"nothing")}, {L"HOMEDRIVE", home.substr(0, 2)},
          {L"HOMEPATH", home.substr(2)}},
         home},
        {"a profile ending in \"!\" is skipped",
         {{L"TMP", bang}, {L"TEMP", bang}, {L"USERPROFILE", bang}, {L"HOMEDRIVE", home.substr(0, 2)},
          {L"HOMEPATH", home.substr(2)}},
         home},
        {"unset variables give no candidate",
         {{L"TMP", bang}, {L"TEMP", bang}, {L"HOMEPATH", home.substr(2)}},
         shellFolder(CSIDL_COMMON_APPDATA) + L"\\quillix\\temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        environment.set(c.env);
        // A fresh TempBase per case reads the environment as just set.
        TempBase base;
        EXPECT_EQ(base.wide(), c.expected);
        const Result<std::string> narrowBase = base.narrow();
        ASSERT_TRUE(narrowBase.ok());
        EXPECT_EQ(*narrowBase, narrowPath(c.expected));
        // Every case must be found in the first pass.
        EXPECT_FALSE(base.firstPassFailed());
    }
}

// The shell folders are asked for (and their "quillix" folder made) only
// when the choice reaches their row: a run whose TMP works loads no shell.
std::vector<int> g_askedFolders;
std::wstring g_shellAnswer;
// Stands in for the shell-folder seam. It records which folder was asked for and answers with
// g_shellAnswer in both forms, always succeeding.
bool recordShellFolder(int csidl, std::string& narrowFolder, std::wstring& wideFolder) {
    g_askedFolders.push_back(csidl);
    wideFolder = g_shellAnswer;
    narrowFolder = narrowPath(g_shellAnswer);
    return true;
}

TEST(TempBase, ShellFoldersAreAskedForOnlyWhenTheirRowIsReached) {
    CandidateEnvironment environment;
    TempDir dir;
    const std::wstring good = dir.file(L"good"), bang = dir.file(L"bang!"), shell = dir.file(L"shell");
    for (const std::wstring& d : {good, bang, shell}) ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr)) << narrow(d);
    g_shellAnswer = shell;
    // The seam is saved and put back at the end so later tests reach the real shell.
    const auto saved = g_shellFolderPath;
    g_shellFolderPath = recordShellFolder;
    struct Case {
        const char* what;
        std::wstring tmp;
        bool localAppDataFirst;
        std::vector<int> asked;
        std::wstring expected;
    };
    // With TMP working, no folder is asked for and no quillix folder is made. Local application
    // data first asks only that folder and gives quillix\t. With TMP bad, only the common folder
    // is asked for and gives quillix\temp.
    const Case cases[] = {
        {"TMP works", good, false, {}, good + L"\\"},
        {"local application data first", good, true, {CSIDL_LOCAL_APPDATA}, shell + L"\\quillix\\t"},
        {"nothing usable before the common folder", bang, false, {CSIDL_COMMON_APPDATA}, shell + L"\\quillix\\temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        environment.set({{L"TMP", c.tmp + L"\\"}, {L"TEMP", c.tmp + L"\\"}});
        g_askedFolders.clear();
        // The first option puts local application data first. The second, here off, allows the
        // long form of a short narrow path.
        TempBase base({c.localAppDataFirst, false});
        EXPECT_EQ(base.wide(), c.expected);
        EXPECT_EQ(g_askedFolders, c.asked);
        // The quillix folder exists exactly when a shell folder was asked for.
        EXPECT_EQ(GetFileAttributesW((shell + L"\\quillix").c_str()) != INVALID_FILE_ATTRIBUTES, !c.asked.empty());
        // Leaves go first: RemoveDirectoryW removes only empty directories, so quillix is removed
        // last.
        RemoveDirectoryW((shell + L"\\quillix\\t").c_str());
        RemoveDirectoryW((shell + L"\\quillix\\temp").c_str());
        RemoveDirectoryW((shell + L"\\quillix").c_str());
    }
    g_shellFolderPath = saved;
}

TEST(TempBase, SettingsPutLocalAppDataFirstAndAllowTheLongForm) {
    CandidateEnvironment environment;
    const InProcessLog inProcess;
    TempDir dir;
    const std::wstring longTemp = dir.file(L"A Long Temp Name");
    ASSERT_TRUE(CreateDirectoryW(longTemp.c_str(), nullptr));
    const std::wstring shortTemp = shortPath(longTemp);
    ASSERT_NE(shortTemp, longTemp);
    struct Case {
        const char* settings;
        std::wstring wide;
        std::wstring narrow;
    };
    // Mode "1" puts local application data first. Flag "1" lets the narrow base take the long form
    // of the short TMP while the wide base stays short. Flag "0" keeps both short.
    const Case cases[] = {
        {R"("cfgTempDirMode": "1")", shellFolder(CSIDL_LOCAL_APPDATA) + L"\\quillix\\t",
         shellFolder(CSIDL_LOCAL_APPDATA) + L"\\quillix\\t"},
        {R"("cfgTempDirMode": "0", "cfgTempDirFlag": "1")", shortTemp + L"\\", longTemp + L"\\"},
        {R"("cfgTempDirFlag": "0")", shortTemp + L"\\", shortTemp + L"\\"},
    };
    int packed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const PackedConfiguration packedConfig =
            packedConfiguration(dir, testManifest(c.settings), L"setup" + std::to_wstring(++packed) + L".exe");
        environment.set({{L"TMP", shortTemp + L"\\"}, {L"TEMP", shortTemp + L"\\"}});
        TempBase base({packedConfig.settings.flag(cfgTempDirMode), packedConfig.settings.flag(cfgTempDirFlag)});
        EXPECT_EQ(base.wide(), c.wide);
        const Result<std::string> narrowBase = base.narrow();
        ASSERT_TRUE(narrowBase.ok());
        EXPECT_EQ(*narrowBase, narrowPath(c.narrow));
    }
}

TEST(TempBase, SecondPassRetriesWithoutStrictUnlessACheckReportedBad) {
    TempDir dir;
    const std::wstring odd = dir.file(L"\u03a9mega \u0434\u0438\u0440"), bangLong = dir.file(L"Long Bang Name!"),
                       plain = dir.file(L"plain");
    for (const std::wstring& d : {odd, bangLong, plain}) ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr));
    // Narrow forms that pass only without strict: short names whose long
    // forms have "?" (lossy) or end in "!" (bad).
    const TempBaseCandidate lossy{narrowPath(shortPath(odd)), odd, false, true, false, true};
    const TempBaseCandidate badLong{narrowPath(shortPath(bangLong)), bangLong, false, true, false, true};
    // The short forms must hold no "!" and no "?", so only their long forms make them fail.
    ASSERT_EQ(badLong.narrow.find('!'), std::string::npos) << badLong.narrow;
    ASSERT_EQ(lossy.narrow.find('?'), std::string::npos) << lossy.narrow;
    TempBaseCandidate lossyOnce = lossy;
    // The same candidate, but left out of the second pass.
    lossyOnce.secondPass = false;
    const TempBaseCandidate fine{narrowPath(plain), plain, false, true, false, false};

    // fine passes in the first pass, so the strict failures before it do not count as a first-pass
    // failure.
    TempBaseChoice choice = chooseTempBaseFrom({badLong, lossy, fine});
    EXPECT_TRUE(choice.found);
    EXPECT_FALSE(choice.firstPassFailed);
    EXPECT_EQ(choice.wide, plain);

    // Nothing passes strictly, so the second pass retries without strict. It skips badLong, whose
    // check reported bad, and lossyOnce, which is not marked for it, so lossy is taken with its
    // own narrow form.
    choice = chooseTempBaseFrom({badLong, lossyOnce, lossy});
    EXPECT_TRUE(choice.found);
    EXPECT_TRUE(choice.firstPassFailed);
    EXPECT_EQ(choice.wide, odd);
    EXPECT_EQ(choice.narrow, lossy.narrow);

    // With no retryable candidate left, nothing is found and the first-pass failure is still
    // reported.
    choice = chooseTempBaseFrom({badLong, lossyOnce});
    EXPECT_FALSE(choice.found);
    EXPECT_TRUE(choice.firstPassFailed);
}

TEST(TempBase, DirectorySecurityIsAdministratorsOwnerAndSystemOnly) {
    // The SDDL must parse and, converted back, give exactly this DACL. It is protected ("P") and
    // has three inherited full-access entries: built-in Administrators (BA), owner rights (OW) and
    // Local System (SY).
    const SecurityDescriptor descriptor = securityDescriptorFromSddl(TEMP_DIR_SDDL);
    ASSERT_TRUE(descriptor);
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(std::wstring(text), L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)");
    LocalFree(text);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
    // A protected DACL takes no entries inherited from the parent directory.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    ACL* acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl);
    ASSERT_EQ(acl->AceCount, 3);
    // The entries must come in this order, each of them allowed, inherited by files and
    // subdirectories, and granting full file access.
    const WELL_KNOWN_SID_TYPE expected[] = {WinBuiltinAdministratorsSid, WinCreatorOwnerRightsSid, WinLocalSystemSid};
    for (DWORD i = 0; i < 3; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        ASSERT_TRUE(CreateWellKnownSid(expected[i], nullptr, sid, &size));
        EXPECT_TRUE(EqualSid(&ace->SidStart, sid)) << "entry " << i;
    }
}

TEST(TempBase, DirectoryFallsBackToDefaultSecurityWhenTheDescriptorFails) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    log.next();
    TempDir dir;
    // With a valid descriptor, nothing is logged.
    EXPECT_TRUE(createSecuredDirectory(narrowPath(dir.file(L"secured")), TEMP_DIR_SDDL));
    EXPECT_TRUE(log.next().empty());
    // A descriptor that cannot be built still gives a directory with default security, plus one
    // log line carrying a non-zero error code.
    EXPECT_TRUE(createSecuredDirectory(narrowPath(dir.file(L"fallback")), L"D:P(A;OICI;FA;;;BA)(broken"));
    const std::vector<std::string> entries = log.next();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(std::regex_match(entries[0], std::regex("Failed to create security descriptor [1-9]\\d*"))) << entries[0];
    EXPECT_TRUE(qlxtest::fileExists(dir.file(L"secured")));
    EXPECT_TRUE(qlxtest::fileExists(dir.file(L"fallback")));
    // A missing parent makes the creation fail whatever the descriptor.
    EXPECT_FALSE(createSecuredDirectory(narrowPath(dir.file(L"missing\\below")), TEMP_DIR_SDDL));
}

// A base given with "-temp" (the test's own directory).
TempBase manualBase(const std::wstring& directory) {
    TempBase base;
    ArgumentList arguments{L"setup.exe", L"-temp", directory};
    // The directory goes through the "-temp" option, so the base becomes a manual one when the
    // directory is usable.
    base.applyTempOption(arguments);
    return base;
}

TEST(TempBase, TempDirIsNamedAfterAFreshTempFile) {
    const InProcessLog inProcess;
    // The base is the log's own directory, so the files made land there.
    TempBase tempBase = manualBase(inProcess.dir().path());
    LogCursor log(inProcess.path());
    log.next();
    const std::string base = narrowPath(inProcess.dir().path());
    const Result<std::string> firstDir = createTempDir(tempBase);
    const Result<std::string> secondDir = createTempDir(tempBase);
    ASSERT_TRUE(firstDir.ok());
    ASSERT_TRUE(secondDir.ok());
    const std::string first = *firstDir, second = *secondDir;
    for (const std::string& made : {first, second}) {
        std::smatch match;
        // Each directory is named after a temp file in the base ("vtr", hex digits, ".tmp") plus
        // "_dir" and a number.
        ASSERT_TRUE(std::regex_match(made, match, std::regex(escaped(base) + R"(\\(vtr[0-9A-Fa-f]+\.tmp)_dir\d+)")))
            << made;
        EXPECT_TRUE(qlxtest::fileExists(widen(made)));
        // The empty temp file is left in place, so its name stays taken and the next call gets a
        // different one.
        EXPECT_TRUE(qlxtest::fileExists(widen(base + "\\" + match[1].str()))) << "the empty file stays";
    }
    EXPECT_NE(first, second);
    const std::vector<std::string> entries = log.next();
    // The temp file's path is the directory name up to "_dir".
    const std::string file = first.substr(0, first.find("_dir"));
    // The first three log lines give the base, the temp file and the directory made.
    const std::vector<std::string> expected = {"tempPath is " + base, "tempFile is " + file, "Temp dir3: " + first};
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 3), expected);
    const Result<std::string> narrowBase = tempBase.narrow();
    ASSERT_TRUE(narrowBase.ok());
    // Making directories leaves the manual base itself unchanged.
    EXPECT_EQ(*narrowBase, base);
}

TEST(TempBase, TempDirGivesUpAfterTenFailures) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    // Held by a unique_ptr so the directory can be removed after the base has accepted it.
    auto gone = std::make_unique<TempDir>(L"gone");
    TempBase base = manualBase(gone->path());
    ASSERT_TRUE(base.hasManual());
    gone.reset();  // the base is gone: neither a temp file nor the directory can be made
    log.next();
    const Result<std::string> made = createTempDir(base);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.failure().messageId, 1009);
    EXPECT_EQ(made.failure().text, L"7");
    EXPECT_EQ(made.failure().exitCode, 1);
    const std::vector<std::string> entries = log.next();
    int failures = 0, attempts = 0;
    // Each of the ten attempts logs both a GetTempFileName failure and "Could not create dir (3)",
    // 3 being the Windows path-not-found error.
    for (const std::string& entry : entries) {
        if (std::regex_match(entry, std::regex("Could not create dir \\(3\\)"))) ++failures;
        if (std::regex_match(entry, std::regex("GetTempFileName failed \\(last error \\d+\\)"))) ++attempts;
    }
    EXPECT_EQ(failures, 10);
    EXPECT_EQ(attempts, 10);
}

TEST(TempBase, TempOptionTakesAUsableDirectoryAndDropsAnUnusableOne) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    TempDir dir;
    const std::wstring good = dir.file(L"good"), odd = dir.file(L"\u03a9mega \u0434\u0438\u0440"),
                       bang = dir.file(L"bang!"), missing = dir.file(L"missing");
    for (const std::wstring& d : {good, odd, bang}) ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr));
    const std::string oddNarrow = narrowPath(shortPath(odd));
    log.next();
    struct Case {
        ArgumentList in;
        ArgumentList out;
        std::vector<std::string> logged;
        std::wstring base;  // the manual base afterwards; empty: none
    };
    // The option is matched as "-temp" or "/temp" but not as "-TEMP". With no value, or an empty
    // one, only the option word is removed. A usable directory leaves the list unchanged and is
    // logged as taken, while an unusable one is removed with its option and logged. Only the first
    // "-temp" is looked at.
    const Case cases[] = {
        {{L"setup.exe", L"-q"}, {L"setup.exe", L"-q"}, {}, L""},
        {{L"setup.exe", L"-temp"}, {L"setup.exe"}, {}, L""},
        {{L"setup.exe", L"-temp", L"", L"x"}, {L"setup.exe", L"", L"x"}, {}, L""},
        {{L"setup.exe", L"-TEMP", good}, {L"setup.exe", L"-TEMP", good}, {}, L""},
        {{L"setup.exe", L"/temp", good, L"x"},
         {L"setup.exe", L"/temp", good, L"x"},
         {"Using manual temp dir " + narrow(good) + " (" + narrowPath(good) + ")"},
         good},
        // The short form is tried, but with strict its long form has "?" in
        // the narrow code page, so a directory outside it is never taken.
        {{L"setup.exe", L"-temp", odd, L"x"},
         {L"setup.exe", L"x"},
         {"Manual temp dir not usable " + narrow(odd) + " (" + oddNarrow + ")"},
         L""},
        {{L"a", L"-temp", missing, L"b"},
         {L"a", L"b"},
         {"Manual temp dir not usable " + narrow(missing) + " (" + narrowPath(missing) + ")"},
         L""},
        {{L"a", L"-temp", bang}, {L"a"}, {"Manual temp dir not usable " + narrow(bang) + " (" + narrowPath(bang) + ")"}, L""},
        {{L"-temp", good, L"-temp", bang},
         {L"-temp", good, L"-temp", bang},
         {"Using manual temp dir " + narrow(good) + " (" + narrowPath(good) + ")"},
         good},
    };
    for (const Case& c : cases) {
        // The trace shows the option and its value, guarding against lists shorter than three.
        SCOPED_TRACE(narrow(c.in.size() > 1 ? c.in[1] : L"") + " " + narrow(c.in.size() > 2 ? c.in[2] : L""));
        TempBase base;
        ArgumentList list = c.in;
        base.applyTempOption(list);
        EXPECT_EQ(list, c.out);
        EXPECT_EQ(log.next(), c.logged);
        // hasManual is set only when a directory was taken, and then both the wide and the narrow
        // base must be that directory.
        EXPECT_EQ(base.hasManual(), !c.base.empty());
        if (!c.base.empty()) {
            EXPECT_EQ(base.wide(), c.base);
            const Result<std::string> narrowBase = base.narrow();
            ASSERT_TRUE(narrowBase.ok());
            EXPECT_EQ(*narrowBase, narrowPath(c.base));
        }
    }
}

// Under the UTF-8 ANSI code page (forced through the seam, with Windows'
// refusal of the no-best-fit flags) "-temp" with a plain directory is
// taken; with 8.3 names switched off a directory outside the code page is
// refused, and so is a narrow candidate that lost characters ("?").
TEST(TempBase, TempOptionUnderTheUtf8CodePageAndWithoutShortNames) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    TempDir dir;
    const std::wstring good = dir.file(L"good"), odd = dir.file(L"\u03a9mega \u0434\u0438\u0440");
    for (const std::wstring& d : {good, odd}) ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr));
    log.next();
    {
        // Under UTF-8, the narrow form of a plain path equals its UTF-8 text. applyTempOption
        // returns an empty string when it takes the directory.
        const ForcedFileCodePage utf8(CP_UTF8);
        TempBase base;
        ArgumentList list = {L"setup.exe", L"-temp", good};
        EXPECT_EQ(base.applyTempOption(list), L"");
        EXPECT_EQ(list, (ArgumentList{L"setup.exe", L"-temp", good}));
        ASSERT_TRUE(base.hasManual());
        const Result<std::string> narrowBase = base.narrow();
        ASSERT_TRUE(narrowBase.ok());
        EXPECT_EQ(*narrowBase, narrow(good));
        EXPECT_EQ(log.next(), std::vector<std::string>{"Using manual temp dir " + narrow(good) + " (" + narrow(good) + ")"});
    }
    {
        // Without short names, the odd directory has no representable narrow form. The option is
        // refused with a non-empty return and removed with its value.
        const NoShortNames off;
        TempBase base;
        ArgumentList list = {L"setup.exe", L"-temp", odd, L"x"};
        EXPECT_NE(base.applyTempOption(list), L"");
        EXPECT_EQ(list, (ArgumentList{L"setup.exe", L"x"}));
        EXPECT_FALSE(base.hasManual());
        const std::vector<std::string> entries = log.next();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rfind("Manual temp dir not usable " + narrow(odd) + " (", 0), 0u) << entries[0];
    }
    // What GetTempPathA gives for a directory outside the code page.
    std::string lossy = narrowPath(odd);
    // The code page must have lost characters, shown by "?".
    ASSERT_NE(lossy.find('?'), std::string::npos);
    bool bad = true;
    // Strict or not, a narrow path with lost characters is refused without being bad, and it is
    // logged each time.
    for (const bool strict : {true, false}) {
        EXPECT_FALSE(checkNarrowDir(lossy, false, strict, false, bad));
        EXPECT_FALSE(bad);
        EXPECT_EQ(log.next(), std::vector<std::string>{lossy + " lost characters of its name in the code page: not used"});
    }
}

}  // namespace
