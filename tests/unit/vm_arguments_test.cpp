// The assembly of the virtual machine's options: launcher properties first,
// the sources in their order, class path and module path with their
// entries, module options, argument files through the runtime's jli.dll,
// the options that never reach the virtual machine, and the runtime
// location forced with "-jvm=".
#include <gtest/gtest.h>

#include "host/paths.h"
#include "launch/vm_arguments.h"
#include "launch_support.h"
#include "media/config_ids.h"
#include "transcript.h"
#include "windows_answers.h"

using namespace qlxtest;

namespace {

using Options = std::vector<std::string>;

class VmArguments : public LaunchTest {
protected:
    void SetUp() override {
        LaunchTest::SetUp();
        // Clears the log read so far, so that every later entries() call in a test returns only
        // the lines that test produced. The first test checks exactly this list.
        extraction = narrow(dir.file(L"extract"));
        extractionDir = extraction;
        entries();
    }
    // Passing nullptr to SetEnvironmentVariableW deletes the variable. Each name made by
    // variable() is gone before the base fixture tears down, so no test sees another's values.
    void TearDown() override {
        for (const std::wstring& name : variables) SetEnvironmentVariableW(name.c_str(), nullptr);
        LaunchTest::TearDown();
    }

    // Runs the full assembly and checks the JNI header it fills: version 1.2, unrecognized options
    // ignored, and one option per stored text. It returns the option strings exactly as the
    // virtual machine would read them. By default the argument list holds only the program name,
    // so no command-line option takes part.
    Options assemble(const Options& properties = {}, const ArgumentList& arguments = {L"setup.exe"}) {
        VmInitArgs init;
        const Status assembled = assembleVmOptions(inputs(arguments), properties, init);
        EXPECT_TRUE(assembled.ok()) << narrow(failureText(assembled, messages));
        EXPECT_EQ(init.args.version, JNI_VERSION_1_2);
        EXPECT_EQ(init.args.ignoreUnrecognized, JNI_TRUE);
        EXPECT_EQ(init.args.nOptions, static_cast<jint>(init.texts.size()));
        Options passed;
        // Every option must carry a null extraInfo. Its optionString must read back as the text
        // kept in init.texts, so the option array and the texts stay parallel.
        for (jint i = 0; i < init.args.nOptions; ++i) {
            EXPECT_EQ(init.args.options[i].extraInfo, nullptr);
            passed.emplace_back(init.args.options[i].optionString);
        }
        EXPECT_EQ(passed, init.texts);
        return passed;
    }
    // The runtime jar sits directly in the extraction directory and is the first class path entry
    // whenever the module path does not take it.
    std::string runtimeJar() const { return extraction + "\\qlxruntime.jar"; }
    std::string classPathOption(const std::string& value) const { return "-Djava.class.path=" + value; }

    // A variable private to the test (removed afterwards).
    std::string variable(const std::string& suffix, const std::wstring& value) {
        // The process id in the name keeps parallel test processes from sharing a variable. The
        // suffix tells apart the variables of one test.
        const std::wstring name = L"QLXVA" + std::to_wstring(GetCurrentProcessId()) + widen(suffix);
        SetEnvironmentVariableW(name.c_str(), value.c_str());
        variables.push_back(name);
        return narrow(name);
    }

    // The extraction directory as a narrow path. SetUp copies it into extractionDir, the value the
    // assembly reads for %QUILLIX_TEMPDIR% and the runtime jar.
    std::string extraction;
    // The names variable() created; TearDown removes them.
    std::vector<std::wstring> variables;
};

// The log shows the module path handled before the class path, each with an empty entry list and
// zero entries. Then come the final count and each option in order.
TEST_F(VmArguments, WithoutConfiguredOptionsOnlyPropertiesAndTheClassPathGo) {
    EXPECT_EQ(assemble({"-Dvantor.a=1", "-Dvantor.b=2"}),
              (Options{"-Dvantor.a=1", "-Dvantor.b=2", classPathOption(runtimeJar())}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"adding options", "adding preconfigured modulepath", "entry ",
                                                   "entries 0", "adding preconfigured classpath", "entry ",
                                                   "entries 0", "vmoption count 3", "vmoption 0: -Dvantor.a=1",
                                                   "vmoption 1: -Dvantor.b=2",
                                                   "vmoption 2: " + classPathOption(runtimeJar())}));
    // The separator is added only when missing: "C:\ends\in\" plus "qlxruntime.jar" gives one
    // backslash, not two.
    extractionDir = "C:\\ends\\in\\";  // no second backslash
    EXPECT_EQ(assemble(), Options{classPathOption("C:\\ends\\in\\qlxruntime.jar")});
}

