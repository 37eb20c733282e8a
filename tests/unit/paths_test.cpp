// Path utilities: the code-page conversion, the module path (also through
// a link and from a directory outside the ANSI code page), absolute and
// canonical paths, backslash runs, existence, the emptying of a directory
// (which never enters a link), the command interpreter's short names.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "host/paths.h"
#include "in_process.h"
#include "windows_answers.h"

using namespace qlxtest;

namespace {

// Whether `entry` is among the log entries.
bool logged(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

std::string narrowPath(const std::wstring& wide) { return toFileCodePage(wide, nullptr); }

TEST(Paths, ToFileCodePageReportsWhatItCannotMap) {
    ASSERT_TRUE(AreFileApisANSI());
    ASSERT_EQ(GetACP(), 1252u) << "the cases assume the default Western code page";
    struct Case {
        std::wstring wide;
        std::string narrow;
        bool usedDefault;
    };
    const Case cases[] = {
        {L"", "", false},
        {L"C:\\plain\\x.exe", "C:\\plain\\x.exe", false},
        {L"caf\u00e9 \u20ac", "caf\xE9 \x80", false},
        // No best fit: A-macron is not turned into "A", nor is a CJK character.
        {L"A\u0100\u4e2d", "A??", true},
    };
    for (const Case& c : cases) {
        bool used = !c.usedDefault;
        EXPECT_EQ(toFileCodePage(c.wide, &used), c.narrow) << narrow(c.wide);
        EXPECT_EQ(used, c.usedDefault) << narrow(c.wide);
        EXPECT_EQ(fromFileCodePage(c.narrow), c.usedDefault ? L"A??" : c.wide);
    }
    // A code page that refuses the flags is tried again without them; when
    // that fails too, the result is empty and counts as lossy.
    bool used = false;
    EXPECT_EQ(toCodePage(CP_SYMBOL, L"A\u4e2d", &used), "");
    EXPECT_TRUE(used);
    used = true;
    EXPECT_EQ(toCodePage(CP_UTF8, L"\u00e9", &used), "\xC3\xA9");
    EXPECT_FALSE(used);
}

// With "Use Unicode UTF-8" the ANSI code page is 65001, for which Windows
// refuses WC_NO_BEST_FIT_CHARS and a default character with error 87 (Wine
// converts): the seam forces the code page and Windows' refusal. Loss is
// found by the way back. Only the UTF-8 row and the refusals are Windows'
// answers; the others run on Wine's real conversions.
TEST(Paths, CodePagesThatRefuseTheNoBestFitFlagsConvertAndDetectLoss) {
    ASSERT_EQ(GetACP(), 1252u) << "the legacy rows assume the default Western code page";
    struct Case {
        UINT codePage;
        bool refuseEveryFlag;  // Windows' 87 for a code page the launcher's list does not name
        std::wstring wide;
        std::string narrow;
        bool lossy;
    };
    const Case cases[] = {
        {CP_UTF8, false, L"-Dname=caf\u00e9 \u03a9 \u4e2d", "-Dname=caf\xC3\xA9 \xCE\xA9 \xE4\xB8\xAD", false},
        {CP_UTF8, false, L"C:\\plain\\x.exe", "C:\\plain\\x.exe", false},
        // A lone surrogate has no UTF-8 form: what comes back differs.
        {CP_UTF8, false, std::wstring(L"a") + wchar_t(0xD800), "a\xEF\xBF\xBD", true},
        {1252, false, L"caf\u00e9 \u20ac", "caf\xE9 \x80", false},
        {1252, false, L"A\u0100\u4e2d", "A??", true},
        // 1252 refusing the flags: converted without them, loss seen on the
        // way back (Windows' conversion without the flag maps best fit).
        {1252, true, L"caf\u00e9", "caf\xE9", false},
        {1252, true, L"A\u4e2d", "A?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + narrow(c.wide));
        const ForcedFileCodePage forced(c.codePage, c.refuseEveryFlag ? refusingWideCharToMultiByte
                                                                     : windowsWideCharToMultiByte);
        bool lossy = !c.lossy;
        const std::string converted = toFileCodePage(c.wide, &lossy);
        EXPECT_EQ(lossy, c.lossy);
        if (!c.lossy) {
            EXPECT_EQ(converted, c.narrow);
            EXPECT_EQ(fromFileCodePage(converted), c.wide);
        }
    }
    for (const UINT codePage : {42u, 50220u, 50229u, 52936u, 54936u, 57002u, 57011u, 65000u, 65001u})
        EXPECT_TRUE(codePageRefusesNoBestFit(codePage)) << codePage;
    for (const UINT codePage : {437u, 932u, 1252u, 50230u, 57012u}) EXPECT_FALSE(codePageRefusesNoBestFit(codePage)) << codePage;
}

// With 8.3 names switched off (the seam answers GetShortPathNameW with the
// long path) a path outside the ANSI code page has no narrow form: it is
// refused in the log, never handed on with "?" in it, and the command
// interpreter is not asked (it would print the same long path).
TEST(Paths, WithoutShortNamesAPathOutsideTheCodePageHasNoNarrowForm) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    TempDir dir;
    const std::wstring odd = dir.file(L"\u03a9mega \u0434\u0438\u0440"), plain = dir.file(L"plain");
    for (const std::wstring& d : {odd, plain})
        ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr) && writeFile(d + L"\\setup.exe", "x")) << narrow(d);
    log.next();
    {
        const NoShortNames off;
        EXPECT_EQ(shortPathOf(odd + L"\\setup.exe"), odd + L"\\setup.exe");
        EXPECT_EQ(narrowPathOf(odd + L"\\setup.exe"), "");
        const std::vector<std::string> entries = log.next();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], "ERROR: " + narrow(odd) + "\\setup.exe has no form in code page 1252: its name holds "
                              "characters the code page lacks and the volume gives no short name");
        EXPECT_EQ(narrowPathOf(plain + L"\\setup.exe"), narrow(plain) + "\\setup.exe");
    }
    // Wine's own answer: a short form the code page holds.
    const std::string shortForm = narrowPathOf(odd + L"\\setup.exe");
    EXPECT_FALSE(shortForm.empty());
    EXPECT_EQ(shortForm.find('?'), std::string::npos) << shortForm;
    EXPECT_NE(GetFileAttributesA(shortForm.c_str()), INVALID_FILE_ATTRIBUTES) << shortForm;
}

