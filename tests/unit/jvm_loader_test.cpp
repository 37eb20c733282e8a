// Loading jvm.dll of a stand-in runtime into the test program: sub-directory
// order, the private runtime of a development kit, PATH and the DLL search
// directories, LoadDLL's calling situations and its messages.
#include <gtest/gtest.h>

#include <cstdlib>

#include "discovery/jvm_search.h"
#include "discovery_support.h"

using namespace qlxtest;

namespace {

class JvmLoader : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        SetEnvironmentVariableW(L"VANTOR_JAVA_HOME", nullptr);
        SetEnvironmentVariableW(L"QUILLIX_JAVA_HOME", nullptr);
        readPath(savedPath);
    }
    void TearDown() override {
        setPath(savedPath, false, nullptr);
        DiscoveryTest::TearDown();
    }

    // jvm.dll of `javaExe` as the launcher loads it; `libraryDirectory`
    // receives the bin directory it came from.
    HMODULE load(const std::string& javaExe) {
        libraryDirectory.clear();
        return loadJvmFromJavaExe(settings, javaExe, libraryDirectory);
    }

    // The "Trying <bin>\..." lines of tryJvmDll since the last call.
    std::vector<std::string> tries(const std::string& bin) { return starting(entries(), "Trying " + bin + "\\"); }

    std::wstring savedPath;
    std::string libraryDirectory;
};

// PATH of the process environment and of the C runtime; "(unset)" when
// there is none.
std::wstring processPath() {
    std::wstring value;
    return readPath(value) ? value : L"(unset)";
}
std::wstring runtimePath() {
    const wchar_t* value = _wgetenv(L"PATH");
    return value ? value : L"(unset)";
}

standin::RuntimeSpec subdirs(std::vector<std::wstring> names) {
    standin::RuntimeSpec spec;
    spec.jvmSubdirs = std::move(names);
    return spec;
}

