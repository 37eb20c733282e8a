// The stand-in runtime programs beside jvm.dll: java.exe and javaw.exe with
// their version banner and run count, jli.dll's argument files,
// unpack200.exe, the layout helper and the transcript format they share.
#include <gtest/gtest.h>

#include <jni.h>

#include "runtime_layout.h"
#include "test_support.h"
#include "transcript.h"

using qlxtranscript::Line;
using qlxtest::quoteArg;

namespace {

struct LaidOutRuntime {
    explicit LaidOutRuntime(const standin::RuntimeSpec& spec = {}) : home(dir.path() + L"\\rt"), bin(home + L"\\bin") {
        error = standin::layoutRuntime(home, spec);
    }
    // dir is declared before home and bin, so it already exists when the constructor builds their
    // paths from dir.path(). Moving it below them would read an unconstructed member.
    qlxtest::TempDir dir;
    std::wstring home, bin;
    std::string error;
};

// java.exe and javaw.exe both append to this one transcript in bin, one "run" line per start, so
// the line order follows the order of runs.
std::vector<Line> javaRuns(const std::wstring& bin) {
    return qlxtranscript::readTranscript(bin + L"\\java-standin.runs");
}

TEST(StandinJava, VersionBannerGoesToStandardErrorAndEveryRunIsCounted) {
    standin::RuntimeSpec spec;
    spec.version = "1.8.0_301";
    LaidOutRuntime rt(spec);
    ASSERT_EQ(rt.error, "");
    qlxtest::ProcessOptions options;
    // _JAVA_OPTIONS carries a value while JDK_JAVA_OPTIONS is given as empty. The transcript must
    // record the first as text and the second as a null field, so the two stay distinguishable.
    options.env[L"_JAVA_OPTIONS"] = L"-Xmx1g";
    options.env[L"JDK_JAVA_OPTIONS"] = L"";
    const std::wstring javaExe = rt.bin + L"\\java.exe";
    // The count starts at zero for a fresh layout and must rise by exactly one per start.
    EXPECT_EQ(standin::javaRunCount(rt.bin), 0u);
    for (int run = 1; run <= 2; ++run) {
        const qlxtest::ProcessResult result = qlxtest::runProcess(quoteArg(javaExe) + L" -version", options);
        ASSERT_TRUE(result.started) << result.error;
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.out, "");
        // The banner goes to standard error with CRLF line ends and nothing goes to standard
        // output. The spec's version fills both the first line and the build strings, as in
        // "1.8.0_301+8".
        EXPECT_EQ(result.err, "openjdk version \"1.8.0_301\" 2022-01-18\r\n"
                              "OpenJDK Runtime Environment (build 1.8.0_301+8)\r\n"
                              "OpenJDK 64-Bit Server VM (build 1.8.0_301+8, mixed mode, sharing)\r\n");
        EXPECT_EQ(standin::javaRunCount(rt.bin), static_cast<size_t>(run));
    }
    const std::vector<Line> runs = javaRuns(rt.bin);
    // findLine gives the first "run" line. Field 0 is the program's file name, and texts(2) gives
    // the arguments from field 2 on, here only "-version".
    const Line* run = qlxtranscript::findLine(runs, "run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->at(0), "java.exe");
    EXPECT_EQ(run->texts(2), (std::vector<std::string>{"-version"}));
    const Line* javaOptions = qlxtranscript::findLine(runs, "env", "_JAVA_OPTIONS");
    ASSERT_NE(javaOptions, nullptr);
    EXPECT_EQ(javaOptions->at(1), "-Xmx1g");
    const Line* jdkOptions = qlxtranscript::findLine(runs, "env", "JDK_JAVA_OPTIONS");
    ASSERT_NE(jdkOptions, nullptr);
    // isNull tells a null field from an empty text, and the empty environment value must come back
    // as null.
    EXPECT_TRUE(jdkOptions->isNull(1));
}

TEST(StandinJava, ConfigurationSetsTheBannerExitCodeVerboseOutputAndDelay) {
    struct Case {
        const char* what;
        standin::RuntimeSpec spec;
        // timeoutMs is how long runProcess waits. timesOut says whether that wait must run out, in
        // which case the exit code and output are not checked.
        DWORD timeoutMs;
        DWORD exitCode;
        bool timesOut;
        std::string errEnd;   // the end of standard error
        size_t errAtLeast;    // its size at least
    };
    standin::RuntimeSpec failing, banner, verbose, slow;
    failing.version = "11.0.2";
    failing.javaExitCode = 3;
    // Banner lines replace the generated banner as given, with no quoting repaired, so the
    // unbalanced quote must come back unchanged.
    banner.bannerLines = {"java version \"1.7.0_80", "no closing quote above"};
    // verboseBytes are written ahead of the banner. Standard error must hold at least 300000 bytes
    // and still end with the default 17.0.2 build line.
    verbose.verboseBytes = 300000;
    // A 20000 ms delay against a 1000 ms wait makes the run time out.
    slow.javaDelayMs = 20000;
    const Case cases[] = {
        {"exit code", failing, 60000, 3, false, "(build 11.0.2+8, mixed mode, sharing)\r\n", 0},
        {"banner lines", banner, 60000, 0, false, "java version \"1.7.0_80\r\nno closing quote above\r\n", 0},
        {"verbose output before the banner", verbose, 60000, 0, false, "(build 17.0.2+8, mixed mode, sharing)\r\n", 300000},
        {"delay before exiting", slow, 1000, 0, true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaidOutRuntime rt(c.spec);
        ASSERT_EQ(rt.error, "");
        qlxtest::ProcessOptions options;
        options.timeoutMs = c.timeoutMs;
        const qlxtest::ProcessResult result = qlxtest::runProcess(quoteArg(rt.bin + L"\\java.exe") + L" -version", options);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.timedOut, c.timesOut);
        if (c.timesOut) continue;
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_GE(result.err.size(), c.errAtLeast);
        // Guards the substr below: with standard error shorter than the expected end, size() -
        // errEnd.size() would wrap around and substr would throw.
        ASSERT_GE(result.err.size(), c.errEnd.size());
        EXPECT_EQ(result.err.substr(result.err.size() - c.errEnd.size()), c.errEnd);
    }
}

TEST(StandinJava, JavawIsAWindowedImageAndOnlyVersionIsAnswered) {
    LaidOutRuntime rt;
    ASSERT_EQ(rt.error, "");
    const std::string javaw = qlxtest::readFile(rt.bin + L"\\javaw.exe");
    const std::string java = qlxtest::readFile(rt.bin + L"\\java.exe");
    // Reads the Subsystem field of a PE image. The 32-bit value at offset 60 of the DOS header
    // locates the "PE\0\0" signature. The optional header starts 24 bytes later (4 for the
    // signature, 20 for the file header), and Subsystem sits at offset 68 in both its 32- and
    // 64-bit forms.
    const auto subsystem = [](const std::string& image) {
        const uint32_t pe = *reinterpret_cast<const uint32_t*>(image.data() + 60);
        return *reinterpret_cast<const uint16_t*>(image.data() + pe + 24 + 68);
    };
    EXPECT_EQ(subsystem(javaw), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(subsystem(java), IMAGE_SUBSYSTEM_WINDOWS_CUI);

    const qlxtest::ProcessResult windowed = qlxtest::runProcess(quoteArg(rt.bin + L"\\javaw.exe") + L" -version");
    EXPECT_EQ(windowed.exitCode, 0u);
    EXPECT_NE(windowed.err.find("openjdk version \"17.0.2\""), std::string::npos);
    // Any argument other than -version is refused with exit code 1 and a fixed message, yet the
    // run is still recorded.
    const qlxtest::ProcessResult other = qlxtest::runProcess(quoteArg(rt.bin + L"\\java.exe") + L" -jar x.jar");
    EXPECT_EQ(other.exitCode, 1u);
    EXPECT_EQ(other.err, "stand-in java: only -version is supported\r\n");
    // Two runs in start order: javaw.exe first, then the refused java.exe run with its two
    // arguments.
    const auto runs = qlxtranscript::linesOf(javaRuns(rt.bin), "run");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].at(0), "javaw.exe");
    EXPECT_EQ(runs[1].texts(2), (std::vector<std::string>{"-jar", "x.jar"}));
}

