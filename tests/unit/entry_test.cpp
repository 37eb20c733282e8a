// The entry sequence, run through the real launcher under Wine: its order,
// the run-mode markers, the options, the exit codes, bad media in quiet
// runs, error dialogs, the create-log prompt; and the end of a cancelled run
// in-process.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <regex>
#include <set>

#include "in_process.h"
#include "natives_support.h"
#include "launcher/entry.h"
#include "media/settings.h"
#include "standin_runtime_runs.h"

using namespace qlxtest;

namespace {

// Built from the same user UI language the launcher reads, so the expected "language/country" line
// matches on any machine.
std::string userLanguage() { return localeCodeForLanguageId(GetUserDefaultUILanguage()); }

// Only the first log of a run is searched; a run that kept no log never matches.
bool hasMatch(const LauncherRun& run, const std::string& pattern) {
    return !run.logs.empty() && run.logs.front().hasMatch(pattern);
}

// The launcher template followed by `media`.
std::wstring craftInstaller(const TempDir& dir, const std::wstring& name, const std::string& media) {
    // Appends raw media bytes to the launcher template, so hand-made and malformed media can be
    // run without the packer.
    const std::wstring path = dir.file(name);
    EXPECT_TRUE(writeFile(path, readFile(launcherTemplate()) + media));
    return path;
}

// A media whose checked range is `config`, with a correct CRC.
std::string mediaWithCrc(const std::string& config) {
    // The CRC covers exactly `config`, and its length goes in the 64-bit field. Integrity checking
    // therefore passes, and the run reaches the parsing of `config` itself.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(config.data()), static_cast<uInt>(config.size())));
    return MediaBytes()
        .int32(static_cast<int32_t>(MEDIA_MAGIC))
        .int32(1)
        .int32(static_cast<int32_t>(crc))
        .int64(static_cast<int64_t>(config.size()))
        .raw(config)
        .bytes;
}

// Sixteen upper-case hex digits, zero-padded, matching how the launcher logs handles: 0x4321 gives
// "0000000000004321".
std::string pointer(const void* value) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
    return text;
}

// Each expected line is a full regex match against the entry at the same index, so literal dots
// and backslashes are escaped. In the checksums line, the back-references \1 and \2 require the
// two reported values to agree pair by pair.
TEST(Entry, QuietRunIsLoggedInOrderAndEndsWithZero) {
    TempDir dir;
    const RunRuntime runtime;
    const std::wstring installer = packTestInstaller(dir, testManifest(runtime.searchSetting()));
    const LauncherRun run = runLauncher(installer, L"-q");
    EXPECT_EQ(run.process.exitCode, 0u);
    EXPECT_EQ(run.process.err, "");
    const NativeLogFile& log = run.log();
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("setup.exe (0) at "), std::string::npos) << log.lines[0];
    const std::vector<std::string> expected = {
        "restrict DLL directories",
        "sun\\.locale\\.formatasdefault is false",
        "language/country is " + userLanguage(),
        "working directory unchanged",
        "user single instance",
        R"(semaphore name Global\\S-[-0-9]+c:_.*_setup\.exe0, code 0, value [0-9A-F]{16})",
        "Init done",
        "adding options",  // the runtime location may be given in the option line
        "Quiet installer\\.",
        "Starting work",
        "starting at " + std::to_string(templateSize()),
        "verifying integrity length \\d+",
        "checksums: (\\d+) \\1 (-?\\d+) \\2",
    };
    const std::vector<std::string> entries = log.entries();
    // More entries than expected keeps the index loop in range and leaves room for the final
    // "launch done".
    ASSERT_GT(entries.size(), expected.size()) << log.bytes;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(entries[i], std::regex(expected[i]))) << entries[i] << " vs " << expected[i];
    // The work sequence goes on to the runtime's main.
    EXPECT_EQ(entries.back(), "launch done");
}

struct LogCase {
    std::wstring arguments;
    std::vector<std::string> present;  // regular expressions some entry matches
    std::vector<std::string> absent;   // ... that no entry matches
};

// Each case is a separate launcher run. Every run must end with 0 and keep exactly one log before
// its patterns are checked.
void checkRuns(const std::wstring& installer, const std::vector<LogCase>& cases) {
    for (const LogCase& c : cases) {
        SCOPED_TRACE(narrow(c.arguments));
        const LauncherRun run = runLauncher(installer, c.arguments);
        EXPECT_EQ(run.process.exitCode, 0u) << run.process.err;
        ASSERT_EQ(run.logs.size(), 1u);
        for (const std::string& pattern : c.present) EXPECT_TRUE(hasMatch(run, pattern)) << "missing " << pattern;
        for (const std::string& pattern : c.absent) EXPECT_FALSE(hasMatch(run, pattern)) << "unexpected " << pattern;
    }
}

