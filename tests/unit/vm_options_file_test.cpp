// VM options files and configured options: the line rules, the effects of
// "-include-options" and the class-path lines, includes that come back to
// their own file, damaged and oversized files, the configured option line,
// the version-specific rows and the locale options.
#include <gtest/gtest.h>

#include <algorithm>

#include "discovery/java_version.h"
#include "host/paths.h"
#include "host/utf16_units.h"
#include "launch/vm_options_file.h"
#include "launch_support.h"

using namespace qlxtest;

namespace {

// Each test reads options through readVmOptionsStream, addVmOption, addVmOptionTokens or
// addConfiguredVmOptions, then checks the options and class-path values left in a VmOptionSink and
// the log entries that entries() returns.
class VmOptionsFile : public LaunchTest {
protected:
    void SetUp() override {
        LaunchTest::SetUp();
        // Reads and drops what earlier setup logged, so tests that compare entries() as a whole
        // see only their own entries; tests with several cases call it again between cases for the
        // same reason.
        entries();
    }

    // Writes `bytes` to dir\name and reads it as an options file.
    VmOptionSink readFileWith(const std::wstring& name, const std::string& bytes) {
        // A failed write is recorded but reading still goes on, so the open in readPath also
        // reports the path.
        EXPECT_TRUE(writeFile(dir.file(name), bytes));
        return readPath(dir.file(name));
    }
    VmOptionSink readPath(const std::wstring& path) const {
        VmOptionSink sink;
        // Opened with read sharing, the handle goes to readVmOptionsStream together with the
        // file's own path, which is what include lines are resolved against.
        ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(file.valid()) << narrow(path);
        readVmOptionsStream(inputs(), &path, file.get(), sink);
        return sink;
    }
    // The default command line holds only the program name, so no argument changes the locale
    // options.
    VmOptionSink configured(const ArgumentList& arguments = {L"setup.exe"}) const {
        VmOptionSink sink;
        addConfiguredVmOptions(inputs(arguments), sink);
        return sink;
    }
    // Shows "(none)" for an unset class-path value, so a failure message tells an absent value
    // apart from an empty one.
    static std::string text(const std::optional<std::string>& value) { return value ? *value : "(none)"; }
    // The entries that are errors.
    static std::vector<std::string> errors(const std::vector<std::string>& logged) {
        // Keeps only entries that begin with "ERROR: ", in log order; rfind at position 0 tests
        // the prefix without searching the rest of the entry.
        std::vector<std::string> found;
        for (const std::string& entry : logged)
            if (entry.rfind("ERROR: ", 0) == 0) found.push_back(entry);
        return found;
    }
};

using Options = std::vector<std::string>;

// Each case writes its own numbered file, lines1.vmoptions and onward, so no case reads bytes left
// by another.
TEST_F(VmOptionsFile, LineRules) {
    struct Case {
        const char* what;
        std::string bytes;
        Options options;
    };
    const Case cases[] = {
        {"line feeds", "-Xmx1g\n-Dx=y\n", {"-Xmx1g", "-Dx=y"}},
        {"carriage return and line feed", "-Xmx1g\r\n-Dx=y\r\n", {"-Xmx1g", "-Dx=y"}},
        {"last line without a line feed", "-Xmx1g\n-Dx=y", {"-Xmx1g", "-Dx=y"}},
        {"comments, also indented", "# a comment\n  \t# another\n-Xa\n#-Xb\n", {"-Xa"}},
        {"blanks around a line", "  \t-Xa \t \r\n\v\f-Xb\f\r\r\n", {"-Xa", "-Xb"}},
        {"a value with blanks stays one option", "-Dname=a value  with blanks\n", {"-Dname=a value  with blanks"}},
        {"empty and blank lines", "\n\n\r\n   \n-Xa\n\n", {"-Xa"}},
        {"a # inside a line", "-Xa # not a comment\n", {"-Xa # not a comment"}},
        {"bytes are characters of the same value", "-Dv=\xE9\xE0\xFF\n", {"-Dv=\xE9\xE0\xFF"}},
        {"a byte-order mark is no option", "\xEF\xBB\xBF-Xa\n", {"-Xa"}},
        {"-jvm= lines are kept for the assembly", "-jvm=C:\\jdk\n", {"-jvm=C:\\jdk"}},
        {"class-path keywords need their blank", "-classpath\n-classpathx y\n", {"-classpath", "-classpathx y"}},
        {"an empty file", "", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VmOptionSink sink = readFileWith(L"lines" + std::to_wstring(++n) + L".vmoptions", c.bytes);
        EXPECT_EQ(sink.options, c.options);
        // None of these lines counts as a class-path line, so all three values stay unset:
        // "-classpath" with no blank after it and "-classpathx y" are kept as plain options.
        EXPECT_FALSE(sink.classPath || sink.classPathPrefix || sink.classPathSuffix);
    }
}

// Each of the three kinds keeps only its last line, so the sink holds c.jar, p2 dir\x.jar and
// s2.jar rather than the earlier values; everything after the first blank is the value, blanks
// included.
TEST_F(VmOptionsFile, ClassPathLinesReplaceEarlierOnesOfTheirKind) {
    const VmOptionSink sink = readFileWith(L"cp.vmoptions",
                                           "-classpath a.jar;b.jar\n-classpath/p p1.jar\n-classpath/a s1.jar\n"
                                           "-Xa\n-classpath/a s2.jar\n-classpath/p p2 dir\\x.jar\n-classpath c.jar\n");
    EXPECT_EQ(sink.options, Options{"-Xa"});
    EXPECT_EQ(text(sink.classPath), "c.jar");
    EXPECT_EQ(text(sink.classPathPrefix), "p2 dir\\x.jar");
    EXPECT_EQ(text(sink.classPathSuffix), "s2.jar");
}

TEST_F(VmOptionsFile, LinesExpandPlaceholdersInTheirAnsiSafeForm) {
    // The extraction directory is set to the test's own directory, so the expected expansion of
    // %QUILLIX_TEMPDIR% is a known path.
    extractionDir = narrow(dir.path());
    const VmOptionSink sink =
        readFileWith(L"p.vmoptions", "-Dt=%QUILLIX_TEMPDIR%\n-Dd=${launcher:sys.launcherDirectory}\n");
    EXPECT_EQ(sink.options, (Options{"-Dt=" + extractionDir, "-Dd=" + launcherDirectory()}));
    // The expansion is also logged, together with the value it produced.
    EXPECT_TRUE(has(entries(), "expanding2 %QUILLIX_TEMPDIR% to " + extractionDir + "."));
}

TEST_F(VmOptionsFile, IncludesAreReadInPlaceRelativeToTheIncludingFile) {
    // A second deeper.vmoptions sits beside the outer file. If includes were resolved against the
    // outer file, -WRONG would appear instead of -X.
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"sub").c_str(), nullptr));
    ASSERT_TRUE(writeFile(dir.file(L"sub\\inc.vmoptions"), "-B\n-include-options deeper.vmoptions\n-C\n"));
    ASSERT_TRUE(writeFile(dir.file(L"sub\\deeper.vmoptions"), "-X\n-classpath/a from-deeper.jar\n"));
    ASSERT_TRUE(writeFile(dir.file(L"deeper.vmoptions"), "-WRONG\n"));  // beside the outer file: not the one meant
    // In the file, the include text is sub followed by two backslashes. The log shows
    // base\sub\inc.vmoptions as opened, while the raw text in parentheses keeps both backslashes.
    // The missing include adds nothing, and reading goes on with -D.
    const VmOptionSink sink = readFileWith(
        L"main.vmoptions", "-A\n-include-options sub\\\\inc.vmoptions\n-include-options missing.vmoptions\n-D\n");
    // Included options appear where their include line stood: -B, then deeper's -X, then -C, all
    // between -A and -D.
    EXPECT_EQ(sink.options, (Options{"-A", "-B", "-X", "-C", "-D"}));
    EXPECT_EQ(text(sink.classPathSuffix), "from-deeper.jar");

    const std::string base = narrow(dir.path());
    const std::vector<std::string> expected = {
        "after exp from sub\\\\inc.vmoptions sub\\\\inc.vmoptions",
        "adding vmoptions from (1) <" + base + "\\sub\\inc.vmoptions> (sub\\\\inc.vmoptions)",
        "after exp from deeper.vmoptions deeper.vmoptions",
        "adding vmoptions from (1) <" + base + "\\sub\\deeper.vmoptions> (deeper.vmoptions)",
        "adding vmoptions 2",
        "adding vmoptions 3",
        "adding vmoptions 2",
        "adding vmoptions 3",
        "after exp from missing.vmoptions missing.vmoptions",
        "adding vmoptions from (0) <" + base + "\\missing.vmoptions> (missing.vmoptions)",
        "adding vmoptions 2",
        "adding vmoptions 3",
    };
    // The whole log is compared. Each include gives an "after exp" entry and an "adding vmoptions
    // from" entry, marked (1) where the file exists and (0) for the missing one. Each include also
    // gives a "2" and "3" pair, with the inner file's pair logged before the outer file's.
    EXPECT_EQ(entries(), expected);
}

