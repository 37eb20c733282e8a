/*
 * Provides the shared test helpers: UTF-8/UTF-16 conversion, paths derived from the test program's
 * own location, per-test temporary directories, whole-file reads and writes, argument quoting,
 * child processes with captured output, Unix links under Wine, in-process installer packing
 * through qlxpack, and listing PE exports. runProcess is the core: it makes pipes for output,
 * starts the child with a block built by environmentBlock, drains both pipes on threads, waits
 * with a time-out and then limits how long the readers may continue. TempDir and UnixSymlink
 * create their object in the constructor and undo it in the destructor; UnixSymlink uses
 * runProcess for both steps.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qlxpack.h"

namespace qlxtest {

std::wstring widen(const std::string& utf8) {
    // An empty input returns at once, since a conversion call with length 0 fails.
    if (utf8.empty()) return {};
    // The first call measures the output length; the second fills a string of exactly that size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring binDir() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring p(path, n);
    // Keeps the path up to, but not including, the last separator.
    return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring launcherTemplate() { return binDir() + L"\\quillix-launcher.exe"; }

std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "none";
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Separators are replaced so the name can be part of a file path or a registry key path.
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name;
}

std::wstring uniqueName(const std::wstring& prefix) {
    // For example prefix "tmp_", test "Suite.Run" and pid 42 give "tmp_Suite.Run_42".
    return prefix + widen(currentTestName()) + L"_" + std::to_wstring(GetCurrentProcessId());
}

TempDir::TempDir(const std::wstring& tag) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring root = std::wstring(base) + L"qlxtest";
    // Creation fails harmlessly when the root already exists.
    CreateDirectoryW(root.c_str(), nullptr);
    // The process-wide counter gives each TempDir its own name; for example, the second
    // TempDir(L"tmp") in Suite.Run under pid 42 becomes qlxtest\tmp_Suite.Run_42_2.
    static LONG counter = 0;
    const std::wstring name = uniqueName(tag.empty() ? L"" : tag + L"_") + L"_" +
                              std::to_wstring(InterlockedIncrement(&counter));
    path_ = root + L"\\" + name;
    // Clears a leftover directory of the same name, e.g. one from an earlier process that had the
    // same pid.
    removeTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempDir::~TempDir() {
    // With a null buffer the call returns the needed size, which is nonzero even for an empty
    // value, so any setting of the variable keeps the files.
    if (!GetEnvironmentVariableW(L"QLX_KEEP_TEST_FILES", nullptr, 0)) removeTree(path_);
}

bool removeTree(const std::wstring& path) {
    // Trees deeper than MAX_PATH go through the extended form.
    if (path.size() >= MAX_PATH && path.size() > 2 && path[1] == L':') return removeTree(L"\\\\?\\" + path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that does not exist counts as removed.
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // A reparse point is removed as an entry of its own and not followed, so the link's target is
    // left in place.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                // Failures inside are ignored here; the directory removal below then fails and
                // reports false.
                if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        return RemoveDirectoryW(path.c_str()) != 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str()) != 0;
    // Clears read-only and other attributes, which would otherwise block DeleteFileW.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != 0;
}

std::string readFile(const std::wstring& path) {
    // The wide sharing lets files still open in other processes be read. A missing file returns
    // "", just like an empty file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string data;
    char buffer[65536];
    // Reads in 64 KiB chunks until a read returns 0 bytes at end of file.
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
    CloseHandle(file);
    return data;
}

bool writeFile(const std::wstring& path, const std::string& data) {
    // CREATE_ALWAYS truncates an existing file; sharing 0 keeps others out while it is written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == data.size();
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring quoteArg(const std::wstring& arg) {
    // A nonempty argument without space, tab or quote is returned as is; an empty one becomes "".
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled so the closing quote is not escaped.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

namespace {

// Lives on runProcess's stack, so runProcess waits for or stops both readers before returning.
struct Drain {
    HANDLE pipe;
    std::string* into;
};

// The loop ends when ReadFile fails or returns 0, which happens once every write end of the pipe
// is closed.
DWORD WINAPI drain(void* arg) {
    const Drain* d = static_cast<const Drain*>(arg);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(d->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) d->into->append(buffer, got);
    return 0;
}

std::wstring environmentBlock(const std::map<std::wstring, std::wstring>& changes) {
    // Names are compared case-insensitively, as Windows does, so a change to "path" replaces
    // "PATH".
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
        [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        const std::wstring entry = p;
        // The search starts at 1, so entries such as "=C:=C:\dir" keep their leading '=' in the
        // name.
        const size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : changes) {
        // An empty value removes the variable; a name that is not present is ignored.
        if (value.empty()) vars.erase(name);
        else vars[name] = value;
    }
    std::wstring out;
    // Each entry ends in a null and one more null ends the block; entries come out sorted by name,
    // case-insensitively.
    for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
    out += L'\0';
    return out;
}

}  // namespace

ProcessResult runProcess(const std::wstring& commandLine, const ProcessOptions& options) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    // Only the write ends are passed to the child; the read ends stay with this process.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;
    std::wstring env = environmentBlock(options.env);
    result.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                    env.data(), options.cwd.empty() ? nullptr : options.cwd.c_str(), &si, &pi) != 0;
    result.error = result.started ? 0 : GetLastError();
    // The parent's copies of the write ends are closed, so end of file comes only when the child
    // and any handle-inheriting grandchildren have closed theirs.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(nul);
    Drain outDrain{outRead, &result.out}, errDrain{errRead, &result.err};
    // The readers start even when the start failed; they end at once because no write end is left.
    HANDLE readers[2] = {CreateThread(nullptr, 0, drain, &outDrain, 0, nullptr),
                         CreateThread(nullptr, 0, drain, &errDrain, 0, nullptr)};
    if (result.started) {
        if (WaitForSingleObject(pi.hProcess, options.timeoutMs) == WAIT_TIMEOUT) {
            result.timedOut = true;
            // Exit code 0xDEAD marks a terminated run; the wait that follows gives the termination
            // up to 10 s.
            TerminateProcess(pi.hProcess, 0xDEAD);
            WaitForSingleObject(pi.hProcess, 10000);
        }
        GetExitCodeProcess(pi.hProcess, &result.exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // Grandchildren may still hold the pipes: stop reading after a while.
    for (HANDLE reader : readers) {
        if (WaitForSingleObject(reader, 5000) == WAIT_TIMEOUT) {
            // Aborts a blocked ReadFile; the thread is terminated only if it still runs 2 s later.
            // Output read so far is kept.
            CancelSynchronousIo(reader);
            if (WaitForSingleObject(reader, 2000) == WAIT_TIMEOUT) TerminateThread(reader, 0);
        }
        CloseHandle(reader);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

HANDLE startProcess(const std::wstring& commandLine, const ProcessOptions& options) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;
    std::wstring env = environmentBlock(options.env);
    // There is no handle inheritance or redirection, so the child uses the console and standard
    // handles it gets by default.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                        options.cwd.empty() ? nullptr : options.cwd.c_str(), &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

HWND findProcessWindow(DWORD pid, const std::wstring& className, bool visibleOnly) {
    struct Search {
        DWORD pid;
        const std::wstring* className;
        bool visibleOnly;
        HWND found;
    } search{pid, &className, visibleOnly, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = L"";
            GetClassNameW(window, name, 64);
            // The class name is compared exactly and read into 64 characters; the first matching
            // window stops the search.
            if (owner != s->pid || *s->className != name || (s->visibleOnly && !IsWindowVisible(window)))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

// The Unix path of a Windows path under Wine; empty elsewhere.
std::string unixPath(const std::wstring& path) {
    using UnixFileNameFunction = char*(CDECL*)(const wchar_t*);
    // Looked up once per process; the function is absent outside Wine, where every result is then
    // "".
    static const auto unixName = reinterpret_cast<UnixFileNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return {};
    char* name = unixName(path.c_str());
    std::string out = name ? name : "";
    // The returned buffer is copied and then freed with HeapFree on the process heap.
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return out;
}

}  // namespace

UnixSymlink::UnixSymlink(const std::wstring& target, const std::wstring& link)
    : link_(unixPath(link)), windowsLink_(link) {
    const std::string from = unixPath(target);
    // Outside Wine `link_` is empty, so nothing is made and the destructor does nothing.
    if (from.empty() || link_.empty()) return;
    // Wine starts a Unix program without a process of its own to wait for:
    // the link appears a moment after runProcess returns.
    runProcess(L"Z:\\bin\\ln -s " + quoteArg(widen(from)) + L" " + quoteArg(widen(link_)));
    // Checks up to 100 times at 50 ms, about 5 s, until the path shows as a reparse point.
    for (int waited = 0; waited < 100 && !made_; ++waited) {
        const DWORD attributes = GetFileAttributesW(windowsLink_.c_str());
        made_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (!made_) Sleep(50);
    }
}

UnixSymlink::~UnixSymlink() {
    if (link_.empty()) return;
    // Then waits up to about 5 s for the link to vanish.
    runProcess(L"Z:\\bin\\rm -f " + quoteArg(widen(link_)));
    for (int waited = 0; waited < 100; ++waited) {
        if (GetFileAttributesW(windowsLink_.c_str()) == INVALID_FILE_ATTRIBUTES) return;
        Sleep(50);
    }
}

std::string packInstaller(const std::string& manifestJson, const std::wstring& output, const std::wstring& baseDir,
                          const std::wstring& templatePath) {
    // An empty `baseDir` resolves paths against the bin directory, and an empty `templatePath`
    // uses the launcher template. Empty builder errors are replaced by fixed text, so "" means
    // success only.
    qlxpack::Manifest manifest;
    std::string error;
    // Names the launcher refuses are allowed here: tests check that refusal.
    if (!qlxpack::parseManifest(manifestJson, std::filesystem::path(baseDir.empty() ? binDir() : baseDir), manifest,
                                error, qlxpack::ManifestRules{.launcherSafeNames = false}))
        return error.empty() ? "manifest rejected" : error;
    if (!qlxpack::buildInstaller(manifest, templatePath.empty() ? launcherTemplate() : templatePath, output, error))
        return error.empty() ? "build failed" : error;
    return {};
}

std::vector<std::string> exportedNames(const std::wstring& imagePath) {
    std::vector<std::string> names;
    const std::string image = readFile(imagePath);
    // Reads little-endian values; a read past the end gives 0 instead of going beyond the buffer.
    const auto u16 = [&](size_t at) { return at + 2 <= image.size() ? *reinterpret_cast<const uint16_t*>(&image[at]) : 0; };
    const auto u32 = [&](size_t at) { return at + 4 <= image.size() ? *reinterpret_cast<const uint32_t*>(&image[at]) : 0u; };
    if (image.size() < 64) return names;
    // The PE header offset is at 60; the optional header follows the 4-byte signature and the
    // 20-byte file header.
    const size_t pe = u32(60);
    const size_t optional = pe + 24;
    // 0x20B is the PE32+ magic, so only 64-bit images are listed; others give an empty list.
    if (u16(optional) != 0x20B) return names;
    // In a PE32+ optional header the export directory's RVA is at offset 112.
    const uint32_t exportRva = u32(optional + 112);
    const size_t sectionCount = u16(pe + 6);
    // The section table follows the optional header, whose size is stored at pe + 20.
    const size_t sections = optional + u16(pe + 20);
    // Maps an RVA through the section containing it, e.g. RVA 0x3010 in a section at 0x3000 with
    // raw offset 0x1200 gives 0x1210; 0 when no section holds it.
    const auto toOffset = [&](uint32_t rva) -> size_t {
        for (size_t i = 0; i < sectionCount; ++i) {
            const size_t s = sections + 40 * i;
            const uint32_t va = u32(s + 12), vsize = u32(s + 8), raw = u32(s + 20);
            if (rva >= va && rva < va + vsize) return raw + (rva - va);
        }
        return 0;
    };
    if (!exportRva) return names;
    const size_t dir = toOffset(exportRva);
    // Offset 24 holds the number of names, and offset 32 the RVA of a table of 4-byte name RVAs.
    const uint32_t count = u32(dir + 24);
    const size_t nameTable = toOffset(u32(dir + 32));
    for (uint32_t i = 0; i < count && nameTable; ++i) {
        const size_t at = toOffset(u32(nameTable + 4 * i));
        // Names come in table order, each read up to its terminating null.
        if (at && at < image.size()) names.emplace_back(image.c_str() + at);
    }
    return names;
}

}  // namespace qlxtest