TEST(Paths, LossyNarrowPathsAreRecognised) {
    const std::wstring odd = L"C:\\\u03a9mega\\x.exe";
    const std::pair<std::string, bool> cases[] = {
        {"C:\\?mega\\x.exe", true},     // "?" in place of a character
        {"C:\\OMEGA~1\\x.exe", false},  // a short form
        {"", true},
    };
    for (const auto& [narrowForm, lossy] : cases) EXPECT_EQ(isLossyNarrowPath(narrowForm, odd), lossy) << narrowForm;
    // A "?" the original has (the extended prefix) is no loss.
    EXPECT_FALSE(isLossyNarrowPath("\\\\?\\C:\\x.exe", L"\\\\?\\C:\\x.exe"));
    const ForcedFileCodePage utf8(CP_UTF8);
    EXPECT_FALSE(isLossyNarrowPath("C:\\\xCE\xA9mega\\x.exe", odd));
    EXPECT_TRUE(isLossyNarrowPath("C:\\\xCEmega\\x.exe", odd));  // no UTF-8: does not come back unchanged
}

TEST(Paths, ModulePathIsTheExecutableInWideAndNarrowForm) {
    const std::wstring expected = binDir() + L"\\qlx_tests.exe";
    EXPECT_EQ(getModulePath(), expected);
    EXPECT_EQ(getModulePathNarrow(), narrowPath(expected));
    EXPECT_EQ(moduleFileNameWide(nullptr), expected);
    EXPECT_EQ(moduleFileNameNarrow(nullptr), narrowPath(expected));
    EXPECT_EQ(launcherDirectory(), narrowPath(binDir()) + "\\");
    EXPECT_EQ(launcherDirectoryWide(false), binDir() + L"\\");
    EXPECT_EQ(launcherDirectoryWide(true), binDir() + L"\\");
}

