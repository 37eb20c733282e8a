// The launcher run end to end under Wine, from a packed installer to the
// stand-in runtime's main: the options, properties, class path and
// parameters the Java side receives, the runtime named on the command line,
// by a search entry or by the default options file, the natives bound for
// main, and the ends of a run that cannot reach main.
#include <gtest/gtest.h>

#include <algorithm>

#include "discovery_support.h"
#include "standin_runtime_runs.h"
#include "transcript.h"

using namespace qlxtest;
using qlxtranscript::Line;

namespace {

using Strings = std::vector<std::string>;

// A test directory with a laid-out stand-in runtime, installers packed into
// it, and the stand-in's transcript.
class Installation {
public:
    // The member initialisers rely on declaration order: runtime and dir are declared before home,
    // base and transcript, so both exist when runtime.home() and dir.file() are called here.
    Installation() : home(runtime.home()), base(dir.file(L"base")), transcript(dir.file(L"jvm.transcript")) {
        // base is handed to every run as the -temp directory, so each extraction directory
        // (vtr*_dir*) appears below it, where extractionDirectoryGoes looks for it.
        CreateDirectoryW(base.c_str(), nullptr);
        // Every manifest lists this file as the source of qlxruntime.jar, and the first test reads
        // these exact bytes back from the extraction directory.
        EXPECT_TRUE(writeFile(dir.file(L"runtime.jar"), "runtime jar bytes"));
    }

    // Settings (JSON members) and the included files: qlxruntime.jar, then
    // `files` (JSON array members).
    std::wstring pack(const std::string& settings, const std::string& files = "",
                      const std::wstring& name = L"setup.exe") {
        // The manifest always names com.example.Main as cfgMainClass and always lists
        // qlxruntime.jar first; `settings` and `files` are spliced in after a comma only when
        // non-empty. With an empty `settings`, for example, the settings object is just
        // {"cfgMainClass": "com.example.Main"}. Messages 1005 and 1006 are the texts the failure
        // test expects on standard error.
        const std::string manifest = R"({"settings": {"cfgMainClass": "com.example.Main")" +
                                     (settings.empty() ? "" : ", " + settings) + R"(}, "messages": {)" +
                                     TEST_MESSAGES + R"(, "1005": "The Java virtual machine could not be started.")" +
                                     R"(, "1006": "A required file is missing: {0}")" +
                                     R"(}, "files": [{"name": "qlxruntime.jar", "path": "runtime.jar"})" +
                                     (files.empty() ? "" : ", " + files) + "]}";
        // Installers are packed into the test directory under `name`, so a relative class-path
        // entry such as lib\app.jar resolves against that directory.
        return packTestInstaller(dir, manifest, name);
    }
    // A quiet run with the temporary base below the test directory, so that
    // the extracted files can be looked at afterwards.
    LauncherRun run(const std::wstring& installer, const std::wstring& arguments, const std::string& script = "") {
        DeleteFileW(transcript.c_str());
        std::map<std::wstring, std::wstring> env = {{L"QLX_STANDIN_JVM_TRANSCRIPT", transcript}};
        if (!script.empty()) {
            EXPECT_TRUE(writeFile(dir.file(L"jvm.script"), script));
            env[L"QLX_STANDIN_JVM_SCRIPT"] = dir.file(L"jvm.script");
        }
        // The command line is "-q -temp <base>", followed by a space and `arguments` only if these
        // are non-empty. These launcher arguments later reappear among main's parameters.
        return runLauncher(installer, L"-q -temp " + quoteArg(base) + (arguments.empty() ? L"" : L" " + arguments),
                           env);
    }
    std::vector<Line> events() const { return qlxtranscript::readTranscript(transcript); }
    std::string homeNarrow() const { return narrow(home); }