// Each case names the sub-directories that hold a jvm.dll, the configured sub-directory and the
// expected "name exists" pairs; the loader tries the configured name first, then server, client,
// j9vm, hotspot, jrockit, and stops at the first that exists. For "client", server is logged with
// exists 0, then client with exists 1 and nothing after it.
TEST_F(JvmLoader, SubDirectoriesAreTriedInOrderConfiguredFirst) {
    struct Case {
        const wchar_t* name;
        std::vector<std::wstring> present;
        const char* configured;  // setting 152
        std::vector<std::string> tried;  // "sub (exists)"
    };
    const Case cases[] = {
        {L"both", {L"server", L"client"}, "", {"server 1"}},
        {L"client", {L"client"}, "", {"server 0", "client 1"}},
        {L"j9vm", {L"j9vm"}, "", {"server 0", "client 0", "j9vm 1"}},
        {L"hotspot", {L"hotspot", L"jrockit"}, "", {"server 0", "client 0", "j9vm 0", "hotspot 1"}},
        {L"jrockit", {L"jrockit"}, "", {"server 0", "client 0", "j9vm 0", "hotspot 0", "jrockit 1"}},
        {L"custom", {L"custom", L"server"}, "custom", {"custom 1"}},
        {L"nocustom", {L"client"}, "custom", {"custom 0", "server 0", "client 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        // An empty configured name means no setting at all; otherwise the JSON fragment
        // "cfgJvmSubdirectory": "custom" is passed.
        useSettings(*c.configured ? std::string(R"("cfgJvmSubdirectory": ")") + c.configured + "\"" : "");
        const Runtime runtime = layout(c.name, subdirs(c.present));
        // Drains the log so that tries() sees only this case's lines.
        entries();
        const HMODULE module = load(runtime.javaExe);
        ASSERT_NE(module, nullptr);
        std::vector<std::string> expected;
        for (const std::string& tried : c.tried) {
            // Splits "client 1" into the sub-directory "client" and the exists flag "1" of the
            // expected log line.
            const size_t blank = tried.find(' ');
            expected.push_back("Trying " + runtime.binNarrow + "\\" + tried.substr(0, blank) + "\\jvm.dll (exists " +
                               tried.substr(blank + 1) + ")");
        }
        EXPECT_EQ(tries(runtime.binNarrow), expected);
        // The module must come from the last tried sub-directory, the only one logged with exists
        // 1.
        const std::string loaded = runtime.binNarrow + "\\" + c.tried.back().substr(0, c.tried.back().find(' ')) +
                                   "\\jvm.dll";
        EXPECT_EQ(module, GetModuleHandleA(loaded.c_str()));
        // The library directory is the bin directory itself, whichever sub-directory held jvm.dll.
        EXPECT_EQ(libraryDirectory, runtime.binNarrow);
    }
}

// The kit's own bin has no jvm.dll, so all five names fail there before jre\bin\server of the
// private runtime loads.
TEST_F(JvmLoader, DevelopmentKitFallsBackToItsPrivateRuntime) {
    standin::RuntimeSpec spec = subdirs({});
    spec.privateJreJvmSubdirs = {L"server"};
    const Runtime kit = layout(L"jdk", spec);
    const HMODULE module = load(kit.javaExe);
    ASSERT_NE(module, nullptr);
    const std::string privateBin = kit.binNarrow + "\\..\\jre\\bin";
    // The reported directory keeps the unresolved "bin\..\jre\bin" form, while the module lookup
    // below uses the resolved home\jre\bin path.
    EXPECT_EQ(libraryDirectory, privateBin);
    EXPECT_EQ(module, GetModuleHandleA((kit.homeNarrow + "\\jre\\bin\\server\\jvm.dll").c_str()));
    const std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "Trying to load JVM-DLL from " + kit.javaExe));
    EXPECT_TRUE(has(log, "Trying " + kit.binNarrow + "\\jrockit\\jvm.dll (exists 0)"));
    EXPECT_TRUE(has(log, "Trying " + privateBin + "\\server\\jvm.dll (exists 1)"));
}

TEST_F(JvmLoader, FailedCandidateRestoresPathExactlySuccessfulOneKeepsItsPrefix) {
    // A non-ASCII directory and an empty element make the restore check exact: any re-encoding or
    // dropped element would change the string.
    const std::wstring former = L"C:\\windows\\system32;C:\\Tools \u4e2d\u00e9;;Z:\\last";
    ASSERT_TRUE(setPath(former, false, nullptr));
    // PATH must be visible both to the process environment and to the C runtime before the loader
    // changes it.
    ASSERT_EQ(runtimePath(), former);

    // jvm.dll there but its dependency missing: the load fails.
    standin::RuntimeSpec broken;
    // jvm.dll exists but cannot load its dependency, so LoadLibrary fails with 126, the value of
    // ERROR_MOD_NOT_FOUND.
    broken.jvmDependency = false;
    const Runtime failing = layout(L"failing", broken);
    EXPECT_EQ(load(failing.javaExe), nullptr);
    EXPECT_EQ(processPath(), former);
    EXPECT_EQ(runtimePath(), former);
    std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "Trying " + failing.binNarrow + "\\server\\jvm.dll (exists 1)"));
    EXPECT_TRUE(has(log, "Failed with error code 126"));
    EXPECT_TRUE(has(log, "Removing DLL directory"));
    // After the failure the loader logs putting back the former PATH and removing the DLL
    // directory it added.
    EXPECT_TRUE(has(log, "Setting PATH " + narrow(former)));

    // Without any PATH, a failed candidate leaves none.
    ASSERT_TRUE(setPath(L"", true, nullptr));
    const Runtime empty = layout(L"empty", subdirs({}));
    EXPECT_EQ(load(empty.javaExe), nullptr);
    EXPECT_EQ(processPath(), L"(unset)");
    EXPECT_EQ(runtimePath(), L"(unset)");
    // The failed candidate's temporary PATH was its bin directory followed by a separator and
    // nothing more; afterwards PATH is removed again instead of being left empty.
    EXPECT_TRUE(has(entries(), "Setting PATH 0 " + empty.binNarrow + ";"));

    ASSERT_TRUE(setPath(former, false, nullptr));
    const Runtime good = layout(L"good");
    ASSERT_NE(load(good.javaExe), nullptr);
    // A successful load keeps its bin directory in front, e.g. "<good
    // bin>;C:\windows\system32;...", in both environments.
    EXPECT_EQ(processPath(), widen(good.binNarrow) + L";" + former);
    EXPECT_EQ(runtimePath(), widen(good.binNarrow) + L";" + former);
    log = entries();
    // On success the added DLL directory stays for the JVM's later loads.
    EXPECT_FALSE(has(log, "Removing DLL directory"));
    EXPECT_TRUE(has(log, "Adding DLL directory " + good.binNarrow));
}