// After __qlx_msi, the decimal digits are logged as 16 hex digits (12345 gives 3039,
// 18446744073709551615 gives all F), and anything else gives zero. Markers count only at the start
// of the command line. "__qlx_lang_restart" works even with a suffix and makes the run quiet
// without "-q". "__qlx_reboot" must be the whole line.
TEST(Entry, RunModeMarkersAtTheStartOfTheCommandLine) {
    TempDir dir;
    const RunRuntime runtime;
    checkRuns(packTestInstaller(dir, testManifest(runtime.searchSetting())),
              {
                  {L"__qlx_msi12345 -q", {"msi wrapper 0000000000003039", "Init done"}, {}},
                  {L"__qlx_msi -q", {"msi wrapper 0000000000000000"}, {}},  // no digits: no window
                  {L"__qlx_msi18446744073709551615 -q", {"msi wrapper FFFFFFFFFFFFFFFF"}, {}},
                  {L"__qlx_msiabc -q", {"msi wrapper 0000000000000000"}, {}},
                  {L"-q __qlx_msi12", {"Init done"}, {"msi wrapper.*"}},  // only at the start
                  {L"__qlx_lang_restart",
                   {"language restart", "Quiet installer\\.", "Init done"},
                   {"working directory unchanged"}},
                  {L"__qlx_lang_restart2 -q", {"language restart"}, {}},
                  {L"__qlx_extract_and_exit -q", {"extract and exit mode", "Init done"}, {"language restart"}},
                  // "__qlx_reboot" must be the whole command line: with more, a normal run.
                  {L"__qlx_reboot -q", {"Init done", "Quiet installer\\."}, {}},
                  {L"__qlx_reboot2", {"Init done"}, {}},
                  // The deletion helper needs its list file; without one, a normal run.
                  {L"__qlx_windel", {"Init done"}, {}},
                  {L"__qlx_windel list.txt", {"restrict DLL directories"}, {"Init done", "sun.*"}},
                  {L"__qlx_windelx list.txt", {"restrict DLL directories"}, {"Init done"}},
              });
}

// Only "-q" and "-c", as whole arguments, make a run quiet, wherever they stand. "-splash"
// overrides them. "-Q", "-qq", "/q" and a quoted "-q " with a space do not. "-nocheck" skips
// verification, but "-NOCHECK" does not.
TEST(Entry, OptionsAreWholeCaseSensitiveElements) {
    TempDir dir;
    const RunRuntime runtime;
    checkRuns(packTestInstaller(dir, testManifest(runtime.searchSetting())),
              {
                  {L"-q", {"Quiet installer\\."}, {}},
                  {L"-c", {"Quiet installer\\."}, {}},
                  {L"first -q last", {"Quiet installer\\."}, {}},
                  // "-splash" takes the dialog path in a quiet run.
                  {L"-q -splash", {"Init done", "starting at \\d+"}, {"Quiet installer\\."}},
                  {L"-Q", {"starting at \\d+"}, {"Quiet installer\\."}},
                  {L"-qq", {"Init done"}, {"Quiet installer\\."}},
                  {L"/q", {"Init done"}, {"Quiet installer\\."}},
                  {L"\"-q \"", {"Init done"}, {"Quiet installer\\."}},
                  {L"-q -nocheck", {"starting at \\d+"}, {"verifying integrity.*"}},
                  {L"-q -NOCHECK", {"verifying integrity length \\d+"}, {}},
              });
}

