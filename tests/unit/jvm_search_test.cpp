// The search sequence with stand-in runtimes at every stage: the location
// files, the configured entries, the relative pass and the Java home
// variables, in their order; the first candidate that loads ends it; the
// retry loops end after fifty failed loads.
#include <gtest/gtest.h>

#include <optional>

#include "discovery/jvm_search.h"
#include "discovery/runtime_account.h"
#include "discovery_support.h"

using namespace qlxtest;

namespace {

constexpr char APPLICATION_ID[] = "com.example.search";

standin::RuntimeSpec unloadable(const std::string& version = "17.0.2") {
    standin::RuntimeSpec spec;
    spec.version = version;
    spec.jvmSubdirs = {};  // no jvm.dll at all
    return spec;
}

class JvmSearch : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        readPath(savedPath);
        for (const wchar_t* name : {L"VANTOR_JAVA_HOME", L"QUILLIX_JAVA_HOME"}) SetEnvironmentVariableW(name, nullptr);
        variable = narrow(uniqueName(L"QLX_E_"));
        preferredDir = dir.file(L"preferred");
        extractionDir = dir.file(L"extraction");
        ASSERT_TRUE(CreateDirectoryW(preferredDir.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((preferredDir + L"\\.quillix").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(extractionDir.c_str(), nullptr));
        // Relative locations lie below the launcher's (the test program's)
        // directory.
        relativeDir = L"qlxtest_" + uniqueName(L"rel_");
    }
    void TearDown() override {
        setPath(savedPath, false, nullptr);
        for (const wchar_t* name : {L"VANTOR_JAVA_HOME", L"QUILLIX_JAVA_HOME"}) SetEnvironmentVariableW(name, nullptr);
        SetEnvironmentVariableA(variable.c_str(), nullptr);
        DiscoveryTest::TearDown();
        removeTree(binDir() + L"\\" + relativeDir);
    }

    // Every stage of the search points at a runtime of its own; a null one
    // leaves the stage out.
    struct Homes {
        const Runtime *preferred = nullptr, *installer = nullptr, *absolute = nullptr, *relative = nullptr,
                      *absoluteB = nullptr, *variable = nullptr, *path = nullptr, *besidePreferred = nullptr,
                      *vantorHome = nullptr, *quillixHome = nullptr;
        std::vector<const Runtime*> previous;    // "I": homes <dir>\jre, in list order
        std::vector<const Runtime*> registered;  // "Y": vendor sub-keys named by the runtime's version
    };
    // Settings, files, variables and keys for `homes`; the sequence is
    // "A…;R…;B…;E…;S…;I;Y;Q…;X…".
    void arrange(const Homes& homes, const std::string& moreSettings = "") {
        const auto file = [](const std::wstring& path, const Runtime* runtime) {
            if (runtime)
                EXPECT_TRUE(writeFile(path, runtime->homeNarrow + "\r\n"));
            else
                DeleteFileW(path.c_str());
        };
        file(preferredDir + L"\\.quillix\\pref_jre.cfg", homes.preferred);
        file(extractionDir + L"\\inst_jre.cfg", homes.installer);
        file(preferredDir + L"\\.quillix\\inst_jre.cfg", homes.besidePreferred);
        SetEnvironmentVariableA(variable.c_str(), homes.variable ? narrow(homes.variable->home).c_str() : nullptr);
        SetEnvironmentVariableW(L"VANTOR_JAVA_HOME", homes.vantorHome ? homes.vantorHome->home.c_str() : nullptr);
        SetEnvironmentVariableW(L"QUILLIX_JAVA_HOME", homes.quillixHome ? homes.quillixHome->home.c_str() : nullptr);
        setPath(homes.path ? homes.path->bin + L";" + savedPath : savedPath, false, nullptr);

        RegDeleteTreeA(HKEY_CURRENT_USER, prefixRoot.c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, prefixRoot.c_str());
        std::string list;
        for (const Runtime* runtime : homes.previous) {
            if (!list.empty()) list += ';';
            list += runtime->homeNarrow.substr(0, runtime->homeNarrow.rfind('\\'));  // the home is <dir>\jre
        }
        if (!list.empty()) {
            EXPECT_TRUE(setRegString(HKEY_CURRENT_USER, prefix + INSTALLATIONS_KEY, APPLICATION_ID, list));
        }
        for (const Runtime* runtime : homes.registered) {
            const std::string version = bannerVersion(*runtime);
            EXPECT_TRUE(setRegString(HKEY_LOCAL_MACHINE, prefix + "SOFTWARE\\JavaSoft\\JDK\\" + version, "JavaHome",
                                     runtime->homeNarrow));
        }

        std::string sequence;
        const auto entry = [&sequence](char letter, const std::string& location) {
            if (!sequence.empty()) sequence += ';';
            sequence += letter;
            sequence += location;
        };
        entry('A', homes.absolute ? homes.absolute->homeNarrow : narrow(dir.file(L"no-a")));
        entry('R', relativeLocation());
        entry('B', homes.absoluteB ? homes.absoluteB->homeNarrow : narrow(dir.file(L"no-b")));
        entry('E', variable);
        entry('S', "from-path");
        entry('I', "");
        entry('Y', "");
        entry('Q', "quiet");
        entry('X', "other");
        useSettings("\"cfgJvmSearchSequence\": \"" + jsonEscape(sequence) + "\", \"cfgPreferredJreHome\": \"" +
                    jsonEscape(narrow(preferredDir)) + "\", \"cfgApplicationId\": \"" + APPLICATION_ID +
                    "\", \"cfgMinJavaVersion\": \"11\"" + (moreSettings.empty() ? "" : ", " + moreSettings));
        ctx().extractionDir = narrow(extractionDir);  // a fresh context: nothing excluded yet
        entries();
    }
    std::string relativeLocation() const { return narrow(relativeDir) + "\\jre"; }
    // The runtime that the relative entry names.
    Runtime layoutRelative(const standin::RuntimeSpec& spec) {
        return layoutAt(binDir() + L"\\" + relativeDir + L"\\jre", spec);
    }
    static std::string bannerVersion(const Runtime& runtime) {
        const std::string text = readFile(runtime.bin + L"\\java-standin.cfg");
        const size_t at = text.find("version=");
        return text.substr(at + 8, text.find_first_of("\r\n", at) - at - 8);
    }

    std::wstring savedPath, preferredDir, extractionDir, relativeDir;
    std::string variable;
};

TEST_F(JvmSearch, EveryStageInOrderWhenNothingLoads) {
    Homes homes;
    const Runtime preferred = layout(L"preferred-rt", unloadable());
    const Runtime installer = layout(L"installer-rt", unloadable());
    const Runtime absolute = layout(L"a-rt", unloadable());
    const Runtime relative = layoutRelative(unloadable("1.8.0_301"));  // fails the bound: tried again, trusted
    const Runtime absoluteB = layout(L"b-rt", unloadable());
    const Runtime variableRt = layout(L"e-rt", unloadable());
    const Runtime pathRt = layout(L"s-rt", unloadable());
    const Runtime previous = layout(L"i\\jre", unloadable());
    const Runtime registered = layout(L"y-rt", unloadable("21"));
    const Runtime beside = layout(L"n-rt", unloadable());
    const Runtime vantor = layout(L"v-rt", unloadable());
    const Runtime quillix = layout(L"w-rt", unloadable());
    homes.preferred = &preferred;
    homes.installer = &installer;
    homes.absolute = &absolute;
    homes.absoluteB = &absoluteB;
    homes.variable = &variableRt;
    homes.path = &pathRt;
    homes.previous = {&previous};
    homes.registered = {&registered};
    homes.besidePreferred = &beside;
    homes.vantorHome = &vantor;
    homes.quillixHome = &quillix;
    arrange(homes);

    const SearchOutcome found = searchJvm(ctx());
    EXPECT_EQ(found.module, nullptr);
    // The outcome describes the last candidate that passed.
    EXPECT_EQ(found.outcomeKind, 3);
    EXPECT_EQ(found.location, "QUILLIX_JAVA_HOME");
    EXPECT_EQ(found.javaExe, quillix.javaExe);

    const auto load = [](const Runtime& runtime) { return "Trying to load JVM-DLL from " + runtime.javaExe; };
    const std::string seq = "Testing location ";
    const std::vector<std::string> expected = {
        "Searching for a JVM",
        "MinVersion: 11, MaxVersion: ",
        "Has preferred location " + preferred.homeNarrow,
        "Using preferred location",
        load(preferred),
        "Has installer location " + installer.homeNarrow,
        "Using installer location",
        load(installer),
        seq + absolute.homeNarrow + " (type A)",
        load(absolute),
        seq + relativeLocation() + " (type R)",
        seq + absoluteB.homeNarrow + " (type B)",
        load(absoluteB),
        seq + variable + " (type E)",
        load(variableRt),
        seq + "from-path (type S)",
        load(pathRt),
        seq + " (type I)",
        load(previous),
        "add non-working java " + previous.javaExe,
        seq + " (type Y)",
        load(registered),
        "add non-working java " + registered.javaExe,
        seq + "quiet (type Q)",
        seq + "other (type X)",
        "Has installer location " + beside.homeNarrow,
        "Using installer location",
        load(beside),
        "Testing relative location " + relativeLocation(),
        relative.javaExe + " exists",
        load(relative),
        "Testing relative location " + absoluteB.homeNarrow,  // B even though absolute; A not
        absoluteB.javaExe + " exists",
        load(absoluteB),
        "Search sequence finished",
        load(vantor),
        load(quillix),
    };
    std::vector<std::string> milestones;
    for (const std::string& entry : entries()) {
        for (const char* start : {"Searching for", "MinVersion", "Has ", "Using ", "Trying to load", "Testing ",
                                  "add non-working", "Search sequence"}) {
            if (entry.rfind(start, 0) == 0 || entry == relative.javaExe + " exists" ||
                entry == absoluteB.javaExe + " exists") {
                milestones.push_back(entry);
                break;
            }
        }
    }
    EXPECT_EQ(milestones, expected);
    EXPECT_EQ(relative.runs(), 2u);  // the first pass probed it, the trusted relative pass again
}

TEST_F(JvmSearch, FirstCandidateThatLoadsEndsTheSearch) {
    // The candidates that do not load, one per stage.
    const Runtime preferred = layout(L"p", unloadable()), installer = layout(L"t", unloadable()),
                  absolute = layout(L"a", unloadable()), relativeOld = layoutRelative(unloadable("1.8")),
                  absoluteB = layout(L"b", unloadable()), variableRt = layout(L"e", unloadable()),
                  pathRt = layout(L"s", unloadable()), previous = layout(L"i0\\jre", unloadable()),
                  registered = layout(L"y", unloadable("11.0.1")), beside = layout(L"n", unloadable());
    Homes base;
    base.preferred = &preferred;
    base.installer = &installer;
    base.absolute = &absolute;
    base.absoluteB = &absoluteB;
    base.variable = &variableRt;
    base.path = &pathRt;
    base.previous = {&previous};
    base.registered = {&registered};
    base.besidePreferred = &beside;

    struct Case {
        const char* stage;
        int kind;
        std::string location;
        const char* lastStage;  // a log entry that shows how far the search went
        std::string notReached;
        size_t excluded;  // candidates that failed to load in a retry loop
    };
    const Case cases[] = {
        {"preferred", 2, "", "Using preferred location", "Has installer location ", 0},
        {"installer", 2, "", "Using installer location", "Testing location ", 0},
        {"A", 2, "", "Testing location ", "Testing location " + relativeLocation(), 0},
        {"E", 3, variable, "Testing location ", "Testing location from-path (type S)", 0},
        {"S", 1, "from-path", "Testing location from-path (type S)", "Testing location  (type I)", 0},
        {"I", 4, "", "Testing location  (type I)", "Testing location  (type Y)", 1},
        {"Y", 4, "", "Testing location  (type Y)", "Testing location quiet (type Q)", 2},
        {"beside preferred", 2, "", "Using installer location", "Testing relative location ", 2},
        {"VANTOR_JAVA_HOME", 3, "VANTOR_JAVA_HOME", "Search sequence finished", "(none)", 2},
        {"QUILLIX_JAVA_HOME", 3, "QUILLIX_JAVA_HOME", "Search sequence finished", "(none)", 2},
        // Last: its loaded runtime stays where the relative entry points.
        {"relative", 2, relativeLocation(), "Testing relative location ", "Search sequence finished", 2},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        const std::string stage = c.stage;
        Homes homes = base;
        Runtime loadable;
        if (stage == "relative") {
            removeTree(binDir() + L"\\" + relativeDir);
            loadable = layoutRelative(withVersion("1.8"));  // fails the bound: loaded in the relative pass
        } else {
            loadable = layout(L"ok" + std::to_wstring(++row) + (stage == "I" ? L"\\jre" : L""),
                              withVersion(stage == "Y" ? "11.0.0" : "17.0.2"));  // Y: older than the one that fails
        }
        std::string location = c.location;
        if (stage == "preferred") homes.preferred = &loadable, location = loadable.homeNarrow;
        if (stage == "installer") homes.installer = &loadable, location = loadable.homeNarrow;
        if (stage == "A") homes.absolute = &loadable, location = loadable.homeNarrow;
        if (stage == "E") homes.variable = &loadable;
        if (stage == "S") homes.path = &loadable;
        if (stage == "I") homes.previous.push_back(&loadable);
        if (stage == "Y") homes.registered.push_back(&loadable);
        if (stage == "beside preferred") homes.besidePreferred = &loadable, location = loadable.homeNarrow;
        if (stage == "VANTOR_JAVA_HOME") homes.vantorHome = &loadable;
        if (stage == "QUILLIX_JAVA_HOME") homes.quillixHome = &loadable;
        arrange(homes);

        const SearchOutcome found = searchJvm(ctx());
        EXPECT_NE(found.module, nullptr);
        EXPECT_EQ(found.module, GetModuleHandleA((loadable.binNarrow + "\\server\\jvm.dll").c_str()));
        EXPECT_EQ(found.libraryDirectory, loadable.binNarrow);
        EXPECT_EQ(found.outcomeKind, c.kind);
        EXPECT_EQ(found.location, location);
        EXPECT_EQ(found.javaExe, loadable.javaExe);
        EXPECT_EQ(found.previousInstallation, stage == "I");
        const std::vector<std::string> log = entries();
        EXPECT_FALSE(starting(log, c.lastStage).empty());
        EXPECT_TRUE(starting(log, c.notReached).empty());
        // The retry loops: a candidate that failed to load was excluded and
        // the next one tried.
        EXPECT_EQ(starting(log, "add non-working java ").size(), c.excluded);
    }
}

TEST_F(JvmSearch, RetryLoopEndsAfterFiftyFailedLoads) {
    // 51 located runtimes that pass their probe (from prepared cache
    // entries) and whose jvm.dll cannot load.
    std::vector<std::string> javaExes;
    for (int i = 0; i < 51; ++i) {
        const std::wstring bin = dir.file(L"rt" + std::to_wstring(i) + L"\\bin");
        ASSERT_TRUE(CreateDirectoryW(dir.file(L"rt" + std::to_wstring(i)).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(bin.c_str(), nullptr));
        ASSERT_TRUE(writeFile(bin + L"\\java.exe", "MZ"));
        ASSERT_TRUE(standin::writeVersionCacheEntry(bin + L"\\java.exe", "17.0." + std::to_string(i), 34404));
        javaExes.push_back(lower(narrow(bin)) + "\\java.exe");
        std::string name = javaExes.back();
        std::replace(name.begin(), name.end(), '\\', '/');
        ASSERT_TRUE(createRegKey(HKEY_CURRENT_USER, prefix + LOCATED_RUNTIMES_KEY + name));
    }
    const Runtime after = layout(L"after");
    useSettings(R"("cfgJvmSearchSequence": "Y;A)" + jsonEscape(after.homeNarrow) + "\"");
    entries();
    const SearchOutcome found = searchJvm(ctx());
    EXPECT_NE(found.module, nullptr);
    EXPECT_EQ(found.javaExe, after.javaExe);
    const std::vector<std::string> log = entries();
    const std::vector<std::string> excluded = starting(log, "add non-working java ");
    ASSERT_EQ(excluded.size(), 50u);
    // Newest first: 17.0.50 down to 17.0.1; 17.0.0 was never loaded.
    EXPECT_EQ(excluded.front(), "add non-working java " + javaExes[50]);
    EXPECT_EQ(excluded.back(), "add non-working java " + javaExes[1]);
    EXPECT_FALSE(has(log, "Trying to load JVM-DLL from " + javaExes[0]));
    EXPECT_TRUE(has(log, "Testing location " + after.homeNarrow + " (type A)"));
    for (const std::string& exe : javaExes) standin::removeVersionCacheEntry(widen(exe));
}

TEST_F(JvmSearch, UnsetVariablesAndOtherLettersAreSkipped) {
    const Runtime runtime = layout(L"rt");
    std::string forward = runtime.homeNarrow;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    SetEnvironmentVariableA(variable.c_str(), forward.c_str());
    useSettings(R"("cfgJvmSearchSequence": ";;EQLX_NOT_SET_ANYWHERE;Q)" + jsonEscape(runtime.homeNarrow) + ";E" +
                variable + "\"");
    entries();
    const SearchOutcome found = searchJvm(ctx());
    EXPECT_NE(found.module, nullptr);
    EXPECT_EQ(found.outcomeKind, 3);
    EXPECT_EQ(found.location, variable);
    const std::vector<std::string> log = entries();
    EXPECT_EQ(starting(log, "Testing location ").size(), 3u);  // empty entries are no entries
    EXPECT_EQ(count(log, "Trying to load JVM-DLL from " + runtime.javaExe), 1u);  // the Q entry was not tried
    EXPECT_EQ(runtime.runs(), 1u);
}

