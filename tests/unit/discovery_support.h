// Shared set-up of the runtime discovery tests: the in-process log, settings
// from a packed stand-in image, laid-out stand-in runtimes, and vendor and
// launcher registry keys below a prefix private to the test.
#ifndef QLX_TESTS_DISCOVERY_SUPPORT_H
#define QLX_TESTS_DISCOVERY_SUPPORT_H

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery_context.h"
#include "discovery/java_probe.h"
#include "discovery/jvm_loader.h"
#include "discovery/registry_scan.h"
#include "host/dll_path.h"
#include "host/environment.h"
#include "in_process.h"
#include "media/settings.h"
#include "runtime_layout.h"

namespace qlxtest {

// A laid-out stand-in runtime below a test directory.
struct Runtime {
    std::wstring home, bin;
    std::string homeNarrow, binNarrow, javaExe;  // javaExe: bin\java.exe
    size_t runs() const { return standin::javaRunCount(bin); }
};

// Text as the inside of a JSON string.
inline std::string jsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Writes a REG_SZ value (creating the key); false on failure.
inline bool setRegString(HKEY hive, const std::string& key, const char* name, const std::string& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(hive, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return ok;
}

inline bool createRegKey(HKEY hive, const std::string& key) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(hive, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

inline bool regKeyExists(HKEY hive, const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(hive, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

// Sets environment variables of this process for a scope; the former values
// come back at its end.
class ScopedVariables {
public:
    explicit ScopedVariables(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
        for (const auto& [name, value] : values) {
            Saved saved{name, {}, false};
            saved.wasSet = readVariable(name.c_str(), saved.value);
            saved_.push_back(std::move(saved));
            SetEnvironmentVariableW(name.c_str(), value.c_str());
        }
    }
    ~ScopedVariables() {
        for (const Saved& saved : saved_)
            SetEnvironmentVariableW(saved.name.c_str(), saved.wasSet ? saved.value.c_str() : nullptr);
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

private:
    struct Saved {
        std::wstring name, value;
        bool wasSet;
    };
    std::vector<Saved> saved_;
};

// The version-cache entry of a java.exe as the probe wrote it.
struct CacheEntry {
    bool present = false;
    FILETIME lastWriteTime{};
    DWORD lastWriteTimeType = 0, lastWriteTimeSize = 0;
    std::string version;  // the raw bytes of the value
    DWORD versionType = 0;
    DWORD machine = 0, machineType = 0, machineSize = 0;
};

inline CacheEntry readCacheEntry(const std::string& javaExe) {
    CacheEntry entry;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, standin::versionCacheKey(widen(javaExe)).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return entry;
    entry.present = true;
    entry.lastWriteTimeSize = sizeof entry.lastWriteTime;
    RegQueryValueExA(key, "LastWriteTime", nullptr, &entry.lastWriteTimeType,
                     reinterpret_cast<BYTE*>(&entry.lastWriteTime), &entry.lastWriteTimeSize);
    // The probe writes the text without its terminator; the registry adds
    // one when the byte behind the data is one (as Windows does).
    char text[8000];
    DWORD size = sizeof text;
    if (RegQueryValueExA(key, "Version", nullptr, &entry.versionType, reinterpret_cast<BYTE*>(text), &size) ==
        ERROR_SUCCESS)
        entry.version.assign(text, size > 0 && text[size - 1] == '\0' ? size - 1 : size);
    entry.machineSize = sizeof entry.machine;
    RegQueryValueExA(key, "Machine", nullptr, &entry.machineType, reinterpret_cast<BYTE*>(&entry.machine),
                     &entry.machineSize);
    RegCloseKey(key);
    return entry;
}

// The long form of a path, lower case (as it was when it cannot be read).
inline std::wstring longPathLower(const std::wstring& path) {
    wchar_t buffer[4096];
    const DWORD n = GetLongPathNameW(path.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
    std::wstring text = n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : path;
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The ids of the running processes whose image is `image` (any letter
// case, long or short form).
inline std::vector<DWORD> processesOfImage(const std::wstring& image) {
    std::vector<DWORD> found;
    const std::wstring wanted = longPathLower(image);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        wchar_t path[4096];
        DWORD size = static_cast<DWORD>(std::size(path));
        DWORD code = 0;
        const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
        if (running && QueryFullProcessImageNameW(process, 0, path, &size) &&
            longPathLower(std::wstring(path, size)) == wanted)
            found.push_back(entry.th32ProcessID);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

// Cancels `cancel` from a thread of its own `delayMs` after `image` has
// started running (or after 20 s when it never runs); joined on
// destruction. `sawImage` says whether the image ran before the cancel.
class CancelWhileRunning {
public:
    CancelWhileRunning(std::atomic<bool>& cancel, std::wstring image, DWORD delayMs)
        : thread_([this, &cancel, image = std::move(image), delayMs] {
              for (ULONGLONG end = GetTickCount64() + 20000; GetTickCount64() < end; Sleep(20)) {
                  if (!processesOfImage(image).empty()) {
                      sawImage = true;
                      break;
                  }
              }
              Sleep(delayMs);
              cancel = true;
          }) {}
    ~CancelWhileRunning() { join(); }
    CancelWhileRunning(const CancelWhileRunning&) = delete;
    CancelWhileRunning& operator=(const CancelWhileRunning&) = delete;
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> sawImage{false};

private:
    std::thread thread_;
};

inline FILETIME fileTime(const std::string& path) {
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(path.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    return data.ftLastWriteTime;
}

inline bool sameFileTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Moves the last-write time of a file by `seconds`.
inline bool touchFile(const std::string& path, int seconds) {
    FILETIME time = fileTime(path);
    ULARGE_INTEGER value{{time.dwLowDateTime, time.dwHighDateTime}};
    value.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000ull;
    time = {value.LowPart, value.HighPart};
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = SetFileTime(file, nullptr, nullptr, &time) != 0;
    CloseHandle(file);
    return ok;
}

// The base of the discovery tests. Every key the scans read lies below
// SOFTWARE\qlxtest\<test>\ in both hives (the context's registry prefix),
// removed again afterwards.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(log.path().empty());
        cursor = std::make_unique<LogCursor>(log.path());
        prefixRoot = "SOFTWARE\\qlxtest\\" + narrow(uniqueName(L"d_"));
        prefix = prefixRoot + "\\";
        useSettings("");
    }
    void TearDown() override {
        RegDeleteTreeA(HKEY_CURRENT_USER, prefixRoot.c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, prefixRoot.c_str());
        for (const Runtime& runtime : runtimes) {
            standin::removeVersionCacheEntry(runtime.bin + L"\\java.exe");
            standin::removeVersionCacheEntry(runtime.home + L"\\jre\\bin\\java.exe");
            freeRuntimeLibraries(runtime);
        }
    }

    // Settings (JSON object members by id or name, values as strings) and
    // messages of a packed stand-in image; a fresh discovery context over
    // them, below the test's registry prefix.
    void useSettings(const std::string& settingsJson, const std::string& messagesJson = "") {
        const std::string manifest = "{\"settings\": {" + settingsJson + "}, \"messages\": {" +
                                     (messagesJson.empty() ? std::string("\"1000\": \"Error\"") : messagesJson) +
                                     "}}";
        PackedConfiguration packedConfig =
            packedConfiguration(dir, manifest, L"setup" + std::to_wstring(++packed) + L".exe");
        mediaPath = packedConfig.path;
        settings = std::move(packedConfig.settings);
        messages = std::move(packedConfig.messages);
        renewContext();
    }
    DiscoveryContext& ctx() { return *context; }
    // A fresh context over the same settings: nothing excluded, no failure.
    DiscoveryContext& renewContext() {
        context = std::make_unique<DiscoveryContext>(settings, progress);
        context->registryPrefix = prefix;
        return *context;
    }
    VersionBounds bounds() { return readVersionBounds(settings); }

    // A runtime at dir\<name>.
    Runtime layout(const std::wstring& name, const standin::RuntimeSpec& spec = {}) {
        return layoutAt(dir.file(name), spec);
    }
    // A runtime at `home`, wherever that is.
    Runtime layoutAt(const std::wstring& home, const standin::RuntimeSpec& spec = {}) {
        Runtime runtime;
        runtime.home = home;
        runtime.bin = runtime.home + L"\\bin";
        runtime.homeNarrow = lower(narrow(runtime.home));
        runtime.binNarrow = runtime.homeNarrow + "\\bin";
        runtime.javaExe = runtime.binNarrow + "\\java.exe";
        const std::string error = standin::layoutRuntime(runtime.home, spec);
        EXPECT_EQ(error, "") << narrow(home);
        runtimes.push_back(runtime);
        return runtime;
    }
    static standin::RuntimeSpec withVersion(const std::string& text) {
        standin::RuntimeSpec spec;
        spec.version = text;
        return spec;
    }

    // jvm.dll stays loaded after a load; freed here so that the test
    // directory can go.
    static void freeRuntimeLibraries(const Runtime& runtime) {
        for (const std::wstring& bin : {runtime.bin, runtime.home + L"\\jre\\bin"}) {
            for (const wchar_t* sub : {L"server", L"client", L"j9vm", L"hotspot", L"jrockit", L"custom"}) {
                const std::wstring path = bin + L"\\" + sub + L"\\jvm.dll";
                while (HMODULE module = GetModuleHandleW(path.c_str())) FreeLibrary(module);
            }
            const std::wstring dependency = bin + L"\\jvmdep.dll";
            while (HMODULE module = GetModuleHandleW(dependency.c_str())) FreeLibrary(module);
        }
    }

    // The log entries since the last call.
    std::vector<std::string> entries() { return cursor->next(); }
    static bool has(const std::vector<std::string>& entries, const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
    static size_t count(const std::vector<std::string>& entries, const std::string& entry) {
        return static_cast<size_t>(std::count(entries.begin(), entries.end(), entry));
    }
    // The entries that begin with `start`, in order.
    static std::vector<std::string> starting(const std::vector<std::string>& entries, const std::string& start) {
        std::vector<std::string> found;
        for (const std::string& entry : entries)
            if (entry.rfind(start, 0) == 0) found.push_back(entry);
        return found;
    }

    static std::string lower(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return text;
    }

    InProcessLog log;
    std::unique_ptr<LogCursor> cursor;
    TempDir dir;
    std::string prefixRoot, prefix;
    std::vector<Runtime> runtimes;
    int packed = 0;
    std::wstring mediaPath;
    Settings settings;
    Messages messages;
    RecordingProgress progress;
    std::unique_ptr<DiscoveryContext> context;
};

}  // namespace qlxtest

#endif