TEST(Paths, ExtendedPrefixIsRemovedAndUncPathsKeepTheirForm) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"\\\\?\\C:\\dir\\setup.exe", L"C:\\dir\\setup.exe"},
        {L"\\\\?\\UNC\\server\\share\\setup.exe", L"\\\\server\\share\\setup.exe"},
        {L"C:\\dir\\setup.exe", L"C:\\dir\\setup.exe"},
        {L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(removeExtendedPrefix(in), out) << narrow(in);
}

// Extended paths lift MAX_PATH; a name below a directory is taken only
// when the system's full form of it stays below the directory's.
TEST(Paths, ExtendedPathsAndNamesBelowADirectory) {
    EXPECT_EQ(extendedPath(L"C:\\a\\.\\b\\..\\c"), L"\\\\?\\C:\\a\\c");
    EXPECT_EQ(extendedPath(L"\\\\server\\share\\x"), L"\\\\?\\UNC\\server\\share\\x");
    EXPECT_EQ(extendedPath(L"\\\\?\\C:\\kept as it is."), L"\\\\?\\C:\\kept as it is.");
    EXPECT_EQ(extendedPath(L""), L"");
    const std::wstring long300 = L"C:\\" + std::wstring(300, L'x') + L"\\y";
    EXPECT_EQ(extendedPath(long300), L"\\\\?\\" + long300);

    const std::wstring base = L"C:\\base\\dir";
    struct Case {
        const wchar_t* name;
        const wchar_t* below;  // empty: refused
    };
    const Case cases[] = {
        {L"bin\\java.exe", L"\\\\?\\C:\\base\\dir\\bin\\java.exe"},
        {L"bin/java.exe", L"\\\\?\\C:\\base\\dir\\bin\\java.exe"},
        {L"a.\\b ", L"\\\\?\\C:\\base\\dir\\a\\b"},
        {L"sub\\.\\x", L"\\\\?\\C:\\base\\dir\\sub\\x"},
        {L"..\\x", L""},
        {L"sub/../../x", L""},
        {L"sub\\..\\x", L""},
        {L"\\x", L""},
        {L"/x", L""},
        {L"C:\\x", L""},
        {L"C:x", L""},
        {L"\\\\server\\share\\x", L""},
        {L".", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(pathBelow(base, c.name), c.below);
    }
    // A directory given with its trailing backslash, and a deep one.
    EXPECT_EQ(pathBelow(L"C:\\base\\", L"x"), L"\\\\?\\C:\\base\\x");
    EXPECT_EQ(pathBelow(long300, L"z"), L"\\\\?\\" + long300 + L"\\z");
}

// The name forms are not asked for paths that the system's calls cannot
// bound (Wine's fault on them).
TEST(Paths, NameFormsOfOverlongPathsAreNotAskedFor) {
    for (const size_t length : {NAME_FORM_CALL_UNITS, size_t{1100}, size_t{28000}}) {
        SCOPED_TRACE(length);
        const std::wstring path = L"C:\\" + std::wstring(length, L'p');
        EXPECT_EQ(longPathOf(path), L"");
        EXPECT_EQ(shortPathOf(path), L"");
        EXPECT_EQ(longPathOf(narrow(path)), "");
        EXPECT_EQ(shortPathOf(narrow(path)), "");
    }
    EXPECT_FALSE(longPathOf(std::wstring(L"C:\\windows")).empty());
}

TEST(Paths, AbsolutePathRule) {
    const std::pair<const char*, bool> cases[] = {
        {"c:\\x", true},   {"\"c:\\x\"", true}, {"\\\\srv\\share", true}, {"\"\\\\srv", true},
        {"c:\\", true},    {"c:", false},       {"c:x", false},           {"\\x\\y", false},
        {"x\\y", false},   {"\"c:", false},     {"", false},              {"\\\\", false},
        {"..\\x", false},  {"\"\"c:\\x", false},
    };
    for (const auto& [path, absolute] : cases) {
        EXPECT_EQ(isAbsolutePath(std::string(path)), absolute) << path;
        EXPECT_EQ(isAbsolutePath(widen(path)), absolute) << path;
    }
}

TEST(Paths, RelativePathsAreTakenAgainstTheLauncherDirectory) {
    const std::string dir = launcherDirectory();  // ends with a backslash
    std::string lowerDir = dir;
    std::transform(lowerDir.begin(), lowerDir.end(), lowerDir.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });

    std::string out = "prefix;";
    makeAbsolute(out, "Sub\\\\File.TXT");
    EXPECT_EQ(out, "prefix;" + dir + "Sub\\File.TXT");
    out.clear();
    makeAbsolute(out, "C:\\A\\\\B", "");
    EXPECT_EQ(out, "C:\\A\\B");
    out.clear();
    makeAbsolute(out, "rel.txt", "D:\\base\\dir\\file.cfg");
    EXPECT_EQ(out, "D:\\base\\dir\\rel.txt");

    struct Case {
        const char* path;
        bool keepCase;
        std::string expected;
    };
    const Case cases[] = {
        {"Sub\\..\\Other\\FILE.Txt", false, lowerDir + "other\\file.txt"},
        {"Sub\\..\\Other\\FILE.Txt", true, dir + "Other\\FILE.Txt"},
        {"C:\\Windows\\.\\System32\\..\\NOTEPAD.EXE", false, "c:\\windows\\notepad.exe"},
        {"\\\\Server\\Share\\\\Dir", false, "\\\\server\\share\\dir"},
    };
    for (const Case& c : cases) {
        std::string canonical = "x";
        canonicalPath(canonical, c.path, c.keepCase);
        EXPECT_EQ(canonical, "x" + c.expected) << c.path;
        std::wstring wide = L"x";
        canonicalPathWide(wide, widen(c.path), false, c.keepCase);
        EXPECT_EQ(wide, L"x" + widen(c.expected)) << c.path;
    }
}