TEST_F(VmOptionsFile, IncludePathsTakeFullWideValuesAndAbsolutePathsStay) {
    // Both includes must open a file inside this directory, so reading works only if the include
    // path is used as wide text.
    TempDir other(L"\u03a9");  // a directory the ANSI code page cannot name
    ASSERT_TRUE(writeFile(other.file(L"abs.vmoptions"), "-Dabs\n"));
    const std::wstring variable = uniqueName(L"QLXINC");
    // A unique variable name avoids any variable that is already set; it is cleared again after
    // the two includes.
    ASSERT_TRUE(SetEnvironmentVariableW(variable.c_str(), other.path().c_str()));
    VmOptionSink sink;
    // With a null base file, the absolute path that comes out of the variable is used as it
    // stands.
    addVmOption(inputs(), nullptr, L"-include-options ${" + variable + L"}\\abs.vmoptions", sink);
    // The doubled backslash before the file name still leads to the same file, as the two equal
    // log prefixes show.
    addVmOption(inputs(), nullptr, L"-include-options " + other.path() + L"\\\\abs.vmoptions", sink);
    SetEnvironmentVariableW(variable.c_str(), nullptr);
    EXPECT_EQ(sink.options, (Options{"-Dabs", "-Dabs"}));
    const std::string opened = "adding vmoptions from (1) <" + narrow(other.path()) + "\\abs.vmoptions>";
    // Both includes log the same opened path.
    EXPECT_EQ(starting(entries(), opened).size(), 2u);
}