TEST_F(JvmLoader, DllDirectoryAloneServesTheDependencyUnderRestrictedSearch) {
    // After this call the process no longer searches PATH for a DLL's dependencies.
    restrictDllDirectories();  // as the launcher starts: PATH is no longer searched
    const Runtime runtime = layout(L"rt");
    // PATH alone does not help any more.
    ASSERT_TRUE(setPath(runtime.bin + L";" + savedPath, false, nullptr));
    // With bin only on PATH, jvm.dll's dependency in bin is not found, so the plain load fails
    // with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryW((runtime.bin + L"\\server\\jvm.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // PATH goes back to its saved value first, so the successful load shows that the DLL directory
    // added by the loader is what serves the dependency.
    ASSERT_TRUE(setPath(savedPath, false, nullptr));
    EXPECT_NE(load(runtime.javaExe), nullptr);
}

// The directory is the path minus the launcher name and its backslash, cut by length alone:
// "c:\jdk\bin\jav.exe" loses nine characters and becomes "c:\jdk\bi"; paths shorter than the cut
// give "".
TEST_F(JvmLoader, JavaExeDirectoryIsCutByLength) {
    const std::pair<const char*, const char*> cases[] = {
        {"c:\\jdk\\bin\\java.exe", "c:\\jdk\\bin"}, {"c:\\jdk\\bin\\javaw.exe", "c:\\jdk\\bin"},
        {"c:\\jdk\\bin\\jav.exe", "c:\\jdk\\bi"},   {"java.exe", ""},
        {"x", ""},                                  {"", ""},
    };
    for (const auto& [path, directory] : cases) EXPECT_EQ(javaExeDirectory(path), directory) << path;
}

TEST_F(JvmLoader, LoadedRuntimeLeavesItsFactsForTheLaunch) {
    // Version 17.0.2 is above the minimum 11, and no maximum is set, so the log shows MaxVersion
    // empty.
    useSettings(R"("cfgMinJavaVersion": "11")");
    const Runtime runtime = layout(L"rt", withVersion("17.0.2"));
    // Arguments are showErrors, location and whether the location is a java.exe; here a home
    // directory is given without showing errors.
    const Result<LoadedJvm> loaded = LoadDLL(ctx(), false, runtime.homeNarrow.c_str(), false);
    ASSERT_TRUE(loaded) << narrow(failureText(loaded.status(), messages));
    const HMODULE jvm = GetModuleHandleA((runtime.binNarrow + "\\server\\jvm.dll").c_str());
    ASSERT_NE(jvm, nullptr);
    // The returned creation function is the JNI_CreateJavaVM export of the jvm.dll just loaded.
    EXPECT_EQ(reinterpret_cast<void*>(loaded->createJavaVM),
              reinterpret_cast<void*>(GetProcAddress(jvm, "JNI_CreateJavaVM")));
    EXPECT_EQ(loaded->libraryDirectory, runtime.binNarrow);
    // The Java home is derived as bin followed by "\..", not resolved to the home path.
    EXPECT_EQ(loaded->javaHome, runtime.binNarrow + "\\..");
    EXPECT_EQ(loaded->version, "17.0.2");
    EXPECT_FALSE(loaded->previousInstallation);
    // A successful load leaves no failure in the context.
    EXPECT_FALSE(ctx().failure.has_value());
    const std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "LoadDLL (0, " + runtime.homeNarrow + ", 0)"));
    EXPECT_TRUE(has(log, "Got JRE location " + runtime.homeNarrow + " (java exe: 0)"));
    EXPECT_TRUE(has(log, "MinVersion: 11, MaxVersion: "));
    EXPECT_TRUE(has(log, "Loading of JVM-DLL successful"));
}