// ---- jli.dll ----------------------------------------------------------------

struct JliList {
    // Field order and types must match the list JLI_PreprocessArg returns, since expand reads it
    // directly.
    char** elements;
    size_t size;
    size_t capacity;
};
using InitArgProcessing = void(JNICALL*)(jboolean, jboolean);
using PreprocessArg = JliList*(JNICALL*)(const char*, jboolean);
using MemFree = void(JNICALL*)(void*);

struct Jli {
    // rt is declared before transcript, so the runtime directory exists when the transcript path
    // is taken from it. The variable naming the transcript is set before LoadLibraryW. Any export
    // that fails to resolve stays null, which the tests assert before calling.
    Jli() : transcript(rt.dir.file(L"jli.transcript")) {
        SetEnvironmentVariableW(L"QLX_STANDIN_JLI_TRANSCRIPT", transcript.c_str());
        module = LoadLibraryW((rt.bin + L"\\jli.dll").c_str());
        init = reinterpret_cast<InitArgProcessing>(GetProcAddress(module, "JLI_InitArgProcessing"));
        preprocess = reinterpret_cast<PreprocessArg>(GetProcAddress(module, "JLI_PreprocessArg"));
        memFree = reinterpret_cast<MemFree>(GetProcAddress(module, "JLI_MemFree"));
    }
    ~Jli() {
        // Unloads only a module that did load, then clears the variable so later tests and child
        // processes do not write to this transcript.
        if (module) FreeLibrary(module);
        SetEnvironmentVariableW(L"QLX_STANDIN_JLI_TRANSCRIPT", nullptr);
    }
    // The words of an argument file with this content, or nullopt when the
    // argument gives no result.
    std::optional<std::vector<std::string>> expand(const std::string& argument) {
        JliList* list = preprocess(argument.c_str(), JNI_TRUE);
        // A null list means the argument gives no result: it is not an argument file, the file is
        // unreadable, or argument files are disabled.
        if (!list) return std::nullopt;
        // The words are copied before both blocks go back through JLI_MemFree, elements first and
        // then the list. The transcript expects the frees in exactly that order.
        std::vector<std::string> words(list->elements, list->elements + list->size);
        memFree(list->elements);
        memFree(list);
        return words;
    }
    std::string file(const std::string& name, const std::string& content) {
        // Writes the content into the runtime's temporary directory and returns it in argument
        // form, "@" followed by the narrow path.
        const std::wstring path = rt.dir.file(qlxtest::widen(name));
        qlxtest::writeFile(path, content);
        return "@" + qlxtest::narrow(path);
    }
    LaidOutRuntime rt;
    std::wstring transcript;
    HMODULE module = nullptr;
    InitArgProcessing init = nullptr;
    PreprocessArg preprocess = nullptr;
    MemFree memFree = nullptr;
};