TEST(Paths, AbsoluteListJoinsTheElementsAndStopsAtAnEmptyOne) {
    const std::string dir = launcherDirectory();
    std::vector<std::string> seen;
    std::string out;
    makeAbsoluteList(out, "a.jar;C:\\lib\\\\b.jar;sub\\c.jar;;after.jar",
                     [&](const std::string& element) { seen.push_back(element); });
    EXPECT_EQ(out, dir + "a.jar;C:\\lib\\b.jar;" + dir + "sub\\c.jar");
    EXPECT_EQ(seen, (std::vector<std::string>{dir + "a.jar", "C:\\lib\\b.jar", dir + "sub\\c.jar"}));
    out.clear();
    makeAbsoluteList(out, "");
    EXPECT_EQ(out, "");
}

TEST(Paths, BackslashRunsCollapseAndTheUncPrefixStays) {
    struct Case {
        std::wstring path;
        size_t from;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"C:\\\\dir\\\\\\file", 0, L"C:\\dir\\file"},
        {L"\\\\server\\\\share", 0, L"\\\\server\\share"},
        {L"\\\\\\server", 0, L"\\\\server"},
        {L"a\\\\b", 0, L"a\\b"},
        {L"keep\\\\\\\\tail\\\\x", 4, L"keep\\\\tail\\x"},  // the characters at from and from + 1 stay
        {L"ab", 0, L"ab"},
        {L"", 0, L""},
        {L"\u4e2d\\\\\u00e9", 0, L"\u4e2d\\\u00e9"},
    };
    for (const Case& c : cases) {
        std::wstring wide = c.path;
        collapseBackslashes(wide, c.from);
        EXPECT_EQ(wide, c.expected) << narrow(c.path);
        std::string narrowText = narrowPath(c.path);
        collapseBackslashes(narrowText, c.from);
        EXPECT_EQ(narrowText, narrowPath(c.expected)) << narrow(c.path);
    }
}