    RunRuntime runtime;
    TempDir dir{L"run"};
    std::wstring home, base, transcript;
};

// Field 1 of each "option" line is the option text, taken in transcript order, which the tests
// compare exactly.
Strings optionTexts(const std::vector<Line>& events) {
    Strings texts;
    for (const Line& line : qlxtranscript::linesOf(events, "option")) texts.push_back(line.at(1));
    return texts;
}

// The value of a "-Dname=" option, or "(none)".
std::string propertyValue(const Strings& options, const std::string& name) {
    // rfind(prefix, 0) == 0 is a starts-with test, and the first match wins. The offset skips
    // "-D", the name and "="; for example, name "a" and option "-Da=5" give substr(4), which is
    // "5".
    for (const std::string& option : options)
        if (option.rfind("-D" + name + "=", 0) == 0) return option.substr(name.size() + 3);
    return "(none)";
}

Strings mainParameters(const std::vector<Line>& events) {
    const Line* main = qlxtranscript::findLine(events, "main");
    // A recognisable sentinel replaces the parameters when no "main" line exists, so a comparison
    // fails with a readable value rather than an empty list.
    return main ? main->texts(2) : Strings{"(main was not called)"};
}

std::string lower(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127. Only single-byte
    // letters are lowered.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

uint64_t fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // If the call fails, data stays zero-initialised and the size reads as 0.
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    // The size comes from the high and low 32-bit halves; the first test expects it as
    // vantor.unextractedPosition.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Whether the extraction directories below `base` are gone, waiting up to
// `tenths` tenths of a second (the exit routine, or the deletion helper it
// starts, removes them).
bool extractionDirectoryGoes(const std::wstring& base, int tenths) {
    // Each pass checks once before it decides whether to wait. With tenths = 0 there is a single
    // check; with 100 there are up to 101 checks about 0.1 s apart, roughly ten seconds in all.
    for (int waited = 0;; ++waited) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((base + L"\\vtr*_dir*").c_str(), &data);
        // No matching entry means every extraction directory below base is gone.
        if (find == INVALID_HANDLE_VALUE) return true;
        FindClose(find);
        if (waited >= tenths) return false;
        Sleep(100);
    }
}

TEST(LaunchRun, OverrideOnTheCommandLineReachesMainWithEverythingInOrder) {
    Installation setup;
    const std::wstring installer = setup.pack(
        R"("cfgProductFamily": "i", "cfgJavaOptionsFromArguments": "1",
           "cfgClassPath": "A0lib\\app.jar;A0%QUILLIX_TEMPDIR%\\params.jar",
           "cfgVmOptionLine": "-Xmx256m -Xss2m -Dline=${QUILLIX_TEMPDIR} @%QUILLIX_TEMPDIR%\\java.args",
           "cfgExtraArguments": "-extra")",
        R"({"name": "qlxparams.conf", "text": "a=b"}, {"name": "conf\\java.args", "text": "x"},
           {"name": "java.args", "text": "-Dfrom.argfile=1 --add-opens java.base/java.lang=ALL-UNNAMED"})");
    // -J-jvm names the runtime, and -J-Xmx1g becomes a VM option because
    // cfgJavaOptionsFromArguments is set. -Dsun.locale.formatasdefault moves into the options.
    // -Dquillix.language=de_CH stays a parameter but also yields user.language=de and
    // user.country=CH.
    const std::wstring arguments = L"-J-jvm=" + quoteArg(setup.home) +
                                   L" -J-Xmx1g plain -Dquillix.language=de_CH -Dsun.locale.formatasdefault=true";
    const LauncherRun run = setup.run(installer, arguments);
    EXPECT_EQ(run.process.exitCode, 0u) << run.process.err;
    const std::vector<Line> events = setup.events();
    const Strings options = optionTexts(events);
    const std::string temp = propertyValue(options, "vantor.tempDir");
    // Every expected option and path below is built from this directory, so the test stops if it
    // is missing.
    ASSERT_NE(temp, "(none)");
    const std::string executable = narrow(installer);
    // The expected order is: the launcher's eight properties, the option line (${QUILLIX_TEMPDIR}
    // replaced, @java.args expanded, "--add-opens x" joined as "--add-opens=x"), the properties
    // taken from the command line, the -J option, and finally the class path. That makes 18
    // options.
    const Strings expected = {
        "-Dvantor.semaphoreName=" + propertyValue(options, "vantor.semaphoreName"),
        "-Dvantor.isQuillix=true",
        "-Dvantor.moduleName=" + executable,
        "-Dsun.java.command=" + executable,
        "-Dvantor.tempDir=" + temp,
        "-Dvantor.unextractedPosition=" + std::to_string(fileSize(installer)),
        "-Djava.library.path=" + propertyValue(options, "java.library.path"),
        "-Dvantor.consoleCodepage=" + propertyValue(options, "vantor.consoleCodepage"),
        "-Xmx256m",
        "-Xss2m",
        "-Dline=" + temp,
        "-Dfrom.argfile=1",
        "--add-opens=java.base/java.lang=ALL-UNNAMED",
        "-Dsun.locale.formatasdefault=true",
        "-Duser.language=de",
        "-Duser.country=CH",
        "-Xmx1g",
        "-Djava.class.path=" + temp + "\\qlxruntime.jar;" + narrow(setup.dir.path()) + "\\lib\\app.jar;" + temp +
            "\\params.jar",
    };
    EXPECT_EQ(options, expected);
    EXPECT_NE(propertyValue(options, "vantor.semaphoreName").find("setup.exe"), std::string::npos);
    // The loader put the runtime's bin directory (its canonical, lower-case path) in front of PATH.
    EXPECT_EQ(propertyValue(options, "java.library.path").rfind(lower(setup.homeNarrow()) + "\\bin;", 0), 0u);
    // 2097152 is 2 * 1024 * 1024, the -Xss2m from the option line.
    EXPECT_EQ(qlxtranscript::findLine(events, "stack")->at(0), "2097152");
    // The fixed fields are followed by the executable, then cfgExtraArguments, then the launcher's
    // own arguments minus those consumed as VM options or moved properties.
    EXPECT_EQ(mainParameters(events), (Strings{"false", "com.example.Main", "", "", "false", executable, "-extra",
                                               "-q", "-temp", narrow(setup.base), "plain",
                                               "-Dquillix.language=de_CH"}));
    EXPECT_EQ(qlxtranscript::countLines(events, "destroy"), 1u);