TEST_F(VmOptionsFile, IncludeWithoutBaseFileIsResolvedAgainstTheExecutablesDirectory) {
    const std::wstring name = uniqueName(L"qlx_include_") + L".vmoptions";
    // launcherDirectoryWide(false) is joined to the name with no separator, so it must end in one;
    // the file is deleted again right after reading.
    const std::wstring path = launcherDirectoryWide(false) + name;
    ASSERT_TRUE(writeFile(path, "-Dbeside.executable=1\n"));
    VmOptionSink sink;
    // "-include-options" takes the next token as its file. The last one has no token after it and
    // is kept as a plain option, as the expected options show.
    addVmOptionTokens(inputs(), {L"-Xa", L"-include-options", name, L"-include-options"}, sink);
    DeleteFileW(path.c_str());
    EXPECT_EQ(sink.options, (Options{"-Xa", "-Dbeside.executable=1", "-include-options"}));
    EXPECT_TRUE(has(entries(), "adding vmoptions from (1) <" + narrow(path) + "> (" + narrow(name) + ")"));
}

TEST_F(VmOptionsFile, FilesIncludingThemselvesEndWithAnError) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::wstring, std::string>> files;  // the first is read
        Options options;
        size_t errorCount;
    };
    // The alias case differs in letter case and goes through sub\.., yet names the same file, so
    // it still counts as including itself. A file included twice in a row is read twice, because
    // the first reading has ended before the second begins.
    const Case cases[] = {
        {"directly", {{L"self.vmoptions", "-A\n-include-options self.vmoptions\n-B\n"}}, {"-A", "-B"}, 1},
        {"through another file",
         {{L"one.vmoptions", "-1\n-include-options two.vmoptions\n"},
          {L"two.vmoptions", "-2\n-include-options one.vmoptions\n-include-options two.vmoptions\n"}},
         {"-1", "-2"},
         2},
        {"through another name of the same file",
         {{L"alias.vmoptions", "-A\n-include-options .\\sub\\..\\ALIAS.vmoptions\n"}}, {"-A"}, 1},
        {"the same file twice in a row is no loop",
         {{L"twice.vmoptions", "-include-options leaf.vmoptions\n-include-options leaf.vmoptions\n"},
          {L"leaf.vmoptions", "-L\n"}},
         {"-L", "-L"},
         0},
    };
    // The alias path passes through sub, so the directory is made once before the cases; the
    // result of the call is not checked.
    CreateDirectoryW(dir.file(L"sub").c_str(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, bytes] : c.files) ASSERT_TRUE(writeFile(dir.file(name), bytes));
        // Drops the entries of earlier cases, so the error count covers this case only.
        entries();
        const VmOptionSink sink = readPath(dir.file(c.files[0].first));
        EXPECT_EQ(sink.options, c.options);
        const std::vector<std::string> found = errors(entries());
        // In "through another file", two.vmoptions includes one.vmoptions while it is still open,
        // and then includes itself, which gives two errors.
        EXPECT_EQ(found.size(), c.errorCount);
        for (const std::string& error : found)
            EXPECT_NE(error.find("includes itself: not read again"), std::string::npos);
    }
}

