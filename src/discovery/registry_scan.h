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
bool scanVendorKey(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                   const VersionBounds& bounds, HKEY hive, const char* keyPath, bool msiLayout, bool zuluNames);
// The newest acceptable runtime over the twelve vendor keys.
bool scanVendorRegistry(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                        const VersionBounds& bounds);
// The newest acceptable located runtime; the machine's wins a tie.
bool scanLocatedRuntimes(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                         const VersionBounds& bounds);
// Vendor keys and located runtimes (search entry "Y"); located ones win a
// tie. Off with setting 165.
bool findRegisteredRuntime(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                           const VersionBounds& bounds);
// The "jre" of the first listed installation directory of this
// application (setting 160) that passes (search entry "I").
bool findPreviousInstallationRuntime(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                                     const VersionBounds& bounds);
// Records a java.exe picked by hand, for the machine or else the user,
// below `registryPrefix` (see DiscoveryContext).
void rememberLocatedRuntime(const std::string& javaExe, const std::string& registryPrefix = {});

#endif