    // The files are where the class path says.
    EXPECT_EQ(readFile(widen(temp) + L"\\qlxruntime.jar"), "runtime jar bytes");
    EXPECT_EQ(readFile(widen(temp) + L"\\qlxparams.conf"), "a=b");
    EXPECT_EQ(readFile(widen(temp) + L"\\conf\\java.args"), "x");

    const NativeLogFile& log = run.log();
    EXPECT_TRUE(log.has("JVM override location from command line " + setup.homeNarrow()));
    // Four files are included: qlxruntime.jar plus the three listed in `files`.
    EXPECT_TRUE(log.has("Included files: 4"));
    EXPECT_TRUE(log.has("vmoption count " + std::to_string(expected.size())));
    EXPECT_TRUE(log.has("used stack size 2097152"));
    EXPECT_TRUE(log.has("launch done"));
}

// A quiet run reaches the virtual machine without the libraries that only
// dialogs, the shell or COM need; the dialog path loads the common controls
// (which also shows that the stand-in sees a loaded library).
TEST(LaunchRun, QuietRunsLoadNoDialogShellOrComLibraries) {
    Installation setup;
    // The same installer serves both cases; the runtime is found through the search entry.
    const std::wstring installer = setup.pack(setup.runtime.searchSetting());
    const struct {
        const wchar_t* arguments;
        bool dialogs;
    } cases[] = {{L"", false}, {L"-splash", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.arguments));
        const LauncherRun run = setup.run(installer, c.arguments);
        EXPECT_EQ(run.process.exitCode, 0u) << run.process.err;
        const std::vector<Line> events = setup.events();
        const Line* modules = qlxtranscript::findLine(events, "modules");
        ASSERT_NE(modules, nullptr);
        const Strings loaded = modules->texts();
        if (c.dialogs) EXPECT_NE(std::find(loaded.begin(), loaded.end(), "comctl32.dll"), loaded.end());
        else EXPECT_EQ(loaded, Strings{});
    }
}