// Expected order: launcher properties, then the option line split on spaces, then the version
// rows' options. After them comes the "-D" argument from the command line, then the "-J" options
// with their prefix removed. The class path property is always last.
TEST_F(VmArguments, SourcesComeInTheirOrderAndJavaOptionsOnlyWithSetting125) {
    jvm.version = "17.0.2";
    const std::string settings =
        R"("cfgVmOptionLine": "-Dline=1 -Dline=2", "10200": "1", "10201": "1-99", "10202": "-Dversion=1",
           "cfgClassPath": "A0lib\\app.jar")";
    const ArgumentList arguments = {L"setup.exe", L"-J-Xmx1g", L"-q", L"-J-classpath/a suffix.jar",
                                    L"-Dsun.locale.formatasdefault=false", L"-J-Dlast=1"};
    // With setting 125 on, "-J-Xmx1g" and "-J-Dlast=1" become options and "-J-classpath/a
    // suffix.jar" appends suffix.jar to the class path. "-q" is never passed.
    useSettings(settings + R"(, "cfgJavaOptionsFromArguments": "1")");
    // A relative "A" entry resolves against the launcher's directory, which already ends in a
    // backslash.
    const std::string appJar = launcherDirectory() + "lib\\app.jar";
    EXPECT_EQ(assemble({"-Dprop=1"}, arguments),
              (Options{"-Dprop=1", "-Dline=1", "-Dline=2", "-Dversion=1", "-Dsun.locale.formatasdefault=false",
                       "-Xmx1g", "-Dlast=1", classPathOption(runtimeJar() + ";" + appJar + ";suffix.jar")}));
    // Without setting 125 every "-J" argument is dropped, including the class path suffix. The
    // plain "-D" argument still passes.
    useSettings(settings);
    EXPECT_EQ(assemble({"-Dprop=1"}, arguments),
              (Options{"-Dprop=1", "-Dline=1", "-Dline=2", "-Dversion=1", "-Dsun.locale.formatasdefault=false",
                       classPathOption(runtimeJar() + ";" + appJar)}));
}

// "Use Unicode UTF-8" (code page 65001, forced through the seam with
// Windows' refusal of the no-best-fit flags): configured and "-J" options
// reach the virtual machine in UTF-8, none is emptied or dropped.
TEST_F(VmArguments, UnderTheUtf8CodePageEveryOptionKeepsItsText) {
    useSettings(R"("cfgVmOptionLine": "-Dline=1 -Dq=plain", "cfgJavaOptionsFromArguments": "1")");
    const ArgumentList arguments = {L"setup.exe", L"-J-Dname=caf\u00e9 \u03a9 \u4e2d", L"-J-Xmx1g"};
    // Keeps the forced code page in place across the assembly below.
    const ForcedFileCodePage utf8(CP_UTF8);
    // The expected bytes are the UTF-8 encodings of the three non-ASCII characters in the "-J"
    // argument. The ASCII options pass unchanged.
    EXPECT_EQ(assemble({"-Dprop=1"}, arguments),
              (Options{"-Dprop=1", "-Dline=1", "-Dq=plain", "-Dname=caf\xC3\xA9 \xCE\xA9 \xE4\xB8\xAD", "-Xmx1g",
                       classPathOption(runtimeJar())}));
}