TEST_F(VmOptionsFile, DeepChainsOfIncludesEndAtTheDepthLimit) {
    // Eight files more than the depth limit, each including the next, so the chain reaches past
    // the limit.
    const size_t files = MAX_VM_OPTIONS_DEPTH + 8;
    for (size_t i = 0; i < files; ++i)
        ASSERT_TRUE(writeFile(dir.file(L"chain" + std::to_wstring(i) + L".vmoptions"),
                              "-D" + std::to_string(i) + "\n-include-options chain" + std::to_string(i + 1) +
                                  ".vmoptions\n"));
    const VmOptionSink sink = readPath(dir.file(L"chain0.vmoptions"));
    // chain0 is read at the first level, so chain0 through chain(MAX_VM_OPTIONS_DEPTH - 1) each
    // add one -D option. The next file, chain(MAX_VM_OPTIONS_DEPTH), is refused with one error
    // entry.
    ASSERT_EQ(sink.options.size(), MAX_VM_OPTIONS_DEPTH);
    EXPECT_EQ(sink.options.back(), "-D" + std::to_string(MAX_VM_OPTIONS_DEPTH - 1));
    const std::vector<std::string> found = errors(entries());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("chain" + std::to_string(MAX_VM_OPTIONS_DEPTH) + ".vmoptions is included more than 32 "
                            "levels deep: not read"),
              std::string::npos)
        << found[0];
}

// Includes that fan out (each file including the next 100 times) or form
// diamonds would read millions of files; the run's budget of files and
// bytes ends that, says so once, and keeps what was read.
TEST_F(VmOptionsFile, FanOutsAndDiamondsStopAtTheRunsBudget) {
    // Builds the file for `level`: one -Dlevel line, followed by `times` includes of the next
    // level's file.
    const auto includes = [](int level, int times) {
        std::string text = "-Dlevel=" + std::to_string(level) + "\n";
        for (int i = 0; i < times; ++i) text += "-include-options graph" + std::to_string(level + 1) + ".vmoptions\n";
        return text;
    };
    struct Case {
        const char* what;
        int levels, times;
    };
    // Without a budget, the fan-out would read 1 + 100 + 10,000 + 1,000,000 + 100,000,000 files,
    // and the 15-level diamond with 2 includes each would read 2^15 - 1 = 32,767. Both go past the
    // 256 files named in the error.
    const Case cases[] = {{"a fan-out of 5 levels, 100 includes each", 5, 100}, {"a diamond of 15 levels", 15, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int level = 0; level < c.levels; ++level)
            ASSERT_TRUE(writeFile(dir.file(L"graph" + std::to_wstring(level) + L".vmoptions"),
                                  level + 1 < c.levels ? includes(level, c.times) : "-Dleaf\n"));
        // Clears the previous case's entries before the errors are counted.
        entries();
        const VmOptionSink sink = readPath(dir.file(L"graph0.vmoptions"));
        // One option per file read: exactly the budget's files.
        EXPECT_EQ(sink.options.size(), MAX_VM_OPTIONS_FILES);
        EXPECT_EQ(sink.options.front(), "-Dlevel=0");
        const std::vector<std::string> found = errors(entries());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0].find("and every further one would take this run past 256 options files: not read"),
                  std::string::npos)
            << found[0];
        // The refusal also leaves exactly one notice in the sink, not one for each skipped
        // include.
        ASSERT_EQ(sink.notices.size(), 1u);
    }
    // The bytes of all files together are bounded too.
    const std::string nineMiB = "-Dbig\n" + std::string(9 << 20, '#');
    // Each file is 9 MiB plus the 6 bytes of "-Dbig\n": one option, then one long comment line of
    // '#'. Each file alone is below the 16777216-byte single-file limit, but big1 and big2
    // together come to 18,874,380 bytes. So big2 is refused, and the root file goes on to -Dafter.
    ASSERT_TRUE(writeFile(dir.file(L"big1.vmoptions"), nineMiB));
    ASSERT_TRUE(writeFile(dir.file(L"big2.vmoptions"), nineMiB));
    ASSERT_TRUE(writeFile(dir.file(L"bigroot.vmoptions"),
                          "-include-options big1.vmoptions\n-include-options big2.vmoptions\n-Dafter\n"));
    entries();
    const VmOptionSink sink = readPath(dir.file(L"bigroot.vmoptions"));
    EXPECT_EQ(sink.options, (Options{"-Dbig", "-Dafter"}));
    const std::vector<std::string> found = errors(entries());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "ERROR: vmoptions file " + narrow(dir.file(L"big2.vmoptions")) +
                            " would take the options files of this run past 16777216 bytes: not read");
}

