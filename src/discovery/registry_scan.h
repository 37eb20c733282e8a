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

// How a vendor key names its runtimes and where it keeps the home.
enum class VendorLayout {
    JavaHome,      // "<version>", value "JavaHome"
    Msi,           // "<version>\hotspot\MSI" or "<version>\openj9\MSI", value "Path"
    EarlyMsi,      // as Msi, and "<version>\MSI" of early installers
    Zulu,          // "zulu-<version>" or "<version>", value "InstallationPath"
    Liberica,      // "jdk-<major>", "jre-<major>", value "InstallationPath", the
                   // full version in "CurrentVersion"
};

// The newest acceptable runtime of one vendor key: its sub-keys name the
// versions, in the key's layout. With a development kit required (setting
// 131), the "jre-" names of the Liberica layout are passed over.
bool scanVendorKey(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                   const VersionBounds& bounds, HKEY hive, const char* keyPath, VendorLayout layout);
// The newest acceptable runtime over the vendor keys: the twelve of old,
// then the later vendors' keys (machine, then user).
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