// Runtimes unpacked from archives leave no registry keys: the "F" entry
// finds them one level below the vendors' folders in %ProgramFiles% and
// %LOCALAPPDATA%\Programs, takes the newest acceptable one, and a warm
// start runs no probe again. A search that takes nothing ends with the
// account of every runtime it considered.
TEST_F(JvmSearch, FolderEntryFindsRuntimesWithoutKeysAndAccountsForTheRest) {
    const std::wstring programFiles = dir.file(L"Program Files"), localAppData = dir.file(L"Local");
    const ScopedVariables environment({{L"ProgramFiles", programFiles}, {L"LOCALAPPDATA", localAppData}});
    standin::RuntimeSpec arm = withVersion("25");
    arm.machine = 0xAA64;
    const Runtime adoptium = layoutAt(programFiles + L"\\Eclipse Adoptium\\jdk-17.0.2.8-hotspot", withVersion("17.0.2"));
    const Runtime oracle = layoutAt(programFiles + L"\\Java\\jre1.8.0_301", withVersion("1.8.0_301"));
    const Runtime liberica = layoutAt(localAppData + L"\\Programs\\BellSoft\\LibericaJDK-21", withVersion("21.0.1"));
    const Runtime zulu = layoutAt(programFiles + L"\\Zulu\\zulu-22", withVersion("22-ea"));
    const Runtime sap = layoutAt(programFiles + L"\\SapMachine\\JDK\\25", arm);
    const Runtime noJvm = layoutAt(localAppData + L"\\Programs\\Java\\jdk-23", unloadable("23"));
    ASSERT_TRUE(CreateDirectoryW((programFiles + L"\\Microsoft").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((programFiles + L"\\Microsoft\\Edge").c_str(), nullptr));  // no runtime

    struct Case {
        const char* bounds;
        const Runtime* expected;
    };
    const Case cases[] = {
        {R"("cfgMinJavaVersion": "1.8", "cfgMaxJavaVersion": "21")", &liberica},
        {R"("cfgMinJavaVersion": "1.8", "cfgMaxJavaVersion": "17")", &adoptium},
        {R"("cfgMinJavaVersion": "1.8", "cfgMaxJavaVersion": "1.8")", &oracle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bounds);
        useSettings(std::string(R"("cfgJvmSearchSequence": "F", )") + c.bounds);
        const SearchOutcome found = searchJvm(ctx());
        EXPECT_NE(found.module, nullptr);
        EXPECT_EQ(found.javaExe, c.expected->javaExe);
        EXPECT_EQ(found.outcomeKind, OUTCOME_REGISTRY);
        freeRuntimeLibraries(*c.expected);
    }
    // Each runtime ran "-version" once (the ARM64 one could not run at all).
    for (const Runtime* runtime : {&adoptium, &oracle, &liberica, &zulu, &noJvm}) EXPECT_EQ(runtime->runs(), 1u);

    // Nothing acceptable: the newest (23) has no jvm.dll, the rest fail on
    // bounds, beta or machine; the log ends with the account.
    useSettings(R"("cfgJvmSearchSequence": "F", "cfgMinJavaVersion": "21.0.2")");
    entries();
    const Result<LoadedJvm> loaded = LoadDLL(ctx(), false, nullptr, false);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.failure().messageId, 1005);  // a runtime passed and did not load
    const std::vector<std::string> log = entries();
    const std::string pf = narrow(programFiles), programs = narrow(localAppData) + "\\Programs";
    const std::vector<std::string> account = {
        "No usable Java runtime (version 21.0.2 to any); considered:",
        "  " + oracle.javaExe + " (folder " + pf + "\\Java): version 1.8.0_301 is outside the bounds",
        "  " + adoptium.javaExe + " (folder " + pf + "\\Eclipse Adoptium): version 17.0.2 is outside the bounds",
        "  " + sap.javaExe + " (folder " + pf + "\\SapMachine\\JDK): built for ARM64 (0xAA64), not for x64",
        "  " + zulu.javaExe + " (folder " + pf + "\\Zulu): version 22-ea is a beta, which this installer does not allow",
        "  " + liberica.javaExe + " (folder " + programs + "\\BellSoft): version 21.0.1 is outside the bounds",
        // It passed its probe; its load failed after the scan.
        "  " + noJvm.javaExe + " (folder " + programs + "\\Java): no jvm.dll below its bin directory",
    };
    const auto start = std::find(log.begin(), log.end(), account.front());
    ASSERT_NE(start, log.end());
    EXPECT_EQ(std::vector<std::string>(start, std::min(log.end(), start + static_cast<std::ptrdiff_t>(account.size()))),
              account);
    EXPECT_EQ(runtimeAccount(ctx()), account);
}