// Whatever the option line holds, only one class path property reaches the virtual machine. The
// "-classpath" options themselves never appear.
TEST_F(VmArguments, ClassPathOptionsCombineWithTheConfiguredEntries) {
    struct Case {
        const char* line;  // setting 123
        const char* entries;  // setting 121
        std::string classPath;
    };
    const std::string jar = runtimeJar();
    // "/p" puts its value before the runtime jar and "/a" after the configured entries. A plain
    // "-classpath" replaces the configured entries but keeps the runtime jar first. Trailing
    // semicolons add no empty entry, and an empty "-classpath " value leaves only the jar.
    const Case cases[] = {
        {"", "", jar},
        {"", "A0C:\\x.jar", jar + ";C:\\x.jar"},
        {"\"-classpath/p C:\\p.jar\"", "A0C:\\x.jar", "C:\\p.jar;" + jar + ";C:\\x.jar"},
        {"\"-classpath C:\\r.jar\"", "A0C:\\x.jar", jar + ";C:\\r.jar"},
        {"\"-classpath/a C:\\s.jar\"", "A0C:\\x.jar", jar + ";C:\\x.jar;C:\\s.jar"},
        {"\"-classpath/a C:\\s.jar\"", "", jar + ";C:\\s.jar"},
        {"\"-classpath C:\\r.jar;\" \"-classpath/a C:\\s.jar;\"", "", jar + ";C:\\r.jar;C:\\s.jar"},
        {"\"-classpath \"", "A0C:\\x.jar", jar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " | " + c.entries);
        // Each case's option is quoted inside the option line, so the space between "-classpath"
        // and its value stays within one option.
        useSettings(std::string(R"("cfgVmOptionLine": ")") + jsonEscape(c.line) + R"(", "cfgClassPath": ")" +
                    jsonEscape(c.entries) + "\"");
        EXPECT_EQ(assemble(), Options{classPathOption(c.classPath)});
    }
}

