// Lays out a stand-in Java runtime directory for a test, from the stand-ins
// built into bin\standin (see README.md beside this file).
#ifndef QLX_STANDIN_RUNTIME_LAYOUT_H
#define QLX_STANDIN_RUNTIME_LAYOUT_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct RuntimeSpec {
    // java.exe -version: the version text of the banner, or the banner's
    // lines themselves, the exit code, a delay before exiting and the size
    // of filler output written before the banner (java-standin.cfg).
    std::string version = "17.0.2";
    std::vector<std::string> bannerLines;
    int javaExitCode = 0;
    unsigned javaDelayMs = 0;
    size_t verboseBytes = 0;

    // bin\<name>\jvm.dll for each name, in this order (server, client,
    // j9vm, hotspot, jrockit or any custom name).
    std::vector<std::wstring> jvmSubdirs = {L"server"};
    // bin\jvmdep.dll, which jvm.dll imports: without it jvm.dll exists but
    // cannot be loaded.
    bool jvmDependency = true;
    bool javaw = true;      // bin\javaw.exe
    bool jli = true;        // bin\jli.dll
    bool unpack200 = true;  // bin\unpack200.exe
    bool toolsJar = false;  // lib\tools.jar (a development kit)
    bool ucrtbase = false;  // bin\ucrtbase.dll
    // The PE machine of java.exe and javaw.exe: 0x014C makes them 32-bit
    // images (which cannot run here; prepare a version-cache entry).
    uint16_t machine = 0x8664;
    // A development kit's private runtime: jre\bin with the same programs
    // and jre\bin\<name>\jvm.dll for each name (none: no jre directory).
    std::vector<std::wstring> privateJreJvmSubdirs;
};

// The directory of the built stand-ins (bin\standin beside the running
// program).
std::wstring standinDirectory();

// Lays out `home` (created when missing). Returns "" on success, else what
// could not be done.
std::string layoutRuntime(const std::wstring& home, const RuntimeSpec& spec = {});

// Rewrites java-standin.cfg in a bin directory from the java.exe settings
// of a RuntimeSpec.
bool writeJavaConfig(const std::wstring& binDir, const RuntimeSpec& spec);
// Runs of java.exe and javaw.exe recorded in a bin directory
// (java-standin.runs).
size_t javaRunCount(const std::wstring& binDir);

// The PE header's machine field of an image (0 when unreadable), and its
// replacement.
uint16_t peMachine(const std::wstring& image);
bool setPeMachine(const std::wstring& image, uint16_t machine);

// The launcher's version cache of probed java.exe files (current user):
// the key of an executable, and an entry with its current last-write time.
std::wstring versionCacheKey(const std::wstring& javaExe);
bool writeVersionCacheEntry(const std::wstring& javaExe, const std::string& version, DWORD machine);
bool removeVersionCacheEntry(const std::wstring& javaExe);

}  // namespace standin

#endif
