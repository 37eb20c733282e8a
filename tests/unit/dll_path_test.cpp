// The DLL search path and PATH: reducing PATH, the native library
// directories, the Java option variables in every environment table, and
// single DLL directories.
#include <gtest/gtest.h>

#include <cstdlib>

#include "discovery_support.h"
#include "host/paths.h"
#include "media/config_ids.h"
#include "standin_runtime_runs.h"

using namespace qlxtest;

namespace {

// Saves the process PATH before each test and puts it back after, because every test here rewrites
// it. The base set-up runs first so that the log cursor, registry prefix and settings exist before
// PATH is read.
class DllPath : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        readPath(savedPath);
    }
    void TearDown() override {
        setPath(savedPath, false, nullptr);
        DiscoveryTest::TearDown();
    }
    std::wstring savedPath;
};

// Reads PATH through readPath and gives the marker "(unset)" when that fails. A missing PATH then
// fails the comparisons visibly instead of matching an empty expectation.
std::wstring processPath() {
    std::wstring value;
    return readPath(value) ? value : L"(unset)";
}

// GetWindowsDirectoryW returns the length without the terminator, so the string is cut to exactly
// those characters.
std::wstring windowsDirectory() {
    wchar_t buffer[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

// reducePath keeps the entries that begin with the Windows directory, in any letter case, and
// drops empty entries. When nothing is kept, PATH stays as it was.
TEST_F(DllPath, ReducingKeepsOnlyEntriesUnderTheWindowsDirectory) {
    const std::wstring windows = windowsDirectory();  // C:\windows here
    std::wstring upper = windows;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    struct Case {
        std::wstring path;
        std::wstring kept;  // the entries kept; none: PATH stays
    };
    // In the third case, "X" under the upper-case prefix is kept, as is "<windows>foo", since the
    // test is a plain prefix and not a directory boundary. The empty entry and "C:\w" are dropped.
    // The fourth case is shorter than the prefix, so nothing is kept.
    const Case cases[] = {
        {L"C:\\Tools;" + windows + L"\\system32;" + windows, windows + L"\\system32;" + windows},
        {L"C:\\Tools;D:\\x", L""},
        {upper + L"\\X;;" + windows + L"foo;C:\\w", upper + L"\\X;" + windows + L"foo"},  // a plain prefix test
        {windows.substr(0, 4), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        ASSERT_TRUE(setPath(c.path, false, nullptr));
        // Discards earlier log entries so that the next call returns only this reduction's lines.
        entries();
        reducePath();
        EXPECT_EQ(processPath(), c.kept.empty() ? c.path : c.kept);
        // Only the process block is reduced; the C runtime's copy still holds the full PATH that
        // setPath gave it.
        EXPECT_EQ(std::wstring(_wgetenv(L"PATH")), c.path);  // the C runtime's table is left alone
        const std::vector<std::string> log = entries();
        // The first number is the length of the Windows directory. The second is the PATH length
        // plus one for the terminator: for "C:\Tools;D:\x" (13 characters) it is 14.
        EXPECT_TRUE(has(log, "reducing PATH " + std::to_string(windows.size()) + " " +
                                 std::to_string(c.path.size() + 1) + " " + narrow(c.path)));
        // With nothing kept, the line reads "reduced PATH 0 to " with empty text, even though PATH
        // itself is left unchanged.
        EXPECT_TRUE(has(log, "reduced PATH " + std::to_string(c.kept.size()) + " to " + narrow(c.kept)));
    }
}

// Whether PATH is reduced is the launcher's choice (setting 10010): a run
// without the setting leaves it alone.
TEST(DllPathRun, LauncherReducesPathOnlyWhenConfigured) {
    const std::wstring windows = windowsDirectory();
    const std::wstring path = L"C:\\Tools;" + windows + L"\\system32;" + windows;
    const RunRuntime runtime;
    // Both runs use the same PATH; only the reduce run adds "cfgReducePath" to the manifest.
    for (bool reduce : {true, false}) {
        SCOPED_TRACE(reduce ? "on" : "off");
        TempDir dir;
        const std::wstring installer =
            packTestInstaller(dir, testManifest(runtime.searchSetting() + (reduce ? R"(, "cfgReducePath": "1")" : "")));
        const LauncherRun run = runLauncher(installer, L"-q", {{L"PATH", path}});
        EXPECT_EQ(run.process.exitCode, 0u);
        const NativeLogFile& log = run.log();
        EXPECT_TRUE(log.has("Init done"));
        const std::string kept = narrow(windows + L"\\system32;" + windows);
        EXPECT_EQ(log.has("reduced PATH " + std::to_string(kept.size()) + " to " + kept), reduce);
        // Without the setting, not even the "reducing PATH" line appears, so the reduction is
        // never entered.
        EXPECT_EQ(log.hasMatch("reducing PATH .*"), reduce);
    }
}

// The setting is split at ';' and empty parts are skipped. Relative parts are joined to the
// launcher directory, absolute ones stay, and %QUILLIX_TEMPDIR% becomes the extraction directory.
// Each kept directory is added as a DLL directory and put in front of PATH with a trailing ';'.
TEST_F(DllPath, NativeLibraryDirectoriesGoInFrontOfPath) {
    const std::string absolute = narrow(dir.file(L"abs"));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"abs").c_str(), nullptr));
    const std::string launcherDir = launcherDirectory();
    const std::string extraction = narrow(dir.file(L"extraction"));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"extraction").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"extraction\\natives").c_str(), nullptr));
    struct Case {
        std::string setting;
        std::string prefix;  // before the former PATH
        size_t added;        // DLL directories
    };
    // "lib\..\x" shows that relative parts are joined without being normalised. An empty setting
    // leaves PATH alone and adds no directory.
    const Case cases[] = {
        {"lib;" + absolute, launcherDir + "lib;" + absolute + ";", 2},
        {absolute + ";", absolute + ";", 1},  // no second separator
        {";;" + absolute + ";;lib\\..\\x", absolute + ";" + launcherDir + "lib\\..\\x;", 2},
        {"%QUILLIX_TEMPDIR%\\natives", extraction + "\\natives;", 1},  // the run's extraction directory
        {"", "", 0},
    };
    // The character outside ASCII checks that both tables carry wide text through unchanged.
    const std::wstring former = L"C:\\windows;Z:\\former \u4e2d";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        useSettings(R"("cfgNativeLibDirs": ")" + jsonEscape(c.setting) + "\"");
        // Set after useSettings, because useSettings renews the context, which would drop the
        // directory.
        ctx().extractionDir = extraction;
        ASSERT_TRUE(setPath(former, false, nullptr));
        entries();
        setNativeLibraryPath(settings.text(cfgNativeLibDirs), ctx().placeholders());
        const std::wstring expected = widen(c.prefix) + former;
        EXPECT_EQ(processPath(), expected);
        // Unlike the reduction, the native directories reach the C runtime's table as well.
        EXPECT_EQ(std::wstring(_wgetenv(L"PATH")), expected);
        const std::vector<std::string> log = entries();
        // The setting is logged as given, before it is split.
        EXPECT_TRUE(has(log, "native lib dir is " + c.setting));
        EXPECT_EQ(starting(log, "Adding DLL directory ").size(), c.added);
        EXPECT_TRUE(has(log, "Setting PATH (native libs) " + narrow(expected)));
    }
}

