/*
 * Loads a runtime's jvm.dll and looks up its JNI_CreateJavaVM entry. LoadDLL either probes a given
 * location or runs searchJvm, then turns the outcome into a LoadedJvm or a user message. Loading
 * runs loadCandidate, then loadJvmFromJavaExe, loadJvmFromBinDir and tryJvmDll. Before any jvm.dll
 * is tried, the bin directory joins the DLL search and goes in front of PATH, and old systems get
 * ucrtbase.dll preloaded. These process-wide changes are undone only when no sub-directory yields
 * a module.
 */
#include "discovery/jvm_loader.h"

#include "discovery/java_probe.h"
#include "discovery/jvm_search.h"
#include "discovery/runtime_account.h"
#include "host/dll_path.h"
#include "host/dynamic_function.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "media/config_ids.h"

namespace {

// The sub-directories of bin that hold jvm.dll, in the order they are tried
// (after the configured one).
const char* const JVM_SUBDIRECTORIES[] = {"server", "client", "j9vm", "hotspot", "jrockit"};

// Message 1016 names the architecture the launcher needs.
constexpr wchar_t ARCHITECTURE[] = L"64";

// Puts `bin` in front of PATH; the former value is kept for undoing it.
struct PathPrefix {
    std::wstring former;
    bool wasSet = false;

    explicit PathPrefix(const std::string& bin) {
        wasSet = readPath(former);
        // When PATH was not set, `former` stays empty and the new value is the bin directory
        // followed by ";".
        const std::wstring value = fromFileCodePage(bin) + L";" + (wasSet ? former : std::wstring());
        unsigned long error = 0;
        if (setPath(value, false, &error))
            nativeLog(L"Setting PATH %d %ls", wasSet ? static_cast<int>(former.size() + 1) : 0, value.c_str());
        else
            nativeLog(L"Setting PATH %ls failed with error %d", value.c_str(), static_cast<int>(error));
    }

    void undo() const {
        unsigned long error = 0;
        if (setPath(former, !wasSet, &error))
            nativeLog(L"Setting PATH %ls", former.c_str());
        else
            nativeLog(L"Setting PATH %ls failed with error %d", former.c_str(), static_cast<int>(error));
    }
};

}  // namespace

std::string javaExeDirectory(const std::string& javaExe) {
    // Cuts 10 characters for "\javaw.exe", otherwise 9 for "\java.exe", without checking the name.
    // "C:\jdk\bin\java.exe" gives "C:\jdk\bin", and a path shorter than the cut gives an empty
    // directory.
    const size_t cut = javaExe.size() >= 9 && javaExe.compare(javaExe.size() - 9, 9, "javaw.exe") == 0 ? 10 : 9;
    return javaExe.size() >= cut ? javaExe.substr(0, javaExe.size() - cut) : std::string();
}

Result<LoadedJvm> LoadDLL(DiscoveryContext& context, bool showErrors, const char* location, bool locationIsJavaExe) {
    nativeLog(L"LoadDLL (%d, %hs, %d)", showErrors ? 1 : 0, location ? location : "(null)", locationIsJavaExe ? 1 : 0);
    SearchOutcome found;
    if (location) {
        nativeLog(L"Got JRE location %hs (java exe: %d)", location, locationIsJavaExe ? 1 : 0);
        // Any refusal during the probe is recorded under "given location" in the runtime account.
        const SourceScope source(context, "given location");
        const VersionBounds bounds = readVersionBounds(context.settings);
        bool usable = false;
        if (locationIsJavaExe) {
            found.javaExe = location;
            // A given java.exe is probed with betas allowed, without reading the version cache but
            // writing its result.
            usable = checkJavaExe(context, found.javaExe, found.versionText, bounds, true, false, true);
        } else {
            usable = checkJavaHome(context, found.javaExe, found.versionText, location, bounds, true, true);
        }
        if (!usable) {
            nativeLogError(L"Provided JVM unusable");
            logRuntimeAccount(context);
            return Failure::message(1016, ARCHITECTURE);
        }
        found.module = loadCandidate(context, found.javaExe, found.libraryDirectory);
        // Marked as a directory even when it named a java.exe, so a failed load yields message
        // 1020 with the location.
        found.outcomeKind = OUTCOME_DIRECTORY;
        found.location = location;
    } else {
        found = searchJvm(context);
        if (found.outcomeKind == OUTCOME_NONE) {
            nativeLogError(L"No JVM found");
            logRuntimeAccount(context);
            return Failure::message(1016, ARCHITECTURE);
        }
    }

    LoadedJvm jvm;
    // The ".." stays unresolved, e.g. "C:\jdk\bin\..", and it comes from the java.exe even when
    // jvm.dll came from ..\jre\bin.
    jvm.javaHome = javaExeDirectory(found.javaExe) + "\\..";
    jvm.version = found.versionText;
    jvm.libraryDirectory = found.libraryDirectory;
    jvm.previousInstallation = found.previousInstallation;
    if (!found.module) nativeLogError(L"Could not get DLL-Handle.");
    // Called even without a module; it then gives null, so a missing module logs both errors.
    jvm.createJavaVM = createJavaVMFunction(found.module);
    if (!jvm.createJavaVM) nativeLogError(L"Could not load functions");
    if (found.module && jvm.createJavaVM) {
        nativeLog(L"Loading of JVM-DLL successful");
        return jvm;
    }
    logRuntimeAccount(context);
    const std::wstring detail = fromFileCodePage(found.location);
    // Only a failed load gets here; kinds other than the three named, such as the scans'
    // OUTCOME_REGISTRY, yield 1005.
    switch (found.outcomeKind) {
    case OUTCOME_SEARCH_PATH:
        return Failure::message(1016, ARCHITECTURE);
    case OUTCOME_DIRECTORY:
        return Failure::message(1020, detail);
    case OUTCOME_VARIABLE:
        return Failure::message(1018, detail);
    default:
        return Failure::message(1005);
    }
}

