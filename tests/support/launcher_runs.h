// Helpers for tests that run packed installers under Wine: packing with the
// usual messages, running with a private temporary base and reading the
// native log, and answering the message boxes a run shows.
#ifndef QLX_LAUNCHER_RUNS_H
#define QLX_LAUNCHER_RUNS_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace qlxtest {

// The messages every test installer carries (JSON object members), among
// them 1000 "Error", 1009 "Internal error {0}.", 20013 "Test Setup" and
// 20016 "The installer is damaged.".
extern const char* const TEST_MESSAGES;

// A manifest with TEST_MESSAGES, the given settings (JSON object members)
// and further top-level members, e.g. R"("integrity": false)".
std::string testManifest(const std::string& settings = "", const std::string& more = "");

// Packs `manifest` into dir\name with the launcher template; fails the test
// (ASSERT) when the builder refuses.
std::wstring packTestInstaller(const TempDir& dir, const std::string& manifest,
                               const std::wstring& name = L"setup.exe");

// The size of the launcher template, which is where its media begins.
uint64_t templateSize();

// Flips the lowest bit of the byte at `offset` of the file (damage the
// media's checksum finds).
void flipByte(const std::wstring& path, uint64_t offset);

// One native log file, split into lines (byte-order mark removed).
struct NativeLogFile {
    std::wstring path;
    std::string bytes;               // raw file content
    std::vector<std::string> lines;  // split at CR LF
    // Entries without their "[s:ms] " prefix, in order.
    std::vector<std::string> entries() const;
    bool has(const std::string& entry) const;
    // Whether an entry matches the regular expression `pattern` as a whole.
    bool hasMatch(const std::string& pattern) const;
};
NativeLogFile readNativeLog(const std::wstring& path);

// The qlx_nlog_*.log files of a directory, in ascending number.
std::vector<std::wstring> nativeLogsIn(const std::wstring& dir);

struct LauncherRun {
    ProcessResult process;
    std::vector<NativeLogFile> logs;  // native logs left in the temporary base
    // The one log of the run; fails the test when there is not exactly one.
    const NativeLogFile& log() const;
};

// Runs `installer` with `arguments` and a private temporary base (TMP and
// TEMP), by default with QUILLIX_LOG=yes so that the log stays; `env` adds
// or (with an empty value) removes variables.
LauncherRun runLauncher(const std::wstring& installer, const std::wstring& arguments,
                        const std::map<std::wstring, std::wstring>& env = {}, DWORD timeoutMs = 60000);

// Watches for a message box whose text contains `needle` (from any
// process), records its caption and text and presses `button`.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer(std::wstring needle, int button);
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;
    // Stops watching; true when a box was seen and answered.
    bool finish();
    std::wstring caption;
    std::wstring text;

private:
    static DWORD WINAPI watch(void* self);
    std::wstring needle_;
    int button_;
    HANDLE stop_;
    HANDLE thread_;
    bool answered_ = false;
};

}  // namespace qlxtest

#endif
