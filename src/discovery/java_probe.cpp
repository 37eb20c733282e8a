/*
 * Decides whether a java.exe can serve this process. It canonicalizes the path, then takes the
 * version either from a per-user registry cache keyed by the path and the file's last write time
 * or from a run of "java -version" with the Java option variables removed. It then reads the PE
 * header for the processor and tests the version against the configured bounds and the beta rule.
 * The home, environment-variable and search-path entry points all lead into checkJavaExe, which
 * records each refusal in the context and the source of each pass. The child's standard error is
 * drained under a deadline and the cancel flag, and runtimes whose jvm.dll failed to load are
 * refused by later checks.
 */
#include "discovery/java_probe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "host/child_process.h"
#include "host/environment.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "media/config_ids.h"
#include "media/jre_archive.h"

namespace {

// The variables a runtime reads its options from; none of them may change
// what "-version" prints.
const wchar_t* const JAVA_OPTION_VARIABLES[] = {L"_JAVA_OPTIONS", L"JAVA_TOOL_OPTIONS", L"JDK_JAVA_OPTIONS"};

// "-version" output kept for the banner; what a runtime writes beyond it is
// read (so that it never blocks on a full pipe) and dropped.
constexpr size_t MAX_VERSION_OUTPUT = 1 << 20;

constexpr size_t NON_WORKING_LIMIT = 50;

std::string cacheKey(const std::string& javaExe) {
    std::string key = VERSION_CACHE_ROOT + javaExe;
    // The offset skips the root, whose length is its array size minus the terminating NUL, so only
    // the path's backslashes become slashes; a backslash would start a nested registry key, while
    // a slash keeps the whole path one key name.
    std::replace(key.begin() + static_cast<std::ptrdiff_t>(sizeof VERSION_CACHE_ROOT - 1), key.end(), '\\', '/');
    return key;
}

// The stored time must equal the file's time in both halves for the cache entry to count.
bool sameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// The Java option variables of the process environment, taken out for the
// run of "-version" and put back on every path, so that the virtual machine
// created later in this process sees them unchanged.
class RemovedJavaOptions {
public:
    RemovedJavaOptions() {
        for (const wchar_t* name : JAVA_OPTION_VARIABLES) {
            // A query with no buffer returns the size including the terminating NUL, or 0 when the
            // variable is not set.
            const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
            if (size == 0) continue;
            std::wstring value(size, L'\0');
            const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
            // The second call returns the length without the NUL, so n + 1 == size means the whole
            // value was read.
            if (n + 1 == size) {
                value.resize(n);
                nativeLog(L"%ls is %ls", name, value.c_str());
                saved_.emplace_back(name, value);
            } else {
                nativeLog(L"error reading %ls", name);
            }
            // Removed whether or not the read succeeded, so the child sees none of the three
            // variables.
            SetEnvironmentVariableW(name, nullptr);
        }
    }
    ~RemovedJavaOptions() { restore(); }
    RemovedJavaOptions(const RemovedJavaOptions&) = delete;
    RemovedJavaOptions& operator=(const RemovedJavaOptions&) = delete;

    // Called explicitly once the child is done and again by the destructor; clearing saved_ makes
    // the second call do nothing.
    void restore() {
        for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name, value.c_str());
        saved_.clear();
    }

private:
    std::vector<std::pair<const wchar_t*, std::wstring>> saved_;
};

