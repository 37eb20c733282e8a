#include "discovery/jvm_loader.h"

#include "discovery/java_probe.h"
#include "discovery/jvm_search.h"
#include "host/dll_path.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "launcher/exit.h"
#include "media/config.h"
#include "media/config_ids.h"

LoadedJvm loadedJvm;

namespace {

// The sub-directories of bin that hold jvm.dll, in the order they are tried
// (after the configured one).
const char* const JVM_SUBDIRECTORIES[] = {"server", "client", "j9vm", "hotspot", "jrockit"};

// Message 1016 names the architecture the launcher needs.
constexpr char ARCHITECTURE[] = "64";

// Puts `bin` in front of PATH; the former value is kept for undoing it.
struct PathPrefix {
    std::wstring former;
    bool wasSet = false;

    explicit PathPrefix(const std::string& bin) {
        wasSet = readPath(former);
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
    const size_t cut = javaExe.size() >= 9 && javaExe.compare(javaExe.size() - 9, 9, "javaw.exe") == 0 ? 10 : 9;
    return javaExe.size() >= cut ? javaExe.substr(0, javaExe.size() - cut) : std::string();
}

bool LoadDLL(bool showErrors, const char* location, bool locationIsJavaExe) {
    nativeLog(L"LoadDLL (%d, %hs, %d)", showErrors ? 1 : 0, location ? location : "(null)",
              locationIsJavaExe ? 1 : 0);
    std::string javaExe, versionText, locationText;
    int outcomeKind = OUTCOME_NONE;
    HMODULE module = nullptr;
    if (location) {
        nativeLog(L"Got JRE location %hs (java exe: %d)", location, locationIsJavaExe ? 1 : 0);
        VersionList minimum, maximum;
        readVersionBounds(minimum, maximum);
        bool usable = false;
        if (locationIsJavaExe) {
            javaExe = location;
            usable = checkJavaExe(javaExe, versionText, minimum, maximum, true, false, true);
        } else {
            usable = checkJavaHome(javaExe, versionText, location, minimum, maximum, true, true);
        }
        if (!usable) {
            nativeLogError(L"Provided JVM unusable");
            if (showErrors) showMessageById(1016, ARCHITECTURE);
            return false;
        }
        module = loadJvmFromJavaExe(javaExe);
        outcomeKind = OUTCOME_DIRECTORY;
        locationText = location;
    } else {
        module = searchJvm(javaExe, versionText, outcomeKind, locationText);
        if (outcomeKind == OUTCOME_NONE) {
            nativeLogError(L"No JVM found");
            if (showErrors) showMessageById(1016, ARCHITECTURE);
            return false;
        }
    }

    loadedJvm.javaHome = javaExeDirectory(javaExe) + "\\..";
    loadedJvm.version = versionText;

    if (!module) nativeLogError(L"Could not get DLL-Handle.");
    const bool resolved = loadJvmFunctions(module);
    if (!resolved) nativeLogError(L"Could not load functions");
    if (module && resolved) {
        nativeLog(L"Loading of JVM-DLL successful");
        return true;
    }
    if (showErrors) {
        const std::wstring detail = fromFileCodePage(locationText);
        switch (outcomeKind) {
        case OUTCOME_SEARCH_PATH:
            showMessageById(1016, ARCHITECTURE);
            break;
        case OUTCOME_DIRECTORY:
            showMessageById(1020, detail.c_str());
            break;
        case OUTCOME_VARIABLE:
            showMessageById(1018, detail.c_str());
            break;
        default:
            showMessageById(1005);
            break;
        }
    }
    return false;
}

HMODULE loadJvmFromJavaExe(const std::string& javaExe) {
    nativeLog(L"Trying to load JVM-DLL from %hs", javaExe.c_str());
    if (HMODULE module = loadJvmFromBinDir(javaExe)) return module;
    return loadJvmFromBinDir(javaExeDirectory(javaExe) + "\\..\\jre\\bin\\java.exe");
}

HMODULE loadJvmFromBinDir(const std::string& javaExe) {
    const std::string bin = javaExeDirectory(javaExe);
    void* cookie = addDllDirectory(bin);
    preloadUcrtbase(bin);
    const PathPrefix prefix(bin);

    HMODULE module = nullptr;
    char configured[200];
    if (getConfigString(cfgJvmSubdirectory, configured, sizeof configured) > 0) module = tryJvmDll(bin, configured);
    for (const char* subDirectory : JVM_SUBDIRECTORIES) {
        if (module) break;
        module = tryJvmDll(bin, subDirectory);
    }
    if (!module) {
        removeDllDirectory(cookie);
        prefix.undo();
    }
    return module;
}

HMODULE tryJvmDll(const std::string& binDir, const std::string& subDirectory) {
    const std::string path = binDir + "\\" + subDirectory + "\\jvm.dll";
    const bool exists = fileExists(path);
    nativeLog(L"Trying %hs (exists %d)", path.c_str(), exists ? 1 : 0);
    HMODULE module = LoadLibraryA(path.c_str());
    if (exists && !module) nativeLog(L"Failed with error code %d", GetLastError());
    if (module) loadedJvm.libraryDirectory = binDir;
    return module;
}

void preloadUcrtbase(const std::string& binDir) {
    unsigned long major = 0, minor = 0;
    windowsVersion(major, minor);
    if (major > 6 || (major == 6 && minor >= 4)) return;
    const std::string ucrtbase = binDir + "\\ucrtbase.dll";
    if (!fileExists(ucrtbase)) return;
    nativeLog(L"Preloading ucrtbase.dll 4");
    char current[6000];
    const DWORD n = GetCurrentDirectoryA(sizeof current, current);
    const bool remembered = n > 0 && n < sizeof current;
    SetCurrentDirectoryA(binDir.c_str());
    if (!LoadLibraryA("ucrtbase.dll") && !LoadLibraryA(ucrtbase.c_str()))
        nativeLog(L"Could not preload ucrtbase.dll");
    if (remembered) SetCurrentDirectoryA(current);
}

bool loadJvmFunctions(HMODULE module) {
    if (!module) return false;
    const auto create =
        reinterpret_cast<CreateJavaVMFunction>(reinterpret_cast<void*>(GetProcAddress(module, "JNI_CreateJavaVM")));
    if (!create) return false;
    loadedJvm.createJavaVM = create;
    return true;
}