TEST(Paths, FileExistsForDriveRootsAndWhatFindFirstFileFinds) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file(L"there.txt"), "x"));
    struct Case {
        std::wstring path;
        bool exists;
    };
    const Case cases[] = {
        {L"c:\\", true},  {L"Q:\\", true},  // a drive root counts even where FindFirstFile fails
        {L"c:\\.", true}, {L"c:\\.\\.", true}, {L"c:\\..", false}, {L"c:", false},
        {dir.file(L"there.txt"), true}, {dir.path(), true}, {dir.file(L"missing.txt"), false},
        {dir.file(L"*.txt"), false}, {dir.file(L"th?re.txt"), false},  // wildcards name no single file
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(::fileExists(c.path), c.exists) << narrow(c.path);
        EXPECT_EQ(::fileExists(narrowPath(c.path)), c.exists) << narrow(c.path);
    }
    FILETIME written{};
    ASSERT_TRUE(findFile(dir.file(L"there.txt"), &written));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(dir.file(L"there.txt").c_str(), GetFileExInfoStandard, &data);
    EXPECT_EQ(CompareFileTime(&written, &data.ftLastWriteTime), 0);
}

TEST(Paths, ExeExtensionInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"a.exe", true}, {"C:\\x\\SETUP.EXE", true}, {"x.Exe", true}, {".exe", false},
        {"a.exe ", false}, {"a.ex", false}, {"a.exe.txt", false}, {"", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(hasExeExtension(path), expected) << path;
}