// Reads the child's standard error in 512-byte chunks until the pipe ends,
// the child has ended and its output is read, or the deadline passes, so
// that neither a verbose runtime (full pipe) nor a hanging one (open pipe)
// can hold the launcher.
std::string drainOutput(HANDLE readEnd, HANDLE process, ULONGLONG deadline, const std::string& javaExe,
                        const Progress& progress) {
    std::string output;
    bool cut = false, ended = false;
    char chunk[512];
    for (;;) {
        DWORD available = 0;
        // Peeking fails once every write end is closed and the pipe is empty, which ends the loop
        // after the child exits.
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available > 0) {
            DWORD got = 0;
            // A failed or empty read ends the drain with what was kept.
            if (!ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
            // Chunks are kept whole: one that would cross MAX_VERSION_OUTPUT is dropped entirely,
            // later ones too, and the cut is logged once.
            if (output.size() + got <= MAX_VERSION_OUTPUT) {
                output.append(chunk, got);
            } else if (!cut) {
                cut = true;
                nativeLog(L"output of %hs cut at %d bytes", javaExe.c_str(), static_cast<int>(output.size()));
            }
            // After data, the pipe is peeked again at once without waiting.
            continue;
        }
        // ended comes from the previous wait, so after the child exits one more peek collects its
        // last output before the loop leaves.
        if (ended || progress.cancelled()) break;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        // Waits at most 20 ms per round, less near the deadline, so new output and the cancel flag
        // are checked often.
        ended = WaitForSingleObject(process, static_cast<DWORD>(std::min<ULONGLONG>(20, deadline - now))) ==
                WAIT_OBJECT_0;
    }
    return output;
}

}  // namespace

// Beta is judged on the text before parsing; then the minimum is applied as a lower bound and the
// maximum as an upper bound, both strictly.
bool versionAcceptable(const std::string& versionText, const VersionList& minimum, const VersionList& maximum,
                       bool allowBeta) {
    if (!allowBeta && isBetaVersion(versionText)) {
        nativeLog(L"beta vm not allowed");
        return false;
    }
    const VersionList version = parseVersion(versionText);
    return versionWithinBound(minimum, version, false, false) && versionWithinBound(maximum, version, true, false);
}

// The parsed lists, not the texts, are what each later check compares against.
VersionBounds readVersionBounds(const Settings& settings) {
    const std::string minText = settings.text(cfgMinJavaVersion, 2000);
    const std::string maxText = settings.text(cfgMaxJavaVersion, 2000);
    nativeLog(L"MinVersion: %hs, MaxVersion: %hs", minText.c_str(), maxText.c_str());
    return {parseVersion(minText), parseVersion(maxText)};
}

// Follows the DOS header to the PE header: checks "MZ", reads the 32-bit offset stored at byte 60,
// checks the "PE\0\0" signature there and returns the two bytes after it, the machine field; every
// failure returns 0.
uint16_t readPeMachine(const std::string& path) {
    const ScopedFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        nativeLog(L"could not open %hs %d %p", path.c_str(), errno, static_cast<void*>(nullptr));
        return 0;
    }
    FILE* f = file.get();
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 2, f) != 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
        nativeLog(L"no PE32 file %hs", path.c_str());
        return 0;
    }
    if (std::fseek(f, 60, SEEK_SET) != 0) {
        nativeLog(L"no PE32 file 2 %hs", path.c_str());
        return 0;
    }
    if (std::fread(bytes, 1, 4, f) != 4) {
        nativeLog(L"no PE32 file 3 %hs", path.c_str());
        return 0;
    }
    // Assembled byte by byte as little-endian; the top byte is cast so the shift does not go into
    // the sign of int.
    const uint32_t peOffset = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    // _fseeki64 takes any 32-bit unsigned offset, which the 32-bit long of fseek could not hold
    // above 2 GB.
    if (_fseeki64(f, peOffset, SEEK_SET) != 0) {
        nativeLog(L"no PE32 file 4 %hs", path.c_str());
        return 0;
    }
    if (std::fread(bytes, 1, 4, f) != 4 || bytes[0] != 'P' || bytes[1] != 'E' || bytes[2] != 0 || bytes[3] != 0) {
        nativeLog(L"no PE32 file 5 %hs", path.c_str());
        return 0;
    }
    if (std::fread(bytes, 1, 2, f) != 2) {
        nativeLog(L"no PE32 file 6 %hs", path.c_str());
        return 0;
    }
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Gives a name with its code, for example 0xAA64 gives "ARM64 (0xAA64)"; 0, readPeMachine's
// failure value, gives a phrase without a code.
std::string machineName(uint16_t machine) {
    static const struct {
        uint16_t machine;
        const char* name;
    } NAMES[] = {{0x8664, "x64"}, {0x014C, "x86"}, {0xAA64, "ARM64"}, {0x01C4, "ARM"}, {0x0200, "IA-64"}};
    char hex[8];
    // Eight bytes hold "0x", four hex digits and the NUL.
    std::snprintf(hex, sizeof hex, "0x%04X", machine);
    if (machine == 0) return "no readable PE header";
    for (const auto& known : NAMES)
        if (known.machine == machine) return std::string(known.name) + " (" + hex + ")";
    return std::string("an unknown machine (") + hex + ")";
}