// Entries have a type letter, a digit, then a value, separated by ';'. The logged count counts the
// non-empty pieces, including ones that are skipped.
TEST_F(VmArguments, PathEntriesResolveByType) {
    const std::wstring archives = dir.file(L"archives");
    ASSERT_TRUE(CreateDirectoryW(archives.c_str(), nullptr));
    // Only .jar (any case) and .zip files count; ".jarx", ".txt" and ".zip.bak" are passed over in
    // the scanned directory.
    for (const wchar_t* name : {L"b.jar", L"a.JAR", L"c.zip", L"d.jarx", L"e.txt", L"f.zip.bak"})
        ASSERT_TRUE(writeFile(archives + L"\\" + name, "x"));
    ASSERT_TRUE(writeFile(dir.file(L"present.jar"), "x"));
    const std::string base = narrow(dir.path()), scanned = narrow(archives);
    const std::string quoted = variable("Quoted", L"\"C:\\quoted path\"");
    const std::string separated = variable("Separated", L"C:\\one;C:\\two;");
    const std::string empty = variable("Empty", L"");
    struct Case {
        const char* what;
        std::string entries;
        int entryId;
        std::string appended;
        size_t count;
    };
    // In the first case the doubled backslash before missing.jar collapses to one. The missing
    // optional file is still appended, and the relative "D" entry resolves against the launcher's
    // directory.
    const Case cases[] = {
        {"A and D, absolute or against the launcher's directory",
         "A1" + base + "\\present.jar;D0rel\\x.jar;A0" + base + "\\\\missing.jar", 121,
         base + "\\present.jar;" + launcherDirectory() + "rel\\x.jar;" + base + "\\missing.jar;", 3},
        {"placeholders first", "A0%QUILLIX_TEMPDIR%\\x.jar;A0%QUILLIX_PATHLIST_SEPARATOR%", 121,
         extraction + "\\x.jar;;", 2},
        {"S in the class path: its archives, jar before zip", "S1" + scanned, 121,
         scanned + "\\a.JAR;" + scanned + "\\b.jar;" + scanned + "\\c.zip;", 1},
        {"S in the module path: the directory", "S1" + scanned, 132, scanned + ";", 1},
        {"E: quotes stripped, a final separator kept, missing ones skipped",
         "E1" + quoted + ";E0" + separated + ";E0" + empty + ";E0QLX_SURELY_UNSET_VARIABLE", 121,
         "C:\\quoted path;C:\\one;C:\\two;;", 4},
        {"short, empty and unknown entries", ";;A;X1whatever;;A0C:\\ok.jar", 121, "C:\\ok.jar;", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry text is stored under the numeric id, so one case can feed either the class
        // path or the module path.
        useSettings("\"" + std::to_string(c.entryId) + "\": \"" + jsonEscape(c.entries) + "\"");
        entries();
        // A non-empty start shows that entries are appended to the target, each followed by ';',
        // and that nothing already there is replaced.
        std::string target = "start:";
        EXPECT_TRUE(appendPathEntries(inputs(), c.entryId, target).ok());
        EXPECT_EQ(target, "start:" + c.appended);
        // Only the lines beginning "entr" are compared: the raw entry text, then the count of
        // pieces.
        EXPECT_EQ(starting(entries(), "entr"),
                  (std::vector<std::string>{"entry " + c.entries, "entries " + std::to_string(c.count)}));
    }
}

TEST_F(VmArguments, MissingRequiredEntriesAreFatal) {
    struct Case {
        std::string entry;
        int messageId;
        std::wstring text;  // the start of the message the failure names
    };
    const std::string base = narrow(dir.path());
    // A digit 1 makes the entry required. The message names the path after placeholders are
    // expanded, or the variable that is not set.
    const Case cases[] = {
        {"A1" + base + "\\missing.jar", 1006, L"Missing " + widen(base) + L"\\missing.jar"},
        {"D1%QUILLIX_TEMPDIR%\\gone", 1006, L"Missing " + widen(extraction) + L"\\gone"},  // the expanded value
        {"S1" + base + "\\no-dir", 1006, L"Missing " + widen(base) + L"\\no-dir"},
        {"E1QLX_SURELY_UNSET_VARIABLE", 1008, L"No variable QLX_SURELY_UNSET_VARIABLE"},
    };
    // The launcher's exit routine removes the extraction directory (the
    // end-to-end runs show it); the assembly itself leaves it alone.
    ASSERT_TRUE(CreateDirectoryA(extraction.c_str(), nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        useSettings("\"cfgClassPath\": \"" + jsonEscape(c.entry) + "\"",
                    R"("1000": "Error", "1006": "Missing {0}", "1008": "No variable {0}")");
        std::string target;
        // The failure stops at the first required entry that cannot be resolved and carries exit
        // code 1, shown as a message.
        const Status appended = appendPathEntries(inputs(), cfgClassPath, target);
        ASSERT_FALSE(appended.ok());
        EXPECT_EQ(appended.failure().messageId, c.messageId);
        EXPECT_EQ(appended.failure().exitCode, 1);
        EXPECT_EQ(appended.failure().display, Failure::Display::Message);
        const std::wstring shown = failureText(appended, messages);
        // Only the start is compared, because the shown text may hold more after the filled-in
        // template.
        EXPECT_EQ(shown.substr(0, c.text.size()), c.text) << narrow(shown);
        // The whole assembly ends with the same failure and hands out no options.
        VmInitArgs init;
        const Status assembled = assembleVmOptions(inputs(), {"-Dp=1"}, init);
        ASSERT_FALSE(assembled.ok());
        EXPECT_EQ(assembled.failure().messageId, c.messageId);
        EXPECT_EQ(failureText(assembled, messages), shown);
        // The failed assembly leaves nOptions at zero, so no partial option list is handed out.
        EXPECT_EQ(init.args.nOptions, 0);
        EXPECT_TRUE(qlxtest::fileExists(widen(extraction)));
    }
}

TEST_F(VmArguments, ModulePathTakesTheRuntimeJarAndAddsModuleOptions) {
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"mods").c_str(), nullptr));
    const std::string mods = narrow(dir.file(L"mods"));
    struct Case {
        const char* what;
        std::string settings;
        Options options;
    };
    const std::string jar = runtimeJar();
    // With module path entries the runtime jar moves to the end of the module path and its module
    // is added. The class path then holds only the configured entries.
    const Case cases[] = {
        {"module path entries",
         R"("cfgModulePath": "S0)" + jsonEscape(mods) + R"(", "cfgClassPath": "A0C:\\cp.jar")",
         {classPathOption("C:\\cp.jar"), "--module-path=" + mods + ";" + jar, "--add-modules=com.vantor.runtime"}},
        {"main class in a module",
         R"("cfgMainClassInModule": "1", "cfgMainClass": "app.mod/com.example.app.Main")",
         {"-Djava.class.path=", "--module-path=" + jar, "--add-opens=app.mod/com.example.app=com.vantor.runtime",
          "--add-modules=app.mod,com.vantor.runtime"}},
        {"the other product family",
         R"("cfgMainClassInModule": "1", "cfgMainClass": "app.mod/com.example.app.Main", "cfgProductFamily": "i")",
         {"-Djava.class.path=", "--module-path=" + jar, "--add-opens=app.mod/com.example.app=com.quillix.runtime",
          "--add-modules=app.mod,com.quillix.runtime"}},
        {"a class without a package",
         R"("cfgMainClassInModule": "1", "cfgMainClass": "app.mod/Main")",
         {"-Djava.class.path=", "--module-path=" + jar, "--add-modules=app.mod,com.vantor.runtime"}},
        {"a main class without a module",
         R"("cfgMainClassInModule": "1", "cfgMainClass": "com.example.Main")",
         {"-Djava.class.path=", "--module-path=" + jar, "--add-modules=com.example.Main,com.vantor.runtime"}},
        {"module options from the option line are joined",
         R"("cfgVmOptionLine": "--add-opens java.base/java.lang=ALL-UNNAMED --add-reads --limit-modules x -Xa")",
         {"--add-opens=java.base/java.lang=ALL-UNNAMED", "--add-reads=--limit-modules", "x", "-Xa",
          classPathOption(jar)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useSettings(c.settings);
        EXPECT_EQ(assemble(), c.options);
    }
    // A module option in the last position has no value to take and stays as it is.
    Options last = {"-Xa", "--add-opens", "m/p=ALL", "--patch-module"};
    joinModuleOptions(last);
    EXPECT_EQ(last, (Options{"-Xa", "--add-opens=m/p=ALL", "--patch-module"}));
}

TEST_F(VmArguments, EmptyAndJvmOptionsNeverReachTheVirtualMachine) {
    // Leading spaces, the quoted empty option and every "-jvm=" option are dropped. "-jvmx" has no
    // '=' and passes.
    useSettings(R"("cfgVmOptionLine": "  -jvm=C:\\jdk \"\" -Xa \"-jvm=C:\\other jdk\" -jvmx")");
    EXPECT_EQ(assemble({"-Dp=1"}), (Options{"-Dp=1", "-Xa", "-jvmx", classPathOption(runtimeJar())}));
}

class ArgumentFiles : public VmArguments {
protected:
    void SetUp() override {
        VmArguments::SetUp();
        transcript = dir.file(L"jli.transcript");
        // Points the runtime's jli.dll at a transcript file, so every call the assembly makes into
        // it is recorded. TearDown removes the variable.
        SetEnvironmentVariableW(L"QLX_STANDIN_JLI_TRANSCRIPT", transcript.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QLX_STANDIN_JLI_TRANSCRIPT", nullptr);
        VmArguments::TearDown();
    }
    std::vector<qlxtranscript::Line> jliEvents() const { return qlxtranscript::readTranscript(transcript); }
    std::wstring transcript;
};

TEST_F(ArgumentFiles, AreExpandedThroughTheRuntimesLibraryInitialisedOnce) {
    const Runtime runtime = layout(L"jdk");
    jvm.libraryDirectory = runtime.binNarrow;
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"extract").c_str(), nullptr));
    // The file mixes CRLF and LF line ends, a '#' comment, a single-quoted token with a space and
    // an empty quoted token. The empty token yields no option.
    ASSERT_TRUE(writeFile(dir.file(L"extract\\args.txt"),
                          "-Dfrom.file=1 --add-opens\r\njava.base/x=ALL # a comment\n'-Dq=a b' \"\"\n"));
    useSettings(R"("cfgVmOptionLine": "-Xa @%QUILLIX_TEMPDIR%\\args.txt @missing.txt -Xb")");
    // The file's "--add-opens" joins with its value from the next line. "@missing.txt" cannot be
    // read and stays as written, in its place.
    const Options expected = {"-Xa", "-Dfrom.file=1", "--add-opens=java.base/x=ALL", "-Dq=a b", "@missing.txt", "-Xb",
                              classPathOption(runtimeJar())};
    EXPECT_EQ(assemble(), expected);
    // The log names the runtime's bin directory where jli.dll was found.
    EXPECT_TRUE(has(entries(), "@ argument found 5 " + runtime.binNarrow));
    EXPECT_EQ(assemble(), expected);  // a second assembly in the same process

    const std::vector<qlxtranscript::Line> events = jliEvents();
    // The library is initialised in the first assembly only, even though the second assembly
    // expands the same file again.
    EXPECT_EQ(qlxtranscript::countLines(events, "init"), 1u) << "a second init would count as a relaunch";
    const auto init = qlxtranscript::findLine(events, "init");
    ASSERT_TRUE(init);
    EXPECT_EQ(init->fields, (std::vector<std::optional<std::string>>{"1", "0"}));
    EXPECT_EQ(qlxtranscript::countLines(events, "preprocess"), 10u);
    // Each expanded file's list and element array go back to the library.
    size_t lists = 0, arrays = 0;
    for (const auto& line : qlxtranscript::linesOf(events, "free")) {
        lists += line.fields[0] == std::optional<std::string>("list");
        arrays += line.fields[0] == std::optional<std::string>("elements");
    }
    // Only args.txt expands, once in each of the two assemblies, so two lists and two element
    // arrays are freed. No other free call is made.
    EXPECT_EQ(lists, 2u);
    EXPECT_EQ(arrays, 2u);
    EXPECT_EQ(qlxtranscript::countLines(events, "free"), 4u);
}