// A directory tree for the emptying tests, with one file three levels down
// held open without sharing by this process.
struct Tree {
    TempDir dir{L"tree"};
    std::wstring root = dir.file(L"x");
    HANDLE held = INVALID_HANDLE_VALUE;
    Tree() {
        for (const wchar_t* sub : {L"", L"\\a", L"\\a\\b", L"\\a\\b\\c", L"\\locked", L"\\locked\\inner"})
            CreateDirectoryW((root + sub).c_str(), nullptr);
        for (const wchar_t* file : {L"\\top.txt", L"\\a\\one.txt", L"\\a\\b\\two.txt", L"\\a\\b\\c\\three.txt",
                                    L"\\locked\\inner\\held.txt"})
            writeFile(root + file, "data");
        held = CreateFileW((root + L"\\locked\\inner\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    ~Tree() {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    }
};

// No directory of the list comes before something inside it.
bool isPostOrder(const std::vector<std::string>& dirs) {
    for (size_t i = 0; i < dirs.size(); ++i)
        for (size_t j = i + 1; j < dirs.size(); ++j)
            if (dirs[j].compare(0, dirs[i].size() + 1, dirs[i] + "\\") == 0) return false;
    return true;
}

TEST(Paths, EmptyDirectoryEntersSubdirectoriesWhileDepthLastsAndListsFailures) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    log.next();
    struct Case {
        int depth;
        std::vector<std::wstring> remaining;  // relative to the root
        std::vector<std::wstring> failedFiles;
        std::vector<std::wstring> failedDirs;
    };
    const Case cases[] = {
        {0, {L"\\a\\one.txt", L"\\a\\b\\c\\three.txt"}, {}, {L"\\a", L"\\locked"}},
        {1, {L"\\a\\b\\two.txt", L"\\a\\b\\c\\three.txt"}, {}, {L"\\a\\b", L"\\a", L"\\locked\\inner", L"\\locked"}},
        {2,
         {L"\\a\\b\\c\\three.txt"},
         {L"\\locked\\inner\\held.txt"},
         {L"\\a\\b\\c", L"\\a\\b", L"\\a", L"\\locked\\inner", L"\\locked"}},
        {3, {}, {L"\\locked\\inner\\held.txt"}, {L"\\locked\\inner", L"\\locked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        Tree tree;
        ASSERT_NE(tree.held, INVALID_HANDLE_VALUE);
        const std::string root = narrowPath(tree.root);
        const auto under = [&](const std::vector<std::wstring>& relative) {
            std::vector<std::string> out{"earlier"};
            for (const std::wstring& path : relative) out.push_back(root + narrowPath(path));
            std::sort(out.begin(), out.end());
            return out;
        };
        std::vector<std::string> failedFiles{"earlier"}, failedDirs{"earlier"};
        emptyDirectory(root, failedFiles, failedDirs, c.depth);
        EXPECT_EQ(failedFiles.front(), "earlier");
        EXPECT_EQ(failedDirs.front(), "earlier");
        EXPECT_TRUE(isPostOrder(failedDirs));
        std::sort(failedFiles.begin(), failedFiles.end());
        std::sort(failedDirs.begin(), failedDirs.end());
        EXPECT_EQ(failedFiles, under(c.failedFiles));
        EXPECT_EQ(failedDirs, under(c.failedDirs));
        EXPECT_FALSE(qlxtest::fileExists(tree.root + L"\\top.txt"));
        for (const std::wstring& file : c.remaining) EXPECT_TRUE(qlxtest::fileExists(tree.root + file)) << narrow(file);
        const std::vector<std::string> entries = log.next();
        EXPECT_TRUE(logged(entries, "emptying " + root));
        EXPECT_TRUE(logged(entries, "attempting to remove " + root + "\\a (" + std::to_string(c.depth) + ")"));
        EXPECT_TRUE(logged(entries, "attempting to delete " + root + "\\top.txt"));
    }
    // An empty name or one beginning with "." is left alone.
    std::vector<std::string> files, dirs;
    emptyDirectory("", files, dirs, 3);
    emptyDirectory(".", files, dirs, 3);
    emptyDirectory(".\\x", files, dirs, 3);
    EXPECT_TRUE(files.empty() && dirs.empty());
    EXPECT_TRUE(log.next().empty());
}

TEST(Paths, EmptyDirectoryDeletesNamesOutsideTheFileCodePage) {
    TempDir dir(L"unicode");
    const std::wstring root = dir.file(L"extracted");
    const std::wstring foreign = root + L"\\\u0434\u0438\u0440";  // not in the ANSI code page
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(foreign.c_str(), nullptr));
    ASSERT_TRUE(writeFile(foreign + L"\\\u0444\u0430\u0439\u043b.txt", "x"));
    ASSERT_TRUE(writeFile(root + L"\\\u4e2d.txt", "y"));
    // A locked one of them lands in the list in a form the list can hold.
    const std::wstring lockedPath = root + L"\\\u0436.txt";
    ASSERT_TRUE(writeFile(lockedPath, "z"));
    HANDLE locked = CreateFileW(lockedPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);

    std::vector<std::string> files, dirs;
    emptyDirectory(narrowPath(root), files, dirs, 1);
    CloseHandle(locked);
    EXPECT_FALSE(qlxtest::fileExists(foreign));
    EXPECT_FALSE(qlxtest::fileExists(root + L"\\\u4e2d.txt"));
    EXPECT_TRUE(dirs.empty());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].find('?'), std::string::npos) << files[0];
    EXPECT_TRUE(qlxtest::fileExists(qlxtest::widen(files[0]))) << files[0];
}

// A tree whose paths pass MAX_PATH is emptied all the same.
TEST(Paths, EmptyDirectoryReachesPathsBeyondMaxPath) {
    TempDir dir(L"deep");
    const std::wstring root = dir.file(L"extracted");
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    std::wstring deep = L"\\\\?\\" + root;
    for (int i = 0; i < 4; ++i) {
        deep += L"\\" + std::wstring(80, static_cast<wchar_t>(L'a' + i));
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    ASSERT_TRUE(writeFile(deep + L"\\deep.txt", "x"));
    ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));
    std::vector<std::string> files, dirs;
    emptyDirectory(narrowPath(root), files, dirs, 10);
    EXPECT_TRUE(files.empty()) << files.front();
    EXPECT_TRUE(dirs.empty()) << dirs.front();
    EXPECT_FALSE(qlxtest::fileExists(L"\\\\?\\" + root + L"\\" + std::wstring(80, L'a')));
}