TEST(StandinJli, ArgumentFilesReplaceTheirArgumentAndOtherArgumentsGiveNoResult) {
    Jli jli;
    ASSERT_NE(jli.init, nullptr);
    ASSERT_NE(jli.preprocess, nullptr);
    ASSERT_NE(jli.memFree, nullptr);
    // This init allows argument files, and the transcript records its two flags as "1" and "0".
    jli.init(JNI_TRUE, JNI_FALSE);
    const std::string options =
        jli.file("options.txt", "-Xmx1g \"-Dname=a b\"\r\n\t'-Dsingle=c d' # a comment \"x\"\n-Dq=\"in\"side\n");
    EXPECT_EQ(jli.expand(options), (std::vector<std::string>{"-Xmx1g", "-Dname=a b", "-Dsingle=c d", "-Dq=inside"}));
    EXPECT_EQ(jli.expand("-Xss2m"), std::nullopt);
    // Only an argument starting with "@" names a file; an "@" in the middle leaves the argument
    // alone.
    EXPECT_EQ(jli.expand("x@y"), std::nullopt);
    // Freeing a pointer the library never handed out must leave it alone; the library only logs it
    // as an "unknown" free.
    jli.memFree(reinterpret_cast<void*>(&jli));  // not handed out: left alone
    // A second init with the second flag set disables argument files, so the same file now gives
    // no result.
    jli.init(JNI_TRUE, JNI_TRUE);
    EXPECT_EQ(jli.expand(options), std::nullopt);  // argument files disabled

    const std::vector<Line> lines = qlxtranscript::readTranscript(jli.transcript);
    const auto init = qlxtranscript::linesOf(lines, "init");
    ASSERT_EQ(init.size(), 2u);
    EXPECT_EQ(init[0].texts(), (std::vector<std::string>{"1", "0"}));
    const Line* expanded = qlxtranscript::findLine(lines, "preprocess", options);
    ASSERT_NE(expanded, nullptr);
    // The preprocess line for the file holds the argument, then "expanded" and the word count.
    EXPECT_EQ(expanded->texts(1), (std::vector<std::string>{"expanded", "4"}));
    std::vector<std::string> frees;
    for (const Line& line : qlxtranscript::linesOf(lines, "free")) frees.push_back(line.at(0));
    // Three frees in order: the elements and the list from the one expansion, then the foreign
    // pointer.
    EXPECT_EQ(frees, (std::vector<std::string>{"elements", "list", "unknown"}));
}