// A pointer so that process creation can be replaced; it starts as CreateProcessW.
BOOL(WINAPI* javaProbeCreateProcess)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                     LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) = CreateProcessW;

VersionRun runJavaVersion(const std::string& javaExe, const FILETIME& lastWriteTime, std::string& versionText,
                          DWORD timeoutMs, const Progress& progress) {
    // A cancel before the start is reported as a time-out, which checkJavaExe records as no
    // rejection once cancelled.
    if (progress.cancelled()) return VersionRun::TimedOut;
    // The wide call: a volume without 8.3 names answers with the long path,
    // which the narrow call could not always take.
    const std::wstring wideExe = fromFileCodePage(javaExe);
    const std::wstring shortPath = shortPathOf(wideExe);
    // Falls back to the long path when there is no short form or it reaches 5980 characters.
    const bool useShort = !shortPath.empty() && shortPath.size() < 5980;
    if (!useShort) nativeLog(L"Could not get short path name for %hs", javaExe.c_str());
    // Quoted so that spaces in the path stay one argument.
    std::wstring command = L"\"" + (useShort ? shortPath : wideExe) + L"\" -version";

    // The option variables are gone from here until restore, across the child's start; the child
    // inherits this environment because the environment argument is null.
    RemovedJavaOptions removed;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    ScopedHandle readEnd, writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inheritable, 0)) {
        nativeLog(L"CreatePipe error (%d)", GetLastError());
        return VersionRun::NotStarted;
    }
    // Both pipe ends are created inheritable; only the write end may pass to the child, so
    // inheritance is turned off on the read end.
    if (!SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        nativeLog(L"SetHandleInformation error (%d)", GetLastError());
        return VersionRun::NotStarted;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    // Only standard error is redirected, where "-version" prints its banner.
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION info{};
    // The deadline is taken before the start, so the time-out covers start-up, draining and the
    // final wait together.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    const bool started = javaProbeCreateProcess(nullptr, command.data(), nullptr, nullptr, TRUE,
                                                NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                                                &info) != 0;
    // Taken right after the call, before other calls can overwrite the last error.
    const DWORD startError = GetLastError();
    ScopedHandle process(info.hProcess), thread(info.hThread);
    // Closing the launcher's copy of the write end leaves the child's as the only one, so the pipe
    // breaks when the child exits and the drain ends.
    writeEnd.reset();
    std::string output;
    ChildEnd end = ChildEnd::Exited;
    if (started) {
        output = drainOutput(readEnd.get(), process.get(), deadline, javaExe, progress);
        const ULONGLONG now = GetTickCount64();
        // Waits only for what remains of the deadline, or not at all once it has passed.
        end = waitForChild(process.get(), now >= deadline ? 0 : static_cast<DWORD>(deadline - now), progress);
    }
    // Put back before every return below, so the virtual machine created later sees the original
    // variables.
    removed.restore();
    if (!started) {
        nativeLog(L"Could not create process %ls (error %d)", command.c_str(), startError);
        return VersionRun::NotStarted;
    }

    DWORD exitCode = STILL_ACTIVE;
    // A child the wait ended (time-out or cancel) counts as still running:
    // no version, nothing cached.
    if (end == ChildEnd::Exited) GetExitCodeProcess(process.get(), &exitCode);
    nativeLog(L"Exit Code %d", exitCode);
    // A child still running or cut short is killed so that it does not outlive the probe.
    if (exitCode == STILL_ACTIVE) {
        nativeLog(L"Terminating process");
        TerminateProcess(process.get(), 1);
        return VersionRun::TimedOut;
    }
    // A nonzero exit is cached as FAILED_RUN_VERSION; checkJavaExe takes that marker as no cached
    // version and probes again.
    if (exitCode != 0) {
        writeVersionCache(javaExe, lastWriteTime, FAILED_RUN_VERSION, MACHINE_X64);
        return VersionRun::Failed;
    }
    // The last version in the banner is taken; an exit of 0 with no version counts as failed and
    // is not cached.
    const std::vector<std::string> versions = bannerVersions(output);
    for (const std::string& version : versions) nativeLog(L"Java version2: %hs", version.c_str());
    if (versions.empty()) return VersionRun::Failed;
    versionText = versions.back();
    return VersionRun::Found;
}