TEST(Paths, EmptyDirectoryRemovesALinkWithoutEnteringIt) {
    TempDir dir(L"link");
    const std::wstring outside = dir.file(L"outside");
    const std::wstring inside = dir.file(L"extracted");
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(inside.c_str(), nullptr));
    ASSERT_TRUE(writeFile(outside + L"\\precious.txt", "keep"));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(writeFile(outside + L"\\sub\\also.txt", "keep"));
    ASSERT_TRUE(writeFile(inside + L"\\mine.txt", "go"));
    const UnixSymlink link(outside, inside + L"\\link");
    if (!link.made())
        GTEST_SKIP() << "no directory link: CreateSymbolicLinkW does nothing under Wine and ln -s is not at hand";

    std::vector<std::string> files, dirs;
    emptyDirectory(narrowPath(inside), files, dirs, 5);
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(qlxtest::fileExists(inside + L"\\mine.txt"));
    EXPECT_EQ(readFile(outside + L"\\precious.txt"), "keep");
    EXPECT_EQ(readFile(outside + L"\\sub\\also.txt"), "keep");
    // Removed as a link, or refused and listed (Wine refuses a link to a
    // directory that is not empty).
    if (qlxtest::fileExists(inside + L"\\link"))
        EXPECT_EQ(dirs, std::vector<std::string>{narrowPath(inside + L"\\link")});
    else
        EXPECT_TRUE(dirs.empty());
}

TEST(Paths, ReparsePointsAboveAPathAreFound) {
    TempDir dir(L"reparse");
    const std::wstring real = dir.file(L"real");
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((real + L"\\inner").c_str(), nullptr));
    ASSERT_TRUE(writeFile(real + L"\\inner\\file.txt", "x"));
    EXPECT_FALSE(isUnderReparsePoint(real + L"\\inner\\file.txt"));
    EXPECT_FALSE(isUnderReparsePoint(L"c:\\"));
    EXPECT_FALSE(isUnderReparsePoint(L"\\\\server\\share\\x"));
    const UnixSymlink link(real, dir.file(L"link"));
    if (!link.made())
        GTEST_SKIP() << "no directory link: CreateSymbolicLinkW does nothing under Wine and ln -s is not at hand";
    EXPECT_TRUE(isUnderReparsePoint(dir.file(L"link\\inner\\file.txt")));
    EXPECT_TRUE(isUnderReparsePoint(dir.file(L"link")));
    EXPECT_TRUE(isUnderReparsePoint(dir.file(L"link\\missing\\deeper")));
}

// The launcher's own path as the log and the semaphore name show it.
struct StartedPaths {
    std::string started;    // the path in the log's first line
    std::string semaphore;  // the canonical narrow path in the semaphore name
};

StartedPaths runAndReadPaths(const std::wstring& installer) {
    const LauncherRun run = runLauncher(installer, L"-q");
    EXPECT_EQ(run.process.exitCode, 83u) << run.process.err;  // a quiet run that finds no Java runtime
    StartedPaths paths;
    const NativeLogFile& log = run.log();
    std::smatch match;
    if (!log.lines.empty() && std::regex_search(log.lines[0], match, std::regex("^Started executable (.*) \\(0\\) at ")))
        paths.started = match[1];
    for (const std::string& entry : log.entries())
        if (std::regex_match(entry, match, std::regex("semaphore name Global\\\\S-[-0-9]+(.*)0, code 0, value .*")))
            paths.semaphore = match[1];
    return paths;
}