// Without cfgJavaOptionsFromArguments, -J arguments are left to main. Without a product family,
// vantor.isQuillix is absent and the main class is WinLauncher rather than the configured one.
TEST(LaunchRun, SearchEntryAndJavaOptionsLeftToMainWithoutSetting125) {
    Installation setup;
    const std::wstring installer =
        setup.pack(setup.runtime.searchSetting() + R"(, "cfgMinJavaVersion": "11")");
    const LauncherRun run =
        setup.run(installer, L"-J-Xmx1g -Dsun.locale.formatasdefault=false -J-jvm=C:\\nowhere last");
    EXPECT_EQ(run.process.exitCode, 0u) << run.process.err;
    const std::vector<Line> events = setup.events();
    const Strings options = optionTexts(events);
    EXPECT_EQ(std::count(options.begin(), options.end(), "-Xmx1g"), 0);
    // The locale property is still moved into the VM options, exactly once.
    EXPECT_EQ(std::count(options.begin(), options.end(), "-Dsun.locale.formatasdefault=false"), 1);
    EXPECT_EQ(propertyValue(options, "vantor.isQuillix"), "(none)");
    const Strings parameters = mainParameters(events);
    EXPECT_EQ(Strings(parameters.end() - 3, parameters.end()), (Strings{"-J-Xmx1g", "-J-jvm=C:\\nowhere", "last"}));
    EXPECT_EQ(qlxtranscript::findLine(events, "main")->at(0), "com/vantor/runtime/WinLauncher");
    // Without -Xss the stack is 1048576, which is 1 MiB.
    EXPECT_EQ(qlxtranscript::findLine(events, "stack")->at(0), "1048576");
    EXPECT_TRUE(run.log().has("Testing location " + setup.homeNarrow() + " (type A)"));
    EXPECT_FALSE(run.log().hasMatch("JVM override location .*"));
}

TEST(LaunchRun, DefaultOptionsFileBesideTheExecutable) {
    Installation setup;
    // This file is pulled in by the -include-options line in each case's options file.
    ASSERT_TRUE(writeFile(setup.dir.file(L"more.vmoptions"), "-Dfrom.include=1\n"));
    struct Case {
        const wchar_t* file;
        std::vector<std::string> logged;
    };
    const std::string dir = narrow(setup.dir.path());
    // app.vmoptions is found on the first lookup. When only app.exe.vmoptions exists, the log
    // first shows the app.vmoptions lookup failing (file: 0) and then the second lookup
    // succeeding.
    const Case cases[] = {
        {L"app.vmoptions",
         {"vmoptions2: exe " + dir + "\\app.exe file: " + dir + "\\app.vmoptions, file: 1",
          "default vmoptions file: 1"}},
        {L"app.exe.vmoptions",
         {"vmoptions2: exe " + dir + "\\app.exe file: " + dir + "\\app.vmoptions, file: 0",
          "vmoptions: opts2: " + dir + "\\app.exe.vmoptions, file: 1", "default vmoptions file: 1"}},
    };
    // Naming the installer app.exe makes the default options files app.vmoptions and
    // app.exe.vmoptions beside it.
    const std::wstring installer = setup.pack(R"("cfgUseDefaultVmOptionsFile": "1")", "", L"app.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.file));
        // Removing app.vmoptions before each case makes the second case fall back to
        // app.exe.vmoptions.
        DeleteFileW(setup.dir.file(L"app.vmoptions").c_str());
        // The file uses CRLF line ends and contains a comment line, the -jvm override, a property,
        // an include and a -classpath/a entry.
        ASSERT_TRUE(writeFile(setup.dir.file(c.file), "# the runtime to use\r\n-jvm=" + setup.homeNarrow() +
                                                          "\r\n-Dfrom.file=1\r\n-include-options more.vmoptions\r\n"
                                                          "-classpath/a extra.jar\r\n"));
        const LauncherRun run = setup.run(installer, L"");
        EXPECT_EQ(run.process.exitCode, 0u) << run.process.err;
        const Strings options = optionTexts(setup.events());
        ASSERT_GE(options.size(), 3u);
        // The file's own property comes before the included one, and both sit just before the
        // class path.
        EXPECT_EQ(Strings(options.end() - 3, options.end() - 1), (Strings{"-Dfrom.file=1", "-Dfrom.include=1"}));
        // ";extra.jar" is ten characters, so the class path must end with the appended entry.
        EXPECT_EQ(options.back().substr(options.back().size() - 10), ";extra.jar");
        EXPECT_TRUE(run.log().has("JVM override location from vmoptions " + setup.homeNarrow()));
        const std::vector<std::string> entries = run.log().entries();
        // The expected entries are searched for from "launching program" onward and in order, each
        // one after the previous match.
        auto at = std::find(entries.begin(), entries.end(), "launching program");
        ASSERT_NE(at, entries.end());
        for (const std::string& expected : c.logged) {
            at = std::find(at, entries.end(), expected);
            EXPECT_NE(at, entries.end()) << expected;
        }
        // Removing the case's file keeps it from being found in the next case.
        DeleteFileW(setup.dir.file(c.file).c_str());
    }
}

