// The discovery probe, started by the tests:
//
//   qlx_discovery_probe LOGDIR JAVAEXE
//
// writes its native log to LOGDIR, restricts the DLL search as the launcher
// does, prints the Windows version ntdll reports ("major.minor") and loads
// the jvm.dll of JAVAEXE with no settings (the usual sub-directories). Exit
// code 0 when it loaded, 1 when not, 2 on wrong arguments.
#include <windows.h>

#include <cstdio>
#include <string>

#include "discovery/jvm_loader.h"
#include "host/dll_path.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "media/settings.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    SetEnvironmentVariableW(L"QUILLIX_LOG", L"yes");
    const std::wstring logDirectory = argv[1];
    configureNativeLog({false, false, [logDirectory] { return logDirectory; }});
    restrictDllDirectories();
    unsigned long major = 0, minor = 0;
    windowsVersion(major, minor);
    std::printf("%lu.%lu\n", major, minor);
    bool lossy = false;
    const Settings settings;
    std::string libraryDirectory;
    const HMODULE module = loadJvmFromJavaExe(settings, toFileCodePage(argv[2], &lossy), libraryDirectory);
    keepNativeLog();
    return module ? 0 : 1;
}