TEST(Entry, WorkingDirectoryAndTempFromSettings) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"work").c_str(), nullptr));
    TempDir configured(L"configured"), given(L"given");
    const RunRuntime runtime;
    const std::wstring installer = packTestInstaller(
        dir, testManifest(runtime.searchSetting() +
                          R"(, "cfgWorkingDirectory": "sub\\..\\work", "cfgExtraArguments": "-Dx=y -temp )" +
                          std::regex_replace(narrow(configured.path()), std::regex(R"(\\)"), R"(\\)") + "\""));
    // Escapes every regex metacharacter in the directory, so the path matches literally.
    const auto usingDir = [](const TempDir& d) {
        return "Using manual temp dir " + std::regex_replace(narrow(d.path()), std::regex(R"([\\.^$|()\[\]{}*+?])"),
                                                             R"(\$&)") + " \\(.*\\)";
    };
    const std::string workDir = std::regex_replace(narrow(dir.file(L"work")), std::regex(R"([\\.])"), R"(\$&)");
    // The working directory is resolved against the installer's directory. A "-temp" on the
    // command line wins over the one in the extra arguments. The "/temp" form is read too, and a
    // missing directory falls back to the configured one.
    checkRuns(installer, {
                             {L"-q", {"change working directory to " + workDir, usingDir(configured)}, {}},
                             {L"-q -temp " + quoteArg(given.path()), {usingDir(given)}, {usingDir(configured)}},
                             {L"-q /temp " + quoteArg(dir.file(L"missing")),
                              {"Manual temp dir not usable .*missing \\(.*\\)", usingDir(configured)}, {}},
                         });
}

struct BadMediaCase {
    const char* what;
    std::wstring installer;
    const wchar_t* arguments;
    DWORD exitCode;
    std::string err;  // the start of standard error
};

// Every error ends the run with its message and exit code; quiet runs
// never wait on a dialog (the runs time out after 30 s if one appeared).
TEST(Entry, BadMediaEndsQuietRunsWithTheMessageAndExitCodeOne) {
    // The flipped byte lies 30 bytes into the checked range, so only the checksum comparison can
    // catch it.
    TempDir dir;
    const std::wstring intact = packTestInstaller(dir, testManifest(), L"intact.exe");
    const std::wstring flipped = packTestInstaller(dir, testManifest(), L"flipped.exe");
    flipByte(flipped, templateSize() + MEDIA_HEADER_SIZE + 30);
    const std::string noConfig = MediaBytes().int32(0).int32(0).int32(0).bytes;
    const BadMediaCase cases[] = {
        {"no media", launcherTemplate(), L"-q", 1, "Internal Error: readInt\n\nLog: "},
        {"no media, -c", launcherTemplate(), L"-c", 1, "Internal Error: readInt\n\nLog: "},
        {"header cut", craftInstaller(dir, L"cut.exe", MediaBytes().int32(static_cast<int32_t>(MEDIA_MAGIC)).raw("ab").bytes),
         L"-q", 1, "Internal Error: readInt\n\nLog: "},
        {"wrong magic", craftInstaller(dir, L"magic.exe", MediaBytes().int32(1).int32(0).int32(0).int64(0).raw(noConfig).bytes),
         L"-q", 1, "Internal Error: magic\n"},  // nothing was logged before: no log to show
        {"flipped byte", flipped, L"-q", 1, "The installer is damaged.\n"},
        {"flipped byte, -c", flipped, L"-c", 1, "The installer is damaged.\n"},
        // A media that passes goes on to the runtime search: without a runtime a
        // quiet run ends with 83.
        {"flipped byte, -nocheck", flipped, L"-q -nocheck", 83, ""},
        {"intact", intact, L"-q", 83, ""},
        {"L = 0", craftInstaller(dir, L"empty.exe", MediaBytes().int32(static_cast<int32_t>(MEDIA_MAGIC)).int32(1).int32(0).int64(0).raw(noConfig).bytes),
         L"-q", 83, ""},
        {"setting count beyond the data",
         craftInstaller(dir, L"count.exe", mediaWithCrc(MediaBytes().int32(100000).int32(1).str("x").bytes)), L"-q",
         1, "Internal Error: readInt\n\nLog: "},
        {"setting length negative",
         craftInstaller(dir, L"negative.exe", mediaWithCrc(MediaBytes().int32(1).int32(122).int32(-100).raw(noConfig).bytes)),
         L"-q", 1, "Internal Error: readString\n\nLog: "},
        {"message length beyond the end",
         craftInstaller(dir, L"beyond.exe", mediaWithCrc(MediaBytes().int32(0).int32(1).int32(1000).int32(0x40000000).bytes)),
         L"-q", 1, "Internal Error: readWString\n\nLog: "},
    };
    for (const BadMediaCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The 30 s limit ends any run that waits on a dialog, which then fails the exit-code
        // check.
        const LauncherRun run = runLauncher(c.installer, c.arguments, {}, 30000);
        EXPECT_EQ(run.process.exitCode, c.exitCode);
        EXPECT_EQ(run.process.err.substr(0, c.err.size()), c.err);
        // When standard error names a log, exactly one log must have been kept under that name.
        if (c.err.find("\n\nLog: ") != std::string::npos) {
            ASSERT_EQ(run.logs.size(), 1u);
            EXPECT_NE(run.process.err.find("qlx_nlog_1.log"), std::string::npos) << run.process.err;
        }
    }
}