// Relative locations lie below the launcher's directory, never below the
// current one. When that directory has no form in the code page (a name
// the code page cannot hold on a volume without 8.3 names), they are
// skipped with an error entry rather than taken relative to the current
// directory.
TEST_F(JvmSearch, RelativeLocationsNeedTheLaunchersDirectoryInTheCodePage) {
    const Runtime beside = layoutRelative(withVersion("17.0.2"));
    const Runtime decoy = layoutAt(dir.file(relativeDir + L"\\jre"), withVersion("21"));
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    useSettings("\"cfgJvmSearchSequence\": \"R" + jsonEscape(relativeLocation()) + "\"");

    ctx().launcherDirectory.clear();
    entries();
    const SearchOutcome skipped = searchJvm(ctx());
    EXPECT_EQ(skipped.module, nullptr);
    EXPECT_EQ(skipped.outcomeKind, OUTCOME_NONE);
    const std::string refusal = "ERROR: location " + relativeLocation() +
                                " skipped: it is relative and the launcher's directory has no form in the code page";
    EXPECT_EQ(count(entries(), refusal), 2u);  // the first pass and the relative pass

    const SearchOutcome found = searchJvm(renewContext());
    SetCurrentDirectoryW(saved);
    EXPECT_NE(found.module, nullptr);
    EXPECT_EQ(found.javaExe, beside.javaExe);
    EXPECT_EQ(decoy.runs(), 0u);
    freeRuntimeLibraries(beside);
}