TEST_F(JvmLoader, ChosenJavaExeIsProbedWithoutReadingTheCache) {
    useSettings(R"("cfgApplicationType": "1")");
    const Runtime runtime = layout(L"rt", withVersion("21-ea"));
    // A stale cache entry claims version 11 for this java.exe; the probe must not read it.
    ASSERT_TRUE(standin::writeVersionCacheEntry(runtime.bin + L"\\java.exe", "11", 34404));
    const Result<LoadedJvm> loaded = LoadDLL(ctx(), true, (runtime.binNarrow + "\\java.exe").c_str(), true);
    ASSERT_TRUE(loaded) << narrow(failureText(loaded.status(), messages));
    // One run of the runtime shows that java.exe was executed although a cache entry existed.
    EXPECT_EQ(runtime.runs(), 1u);
    EXPECT_EQ(loaded->version, "21-ea");                          // beta allowed for a given location
    EXPECT_EQ(loaded->javaHome, runtime.binNarrow + "\\..");      // from javaw.exe: cut by 10
    // The version from the run replaces the stale cached "11".
    EXPECT_EQ(readCacheEntry(runtime.javaExe).version, "21-ea");  // written
}

TEST_F(JvmLoader, FailuresAreReportedByHowTheRuntimeWasFound) {
    // Each message text has a placeholder so the check can see which detail the loader filled in,
    // e.g. "variable QLX_JH_... failed" for message 1018.
    const std::string messageTexts =
        R"("1016": "needs a {0}-bit runtime", "1020": "directory {0} failed", "1018": "variable {0} failed",
           "1005": "runtime failed")";
    const Runtime old = layout(L"old", withVersion("1.6.0_45"));
    const Runtime unloadable = layout(L"unloadable", subdirs({}));
    // A unique variable name keeps parallel or repeated runs from reading each other's value.
    const std::string variable = narrow(uniqueName(L"QLX_JH_"));
    SetEnvironmentVariableA(variable.c_str(), unloadable.homeNarrow.c_str());
    // The JDK key under the test prefix points at the home without jvm.dll, so the "Y" entry finds
    // a runtime that then fails to load.
    ASSERT_TRUE(setRegString(HKEY_LOCAL_MACHINE, prefix + "SOFTWARE\\JavaSoft\\JDK\\17", "JavaHome",
                             unloadable.homeNarrow));
    struct Case {
        const char* what;
        std::string settings;
        std::string location;  // empty: search
        bool javaExe;
        const char* errorLine;
        std::string shown;
    };
    const Case cases[] = {
        {"unusable java.exe", R"("cfgMinJavaVersion": "1.8")", old.binNarrow + "\\java.exe", true,
         "Provided JVM unusable",
         "needs a 64-bit runtime"},
        {"given home that does not load", R"("cfgMinJavaVersion": "1.8")", unloadable.homeNarrow, false,
         "Could not get DLL-Handle.", "directory " + unloadable.homeNarrow + " failed"},
        {"nothing found", R"("cfgJvmSearchSequence": "Rnowhere")", "", false, "No JVM found",
         "needs a 64-bit runtime"},
        {"variable", "\"cfgJvmSearchSequence\": \"E" + variable + "\"", "", false, "Could not get DLL-Handle.",
         "variable " + variable + " failed"},
        {"search path", R"("cfgJvmSearchSequence": "Sanything")", "", false, "Could not get DLL-Handle.",
         "needs a 64-bit runtime"},
        {"registry", R"("cfgJvmSearchSequence": "Y")", "", false, "Could not get DLL-Handle.", "runtime failed"},
    };
    std::wstring path;
    readPath(path);
    // The unloadable bin goes first in PATH so that the "S" entry finds its java.exe.
    SetEnvironmentVariableW(L"PATH", (unloadable.bin + L";" + path).c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useSettings(c.settings, messageTexts);
        // Whether the failure is shown is the caller's choice (the log
        // records it); what it says does not depend on it.
        for (bool showErrors : {false, true}) {
            SCOPED_TRACE(showErrors ? "shown" : "not shown");
            renewContext();  // nothing excluded by the previous round
            // Drains the log so that the checks below see only this call.
            entries();
            const char* location = c.location.empty() ? nullptr : c.location.c_str();
            const Result<LoadedJvm> loaded = LoadDLL(ctx(), showErrors, location, c.javaExe);
            ASSERT_FALSE(loaded);
            const std::vector<std::string> log = entries();
            EXPECT_TRUE(has(log, std::string("LoadDLL (") + (showErrors ? "1" : "0") + ", " +
                                     (location ? location : "(null)") + ", " + (c.javaExe ? "1" : "0") + ")"));
            EXPECT_TRUE(has(log, std::string("ERROR: ") + c.errorLine));
            // A failed load of jvm.dll is logged both as a missing handle and as missing
            // functions.
            if (std::string(c.errorLine) == "Could not get DLL-Handle.") {
                EXPECT_TRUE(has(log, "ERROR: Could not load functions"));
            }
            // The message the user would see, with its detail.
            EXPECT_EQ(narrow(failureText(loaded.status(), messages)), c.shown);
            // The failure is displayed as a message whether showErrors is true or false.
            EXPECT_EQ(loaded.failure().display, Failure::Display::Message);
            EXPECT_FALSE(ctx().failure.has_value());  // nothing that ends the run
        }
    }
    // A trusted home is never unusable: the old runtime is taken as it is.
    useSettings(R"("cfgMinJavaVersion": "1.8")", messageTexts);
    entries();
    const Result<LoadedJvm> trusted = LoadDLL(ctx(), true, old.homeNarrow.c_str(), false);
    EXPECT_TRUE(trusted) << narrow(failureText(trusted.status(), messages));
    EXPECT_FALSE(has(entries(), "ERROR: Provided JVM unusable"));
    if (trusted) {
        EXPECT_EQ(trusted->version, "1.6.0_45");
    }
    // Removes the variable; TearDown does not know its name.
    SetEnvironmentVariableA(variable.c_str(), nullptr);
}