// Error dialogs stay on only for application types 1 and 5: otherwise a
// damaged media is reported on standard error even without "-q".
TEST(Entry, ChecksumMismatchShowsABoxOnlyWhenErrorDialogsStayOn) {
    // The message text is unique to this run, so the answerer reacts only to this installer's box.
    TempDir dir;
    const std::string text = "Damaged " + narrow(uniqueName(L""));
    for (const char* type : {"1", "5", "2", ""}) {
        SCOPED_TRACE(std::string("type ") + type);
        // Type "" leaves the setting out of the manifest entirely.
        const bool dialogs = std::string(type) == "1" || std::string(type) == "5";
        const std::wstring installer = packTestInstaller(
            dir,
            testManifest(*type ? std::string(R"("cfgApplicationType": )") + type : "",
                         R"("languages": [{"code": "", "messages": {"20016": ")" + text + R"("}}])"),
            L"setup" + widen(type) + L".exe");
        flipByte(installer, templateSize() + MEDIA_HEADER_SIZE + 30);
        MessageBoxAnswerer answerer(widen(text), IDOK);
        const LauncherRun run = runLauncher(installer, L"", {}, 30000);
        // finish reports whether a matching box appeared.
        EXPECT_EQ(answerer.finish(), dialogs);
        EXPECT_EQ(run.process.exitCode, 1u);
        if (dialogs) {
            EXPECT_EQ(answerer.caption, L"Test Setup");
            EXPECT_EQ(answerer.text, widen(text));
            EXPECT_EQ(run.process.err, "");
        } else {
            // The seven characters after the text are "\n\nLog: ".
            EXPECT_EQ(run.process.err.substr(0, text.size() + 7), text + "\n\nLog: ") << run.process.err;
            EXPECT_EQ(run.logs.size(), 1u);
        }
    }
}

// The caption follows the product-family setting, not the name in the option: "-create-vtr-log"
// with family "x" still shows "quillix". Both '-' and '/' are accepted, but only as the first
// argument. IDNO declines the Explorer window.
TEST(Entry, CreateLogOptionShowsTheLogPathAndKeepsTheLog) {
    TempDir dir;
    struct Case {
        const wchar_t* arguments;
        const char* family;
        const wchar_t* caption;  // null: no prompt
    };
    const Case cases[] = {
        {L"-create-qlx-log", "", L"quillix"},
        {L"/create-vtr-log", "e", L"vantor"},
        {L"-create-vtr-log", "x", L"quillix"},
        {L"/create-qlx-log -splash", "e", L"vantor"},
        {L"-q -create-qlx-log", "", nullptr},  // only as the first argument
    };
    const RunRuntime runtime;
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.arguments));
        const std::wstring installer = packTestInstaller(
            dir, testManifest(runtime.searchSetting() +
                              (*c.family ? std::string(R"(, "cfgProductFamily": ")") + c.family + "\"" : "")),
            L"setup" + widen(c.family) + L".exe");
        MessageBoxAnswerer answerer(L"The following log file will be created:", IDNO);
        const LauncherRun run = runLauncher(installer, c.arguments, {{L"QUILLIX_LOG", L""}}, 30000);
        EXPECT_EQ(answerer.finish(), c.caption != nullptr);
        EXPECT_EQ(run.process.exitCode, 0u);
        if (!c.caption) {
            EXPECT_TRUE(run.logs.empty()) << "a flight-recorder log goes at exit";
            continue;
        }
        ASSERT_EQ(run.logs.size(), 1u) << "the prompt keeps the log";
        EXPECT_EQ(answerer.caption, c.caption);
        EXPECT_EQ(answerer.text, L"The following log file will be created:\n\n" + run.logs[0].path +
                                     L"\n\nDo you want to open an Explorer window?");
        EXPECT_TRUE(run.logs[0].has("Init done"));
    }
}

