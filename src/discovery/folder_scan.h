// Java runtimes unpacked from ZIP archives, which leave no registry keys:
// the homes one level below the vendors' folders in the usual install
// places.
#ifndef QLX_DISCOVERY_FOLDER_SCAN_H
#define QLX_DISCOVERY_FOLDER_SCAN_H

#include <string>
#include <vector>

#include "discovery/java_probe.h"

// The folders scanned, in order: each vendor folder below %ProgramFiles%,
// then below %LOCALAPPDATA%\Programs (a variable that is not set adds
// nothing).
std::vector<std::wstring> runtimeFolders();

// The newest acceptable runtime among the homes directly below the
// folders (search entry "F"); the first of equal versions wins. Probes use
// the version cache, so a warm start runs no "java -version".
bool findFolderRuntime(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                       const VersionBounds& bounds);

#endif