HMODULE loadJvmFromJavaExe(const Settings& settings, const std::string& javaExe, std::string& libraryDirectory,
                           DWORD* loadError) {
    nativeLog(L"Trying to load JVM-DLL from %hs", javaExe.c_str());
    // Reset once only, so an error from the first bin directory survives when the jre\bin attempt
    // finds no jvm.dll at all.
    if (loadError) *loadError = 0;
    if (HMODULE module = loadJvmFromBinDir(settings, javaExe, libraryDirectory, loadError)) return module;
    // A path ending in "..\jre\bin\java.exe" lets loadJvmFromBinDir cut 9 characters as usual:
    // "C:\jdk\bin\java.exe" leads to "C:\jdk\bin\..\jre\bin".
    return loadJvmFromBinDir(settings, javaExeDirectory(javaExe) + "\\..\\jre\\bin\\java.exe", libraryDirectory,
                             loadError);
}

HMODULE loadCandidate(DiscoveryContext& context, const std::string& javaExe, std::string& libraryDirectory) {
    DWORD loadError = 0;
    HMODULE module = loadJvmFromJavaExe(context.settings, javaExe, libraryDirectory, &loadError);
    if (!module) {
        const auto passed = context.passedSources.find(javaExe);
        // A refusal goes under the source where the executable passed its probe, if one was
        // recorded, else the current one.
        const SourceScope source(context, passed != context.passedSources.end() ? passed->second : context.source);
        if (loadError != 0)
            context.reject(javaExe, Rejection::LoadFailed, std::to_string(loadError));
        else
            context.reject(javaExe, Rejection::NoJvmDll);
    }
    return module;
}

HMODULE loadJvmFromBinDir(const Settings& settings, const std::string& javaExe, std::string& libraryDirectory,
                          DWORD* loadError) {
    const std::string bin = javaExeDirectory(javaExe);
    // All three changes come before the first jvm.dll attempt, so every attempt runs with them in
    // effect.
    void* cookie = addDllDirectory(bin);
    preloadUcrtbase(bin);
    const PathPrefix prefix(bin);

    HMODULE module = nullptr;
    const std::string configured = settings.text(cfgJvmSubdirectory, 200);
    if (!configured.empty()) module = tryJvmDll(bin, configured, loadError);
    for (const char* subDirectory : JVM_SUBDIRECTORIES) {
        if (module) break;
        module = tryJvmDll(bin, subDirectory, loadError);
    }
    if (!module) {
        // Undone only on failure; after a success, the DLL directory and the PATH prefix are left
        // in place.
        removeDllDirectory(cookie);
        prefix.undo();
        return nullptr;
    }
    libraryDirectory = bin;
    return module;
}

HMODULE tryJvmDll(const std::string& binDir, const std::string& subDirectory, DWORD* loadError) {
    const std::string path = binDir + "\\" + subDirectory + "\\jvm.dll";
    const bool exists = fileExists(path);
    nativeLog(L"Trying %hs (exists %d)", path.c_str(), exists ? 1 : 0);
    // Attempted even when the file is missing; only a file that exists and fails records an error,
    // so a missing one leaves loadError untouched.
    HMODULE module = static_cast<HMODULE>(loadLibraryAt(path));
    if (exists && !module) {
        // Read straight after the load, before any other call can overwrite it.
        const DWORD error = GetLastError();
        nativeLog(L"Failed with error code %d", static_cast<int>(error));
        if (loadError) *loadError = error;
    }
    return module;
}

void preloadUcrtbase(const std::string& binDir) {
    unsigned long major = 0, minor = 0;
    windowsVersion(major, minor);
    // 6.4 and later return at once: 6.1 proceeds, 10.0 does not.
    if (major > 6 || (major == 6 && minor >= 4)) return;
    const std::string ucrtbase = binDir + "\\ucrtbase.dll";
    if (!fileExists(ucrtbase)) return;
    nativeLog(L"Preloading ucrtbase.dll 4");
    char current[6000];
    const DWORD n = GetCurrentDirectoryA(sizeof current, current);
    // A directory that could not be read or did not fit the buffer is not restored afterwards.
    const bool remembered = n > 0 && n < sizeof current;
    SetCurrentDirectoryA(binDir.c_str());
    // With bin as the current directory, the plain name is tried first, then the full path.
    if (!LoadLibraryA("ucrtbase.dll") && !LoadLibraryA(ucrtbase.c_str()))
        nativeLog(L"Could not preload ucrtbase.dll");
    if (remembered) SetCurrentDirectoryA(current);
}

CreateJavaVMFunction createJavaVMFunction(HMODULE module) {
    return lookUpFunction<CreateJavaVMFunction>(module, "JNI_CreateJavaVM");
}
