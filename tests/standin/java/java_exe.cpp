// Stand-in java.exe (and javaw.exe, the same program as a windowed image):
// answers "-version" with a version banner on standard error, as runtimes
// do, configured by "java-standin.cfg" beside it, and counts its runs in
// "java-standin.runs" beside it.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "transcript.h"

namespace {

// Settings read from the configuration file beside the executable; a field keeps its default when
// its key is absent. The version goes into the default banner lines, and exitCode is what main
// returns.
struct Config {
    std::string version = "17.0.2";
    std::vector<std::string> lines;  // replaces the banner when given
    int exitCode = 0;
    // Slept after the banner is written, so the process stays alive after its output is out.
    unsigned delayMs = 0;
    // Filler written before the banner: whole lines are added until at least this many bytes
    // exist, so 1 still gives one full line and 0 gives none.
    size_t verboseBytes = 0;
};

// Splits the module path at its last slash or backslash: exeName gets the part after it, and the
// part before it is returned without a trailing separator.
std::wstring ownDirectory(std::wstring& exeName) {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    const std::wstring full(path, n);
    const size_t slash = full.find_last_of(L"\\/");
    exeName = full.substr(slash + 1);
    return full.substr(0, slash);
}

std::string readText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // Reading stops once 1 MiB is collected; the check runs before each 4096-byte read, so the
    // text can exceed that by up to 4095 bytes.
    while (text.size() < (1u << 20) && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// "key=value" lines; unknown keys and malformed lines are ignored.
Config readConfig(const std::wstring& path) {
    Config config;
    const std::string text = readText(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Keys and values are not trimmed, so "version = 1" has the key "version " and is ignored;
        // the value runs to the line end and may contain '='.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        // Later lines override earlier ones for single-value keys, while each "line" entry adds a
        // banner line; a non-numeric exit or delay reads as 0.
        if (key == "version") config.version = value;
        else if (key == "line") config.lines.push_back(value);
        else if (key == "exit") config.exitCode = atoi(value.c_str());
        else if (key == "delay") config.delayMs = static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10));
        else if (key == "verbose") config.verboseBytes = strtoul(value.c_str(), nullptr, 10);
    }
    return config;
}

void writeError(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::optional<std::string> variable(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // An unset variable gives no value; a value too long for the buffer, where n is the size it
    // would need, is recorded as an empty string.
    return qlxtranscript::utf8(std::wstring(buffer, n < std::size(buffer) ? n : 0));
}

}  // namespace

int main() {
    std::wstring exeName;
    const std::wstring dir = ownDirectory(exeName);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::optional<std::string>> run = {qlxtranscript::utf8(exeName), qlxtranscript::utf8(GetCommandLineW())};
    for (int i = 1; i < argc; ++i) run.push_back(qlxtranscript::utf8(argv[i]));
    const std::wstring runs = dir + L"\\java-standin.runs";
    // The run is recorded before the arguments are checked, so unsupported calls also appear in
    // the runs file, each followed by one env line per options variable.
    qlxtranscript::appendLine(runs, "run", run);
    for (const wchar_t* name : {L"_JAVA_OPTIONS", L"JAVA_TOOL_OPTIONS", L"JDK_JAVA_OPTIONS"})
        qlxtranscript::appendLine(runs, "env", {qlxtranscript::utf8(name), variable(name)});

    // Only the single argument "-version" is accepted; anything else gets the error text and exit
    // code 1 without the configuration being read.
    if (argc != 2 || std::wstring(argv[1]) != L"-version") {
        writeError("stand-in java: only -version is supported\r\n");
        return 1;
    }
    const Config config = readConfig(dir + L"\\java-standin.cfg");
    std::string out;
    for (size_t line = 0; out.size() < config.verboseBytes; ++line) {
        out += "[";
        out += std::to_string(line);
        out += "] stand-in verbose start-up output, a line of filler text\r\n";
    }
    std::vector<std::string> banner = config.lines;
    if (banner.empty())
        banner = {"openjdk version \"" + config.version + "\" 2022-01-18",
                  "OpenJDK Runtime Environment (build " + config.version + "+8)",
                  "OpenJDK 64-Bit Server VM (build " + config.version + "+8, mixed mode, sharing)"};
    for (const std::string& line : banner) out += line + "\r\n";
    writeError(out);
    if (config.delayMs) Sleep(config.delayMs);
    return config.exitCode;
}
