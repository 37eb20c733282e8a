// Judging one Java runtime: does its java.exe exist, is it an x86-64 image,
// which version does it report and is that within the configured bounds.
// Results of "java.exe -version" are cached per executable in the user's
// registry. Also the version list with its comparisons, and the list of
// runtimes whose jvm.dll failed to load.
#ifndef QLX_DISCOVERY_JAVA_PROBE_H
#define QLX_DISCOVERY_JAVA_PROBE_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/discovery_context.h"
#include "discovery/java_version.h"

constexpr DWORD MACHINE_X64 = 34404;  // 0x8664
// The cache's mark of an executable that ran and exited with an error.
constexpr char FAILED_RUN_VERSION[] = "1.0.0";
// Where the cache lives below HKEY_CURRENT_USER.
constexpr char VERSION_CACHE_ROOT[] = "SOFTWARE\\brelmont\\vantor\\jvms2\\";

// Strict bounds and the beta rule (unless `allowBeta`, versions with
// "beta", "-ea" or "-rc" are refused).
bool versionAcceptable(const std::string& versionText, const VersionList& minimum, const VersionList& maximum,
                       bool allowBeta);
// The version bounds of the run (settings 126 and 127), logged and parsed.
struct VersionBounds {
    VersionList minimum, maximum;
};
VersionBounds readVersionBounds(const Settings& settings);

// The machine field of a PE image; 0 when the file is no readable PE image.
uint16_t readPeMachine(const std::string& path);
// A machine field as the log names it, e.g. "ARM64 (0xAA64)".
std::string machineName(uint16_t machine);

// How a run of "java.exe -version" ended.
enum class VersionRun {
    Found,       // exit code 0 and a version banner
    NotStarted,  // the process could not be created
    Failed,      // an exit code other than 0, or no banner
    TimedOut,    // still running at the time-out or the cancel: ended
};

// Seam for tests: the call that starts "java.exe -version" (CreateProcessW).
extern BOOL(WINAPI* javaProbeCreateProcess)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                            LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// Runs "java.exe -version" with the Java option variables removed and
// takes the version from the banner on standard error. A run that exits
// with an error is cached as "1.0.0"; one that does not end within
// `timeoutMs`, or while the user cancels, is terminated.
VersionRun runJavaVersion(const std::string& javaExe, const FILETIME& lastWriteTime, std::string& versionText,
                          DWORD timeoutMs, const Progress& progress);

// The cache entry of an executable: a hit needs the same last-write time,
// all three values in their forms and no outdated version text. The text
// read is handed back even on a miss.
bool readVersionCache(const std::string& javaExe, const FILETIME& lastWriteTime, std::string& versionText,
                      DWORD& machine);
void writeVersionCache(const std::string& javaExe, const FILETIME& lastWriteTime, const std::string& versionText,
                       DWORD machine);

// The probe of one java.exe. `javaExe` becomes its canonical path (and
// javaw.exe for a windowed launcher). `allowBeta`, or setting 130, lets
// beta versions pass. Only an x64 image passes. A refusal is recorded in
// the context's account under its current source.
bool checkJavaExe(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                  const VersionBounds& bounds, bool allowBeta, bool readCache, bool writeCache);
// The java.exe of a Java home (which may end in a backslash); false when a
// development kit is required (setting 131) and the home is none.
bool javaExeFromHome(const DiscoveryContext& context, std::string& javaExe, const std::string& home);
// A Java home: a trusted one is accepted even when its probe fails, unless
// its java.exe is built for another processor. Packed archives left in the
// home are unpacked first.
bool checkJavaHome(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                   const std::string& home, const VersionBounds& bounds, bool allowBeta, bool trusted);
// A Java home named by an environment variable.
bool checkJavaHomeVariable(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                           const char* variableName, const VersionBounds& bounds);
// The java.exe that the system's executable search finds.
bool findJavaOnPath(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                    const VersionBounds& bounds);

// Adds a java.exe whose jvm.dll failed to load; true while the list holds
// fewer than 50 entries.
bool addNonWorkingJava(DiscoveryContext& context, const std::string& javaExe);

#endif