TEST_F(VmOptionsFile, DamagedAndOversizedFilesAreRefusedWhole) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;  // the end of the one error entry
    };
    // MAX_VM_OPTIONS_FILE_BYTES + 1 bytes. A '-' at offset 0 and a line feed at offset 100 make
    // two lines, so the same bytes cut back to the limit further down give exactly two options.
    std::string oversized(static_cast<size_t>(MAX_VM_OPTIONS_FILE_BYTES) + 1, 'x');
    oversized[0] = '-';
    oversized[100] = '\n';
    // 20 bytes: the order mark FF FE, then characters that are each followed by a NUL byte. Offset
    // 2 holds '-', so the first NUL is at offset 3, as the expected error says.
    const std::string utf16("\xFF\xFE-\0X\0m\0x\0\x31\0g\0\r\0\n\0", 20);
    const Case cases[] = {
        {"saved as UTF-16", utf16, "holds a NUL byte at 3, no narrow text: not read"},
        {"a NUL byte inside a line", std::string("-Xa\n-Db=c\0d\n", 12),
         "holds a NUL byte at 9, no narrow text: not read"},
        {"one byte over the limit", oversized, "has 16777217 bytes, more than 16777216: not read"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = L"damaged" + std::to_wstring(++n) + L".vmoptions";
        const VmOptionSink sink = readFileWith(name, c.bytes);
        EXPECT_TRUE(sink.options.empty());
        const std::vector<std::string> found = errors(entries());
        ASSERT_EQ(found.size(), 1u);
        // The whole file is refused, so even lines before the NUL give no option. For the second
        // case, "-Xa\n" fills offsets 0 to 3 and "-Db=c" fills 4 to 8, which puts the NUL at 9.
        EXPECT_EQ(found[0], "ERROR: vmoptions file " + narrow(dir.file(name)) + " " + c.error);
        // What a console run shows: one notice, with a hint for UTF-16.
        ASSERT_EQ(sink.notices.size(), 1u);
        const std::wstring notice = wideUnits(sink.notices[0]);
        EXPECT_EQ(notice.find(L"The options file " + dir.file(name) + L" is not read: it "), 0u);
        // Only the UTF-16 case adds the hint to its notice.
        EXPECT_EQ(notice.find(L"saved as UTF-16") != std::wstring::npos, c.bytes == utf16);
    }
    // A file exactly at the limit is read.
    oversized.resize(static_cast<size_t>(MAX_VM_OPTIONS_FILE_BYTES));
    EXPECT_EQ(readFileWith(L"limit.vmoptions", oversized).options.size(), 2u);
}