// Returns true only when the stored time equals lastWriteTime, a string Version and a DWORD
// Machine are read, and the version is none of the outdated texts; versionText and machine are
// filled once the key opens, even when it returns false.
bool readVersionCache(const std::string& javaExe, const FILETIME& lastWriteTime, std::string& versionText,
                      DWORD& machine) {
    ScopedRegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, cacheKey(javaExe).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return false;
    machine = 0;

    FILETIME cached{};
    DWORD type = 0, size = sizeof cached;
    const bool timeMatches = RegQueryValueExA(key.get(), "LastWriteTime", nullptr, &type,
                                              reinterpret_cast<BYTE*>(&cached), &size) == ERROR_SUCCESS &&
                             type == REG_BINARY && size == sizeof cached && sameTime(cached, lastWriteTime);

    char text[6000];
    // One byte is held back so the text can be terminated even when the stored string carries no
    // NUL.
    size = sizeof text - 1;
    const bool versionRead = RegQueryValueExA(key.get(), "Version", nullptr, &type, reinterpret_cast<BYTE*>(text),
                                              &size) == ERROR_SUCCESS &&
                             type == REG_SZ;
    // A failed or non-string read leaves an empty text.
    text[versionRead ? size : 0] = '\0';
    versionText = text;

    DWORD value = 0;
    size = sizeof value;
    const bool machineRead = RegQueryValueExA(key.get(), "Machine", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                              &size) == ERROR_SUCCESS &&
                             type == REG_DWORD && size == sizeof value;
    if (machineRead) machine = value;

    // Entries that hold exactly these texts count as misses, so those runtimes are probed again.
    const bool outdated = versionText == "1.7." || versionText == "1.6." || versionText == "1.5.";
    return timeMatches && versionRead && machineRead && !outdated;
}

// Creates or opens the key under HKEY_CURRENT_USER; a key that cannot be created skips the write,
// and failed value writes are ignored.
void writeVersionCache(const std::string& javaExe, const FILETIME& lastWriteTime, const std::string& versionText,
                       DWORD machine) {
    ScopedRegKey key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, cacheKey(javaExe).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        key.out(), nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key.get(), "LastWriteTime", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&lastWriteTime),
                   sizeof lastWriteTime);
    // Written without a terminating NUL; readVersionCache terminates the text itself.
    RegSetValueExA(key.get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(versionText.data()),
                   static_cast<DWORD>(versionText.size()));
    RegSetValueExA(key.get(), "Machine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&machine), sizeof machine);
}

namespace {

// This process loads x64 images only.
void refuseMachine(DiscoveryContext& context, const std::string& javaExe, uint16_t machine) {
    const std::string name = machineName(machine);
    nativeLog(L"%hs is built for %hs: only x64 runtimes can be loaded", javaExe.c_str(), name.c_str());
    context.reject(javaExe, Rejection::Machine, name);
}

}  // namespace