TEST_F(JvmSearch, NothingFoundLeavesOutcomeNone) {
    useSettings(R"("cfgJvmSearchSequence": "Rnowhere;Y;I")");
    const SearchOutcome found = searchJvm(ctx());
    EXPECT_EQ(found.module, nullptr);
    EXPECT_EQ(found.outcomeKind, 0);
    EXPECT_EQ(found.javaExe, "");
    EXPECT_TRUE(has(entries(), "Search sequence finished"));
}

// A cancelled search takes no further candidate and loads nothing: cancelled
// before it starts, or while the first candidate's "java.exe -version"
// hangs; the first candidate comes from the preferred location, a
// directory entry or the vendor keys ("Y", where one candidate has passed
// already when the next one hangs). Behind it wait a directory entry and
// VANTOR_JAVA_HOME (and, behind the preferred location, the installer
// location), each with a runtime that loads.
TEST_F(JvmSearch, CancelledSearchTakesNoFurtherCandidate) {
    enum class First { Preferred, Directory, Registry };
    struct Case {
        const char* what;
        First first;
        bool cancelledBefore;  // else cancelled 300 ms into the hanging probe
        bool throughLoadDll;   // else searchJvm
        bool trustSearchDirs;  // setting 134: a directory entry passes even when its probe does not
    };
    const Case cases[] = {
        {"preferred, cancelled before", First::Preferred, true, false, false},
        {"directory, cancelled before", First::Directory, true, true, false},
        {"registry, cancelled before", First::Registry, true, false, false},
        {"preferred, cancelled in the probe", First::Preferred, false, true, false},
        {"directory, cancelled in the probe", First::Directory, false, false, false},
        {"trusted directory, cancelled in the probe", First::Directory, false, true, true},
        {"registry, cancelled in the probe", First::Registry, false, true, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = L"c" + std::to_wstring(++row) + L"_";
        // Cancelled before: the first candidate would pass from its cache
        // entry without a run. Cancelled in the probe: it hangs.
        standin::RuntimeSpec firstSpec;
        if (!c.cancelledBefore) firstSpec.javaDelayMs = 120000;
        const Runtime first = layout(name + L"first", firstSpec);
        if (c.cancelledBefore) {
            ASSERT_TRUE(standin::writeVersionCacheEntry(first.bin + L"\\java.exe", "17.0.2", 34404));
        }
        // "Y": a runtime that passes in the vendor key scanned before the
        // first candidate's key.
        const Runtime passed = layout(name + L"passed", withVersion("17.0.3"));
        const Runtime laterInstaller = layout(name + L"installer"), laterDirectory = layout(name + L"a"),
                      laterVariable = layout(name + L"variable");

        RegDeleteTreeA(HKEY_CURRENT_USER, prefixRoot.c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, prefixRoot.c_str());
        const std::wstring preferredFile = preferredDir + L"\\.quillix\\pref_jre.cfg";
        DeleteFileW(preferredFile.c_str());
        std::string sequence = "A" + laterDirectory.homeNarrow;
        switch (c.first) {
        case First::Preferred:
            ASSERT_TRUE(writeFile(preferredFile, first.homeNarrow + "\r\n"));
            break;
        case First::Directory:
            sequence = "A" + first.homeNarrow + ";" + sequence;
            break;
        case First::Registry:
            ASSERT_TRUE(setRegString(HKEY_LOCAL_MACHINE, prefix + "SOFTWARE\\JavaSoft\\JDK\\17.0.3", "JavaHome",
                                     passed.homeNarrow));
            ASSERT_TRUE(setRegString(HKEY_LOCAL_MACHINE, prefix + "SOFTWARE\\Microsoft\\JDK\\21\\hotspot\\MSI", "Path",
                                     first.homeNarrow));
            sequence = "Y;" + sequence;
            break;
        }
        // The installer location comes right after the preferred one.
        const std::wstring installerFile = extractionDir + L"\\inst_jre.cfg";
        DeleteFileW(installerFile.c_str());
        if (c.first == First::Preferred) {
            ASSERT_TRUE(writeFile(installerFile, laterInstaller.homeNarrow + "\r\n"));
        }
        SetEnvironmentVariableW(L"VANTOR_JAVA_HOME", laterVariable.home.c_str());
        useSettings("\"cfgJvmSearchSequence\": \"" + jsonEscape(sequence) + "\", \"cfgPreferredJreHome\": \"" +
                    jsonEscape(narrow(preferredDir)) + "\"" +
                    (c.trustSearchDirs ? R"(, "cfgTrustSearchDirs": "1")" : ""));
        ctx().extractionDir = narrow(extractionDir);
        progress.cancel = c.cancelledBefore;
        entries();

        bool loadedAny = false;
        {
            std::optional<CancelWhileRunning> canceller;
            if (!c.cancelledBefore) canceller.emplace(progress.cancel, first.bin + L"\\java.exe", 300);
            if (c.throughLoadDll) {
                const Result<LoadedJvm> loaded = LoadDLL(ctx(), false, nullptr, false);
                EXPECT_FALSE(loaded);
                if (!loaded) {
                    EXPECT_EQ(loaded.failure().messageId, 1016);  // nothing usable found
                    EXPECT_EQ(loaded.failure().text, L"64");
                }
                loadedAny = loaded.ok();
            } else {
                const SearchOutcome found = searchJvm(ctx());
                EXPECT_EQ(found.module, nullptr);
                loadedAny = found.module != nullptr;
            }
            if (canceller) {
                canceller->join();
                EXPECT_TRUE(canceller->sawImage);  // the cancel came while the first candidate's probe ran
            }
        }
        EXPECT_FALSE(loadedAny);
        const std::vector<std::string> log = entries();
        EXPECT_TRUE(starting(log, "Trying to load JVM-DLL from ").empty());
        for (const Runtime* runtime : {&first, &passed, &laterInstaller, &laterDirectory, &laterVariable}) {
            EXPECT_EQ(GetModuleHandleA((runtime->binNarrow + "\\server\\jvm.dll").c_str()), nullptr)
                << runtime->homeNarrow;
        }
        for (const Runtime* runtime : {&laterInstaller, &laterDirectory, &laterVariable})
            EXPECT_EQ(runtime->runs(), 0u) << runtime->homeNarrow;
        EXPECT_TRUE(processesOfImage(first.bin + L"\\java.exe").empty());
        if (c.cancelledBefore) {
            EXPECT_EQ(first.runs(), 0u);
            EXPECT_EQ(passed.runs(), 0u);
            EXPECT_TRUE(starting(log, "checkJavaExe (").empty());  // no candidate was probed at all
        } else {
            EXPECT_EQ(first.runs(), 1u);
            EXPECT_EQ(passed.runs(), c.first == First::Registry ? 1u : 0u);
            EXPECT_TRUE(has(log, "Terminating process"));
            EXPECT_FALSE(readCacheEntry(first.javaExe).present);
        }
        // A cancel is no failure and excludes no runtime.
        EXPECT_FALSE(ctx().failure.has_value());
        EXPECT_TRUE(starting(log, "add non-working java ").empty());
        EXPECT_TRUE(ctx().nonWorking.empty());
        progress.cancel = false;
    }
}

// A Java home whose packed archives cannot be unpacked (no unpack200.exe)
// ends the search: the failure (1021) is left in the context, the archive
// stays, and no later candidate is probed; the same for a home given as
// the location.
TEST_F(JvmSearch, UnpackFailureEndsTheSearch) {
    struct Case {
        const char* what;
        bool given;  // LoadDLL with the home as its location; else the search finds it
    };
    const Case cases[] = {{"in the search sequence", false}, {"given location", true}};
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = L"u" + std::to_wstring(++row) + L"_";
        standin::RuntimeSpec packedSpec;
        packedSpec.unpack200 = false;
        const Runtime packed = layout(name + L"packed", packedSpec);
        ASSERT_TRUE(CreateDirectoryW((packed.home + L"\\lib").c_str(), nullptr));
        const std::wstring pack = packed.home + L"\\lib\\foo.jar.pack";
        ASSERT_TRUE(writeFile(pack, "packed archive"));
        const Runtime laterDirectory = layout(name + L"a"), laterVariable = layout(name + L"variable");
        const Runtime laterPath = layout(name + L"path");

        SetEnvironmentVariableW(L"VANTOR_JAVA_HOME", laterVariable.home.c_str());
        setPath(laterPath.bin + L";" + savedPath, false, nullptr);
        useSettings("\"cfgJvmSearchSequence\": \"" +
                        jsonEscape("A" + packed.homeNarrow + ";A" + laterDirectory.homeNarrow + ";Sany") + "\"",
                    R"("1016": "needs a {0}-bit runtime", "1021": "the runtime could not be unpacked")");
        entries();

        const Result<LoadedJvm> loaded = LoadDLL(ctx(), true, c.given ? packed.homeNarrow.c_str() : nullptr, false);
        EXPECT_FALSE(loaded);
        ASSERT_TRUE(ctx().failure.has_value());
        EXPECT_EQ(ctx().failure->messageId, 1021);
        EXPECT_EQ(narrow(failureText(Status(*ctx().failure), messages)), "the runtime could not be unpacked");
        const std::vector<std::string> log = entries();
        EXPECT_TRUE(has(log, "ERROR: could not create unpack process"));
        EXPECT_TRUE(has(log, "unpack program: " + packed.homeNarrow + "\\bin\\unpack200.exe"));
        EXPECT_TRUE(starting(log, "Trying to load JVM-DLL from ").empty());
        EXPECT_TRUE(starting(log, "Testing location " + laterDirectory.homeNarrow).empty());
        EXPECT_FALSE(has(log, "Search sequence finished"));
        EXPECT_EQ(readFile(pack), "packed archive");  // nothing lost
        for (const Runtime* runtime : {&packed, &laterDirectory, &laterVariable, &laterPath})
            EXPECT_EQ(runtime->runs(), 0u) << runtime->homeNarrow;
    }
}

TEST(LocationFile, FirstLineWithoutItsLineEnd) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string content;
        bool read;
        std::string line;
    };
    const Case cases[] = {
        {"CR LF", "C:\\jdk\r\n", true, "C:\\jdk"},
        {"LF and more lines", "C:\\jdk\nD:\\other\n", true, "C:\\jdk"},
        {"no line end", "C:\\jdk", true, "C:\\jdk"},
        {"several CR", "C:\\jdk\r\r\n", true, "C:\\jdk"},
        {"empty", "", false, ""},
        {"empty line", "\r\nC:\\jdk\r\n", false, ""},
        {"NUL inside", std::string("C:\\j\0dk\r\n", 9), true, "C:\\j"},
        {"just fits", std::string(5999, 'a'), true, std::string(5999, 'a')},
        {"too long", std::string(6000, 'a') + "\r\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = dir.file(L"inst_jre.cfg");
        ASSERT_TRUE(writeFile(path, c.content));
        std::string line;
        EXPECT_EQ(readLocationFile(path, line), c.read);
        if (c.read) {
            EXPECT_EQ(line, c.line);
        }
    }
    std::string line;
    EXPECT_FALSE(readLocationFile(dir.file(L"missing.cfg"), line));
}

}  // namespace