TEST_F(ArgumentFiles, StayAsTheyAreWithoutTheLibraryOrItsFunctions) {
    useSettings(R"("cfgVmOptionLine": "@args.txt")");
    const Options unchanged = {"@args.txt", classPathOption(runtimeJar())};
    // No runtime has been chosen, so the log shows a null library directory and the argument stays
    // as written.
    EXPECT_EQ(assemble(), unchanged);  // no runtime loaded
    EXPECT_TRUE(has(entries(), "@ argument found 2 (null)"));

    standin::RuntimeSpec withoutJli;
    withoutJli.jli = false;
    const Runtime bare = layout(L"bare", withoutJli);
    jvm.libraryDirectory = bare.binNarrow;
    EXPECT_EQ(assemble(), unchanged);
    // A runtime without jli.dll logs the path it looked for and leaves the argument unchanged.
    EXPECT_TRUE(has(entries(), "did not find " + bare.binNarrow + "\\jli.dll"));

    // A jli.dll without the list functions.
    const Runtime other = layout(L"other", withoutJli);
    // Another DLL from the same directory is copied in under the name jli.dll; it loads but lacks
    // the list functions.
    ASSERT_TRUE(CopyFileW((standin::standinDirectory() + L"\\jvmdep.dll").c_str(), (other.bin + L"\\jli.dll").c_str(),
                          FALSE));
    jvm.libraryDirectory = other.binNarrow;
    EXPECT_EQ(assemble(), unchanged);
    EXPECT_TRUE(has(entries(), "did not find all list functions 0000000000000000 0000000000000000 0000000000000000"));
    // Only this library writes the transcript, and it was never loaded, so the transcript stays
    // empty.
    EXPECT_TRUE(jliEvents().empty());
}