TEST(StandinJli, ArgumentFileReaderCopesWithTruncatedOversizedAndGarbageFiles) {
    Jli jli;
    ASSERT_NE(jli.preprocess, nullptr);
    jli.init(JNI_TRUE, JNI_FALSE);
    struct Case {
        const char* what;
        std::string argument;
        std::optional<std::vector<std::string>> words;
    };
    // An empty file gives an empty word list, not nullopt, and an unterminated quote runs to the
    // end of the file. In the garbage file, NUL bytes separate words and "#" drops the rest of its
    // line. A missing file, a bare "@" and a file of (16 << 20) + 1 = 16777217 bytes give no
    // result.
    const Case cases[] = {
        {"empty file", jli.file("empty", ""), std::vector<std::string>{}},
        {"unterminated quote", jli.file("open", "-a \"-Db=c d"), std::vector<std::string>{"-a", "-Db=c d"}},
        {"binary garbage", jli.file("garbage", std::string("\x01\xFF\0\xFE-x\0\0#\n", 10)),
         std::vector<std::string>{"\x01\xFF", "\xFE-x"}},
        {"missing file", "@" + qlxtest::narrow(jli.rt.dir.file(L"missing")), std::nullopt},
        {"no file name", "@", std::nullopt},
        {"oversized file", jli.file("huge", std::string((16u << 20) + 1, 'x')), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jli.expand(c.argument), c.words);
    }
    const std::vector<Line> lines = qlxtranscript::readTranscript(jli.transcript);
    // cases[3] is the missing file, and its preprocess line gives "unreadable" as field 1.
    const Line* missing = qlxtranscript::findLine(lines, "preprocess", cases[3].argument);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->at(1), "unreadable");
}

// ---- unpack200.exe -----------------------------------------------------------

