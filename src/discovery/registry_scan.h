// Java runtimes found through the registry: the vendors' keys, the list of
// runtimes located by hand, and the runtime of a previous installation of
// the same application.
#ifndef QLX_DISCOVERY_REGISTRY_SCAN_H
#define QLX_DISCOVERY_REGISTRY_SCAN_H

#include <windows.h>

#include <string>

#include "discovery/java_probe.h"

// Below both hives.
constexpr char LOCATED_RUNTIMES_KEY[] = "SOFTWARE\\brelmont\\vantor\\locatedjvms\\";
constexpr char INSTALLATIONS_KEY[] = "SOFTWARE\\brelmont\\quillix\\installations";

// The newest acceptable runtime of one vendor key: its sub-keys name the
// versions, the home is in `<name>` ("JavaHome", "InstallationPath") or in
// `<name>\hotspot\MSI` ("Path") with `msiLayout`. With `zuluNames` a
// "zulu-" prefix is not part of the version.
bool scanVendorKey(std::string& javaExe, std::string& versionText, const VersionList& minimum,
                   const VersionList& maximum, HKEY hive, const char* keyPath, bool msiLayout, bool zuluNames);
// The newest acceptable runtime over the twelve vendor keys.
bool scanVendorRegistry(std::string& javaExe, std::string& versionText, const VersionList& minimum,
                        const VersionList& maximum);
// The newest acceptable located runtime; the machine's wins a tie.
bool scanLocatedRuntimes(std::string& javaExe, std::string& versionText, const VersionList& minimum,
                         const VersionList& maximum);
// Vendor keys and located runtimes (search entry "Y"); located ones win a
// tie. Off with setting 165.
bool findRegisteredRuntime(std::string& javaExe, std::string& versionText, const VersionList& minimum,
                           const VersionList& maximum);
// The "jre" of the first listed installation directory of this
// application (setting 160) that passes (search entry "I").
bool findPreviousInstallationRuntime(std::string& javaExe, std::string& versionText, const VersionList& minimum,
                                     const VersionList& maximum);
// Records a java.exe picked by hand, for the machine or else the user.
void rememberLocatedRuntime(const std::string& javaExe);

// Tests: every key the scans read or create (vendor keys, located runtimes,
// installations) is taken below `prefix` (for example
// "SOFTWARE\qlxtest\<name>\"), so that a test sees only its own entries.
// Empty: the keys themselves.
void setRegistryScanPrefix(const std::string& prefix);

#endif
