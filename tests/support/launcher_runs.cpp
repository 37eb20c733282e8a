/*
 * Builds test installers and runs them: testManifest writes the manifest JSON with fixed messages,
 * packTestInstaller packs it through packInstaller, and runLauncher starts the installer with TMP
 * and TEMP pointed at a fresh TempDir, reading every native log left there into a LauncherRun
 * before that directory goes away. NativeLogFile splits a log into CR LF lines and strips each
 * entry's bracketed prefix for comparison. MessageBoxAnswerer starts a polling thread in its
 * constructor that runs until finish or the destructor. That thread finds a dialog by its text and
 * posts a button click to it; caption, text and answered_ are written by that thread and are
 * settled once finish has returned.
 */
#include "launcher_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace qlxtest {

// Object members without braces; testManifest splices them into the "messages" object.
const char* const TEST_MESSAGES = R"("1000": "Error", "1009": "Internal error {0}.",
    "20013": "Test Setup", "20016": "The installer is damaged.")";

// For example settings `"a": 1` and an empty `more` give {"settings": {"cfgMainClass":
// "test.Main", "a": 1}, "messages": {...}}.
std::string testManifest(const std::string& settings, const std::string& more) {
    std::string json = R"({"settings": {"cfgMainClass": "test.Main")";
    if (!settings.empty()) json += ", " + settings;
    json += std::string(R"(}, "messages": {)") + TEST_MESSAGES + "}";
    if (!more.empty()) json += ", " + more;
    return json + "}";
}

std::wstring packTestInstaller(const TempDir& dir, const std::string& manifest, const std::wstring& name) {
    const std::wstring path = dir.file(name);
    // `dir` is the base directory, so the manifest's relative paths resolve inside it. EXPECT
    // records a failure but lets the test go on, and the path is returned even when nothing was
    // written.
    const std::string error = packInstaller(manifest, path, dir.path());
    EXPECT_EQ(error, "") << manifest;
    return path;
}

void flipByte(const std::wstring& path, uint64_t offset) {
    std::string bytes = readFile(path);
    // An ASSERT in a void helper returns from this helper only; the caller keeps running after the
    // failure is recorded.
    ASSERT_LT(offset, bytes.size());
    // XOR with 0x01 flips the lowest bit, e.g. 0x41 becomes 0x40.
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    ASSERT_TRUE(writeFile(path, bytes));
}

uint64_t templateSize() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // If the attributes cannot be read, `data` stays zeroed and the size is 0.
    GetFileAttributesExW(launcherTemplate().c_str(), GetFileExInfoStandard, &data);
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::string> NativeLogFile::entries() const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        // Lines that do not start with '[' are not entries and are skipped; an entry is the text
        // after the first "] ".
        if (line.size() < 2 || line[0] != '[') continue;
        const size_t close = line.find("] ");
        if (close != std::string::npos) out.push_back(line.substr(close + 2));
    }
    return out;
}

bool NativeLogFile::has(const std::string& entry) const {
    // Entries are rebuilt on each call and compared for exact equality.
    const std::vector<std::string> all = entries();
    return std::find(all.begin(), all.end(), entry) != all.end();
}

bool NativeLogFile::hasMatch(const std::string& pattern) const {
    // The pattern is compiled on each call; an invalid pattern throws std::regex_error.
    // regex_match needs the whole entry to match.
    const std::regex re(pattern);
    for (const std::string& entry : entries())
        if (std::regex_match(entry, re)) return true;
    return false;
}