TEST_F(VmArguments, JvmOverrideFromTheCommandLineOrTheOptions) {
    ASSERT_TRUE(writeFile(dir.file(L"inc.vmoptions"), "-jvm=C:\\included\n-Xa\n"));
    struct Case {
        const char* what;
        std::string settings;
        ArgumentList arguments;
        std::string location;
        std::string logged;
    };
    const std::string include = "-include-options " + jsonEscape(narrow(dir.file(L"inc.vmoptions")));
    // The first "-J-jvm=" wins, but only with setting 125; without it the argument is ignored and
    // nothing is logged. In the option line the last "-jvm=" wins, including one read from an
    // included options file.
    const Case cases[] = {
        {"the first -J-jvm= with setting 125", R"("cfgJavaOptionsFromArguments": "1")",
         {L"setup.exe", L"-J-jvm=C:\\a", L"-J-jvm=C:\\b"}, "C:\\a", "JVM override location from command line C:\\a"},
        {"-J-jvm= without setting 125", R"("cfgVmOptionLine": "-Xa")", {L"setup.exe", L"-J-jvm=C:\\a"}, "", ""},
        {"the last -jvm= of the option line", R"("cfgVmOptionLine": "-jvm=C:\\x -Xa -jvm=C:\\y")",
         {L"setup.exe"}, "C:\\y", "JVM override location from vmoptions C:\\y"},
        {"a -J-jvm= the code page cannot hold falls back to the options",
         R"("cfgJavaOptionsFromArguments": "1", "cfgVmOptionLine": "-jvm=C:\\y")",
         {L"setup.exe", L"-J-jvm=C:\\\u03a9", L"-J-jvm=C:\\b"}, "C:\\y", "JVM override location from vmoptions C:\\y"},
        {"from an included file", R"("cfgVmOptionLine": ")" + include + "\"", {L"setup.exe"}, "C:\\included",
         "JVM override location from vmoptions C:\\included"},
        {"version rows do not count", R"("10200": "1", "10201": "1-99", "10202": "-jvm=C:\\versioned")",
         {L"setup.exe"}, "", ""},
    };
    jvm.version = "17";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useSettings(c.settings);
        entries();
        // An empty string means no override was found.
        EXPECT_EQ(getJvmOverride(inputs(c.arguments)), c.location);
        const std::vector<std::string> logged = starting(entries(), "JVM override location ");
        // One log line names the source and location when an override is found; otherwise nothing
        // is logged.
        EXPECT_EQ(logged, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    }
}

}  // namespace