// Wine's AppDefaults "Version" of "vista" makes it report Windows 6.0 to this executable only. The
// unique name keeps every other run on the default version.
TEST(Entry, DllSearchStaysUnrestrictedOnWindows60) {
    TempDir dir;
    const std::wstring name = uniqueName(L"vista_") + L".exe";
    const RunRuntime runtime;
    const std::wstring installer = packTestInstaller(dir, testManifest(runtime.searchSetting()), name);
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name;
    HKEY appDefaults = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &appDefaults,
                              nullptr),
              ERROR_SUCCESS);
    // 12 bytes are the five characters of "vista" plus the terminator, in UTF-16.
    RegSetValueExW(appDefaults, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"vista"), 12);
    RegCloseKey(appDefaults);
    const LauncherRun vista = runLauncher(installer, L"-q");
    // Removed right after the run, so the last run below sees the prefix's default version.
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    EXPECT_EQ(vista.process.exitCode, 0u);
    EXPECT_TRUE(hasMatch(vista, "Init done"));
    EXPECT_FALSE(hasMatch(vista, "restrict DLL directories"));
    // Any other version (a new prefix reports 6.1) restricts it.
    EXPECT_TRUE(hasMatch(runLauncher(installer, L"-q"), "restrict DLL directories"));
}

TEST(Entry, CancelledRunWaitsForTheWorker) {
    const InProcessLog inProcess;
    LogCursor log(inProcess.path());
    // Skips earlier entries so that each case compares only its own lines.
    log.next();

    HANDLE worker = CreateThread(
        nullptr, 0, [](void*) -> DWORD { Sleep(300); return 7; }, nullptr, 0, nullptr);
    struct Case {
        HANDLE thread;
        std::vector<std::string> logged;
    };
    // 6 is the Windows error for an invalid handle. Cases where no exit code could be read log
    // 259, the value of STILL_ACTIVE.
    const Case cases[] = {
        {worker, {"Cleaning up cancel " + pointer(worker) + " 7."}},
        {nullptr, {"Cleaning up cancel 0000000000000000 259."}},
        {reinterpret_cast<HANDLE>(0x4321), {"Could not get exit code 6.", "Cleaning up cancel 0000000000004321 259."}},
    };
    for (const Case& c : cases) {
        waitForCancelledWorker(c.thread);
        EXPECT_EQ(log.next(), c.logged);
    }
    CloseHandle(worker);
}

// _get_osfhandle as a windowed process on Windows answers for descriptors
// that no stream was given (-2), for those in `g_unconnected`; the real
// answer for the rest. The reopening is recorded, not done, so that the
// test program's own streams stay.
std::set<int> g_unconnected;
std::vector<std::string> g_reopened;
// Stands in for _get_osfhandle: -2 for the descriptors listed in g_unconnected, the real handle
// for the rest.
intptr_t osHandleLikeAWindowedProcess(int descriptor) {
    return g_unconnected.count(descriptor) ? -2 : _get_osfhandle(descriptor);
}
// Returns the stream unchanged, as a successful reopen would, so the caller goes on as normal.
FILE* recordReopen(const wchar_t* path, const wchar_t* mode, FILE* stream) {
    g_reopened.push_back(std::string(stream == stdout ? "stdout" : stream == stderr ? "stderr" : "?") + " " +
                         narrow(path) + " " + narrow(mode));
    return stream;
}

// After "-c" attaches a console, the C runtime's stdout and stderr (which
// the natives write to) are reopened on the console when they lead nowhere,
// and kept when they are redirected.
TEST(Entry, ConsoleReopensOnlyTheStandardStreamsThatLeadNowhere) {
    // The real calls are restored at the end, so later tests reopen nothing by accident.
    const ConsoleStreamCalls saved = g_consoleStreams;
    g_consoleStreams = {osHandleLikeAWindowedProcess, recordReopen};
    struct Case {
        const char* what;
        std::set<int> unconnected;
        std::vector<std::string> reopened;
    };
    const Case cases[] = {
        {"a windowed process started without streams", {1, 2}, {"stdout CONOUT$ w", "stderr CONOUT$ w"}},
        {"standard error redirected to a file", {1}, {"stdout CONOUT$ w"}},
        {"both redirected", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The redirections are real files here.
        nativestest::CapturedStream out(stdout), err(stderr);
        g_unconnected = c.unconnected;
        g_reopened.clear();
        // With only descriptor 1 unconnected, only stdout is reopened on CONOUT$.
        connectStandardStreamsToConsole();
        EXPECT_EQ(g_reopened, c.reopened);
        fputs("still redirected", stderr);
        EXPECT_EQ(err.text(), "still redirected");
    }
    g_consoleStreams = saved;
}

}  // namespace
