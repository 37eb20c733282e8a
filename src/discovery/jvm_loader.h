// Loading a Java runtime's jvm.dll into the launcher's process, from a known
// location or from the search, with PATH and the DLL directories prepared.
#ifndef QLX_DISCOVERY_JVM_LOADER_H
#define QLX_DISCOVERY_JVM_LOADER_H

#include <windows.h>
#include <jni.h>

#include <string>

#include "discovery/discovery_context.h"
#include "host/failure.h"
#include "media/settings.h"

using CreateJavaVMFunction = jint(JNICALL*)(JavaVM**, void**, void*);

// What the launch needs of the loaded runtime.
struct LoadedJvm {
    CreateJavaVMFunction createJavaVM = nullptr;  // JNI_CreateJavaVM
    std::string libraryDirectory;  // the runtime's bin directory, e.g. C:\jdk\bin
    std::string javaHome;          // the java.exe directory and "\..", e.g. C:\jdk\bin\..
    std::string version;           // as the probe found it, e.g. 17.0.2
    bool previousInstallation = false;  // the runtime of a previous installation
};

// Loads jvm.dll of the runtime at `location` (a Java home, or a java.exe
// with `locationIsJavaExe`) or, without a location, of the one the search
// finds. The failure is what the user is to see when the caller shows
// errors (`showErrors`, which the log records): message 1016 with "64" (nothing usable found), 1020 or 1018 with
// the location (a directory or a variable whose runtime did not load), or
// 1005. A failure that ends the run is left in `context.failure`.
Result<LoadedJvm> LoadDLL(DiscoveryContext& context, bool showErrors, const char* location, bool locationIsJavaExe);

// jvm.dll of the runtime of `javaExe`, or of a development kit's private
// runtime beside it ("..\jre\bin"); `libraryDirectory` receives the bin
// directory it was loaded from. When none loads, `loadError` (if given)
// receives the system error of a jvm.dll that exists but did not load, or
// 0 when there was none.
HMODULE loadJvmFromJavaExe(const Settings& settings, const std::string& javaExe, std::string& libraryDirectory,
                           DWORD* loadError = nullptr);
// As loadJvmFromJavaExe; a runtime that does not load goes into the
// context's account.
HMODULE loadCandidate(DiscoveryContext& context, const std::string& javaExe, std::string& libraryDirectory);
// jvm.dll below the directory of `javaExe`: the configured sub-directory
// (setting 152), then server, client, j9vm, hotspot, jrockit. The bin
// directory goes to the DLL search and in front of PATH; on failure both
// are undone.
HMODULE loadJvmFromBinDir(const Settings& settings, const std::string& javaExe, std::string& libraryDirectory,
                          DWORD* loadError = nullptr);
// One candidate, bin\sub\jvm.dll; `loadError` receives the system error
// when the file exists and does not load.
HMODULE tryJvmDll(const std::string& binDir, const std::string& subDirectory, DWORD* loadError = nullptr);
// Below Windows 6.4, loads the runtime's own ucrtbase.dll before jvm.dll.
void preloadUcrtbase(const std::string& binDir);
// JNI_CreateJavaVM of the module; null without a module or the export.
CreateJavaVMFunction createJavaVMFunction(HMODULE module);

// The directory of a java.exe or javaw.exe path, by length: the path less
// "\javaw.exe" or less its last 9 characters.
std::string javaExeDirectory(const std::string& javaExe);

#endif
