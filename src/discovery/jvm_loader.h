// Loading a Java runtime's jvm.dll into the launcher's process, from a known
// location or from the search, with PATH and the DLL directories prepared.
#ifndef QLX_DISCOVERY_JVM_LOADER_H
#define QLX_DISCOVERY_JVM_LOADER_H

#include <windows.h>
#include <jni.h>

#include <string>

using CreateJavaVMFunction = jint(JNICALL*)(JavaVM**, void**, void*);

// What the launch needs of the loaded runtime; set by LoadDLL, kept until
// exit.
struct LoadedJvm {
    CreateJavaVMFunction createJavaVM = nullptr;  // JNI_CreateJavaVM
    std::string libraryDirectory;  // the runtime's bin directory, e.g. C:\jdk\bin
    std::string javaHome;          // the java.exe directory and "\..", e.g. C:\jdk\bin\..
    std::string version;           // as the probe found it, e.g. 17.0.2
    bool previousInstallation = false;  // the runtime of a previous installation
};
extern LoadedJvm loadedJvm;

// Loads jvm.dll of the runtime at `location` (a Java home, or a java.exe
// with `locationIsJavaExe`) or, without a location, of the one the search
// finds. With `showErrors` a failure is reported to the user. True when
// jvm.dll is loaded and JNI_CreateJavaVM resolved.
bool LoadDLL(bool showErrors, const char* location, bool locationIsJavaExe);

// jvm.dll of the runtime of `javaExe`, or of a development kit's private
// runtime beside it ("..\jre\bin").
HMODULE loadJvmFromJavaExe(const std::string& javaExe);
// jvm.dll below the directory of `javaExe`: the configured sub-directory
// (setting 152), then server, client, j9vm, hotspot, jrockit. The bin
// directory goes to the DLL search and in front of PATH; on failure both
// are undone.
HMODULE loadJvmFromBinDir(const std::string& javaExe);
// One candidate, bin\sub\jvm.dll.
HMODULE tryJvmDll(const std::string& binDir, const std::string& subDirectory);
// Below Windows 6.4, loads the runtime's own ucrtbase.dll before jvm.dll.
void preloadUcrtbase(const std::string& binDir);
// Resolves JNI_CreateJavaVM into loadedJvm.
bool loadJvmFunctions(HMODULE module);

// The directory of a java.exe or javaw.exe path, by length: the path less
// "\javaw.exe" or less its last 9 characters.
std::string javaExeDirectory(const std::string& javaExe);

#endif