NativeLogFile readNativeLog(const std::wstring& path) {
    NativeLogFile log;
    log.path = path;
    log.bytes = readFile(path);
    std::string text = log.bytes;
    // The UTF-8 byte-order mark is dropped only from the split text; `bytes` keeps the raw
    // content.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    size_t start = 0;
    while (start < text.size()) {
        // Splits only at CR LF, so a lone LF stays inside a line. For "a\r\nb\r\n" this gives "a"
        // and "b", and no empty last line, because `start` moves past the end.
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        log.lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return log;
}

std::vector<std::wstring> nativeLogsIn(const std::wstring& dir) {
    std::vector<std::pair<int, std::wstring>> found;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\qlx_nlog_*.log").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // Skips the 9 characters of "qlx_nlog_", and _wtoi reads the digits: qlx_nlog_12.log
            // gives 12, and a name without digits gives 0.
            found.emplace_back(_wtoi(data.cFileName + 9), dir + L"\\" + data.cFileName);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    // Sorts by number, so log 2 comes before log 10; equal numbers fall back to path order.
    std::sort(found.begin(), found.end());
    std::vector<std::wstring> paths;
    for (const auto& entry : found) paths.push_back(entry.second);
    return paths;
}

const NativeLogFile& LauncherRun::log() const {
    // A static empty log keeps the returned reference valid when no log exists; with several logs
    // the first one is returned after the failure.
    static const NativeLogFile none;
    EXPECT_EQ(logs.size(), 1u) << "native logs left by the run";
    return logs.empty() ? none : logs.front();
}

LauncherRun runLauncher(const std::wstring& installer, const std::wstring& arguments,
                        const std::map<std::wstring, std::wstring>& env, DWORD timeoutMs) {
    // The TempDir is removed when runLauncher returns, which is why the logs are read into memory
    // first.
    TempDir base(L"tmp");
    ProcessOptions options;
    // The defaults are set before the caller's `env`, so the caller can override them; the empty
    // VANTOR_LOG removes that variable from the child's environment.
    options.env = {{L"TMP", base.path()}, {L"TEMP", base.path()}, {L"QUILLIX_LOG", L"yes"}, {L"VANTOR_LOG", L""}};
    for (const auto& [name, value] : env) options.env[name] = value;
    options.timeoutMs = timeoutMs;
    LauncherRun run;
    // Only the installer path is quoted; `arguments` go in as given, so the caller quotes them.
    run.process = runProcess(quoteArg(installer) + (arguments.empty() ? L"" : L" " + arguments), options);
    EXPECT_TRUE(run.process.started) << run.process.error;
    EXPECT_FALSE(run.process.timedOut);
    for (const std::wstring& path : nativeLogsIn(base.path())) run.logs.push_back(readNativeLog(path));
    return run;
}

MessageBoxAnswerer::MessageBoxAnswerer(std::wstring needle, int button)
    : needle_(std::move(needle)), button_(button), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = CreateThread(nullptr, 0, watch, this, 0, nullptr);
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    finish();
    CloseHandle(stop_);
}

bool MessageBoxAnswerer::finish() {
    if (thread_) {
        SetEvent(stop_);
        // Waits up to 10 s. Setting `thread_` to null makes later calls, including the one from
        // the destructor, return `answered_` without waiting again.
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    return answered_;
}

namespace {

// Passed to findBox through EnumWindows' LPARAM; `found` stays null until a match.
struct Search {
    const std::wstring* needle;
    HWND found = nullptr;
};

std::wstring windowText(HWND window) {
    // Text longer than 8191 characters is cut.
    wchar_t buffer[8192] = L"";
    GetWindowTextW(window, buffer, 8192);
    return buffer;
}

BOOL CALLBACK findBox(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    // Only top-level windows of dialog class "#32770" are checked; the child with id 0xFFFF
    // supplies the text searched for `needle`.
    if (std::wstring(className) != L"#32770") return TRUE;
    HWND textControl = GetDlgItem(window, 0xFFFF);
    if (textControl && windowText(textControl).find(*search->needle) != std::wstring::npos) {
        search->found = window;
        // Returning FALSE stops the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

DWORD WINAPI MessageBoxAnswerer::watch(void* param) {
    auto* self = static_cast<MessageBoxAnswerer*>(param);
    // Polls every 50 ms until `stop_` is set. Only the first matching box is answered; after that
    // the thread ends.
    while (WaitForSingleObject(self->stop_, 50) == WAIT_TIMEOUT) {
        Search search{&self->needle_};
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
        if (!search.found) continue;
        self->caption = windowText(search.found);
        self->text = windowText(GetDlgItem(search.found, 0xFFFF));
        // PostMessage does not wait for the box's thread; the WM_COMMAND carries `button_` as the
        // control id, e.g. IDOK is 1.
        PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(self->button_, BN_CLICKED), 0);
        // True means the click was posted, not that the box has closed.
        self->answered_ = true;
        return 0;
    }
    return 0;
}

}  // namespace qlxtest