TEST(LaunchRun, MainCallsTheRegistryNativesTheLauncherBound) {
    Installation setup;
    // A unique key name keeps concurrent or repeated runs from sharing registry state.
    const std::string key = "SOFTWARE\\qlxtest\\" + narrow(uniqueName(L"launch_"));
    const std::wstring installer = setup.pack(R"("cfgProductFamily": "i", )" + setup.runtime.searchSetting());
    const std::string registry = "com/quillix/runtime/installer/platform/win32/Registry";
    const std::string quotedKey = "\"" + jsonEscape(key) + "\"";
    // The script makes main call the bound Registry natives, first to set a value and then to read
    // it back.
    const LauncherRun run = setup.run(installer, L"",
                                      "call " + registry + " setValue0 2 " + quotedKey + " answer forty-two 1 0\n" +
                                          "call " + registry + " getValue0 2 " + quotedKey + " answer 0\n");
    EXPECT_EQ(run.process.exitCode, 0u) << run.process.err;
    const std::vector<Line> events = setup.events();
    const Line* set = qlxtranscript::findLine(events, "nativeResult", registry);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->texts(), (Strings{registry, "setValue0", "true"}));
    // Exactly two native results are expected, one per scripted call, with the read returning what
    // was written.
    const std::vector<Line> results = qlxtranscript::linesOf(events, "nativeResult");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].texts(), (Strings{registry, "getValue0", "forty-two"}));

    char value[64] = "";
    DWORD size = sizeof value;
    // Reading the value straight from HKEY_CURRENT_USER shows that the native really wrote to the
    // registry. The buffer size is in bytes and includes the terminator.
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "answer", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, "forty-two");
    // The key tree is removed so nothing is left behind in the user's registry.
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
}

// A run that finds no usable runtime ends its search in the log with the
// account of what it considered; a console run ("-c") prints it too, and
// the quiet run's exit code stays 83.
TEST(LaunchRun, TheAccountOfRefusedRuntimes) {
    Installation setup;
    const std::wstring installer = setup.pack(setup.runtime.searchSetting() + R"(, "cfgMinJavaVersion": "99")");
    const std::string heading = "No usable Java runtime (version 99 to any); considered:";
    const std::string refusal = "\\bin\\java.exe (search entry A" + setup.homeNarrow() +
                                "): version 17.0.2 is outside the bounds";
    for (const wchar_t* arguments : {L"-c", L""}) {
        SCOPED_TRACE(narrow(arguments));
        const LauncherRun run = setup.run(installer, arguments);
        EXPECT_EQ(run.process.exitCode, 83u);
        // The first log is the launcher's own.
        ASSERT_FALSE(run.logs.empty());
        const std::vector<std::string> entries = run.logs.front().entries();
        const auto at = std::find(entries.begin(), entries.end(), heading);
        ASSERT_NE(at, entries.end());
        // The refusal must be the entry that directly follows the heading.
        ASSERT_NE(at + 1, entries.end());
        EXPECT_NE((at + 1)->find(refusal), std::string::npos) << *(at + 1);
        const std::string shown = run.process.out + run.process.err;
        // The console case is the one with a non-empty argument, "-c".
        const bool console = *arguments != L'\0';
        EXPECT_EQ(shown.find(heading + "\n") != std::string::npos, console) << shown;
        EXPECT_EQ(shown.find(refusal + "\n") != std::string::npos, console) << shown;
        // This message appears in both cases, console or not.
        EXPECT_NE(shown.find("No JRE found. Aborting."), std::string::npos) << shown;
        // A run without a runtime leaves its extraction directory behind, so base is emptied
        // before the next run.
        removeTree(setup.base);
        CreateDirectoryW(setup.base.c_str(), nullptr);
    }
}