// A library that loads but does not export JNI_CreateJavaVM must be rejected after it has loaded.
TEST_F(JvmLoader, LibraryWithoutTheCreationFunctionIsNoJvm) {
    const Runtime runtime = layout(L"rt", subdirs({}));
    ASSERT_TRUE(CreateDirectoryW((runtime.bin + L"\\server").c_str(), nullptr));
    // Any other library under the name jvm.dll.
    ASSERT_TRUE(CopyFileW((standin::standinDirectory() + L"\\ucrtbase.dll").c_str(),
                          (runtime.bin + L"\\server\\jvm.dll").c_str(), FALSE));
    const Result<LoadedJvm> loaded = LoadDLL(ctx(), false, runtime.homeNarrow.c_str(), false);
    EXPECT_FALSE(loaded);
    const std::vector<std::string> log = entries();
    EXPECT_FALSE(has(log, "ERROR: Could not get DLL-Handle."));
    EXPECT_TRUE(has(log, "ERROR: Could not load functions"));
    // The library did load: it is the creation function that is missing.
    const HMODULE library = GetModuleHandleW((runtime.bin + L"\\server\\jvm.dll").c_str());
    ASSERT_NE(library, nullptr);
    // createJavaVMFunction gives null both for a module without the export and for a null module.
    EXPECT_EQ(createJavaVMFunction(library), nullptr);
    EXPECT_EQ(createJavaVMFunction(nullptr), nullptr);
    if (!loaded) {
        EXPECT_EQ(loaded.failure().messageId, 1020);  // a given directory whose runtime did not load
        EXPECT_EQ(narrow(loaded.failure().text), runtime.homeNarrow);
    }
}