bool checkJavaExe(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                  const VersionBounds& bounds, bool allowBeta, bool readCache, bool writeCache) {
    nativeLog(L"checkJavaExe (%hs, [out], %d, %d, %d)", javaExe.c_str(), static_cast<int>(bounds.minimum.size()),
              static_cast<int>(bounds.maximum.size()), allowBeta ? 1 : 0);
    std::string canonical;
    // Canonicalized first, so the cache key, the rejections and the non-working list all see one
    // form of the path.
    canonicalPath(canonical, javaExe, false);
    javaExe = canonical;

    bool result = false;
    FILETIME lastWriteTime{};
    // findFile also yields the last write time that keys the cache.
    if (!findFile(javaExe, &lastWriteTime)) {
        nativeLog(L"file doesn't exist");
        context.reject(javaExe, Rejection::Missing);
    } else {
        nativeLog(L"file exists");
        versionText.clear();
        DWORD machine = 0;
        bool known = false;
        // A cached FAILED_RUN_VERSION is not trusted: the probe runs again.
        if (readCache && readVersionCache(javaExe, lastWriteTime, versionText, machine) &&
            versionText != FAILED_RUN_VERSION) {
            nativeLog(L"got version from registry %hs %d", versionText.c_str(), static_cast<int>(machine));
            known = true;
        } else {
            const VersionRun run =
                runJavaVersion(javaExe, lastWriteTime, versionText, context.versionTimeoutMs, *context.progress);
            if (run == VersionRun::Found) {
                machine = readPeMachine(javaExe);
                nativeLog(L"got version from execution %hs %d", versionText.c_str(), static_cast<int>(machine));
                // A header that reads as 0 is not cached, so the next check probes again.
                if (writeCache && machine != 0) writeVersionCache(javaExe, lastWriteTime, versionText, machine);
                known = true;
            } else {
                nativeLog(L"couldn't get version");
                // An image for another processor does not start at all.
                machine = run == VersionRun::NotStarted ? readPeMachine(javaExe) : 0;
                // A foreign image that did not start counts as known, so it is refused below for
                // its machine rather than as a failed probe.
                if (machine != 0 && machine != MACHINE_X64) {
                    known = true;
                } else if (!context.cancelled()) {
                    context.reject(javaExe,
                                   run == VersionRun::TimedOut ? Rejection::ProbeTimedOut : Rejection::ProbeFailed);
                }
            }
        }
        const bool betaAllowed = allowBeta || context.settings.flag(cfgAllowBetaJvm);
        // Cached entries for another machine are refused here too, with the machine's name as the
        // detail.
        if (known && machine != MACHINE_X64) {
            // An unreadable header counts as another machine.
            refuseMachine(context, javaExe, static_cast<uint16_t>(machine));
        } else if (known && !versionAcceptable(versionText, bounds.minimum, bounds.maximum, betaAllowed)) {
            // The reason is Beta only when betas are not allowed and the text is one; every other
            // refusal here is out of bounds.
            context.reject(javaExe,
                           !betaAllowed && isBetaVersion(versionText) ? Rejection::Beta : Rejection::VersionOutOfBounds,
                           versionText);
        } else {
            result = known;
        }
        // When the application type is 1, the last four characters ".exe" become "w.exe", so
        // bin\java.exe turns into bin\javaw.exe, and a missing javaw.exe fails the check.
        if (result && context.settings.integer(cfgApplicationType) == 1 && javaExe.size() > 4) {
            javaExe.replace(javaExe.size() - 4, 4, "w.exe");
            result = fileExists(javaExe);
            if (!result) context.reject(javaExe, Rejection::Missing);
        }
    }
    // Checked last, against the final path, so a listed runtime fails even after a cached pass and
    // gets no passedSources entry.
    if (std::find(context.nonWorking.begin(), context.nonWorking.end(), javaExe) != context.nonWorking.end())
        return false;
    // Records the scope's source for this path, so that a later load failure is accounted to it.
    if (result) context.passedSources[javaExe] = context.source;
    nativeLog(L"checkJavaExe returning %d", result ? 1 : 0);
    return result;
}

