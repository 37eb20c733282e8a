// The other end of a named pipe for the tests of the pipe natives. It speaks
// the data-block format on its own (a 4-byte little-endian length, then the
// payload), so that the natives are checked against an independent peer.
//
//   qlx_test_pipe_peer.exe server|client PIPE [--delay MS] [--marker FILE] [--record FILE] ACTION...
//
// After MS milliseconds (default 0), "server" creates PIPE (byte mode, one
// instance, 64 KiB buffers) and waits for the client; "client" opens it,
// waiting up to 20 s for it to appear.
// FILE of --marker is written once the pipe is connected (client) or created
// (server). The actions run in order:
//
//   block:N    sends a data block of N payload bytes; payload byte i is
//              (i * 31 + 7) mod 256
//   raw:HEX    sends the bytes given in hexadecimal
//   recv:N     receives exactly N bytes and appends them to the --record FILE
//   echo       receives one data block and sends it back
//   sleep:MS   waits
//
// The pipe is closed at the end. Exit code 0 when everything was done, 2 for
// a bad command line, 3 when the pipe could not be created or connected, 4
// when an action failed.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool writeAll(HANDLE pipe, const std::vector<BYTE>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    FlushFileBuffers(pipe);
    return true;
}

bool readAll(HANDLE pipe, std::vector<BYTE>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) || read == 0)
            return false;
        done += read;
    }
    return true;
}

std::vector<BYTE> framed(const std::vector<BYTE>& payload) {
    const auto size = static_cast<DWORD>(payload.size());
    std::vector<BYTE> bytes(4 + payload.size());
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<BYTE>(size >> (8 * i));
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

bool appendToFile(const std::wstring& path, const std::vector<BYTE>& bytes) {
    FILE* file = _wfopen(path.c_str(), L"ab");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

bool runAction(HANDLE pipe, const std::wstring& action, const std::wstring& record) {
    const size_t colon = action.find(L':');
    const std::wstring verb = action.substr(0, colon);
    const std::wstring argument = colon == std::wstring::npos ? L"" : action.substr(colon + 1);
    if (verb == L"block") {
        std::vector<BYTE> payload(wcstoul(argument.c_str(), nullptr, 10));
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 31 + 7);
        return writeAll(pipe, framed(payload));
    }
    if (verb == L"raw") {
        std::vector<BYTE> bytes;
        for (size_t i = 0; i + 1 < argument.size(); i += 2)
            bytes.push_back(static_cast<BYTE>(wcstoul(argument.substr(i, 2).c_str(), nullptr, 16)));
        return writeAll(pipe, bytes);
    }
    if (verb == L"recv") {
        std::vector<BYTE> bytes(wcstoul(argument.c_str(), nullptr, 10));
        return readAll(pipe, bytes) && !record.empty() && appendToFile(record, bytes);
    }
    if (verb == L"echo") {
        std::vector<BYTE> prefix(4);
        if (!readAll(pipe, prefix)) return false;
        std::vector<BYTE> payload(prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<DWORD>(prefix[3]) << 24);
        return readAll(pipe, payload) && writeAll(pipe, framed(payload));
    }
    if (verb == L"sleep") {
        Sleep(wcstoul(argument.c_str(), nullptr, 10));
        return true;
    }
    return false;
}

HANDLE openAsClient(const std::wstring& name) {
    for (int waited = 0; waited < 20000; waited += 50) {
        HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        Sleep(50);
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring role = argv[1], name = argv[2];
    std::wstring marker, record;
    DWORD delay = 0;
    std::vector<std::wstring> actions;
    for (int i = 3; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--delay" && i + 1 < argc) delay = wcstoul(argv[++i], nullptr, 10);
        else if (arg == L"--marker" && i + 1 < argc) marker = argv[++i];
        else if (arg == L"--record" && i + 1 < argc) record = argv[++i];
        else actions.push_back(arg);
    }
    Sleep(delay);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    if (role == L"server") {
        pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                65536, 65536, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return 3;
        if (!marker.empty()) appendToFile(marker, {});
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 3;
    } else if (role == L"client") {
        pipe = openAsClient(name);
        if (pipe == INVALID_HANDLE_VALUE) return 3;
        if (!marker.empty()) appendToFile(marker, {});
    } else {
        return 2;
    }
    int status = 0;
    for (const std::wstring& action : actions) {
        if (!runAction(pipe, action, record)) {
            fwprintf(stderr, L"action failed: %ls (error %lu)\n", action.c_str(), GetLastError());
            status = 4;
            break;
        }
    }
    CloseHandle(pipe);
    return status;
}