TEST_F(VmOptionsFile, GarbageBytesBecomeOptionsCharacterForCharacter) {
    // Every byte but NUL, in a scrambled order, with line feeds now and then.
    std::string bytes;
    // A fixed seed gives the same bytes on every run. The value 1 + (state >> 16) % 255 lies in
    // 1..255, so no byte is NUL, and line feeds turn up among the others.
    unsigned state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        const char c = static_cast<char>(1 + (state >> 16) % 255);
        bytes += c;
    }
    const VmOptionSink sink = readFileWith(L"garbage.vmoptions", bytes);
    // Counts the lines the reader is expected to keep: the text is split at '\n', and lines made
    // only of " \t\n\v\f\r" are skipped, as are lines whose first other character is '#'.
    size_t lines = 0;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos || line[first] == '#') continue;
        ++lines;
    }
    // Each counted line is expected once, either as an option or as a class-path value that has
    // been set.
    EXPECT_EQ(sink.options.size() + (sink.classPath ? 1 : 0) + (sink.classPathPrefix ? 1 : 0) +
                  (sink.classPathSuffix ? 1 : 0),
              lines);
    EXPECT_TRUE(errors(entries()).empty());
    // No stream: nothing.
    VmOptionSink none;
    // A null path with an invalid handle gives no options.
    readVmOptionsStream(inputs(), nullptr, INVALID_HANDLE_VALUE, none);
    EXPECT_TRUE(none.options.empty());
}

TEST_F(VmOptionsFile, ConfiguredLineIsSplitWithoutBackslashRulesAndJoinsIncludes) {
    extractionDir = narrow(dir.path());
    ASSERT_TRUE(writeFile(dir.file(L"inc.vmoptions"), "-Dfrom.include=1\n-classpath/p pre.jar\n"));
    useSettings(R"("cfgVmOptionLine": "-Xmx1g \"-Dq=a b\" -Dp=C:\\dir\\\\ )"
                R"(-include-options %QUILLIX_TEMPDIR%\\inc.vmoptions -Xlast")");
    const VmOptionSink sink = configured();
    EXPECT_EQ(sink.options, (Options{"-Xmx1g", "-Dq=a b", "-Dp=C:\\dir\\\\", "-Dfrom.include=1", "-Xlast"}));
    EXPECT_EQ(text(sink.classPathPrefix), "pre.jar");
    const std::vector<std::string> logged = entries();
    EXPECT_TRUE(has(logged, "adding options"));
    // The expanded text is already the full path, so both parts of the entry show it.
    EXPECT_TRUE(has(logged, "adding vmoptions from (1) <" + extractionDir + "\\inc.vmoptions> (" +
                                extractionDir + "\\inc.vmoptions)"));
}