TEST(LaunchRun, RunsThatCannotReachMainEndWithTheirCodes) {
    Installation setup;
    const std::string search = setup.runtime.searchSetting();
    struct Case {
        const char* what;
        std::string settings, files, script;
        DWORD exitCode;
        // An empty `out` matches any start, and an empty `err` is found in any error output.
        std::string out, err;  // on standard output (its start) and error
        Strings logged;        // entries in this order
        bool extractionStays;  // the process ended without the exit routine
    };
    const Case cases[] = {
        {"main throws", search, "", "throw java/lang/IllegalStateException boom\n", 1, "",
         "The Java virtual machine could not be started.",
         {"ERROR: an exception occurred", "ERROR: java.lang.IllegalStateException: boom", "ERROR: could not call main",
          "ERROR: Could not start JVM"},
         false},
        {"creation fails", search, "", "create-result -4\n", 1, "", "The Java virtual machine could not be started.",
         {"ERROR: could not initialize JVM", "ERROR: Could not start JVM"}, false},
        {"a required class-path entry is missing", search + R"(, "cfgClassPath": "A1%QUILLIX_TEMPDIR%\\gone.jar")",
         "", "", 1, "", "A required file is missing: ",
         {"entry A1%QUILLIX_TEMPDIR%\\gone.jar", "entries 1"}, false},
        {"no runtime", "", "", "", 83, "No JRE found. Aborting.", "", {"ERROR: No JVM found", "ERROR: No JRE found"},
         true},
        {"an included file name leaving the directory", search + R"(, "2003": "qlxruntime.jar;..\\evil.txt")",
         R"({"name": "evil.txt", "text": "evil"})", "", 1, "", "",
         {"ERROR: included file name ..\\evil.txt leaves the extraction directory: refused"}, false},
    };
    // Each case packs its own installer (setup1.exe, setup2.exe, ...).
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring installer = setup.pack(c.settings, c.files, L"setup" + std::to_wstring(++n) + L".exe");
        const LauncherRun run = setup.run(installer, L"", c.script);
        EXPECT_EQ(run.process.exitCode, c.exitCode);
        EXPECT_EQ(run.process.out.substr(0, c.out.size()), c.out);
        EXPECT_NE(run.process.err.find(c.err), std::string::npos) << run.process.err;
        // The launcher's log; the deletion helper that removes the
        // extraction directory (the launcher's working directory until it
        // ended) may leave one of its own.
        ASSERT_FALSE(run.logs.empty());
        const std::vector<std::string> entries = run.logs.front().entries();
        // `at` is not reset between expected entries, so the entries must appear in the listed
        // order.
        auto at = entries.begin();
        for (const std::string& expected : c.logged) {
            at = std::find(at, entries.end(), expected);
            EXPECT_NE(at, entries.end()) << expected;
        }
        // The refused name ..\evil.txt would land directly in base, one level above the extraction
        // directory.
        EXPECT_FALSE(qlxtest::fileExists(setup.base + L"\\evil.txt"));
        if (c.extractionStays) {
            // With a wait of 0 there is a single check, so the directory must still be present
            // right after the run.
            EXPECT_FALSE(extractionDirectoryGoes(setup.base, 0));
            removeTree(setup.base);
            CreateDirectoryW(setup.base.c_str(), nullptr);
        } else {
            // The other runs leave removal to the exit routine or its deletion helper, which is
            // given up to ten seconds.
            EXPECT_TRUE(extractionDirectoryGoes(setup.base, 100));
        }
    }
}

}  // namespace