std::string semaphoreForm(std::string path) {
    for (char& c : path) {
        if (c == '\\' || c == ' ') c = '_';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

TEST(Paths, LauncherStartedThroughALinkReportsItsFinalLocation) {
    TempDir dir;
    const std::wstring real = dir.file(L"Real Dir");
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    const std::wstring installer = packTestInstaller(dir, testManifest(), L"Real Dir\\Setup.exe");
    const UnixSymlink link(real, dir.file(L"linked"));
    if (!link.made())
        GTEST_SKIP() << "no directory link: CreateSymbolicLinkW does nothing under Wine and ln -s is not at hand";
    const StartedPaths paths = runAndReadPaths(dir.file(L"linked\\Setup.exe"));
    EXPECT_EQ(paths.started, narrow(installer));  // no "\\?\", no link
    EXPECT_EQ(paths.semaphore, semaphoreForm(narrow(installer)));
}

TEST(Paths, LauncherOutsideTheAnsiCodePageHasAShortNarrowPath) {
    TempDir dir;
    const std::wstring odd = dir.file(L"\u03a9mega \u0434\u0438\u0440");
    ASSERT_TRUE(CreateDirectoryW(odd.c_str(), nullptr));
    const std::wstring installer = packTestInstaller(dir, testManifest(), L"\u03a9mega \u0434\u0438\u0440\\setup.exe");
    wchar_t shortForm[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(installer.c_str(), shortForm, MAX_PATH), 0u);
    const StartedPaths paths = runAndReadPaths(installer);
    EXPECT_EQ(paths.started, narrow(installer));  // the wide path, UTF-8 in the log
    EXPECT_EQ(paths.semaphore, semaphoreForm(narrowPath(shortForm)));
    EXPECT_EQ(paths.semaphore.find('?'), std::string::npos);
}

TEST(Paths, CommandInterpreterGivesShortNames) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    log.next();
    TempDir dir;
    const std::wstring longDir = dir.file(L"A Long Directory Name \u0434\u0438\u0440");
    ASSERT_TRUE(CreateDirectoryW(longDir.c_str(), nullptr));
    ASSERT_TRUE(writeFile(longDir + L"\\file.exe", "x"));
    const std::string shortPath = shortPathViaCmd(longDir + L"\\file.exe");
    ASSERT_FALSE(shortPath.empty());
    EXPECT_EQ(shortPath.find('?'), std::string::npos) << shortPath;
    EXPECT_NE(GetFileAttributesA(shortPath.c_str()), INVALID_FILE_ATTRIBUTES) << shortPath;
    const std::vector<std::string> entries = log.next();
    ASSERT_GE(entries.size(), 4u);
    EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(executing .*\\system32\\cmd\.exe /C for %I in \(".*file\.exe"\) do @echo %~sI)")))
        << entries[0];
    // The answer ends with CR LF, so the entry goes on in the next line.
    EXPECT_EQ(entries[1], "finished reading from cmd.exe " + std::to_string(shortPath.size() + 2) + " \"" + shortPath + "\r")
        << entries[1];
    EXPECT_EQ(entries[2], "Exit Code 0");
    EXPECT_EQ(entries[3], "Using " + shortPath);
    // A path the interpreter cannot shorten gives nothing.
    EXPECT_EQ(shortPathViaCmd(dir.file(L"missing\\nothing.exe")).find('~'), std::string::npos);
}

TEST(Paths, CommandInterpreterIsNotAskedAboutPercentNames) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    TempDir dir;
    // cmd would expand a defined variable in its command line and answer
    // for another path: such names never reach it.
    SetEnvironmentVariableW(L"QLXTEST_EXPANDED", L"expanded");
    for (const wchar_t* name : {L"Setup %QLXTEST_EXPANDED% Files", L"Setup %PATH% here", L"100%% Sure"}) {
        SCOPED_TRACE(narrow(name));
        const std::wstring longDir = dir.file(name);
        ASSERT_TRUE(CreateDirectoryW(longDir.c_str(), nullptr));
        ASSERT_TRUE(writeFile(longDir + L"\\file.exe", "x"));
        log.next();
        EXPECT_EQ(shortPathViaCmd(longDir + L"\\file.exe"), "");
        EXPECT_EQ(log.next(), std::vector<std::string>{"not asking cmd.exe for the short form of " +
                                                       narrow(longDir) + "\\file.exe: it holds a percent sign"});
    }
    SetEnvironmentVariableW(L"QLXTEST_EXPANDED", nullptr);
}

}  // namespace