// The test program's C runtime and ucrtbase.dll can keep separate environment tables. Each
// variable is set in both, and _putenv_s also reaches the process block.
// clearJavaOptionsEnvironment must then remove it from all three.
TEST_F(DllPath, JavaOptionVariablesLeaveEveryEnvironmentTable) {
    const char* const names[] = {"_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};
    HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
    ASSERT_NE(ucrt, nullptr);
    using PutenvFunction = int(__cdecl*)(const char*, const char*);
    using GetenvFunction = char*(__cdecl*)(const char*);
    // The address from GetProcAddress goes through void* to become the typed function pointer.
    const auto ucrtPutenv =
        reinterpret_cast<PutenvFunction>(reinterpret_cast<void*>(GetProcAddress(ucrt, "_putenv_s")));
    const auto ucrtGetenv = reinterpret_cast<GetenvFunction>(reinterpret_cast<void*>(GetProcAddress(ucrt, "getenv")));
    ASSERT_TRUE(ucrtPutenv && ucrtGetenv);
    for (const char* name : names) {
        ASSERT_EQ(_putenv_s(name, "-Xmx1g"), 0);
        ASSERT_EQ(ucrtPutenv(name, "-Xmx1g"), 0);
        ASSERT_NE(std::getenv(name), nullptr);
        ASSERT_NE(ucrtGetenv(name), nullptr);
    }
    clearJavaOptionsEnvironment();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        char value[16];
        // A return of 0 together with ERROR_ENVVAR_NOT_FOUND shows the variable is gone, not
        // merely empty.
        EXPECT_EQ(GetEnvironmentVariableA(name, value, sizeof value), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
        EXPECT_EQ(std::getenv(name), nullptr);
        EXPECT_EQ(ucrtGetenv(name), nullptr);
    }
    // One line for the whole call, not one per variable.
    EXPECT_EQ(starting(entries(), "using _putenv_s in ucrtbase.dll ").size(), 1u);
}

TEST_F(DllPath, AddedDirectoryServesRestrictedSearchUntilRemoved) {
    restrictDllDirectories();
    const std::wstring standin = standin::standinDirectory();
    EXPECT_EQ(LoadLibraryW(L"jvmdep.dll"), nullptr);
    void* cookie = addDllDirectory(narrow(standin));
    ASSERT_NE(cookie, nullptr);
    EXPECT_TRUE(has(entries(), "Adding DLL directory " + narrow(standin)));
    HMODULE dependency = LoadLibraryW(L"jvmdep.dll");
    EXPECT_NE(dependency, nullptr);
    // Freed so that the last load searches again. A module still loaded under that base name would
    // otherwise be returned without any search.
    FreeLibrary(dependency);
    removeDllDirectory(cookie);
    EXPECT_TRUE(has(entries(), "Removing DLL directory"));
    EXPECT_EQ(LoadLibraryW(L"jvmdep.dll"), nullptr);
    // A null cookie is ignored and leaves no log line.
    removeDllDirectory(nullptr);  // nothing to remove, nothing logged
    EXPECT_TRUE(entries().empty());
}

}  // namespace