// The version rule runs in a copy of the discovery probe under a name of its
// own, for which Wine reports the Windows version the test sets
// (HKCU\Software\Wine\AppDefaults\<program>\Version).
TEST_F(JvmLoader, UcrtbaseIsPreloadedBelowWindows64Only) {
    // The runtime also carries a ucrtbase.dll, which the loader may load before jvm.dll.
    standin::RuntimeSpec spec;
    spec.ucrtbase = true;
    const Runtime runtime = layout(L"rt", spec);
    struct Case {
        const wchar_t* wineVersion;
        const char* reported;
        bool preloaded;
    };
    // Each Wine version name is paired with the Windows version it reports (win7 6.1, win81 6.3,
    // win10 10.0); only the two below 10.0 expect the preload.
    const Case cases[] = {{L"win7", "6.1", true}, {L"win81", "6.3", true}, {L"win10", "10.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.wineVersion));
        // The name holds the process id and the version because Wine's AppDefaults key is chosen
        // by the program's file name.
        const std::wstring name =
            L"qlxprobe_" + std::to_wstring(GetCurrentProcessId()) + L"_" + c.wineVersion + L".exe";
        const std::wstring probe = dir.file(name);
        ASSERT_TRUE(CopyFileW((binDir() + L"\\qlx_discovery_probe.exe").c_str(), probe.c_str(), FALSE));
        const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name;
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                                  nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating NUL in bytes: "win7" gives (4 + 1) * 2 = 10.
        RegSetValueExW(handle, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.wineVersion),
                       static_cast<DWORD>((wcslen(c.wineVersion) + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
        const std::wstring logDir = dir.file(std::wstring(L"log_") + c.wineVersion);
        ASSERT_TRUE(CreateDirectoryW(logDir.c_str(), nullptr));
        const ProcessResult result =
            runProcess(quoteArg(probe) + L" " + quoteArg(logDir) + L" " + quoteArg(runtime.bin + L"\\java.exe"));
        // The key is deleted before the assertions so that a failed ASSERT, which returns at once,
        // does not leave it behind.
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, 0u);
        // The probe prints the Windows version it sees, which shows that Wine applied the
        // per-program setting.
        EXPECT_EQ(result.out, std::string(c.reported) + "\r\n");

        const std::vector<std::wstring> logs = nativeLogsIn(logDir);
        ASSERT_EQ(logs.size(), 1u);
        const std::vector<std::string> log = readNativeLog(logs.front()).entries();
        // Gives the index of an entry, or log.size() when the entry is absent, so a missing
        // preload line compares as "after everything".
        const auto at = [&log](const std::string& entry) {
            return static_cast<size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
        };
        const size_t preload = at("Preloading ucrtbase.dll 4");
        const size_t jvm = at("Trying " + narrow(runtime.bin) + "\\server\\jvm.dll (exists 1)");
        ASSERT_LT(jvm, log.size());
        if (c.preloaded) {
            // The ucrtbase preload must come before the jvm.dll attempt, not merely be present.
            EXPECT_LT(preload, jvm);  // before jvm.dll
            EXPECT_FALSE(has(log, "Could not preload ucrtbase.dll"));
        } else {
            EXPECT_EQ(preload, log.size());
        }
    }
}

}  // namespace