// Strips trailing separators but keeps a one-character home; prefers jre\bin\java.exe and
// otherwise sets bin\java.exe even if it is absent, leaving existence to the callers. A home with
// lib\tools.jar or bin\javac.exe counts as a development kit, and the result is false only when
// the settings require one and it is missing.
bool javaExeFromHome(const DiscoveryContext& context, std::string& javaExe, const std::string& homeText) {
    // Installers write homes with and without a closing backslash.
    std::string home = homeText;
    while (home.size() > 1 && (home.back() == '\\' || home.back() == '/')) home.pop_back();
    javaExe = home + "\\jre\\bin\\java.exe";
    const bool developmentKit = fileExists(home + "\\lib\\tools.jar") || fileExists(home + "\\bin\\javac.exe");
    if (!fileExists(javaExe)) javaExe = home + "\\bin\\java.exe";
    return !context.settings.flag(cfgRequireJdk) || developmentKit;
}

bool checkJavaHome(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                   const std::string& home, const VersionBounds& bounds, bool allowBeta, bool trusted) {
    std::string canonical;
    canonicalPath(canonical, home, false);
    // A failure from unpackJre on the canonical home is stored in the context, which ends the
    // search.
    if (Status unpacked = unpackJre(canonical, *context.progress); !unpacked) {
        context.failure = unpacked.failure();
        return false;
    }
    const bool found = javaExeFromHome(context, javaExe, canonical);
    if (trusted) {
        // Trust spares the probe, not the processor check: a foreign image
        // can never be loaded.
        const uint16_t machine = fileExists(javaExe) ? readPeMachine(javaExe) : 0;
        if (machine != 0 && machine != MACHINE_X64) {
            refuseMachine(context, javaExe, machine);
            return false;
        }
    }
    // On a language restart a trusted home passes without a probe, even when its java.exe is
    // missing or the kit rule fails.
    if (trusted && context.languageRestart) return true;
    // A trusted home that fails the kit rule still passes; only an untrusted one is rejected.
    if (!found) {
        if (!trusted) context.reject(canonical, Rejection::NoDevelopmentKit);
        return trusted;
    }
    // Trusted homes are probed without reading or writing the cache, and they pass whatever the
    // probe finds.
    const bool passed = checkJavaExe(context, javaExe, versionText, bounds, allowBeta, !trusted, !trusted);
    return trusted || passed;
}

bool checkJavaHomeVariable(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                           const char* variableName, const VersionBounds& bounds) {
    char value[6000];
    const DWORD n = GetEnvironmentVariableA(variableName, value, sizeof value);
    // An unset or empty variable, or a value of 6000 bytes or more, gives no candidate.
    if (n == 0 || n >= sizeof value) return false;
    std::string home(value, n);
    // Forward slashes become backslashes before the paths are built from the home.
    std::replace(home.begin(), home.end(), '/', '\\');
    if (!javaExeFromHome(context, javaExe, home)) {
        context.reject(home, Rejection::NoDevelopmentKit);
        return false;
    }
    return checkJavaExe(context, javaExe, versionText, bounds, false, true, true);
}

bool findJavaOnPath(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                    const VersionBounds& bounds) {
    char found[6000];
    // With a null path, SearchPathA searches the usual locations including PATH; a result too long
    // for the buffer is ignored.
    const DWORD n = SearchPathA(nullptr, "java.exe", nullptr, sizeof found, found, nullptr);
    if (n == 0 || n >= sizeof found) return false;
    javaExe.assign(found, n);
    return checkJavaExe(context, javaExe, versionText, bounds, false, true, true);
}

// The entry is always added; the result is false once the list holds NON_WORKING_LIMIT entries,
// that is from the 50th addition on.
bool addNonWorkingJava(DiscoveryContext& context, const std::string& javaExe) {
    nativeLog(L"add non-working java %hs", javaExe.c_str());
    context.nonWorking.push_back(javaExe);
    return context.nonWorking.size() < NON_WORKING_LIMIT;
}