TEST_F(VmOptionsFile, VersionSpecificRowsFirstMatchOnly) {
    struct Row {
        const char* condition;
        const char* line;
    };
    struct Case {
        const char* version;
        std::vector<Row> rows;
        const char* count;  // setting 10200
        Options options;
        std::vector<std::string> logged;
    };
    // 1.8.0_202 has major version 8, so the 11-17 row fails and *1.8* matches. Only the first
    // matching row is used. A condition with no dash logs an error and fails. " +11junk-  17.5" is
    // read as 11 to 17. An empty version logs only the count line. A count of 0 logs nothing. A
    // count larger than the number of rows stops at the first missing row.
    const Case cases[] = {
        {"17.0.2", {{"11-17", "-Da -Db"}, {"1-99", "-Dsecond"}}, "2", {"-Da", "-Db"},
         {"check 2 version specific vm option lines for 17.0.2", "checking min 11 max 17 with 17",
          "checking version 11-17 1", "adding specific -Da -Db"}},
        {"1.8.0_202", {{"11-17", "-Dnew"}, {"*1.8*", "-Dold"}}, "2", {"-Dold"},
         {"check 2 version specific vm option lines for 1.8.0_202", "checking min 11 max 17 with 8",
          "checking version 11-17 0", "checking version *1.8* 1", "adding specific -Dold"}},
        {"17.0.2", {{"nodash", "-Dx"}, {"*1?.0.?", "-Dpattern"}}, "2", {"-Dpattern"},
         {"check 2 version specific vm option lines for 17.0.2", "ERROR: expected dash", "checking version nodash 0",
          "checking version *1?.0.? 1", "adding specific -Dpattern"}},
        {"17.0.2", {{"*17", "-Dx"}, {" +11junk-  17.5", "-Dlenient"}}, "2", {"-Dlenient"},
         {"check 2 version specific vm option lines for 17.0.2", "checking version *17 0",
          "checking min 11 max 17 with 17", "checking version  +11junk-  17.5 1", "adding specific -Dlenient"}},
        {"", {{"1-99", "-Dx"}}, "1", {}, {"check 1 version specific vm option lines for "}},
        {"17.0.2", {{"1-99", "-Dx"}}, "0", {}, {}},
        {"11", {{"1-10", "-Dx"}}, "2000000000", {},
         {"check 2000000000 version specific vm option lines for 11", "checking min 1 max 10 with 11",
          "checking version 1-10 0", "no version specific vm option line 1, the table ends"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.count);
        // Setting 10200 holds the row count. Row i puts its condition under 10201 + 2i and its
        // line under 10202 + 2i, so the second row uses 10203 and 10204.
        std::string settings = std::string(R"("10200": ")") + c.count + "\"";
        for (size_t i = 0; i < c.rows.size(); ++i)
            settings += ", \"" + std::to_string(10201 + 2 * i) + "\": \"" + c.rows[i].condition + "\", \"" +
                        std::to_string(10202 + 2 * i) + "\": \"" + c.rows[i].line + "\"";
        useSettings(settings);
        jvm.version = c.version;
        entries();
        const VmOptionSink sink = configured();
        EXPECT_EQ(sink.options, c.options);
        std::vector<std::string> logged = entries();
        // Drops the "adding options" entries, so the comparison covers only the version rows.
        logged.erase(std::remove_if(logged.begin(), logged.end(),
                                    [](const std::string& e) { return e == "adding options"; }),
                     logged.end());
        EXPECT_EQ(logged, c.logged);
    }
}

TEST_F(VmOptionsFile, VersionPatternsAndMajorVersions) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } patterns[] = {
        {"1.8*", "1.8.0_202", true}, {"17", "17", true},       {"17", "17.0.2", false}, {"*", "", true},
        {"?7*", "17.0.2", true},     {"1?", "1", false},       {"*0*2", "17.0.2", true}, {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},  {"****x", "xxxx", true},  {"", "", true},           {"", "1", false},
        // A "*" in the text does not make the pattern's "*" a plain character.
        {"*", "*1.8", true},         {"1.*", "1.*x", true},    {"*8", "*18", true},     {"*?", "*", true},
    };
    // '*' matches any run of characters and '?' exactly one, so "1?" fails on "1". A '*' in the
    // text is just a character to be matched.
    for (const auto& p : patterns)
        EXPECT_EQ(matchesVersionPattern(p.pattern, p.text), p.matches) << p.pattern << " " << p.text;
    const struct {
        const char* version;
        int major;
    } majors[] = {{"17.0.2", 17}, {"1.8.0_202", 8}, {"1", 1}, {"9-ea", 9}, {"abc", 0}, {"", -1}, {"21+35", 21}};
    // A leading "1." takes the number after it, so 1.8.0_202 gives 8. Otherwise the leading digits
    // count: 9-ea gives 9, 21+35 gives 21 and "1" gives 1. Text with no digits gives 0, and the
    // empty version gives -1.
    for (const auto& m : majors) EXPECT_EQ(majorJavaVersion(m.version), m.major) << m.version;
}

TEST_F(VmOptionsFile, LocaleOptionsFollowTheLastFormatArgument) {
    struct Case {
        ArgumentList arguments;
        Options options;
    };
    // A last formatasdefault=true brings -Duser.language from the chosen language, plus
    // -Duser.country for de_CH. A last value other than true, here no, is kept alone. With no such
    // argument, nothing is added.
    const Case cases[] = {
        {{L"setup.exe", L"-Dquillix.language=de_CH", L"-Dsun.locale.formatasdefault=false",
          L"-Dsun.locale.formatasdefault=true"},
         {"-Dsun.locale.formatasdefault=true", "-Duser.language=de", "-Duser.country=CH"}},
        {{L"setup.exe", L"-Dquillix.language=fr", L"-Dsun.locale.formatasdefault=true"},
         {"-Dsun.locale.formatasdefault=true", "-Duser.language=fr"}},
        {{L"setup.exe", L"-Dquillix.language=de_CH", L"-Dsun.locale.formatasdefault=true",
          L"-Dsun.locale.formatasdefault=no"},
         {"-Dsun.locale.formatasdefault=no"}},
        {{L"setup.exe", L"-Dquillix.language=de_CH"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.arguments.back()));
        // The locale the launcher selects for these arguments.
        Result<Messages> chosen = selectMessages(ConfigBlock{}, c.arguments);
        // The selected messages are installed before configured() runs, because the expected
        // locale options depend on them.
        ASSERT_TRUE(chosen.ok());
        messages = *chosen;
        EXPECT_EQ(configured(c.arguments).options, c.options);
    }
}

}  // namespace