TEST(StandinUnpack200, WritesTheJarFromThePackAndRemovesThePackWithR) {
    LaidOutRuntime rt;
    ASSERT_EQ(rt.error, "");
    const std::wstring tool = quoteArg(rt.bin + L"\\unpack200.exe");
    const std::wstring pack = rt.dir.file(L"rt.jar.pack"), jar = rt.dir.file(L"rt.jar");
    struct Case {
        const char* what;
        std::wstring arguments;
        bool packPresent;
        DWORD exitCode;
        bool jarWritten;
        bool packKept;
    };
    // The jar must get the pack's bytes unchanged, and -r removes the pack after the write. A
    // missing pack exits with 1 and a missing jar argument with 2, and neither writes anything.
    const Case cases[] = {
        {"-r", L" -r " + quoteArg(pack) + L" " + quoteArg(jar), true, 0, true, false},
        {"without -r", L" " + quoteArg(pack) + L" " + quoteArg(jar), true, 0, true, true},
        {"missing pack", L" -r " + quoteArg(pack) + L" " + quoteArg(jar), false, 1, false, false},
        {"too few arguments", L" -r " + quoteArg(pack), true, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with neither file present and writes the pack only when packPresent, so
        // no case sees what an earlier one left.
        DeleteFileW(jar.c_str());
        DeleteFileW(pack.c_str());
        if (c.packPresent) {
            ASSERT_TRUE(qlxtest::writeFile(pack, "packed content"));
        }
        const qlxtest::ProcessResult result = qlxtest::runProcess(tool + c.arguments);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(qlxtest::fileExists(jar), c.jarWritten);
        if (c.jarWritten) {
            EXPECT_EQ(qlxtest::readFile(jar), "packed content");
        }
        EXPECT_EQ(qlxtest::fileExists(pack), c.packKept);
    }
    // Every start is recorded, the failing ones too, so there is one run per case. The first run
    // lists its arguments from field 1 on, with paths in narrow form.
    const auto runs = qlxtranscript::linesOf(qlxtranscript::readTranscript(rt.bin + L"\\unpack200-standin.runs"), "run");
    ASSERT_EQ(runs.size(), std::size(cases));
    EXPECT_EQ(runs[0].texts(1), (std::vector<std::string>{"-r", qlxtest::narrow(pack), qlxtest::narrow(jar)}));
}

// ---- The layout helper -------------------------------------------------------

TEST(RuntimeLayout, LaysOutTheRequestedProgramsAndDirectories) {
    standin::RuntimeSpec jdk;
    // Only the named JVM subdirectories are made, so bin\server must be absent.
    jdk.jvmSubdirs = {L"custom", L"client"};
    jdk.toolsJar = true;
    jdk.ucrtbase = true;
    jdk.unpack200 = false;
    // A private JRE gets its own bin with java.exe and the named JVM subdirectory, plus its own
    // java-standin.cfg.
    jdk.privateJreJvmSubdirs = {L"server"};
    LaidOutRuntime rt(jdk);
    ASSERT_EQ(rt.error, "");
    for (const wchar_t* present : {L"bin\\java.exe", L"bin\\javaw.exe", L"bin\\jli.dll", L"bin\\jvmdep.dll",
                                   L"bin\\ucrtbase.dll", L"bin\\custom\\jvm.dll", L"bin\\client\\jvm.dll",
                                   L"lib\\tools.jar", L"jre\\bin\\java.exe", L"jre\\bin\\server\\jvm.dll",
                                   L"bin\\java-standin.cfg", L"jre\\bin\\java-standin.cfg"})
        EXPECT_TRUE(qlxtest::fileExists(rt.home + L"\\" + present)) << qlxtest::narrow(present);
    for (const wchar_t* absent : {L"bin\\server", L"bin\\unpack200.exe", L"jre\\bin\\client"})
        EXPECT_FALSE(qlxtest::fileExists(rt.home + L"\\" + absent)) << qlxtest::narrow(absent);
    // Loading as a data file checks that the image is a loadable PE without running any of its
    // code. Its single export is a marker name.
    HMODULE ucrt = LoadLibraryExW((rt.bin + L"\\ucrtbase.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(ucrt, nullptr);
    if (ucrt) FreeLibrary(ucrt);
    EXPECT_EQ(qlxtest::exportedNames(rt.bin + L"\\ucrtbase.dll"), (std::vector<std::string>{"qlxStandinUcrtbase"}));
    // 0x8664 is the x64 machine type, given here although the spec names no machine.
    EXPECT_EQ(standin::peMachine(rt.bin + L"\\java.exe"), 0x8664);
    // "?" cannot appear in a Windows file name, so the layout fails and reports a non-empty error.
    EXPECT_NE(standin::layoutRuntime(rt.dir.file(L"bad?name")), "");
}

TEST(RuntimeLayout, ThirtyTwoBitExecutableWithAPreparedVersionCacheEntry) {
    standin::RuntimeSpec x86;
    // 0x014C is the i386 machine type. It is applied to java.exe and javaw.exe, while jli.dll
    // keeps x64, and peMachine gives 0 for a file that does not exist.
    x86.machine = 0x014C;
    LaidOutRuntime rt(x86);
    ASSERT_EQ(rt.error, "");
    const std::wstring javaExe = rt.bin + L"\\java.exe";
    EXPECT_EQ(standin::peMachine(javaExe), 0x014C);
    EXPECT_EQ(standin::peMachine(rt.bin + L"\\javaw.exe"), 0x014C);
    EXPECT_EQ(standin::peMachine(rt.bin + L"\\jli.dll"), 0x8664);
    EXPECT_EQ(standin::peMachine(rt.dir.file(L"no such file")), 0);

    // 332 is 0x014C in decimal, the machine value stored under the entry.
    ASSERT_TRUE(standin::writeVersionCacheEntry(javaExe, "17.0.2", 332));
    const std::wstring key = standin::versionCacheKey(javaExe);
    // The key starts with a 31-character prefix: 9 + 9 + 7 + 6 characters for its four segments
    // with their backslashes. Searching from index 31 therefore covers only the path part, which
    // must hold no backslash and no capital letter.
    EXPECT_EQ(key.rfind(L"SOFTWARE\\brelmont\\vantor\\jvms2\\", 0), 0u);
    EXPECT_EQ(key.find(L'\\', 31), std::wstring::npos);  // the path part has forward slashes
    EXPECT_EQ(key.find_first_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 31), std::wstring::npos);
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
    FILETIME written{};
    DWORD size = sizeof written, type = 0;
    // LastWriteTime is a raw FILETIME (REG_BINARY) that must equal the executable's last-write
    // time as FindFirstFileW reports it.
    EXPECT_EQ(RegQueryValueExW(opened, L"LastWriteTime", nullptr, &type, reinterpret_cast<BYTE*>(&written), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    WIN32_FIND_DATAW data;
    FindClose(FindFirstFileW(javaExe.c_str(), &data));
    EXPECT_EQ(CompareFileTime(&written, &data.ftLastWriteTime), 0);
    DWORD machine = 0;
    size = sizeof machine;
    EXPECT_EQ(RegQueryValueExW(opened, L"Machine", nullptr, &type, reinterpret_cast<BYTE*>(&machine), &size), ERROR_SUCCESS);
    EXPECT_EQ(machine, 332u);
    char version[64] = {};
    // One byte less than the buffer is offered, so the string stays NUL-terminated even if the
    // stored value has no terminator.
    size = sizeof version - 1;
    EXPECT_EQ(RegQueryValueExA(opened, "Version", nullptr, &type, reinterpret_cast<BYTE*>(version), &size), ERROR_SUCCESS);
    EXPECT_STREQ(version, "17.0.2");
    RegCloseKey(opened);
    // Removing the entry deletes the key itself, so opening it afterwards must fail.
    EXPECT_TRUE(standin::removeVersionCacheEntry(javaExe));
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
}

// ---- The transcript format ---------------------------------------------------

TEST(Transcript, FieldsSurviveTheLineFormatAndGarbageLinesStillParse) {
    // The fields cover tab, CR, LF, backslash, a literal "\N" text, an embedded NUL, control
    // bytes, a null field, an empty text and bytes that are not valid UTF-8. All must come back
    // unchanged.
    const std::vector<std::optional<std::string>> fields = {
        "tab\there", "line\nfeed\r", "back\\slash \\N", std::string("nul\0inside", 10), "\x7f\x01",
        std::nullopt, "", "\xCE\xA9 \xED\xA0\x80"};
    const std::string text = qlxtranscript::formatLine("ev\tent", fields);
    // The formatted line holds no CR or LF, so one record is always one physical line.
    EXPECT_EQ(text.find_first_of("\n\r"), std::string::npos);
    const Line line = qlxtranscript::parseLine(text);
    EXPECT_EQ(line.event, "ev\tent");
    EXPECT_EQ(line.fields, fields);
    EXPECT_TRUE(line.isNull(5));
    EXPECT_FALSE(line.isNull(6));
    // at() past the end gives an empty text instead of throwing.
    EXPECT_EQ(line.at(99), "");

    struct Case {
        const char* raw;
        std::string event;
        std::vector<std::optional<std::string>> fields;
    };
    // Unknown or incomplete escapes and a trailing backslash are kept literally rather than
    // rejected. "\t\t" gives an empty event and two empty fields.
    const Case garbage[] = {
        {"trailing\\", "trailing\\", {}},
        {"e\t\\x4", "e", {"\\x4"}},
        {"e\t\\q\t", "e", {"\\q", ""}},
        {"\t\t", "", {"", ""}},
    };
    for (const Case& c : garbage) {
        SCOPED_TRACE(c.raw);
        const Line parsed = qlxtranscript::parseLine(c.raw);
        EXPECT_EQ(parsed.event, c.event);
        EXPECT_EQ(parsed.fields, c.fields);
    }
    // CRLF and LF both end a line and the empty line is skipped, giving three lines. An event of
    // "\N" stays text rather than null.
    const auto lines = qlxtranscript::parseTranscript("a\tb\r\n\nc\n\\N");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].texts(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(lines[2].event, "\\N");
    // utf8 and widen must round-trip a surrogate pair and a lone surrogate alike.
    EXPECT_EQ(qlxtranscript::widen(qlxtranscript::utf8(std::wstring(L"\U0001F600\xD800x"))),
              std::wstring(L"\U0001F600\xD800x"));
}

}  // namespace
