// Stand-in unpack200.exe: "unpack200 [-r] PACK JAR" writes JAR from PACK (a
// copy) and, with -r, removes PACK. Runs are recorded in
// "unpack200-standin.runs" beside it; "unpack200-standin.cfg" beside it can
// set a delay and the exit code.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "transcript.h"

namespace {

// The directory of this executable, taken from its module path up to the last separator; the runs
// and config files are found there, not in the working directory.
std::wstring ownDirectory() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    const std::wstring full(path, n);
    return full.substr(0, full.find_last_of(L"\\/"));
}

// Writes the raw bytes to standard error, adding no newline or conversion.
void writeError(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// "delay=<ms>" and "exit=<code>" lines.
void readConfig(const std::wstring& path, unsigned& delayMs, int& exitCode) {
    // A missing config leaves `delayMs` and `exitCode` at the caller's values; only the first 4096
    // bytes are read.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char buffer[4096];
    DWORD got = 0;
    std::string text;
    if (ReadFile(file, buffer, sizeof buffer, &got, nullptr)) text.assign(buffer, got);
    CloseHandle(file);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // strtoul and atoi stop at a trailing CR, so CR LF files work too; a later line for the
        // same key overrides an earlier one.
        if (line.rfind("delay=", 0) == 0) delayMs = static_cast<unsigned>(strtoul(line.c_str() + 6, nullptr, 10));
        if (line.rfind("exit=", 0) == 0) exitCode = atoi(line.c_str() + 5);
    }
}

}  // namespace

int main() {
    const std::wstring dir = ownDirectory();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // The run is recorded before the arguments are checked, so a usage error still counts as a
    // run. The first field is the whole command line, followed by each parsed argument.
    std::vector<std::optional<std::string>> run = {qlxtranscript::utf8(GetCommandLineW())};
    for (int i = 1; i < argc; ++i) run.push_back(qlxtranscript::utf8(argv[i]));
    qlxtranscript::appendLine(dir + L"\\unpack200-standin.runs", "run", run);

    unsigned delayMs = 0;
    int exitCode = 0;
    readConfig(dir + L"\\unpack200-standin.cfg", delayMs, exitCode);
    // -r is recognized only as the first argument; "unpack200 -r a.pack a.jar" gives argc 4, PACK
    // argv[2] and JAR argv[3].
    const bool remove = argc > 1 && std::wstring(argv[1]) == L"-r";
    if (argc != (remove ? 4 : 3)) {
        writeError("usage: unpack200 [-r] PACK JAR\r\n");
        // A usage error exits with 2 whatever the config says.
        return 2;
    }
    const std::wstring pack = argv[remove ? 2 : 1], jar = argv[remove ? 3 : 2];
    // FALSE lets an existing JAR be overwritten.
    if (!CopyFileW(pack.c_str(), jar.c_str(), FALSE)) {
        writeError("unpack200: cannot unpack " + qlxtranscript::utf8(pack) + " (error " +
                   std::to_string(GetLastError()) + ")\r\n");
        return 1;
    }
    // PACK is removed only after a successful copy; the result of the removal is not checked.
    if (remove) DeleteFileW(pack.c_str());
    // The delay comes after the copy and removal, so JAR already exists while the process is still
    // running.
    if (delayMs) Sleep(delayMs);
    // The configured exit code applies only after a successful copy; a failed copy returns 1.
    return exitCode;
}
