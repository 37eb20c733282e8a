// The discovery probe, started by the tests:
//
//   qlx_discovery_probe LOGDIR JAVAEXE
//
// writes its native log to LOGDIR, restricts the DLL search as the launcher
// does, prints the Windows version ntdll reports ("major.minor") and loads
// the jvm.dll of JAVAEXE. Exit code 0 when it loaded, 1 when not, 2 on
// wrong arguments.
#include <windows.h>

#include <cstdio>

#include "discovery/jvm_loader.h"
#include "host/dll_path.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/temp_dir.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    SetEnvironmentVariableW(L"QUILLIX_LOG", L"yes");
    ArgumentList arguments{L"probe", L"-temp", argv[1]};
    applyTempOption(arguments);
    restrictDllDirectories();
    unsigned long major = 0, minor = 0;
    windowsVersion(major, minor);
    std::printf("%lu.%lu\n", major, minor);
    bool lossy = false;
    const HMODULE module = loadJvmFromJavaExe(toFileCodePage(argv[2], &lossy));
    keepNativeLog();
    return module ? 0 : 1;
}
