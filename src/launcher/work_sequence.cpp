#include "launcher/work_sequence.h"

#include <cstdio>
#include <cstdlib>

#include "discovery/jvm_loader.h"
#include "host/dll_path.h"
#include "host/native_log.h"
#include "host/temp_dir.h"
#include "launch/java_vm_launcher.h"
#include "launcher/exit.h"
#include "launcher/run_flags.h"
#include "media/config.h"
#include "media/included_files.h"
#include "media/media_reader.h"

namespace {

void changeToTempDir() {
    if (!SetCurrentDirectoryA(tempDir.c_str()))
        nativeLogError(L"Could not change working dir to %S (%d)", tempDir.c_str(), GetLastError());
}

// A quiet run that found no runtime says so on standard output.
void printNoJreFound() {
    static const char text[] = "No JRE found. Aborting.\n";
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    if (consoleOutput && console && console != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(console, text, sizeof text - 1, &written, nullptr);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

// Stands in until the whole work sequence is built (the language restart,
// extract-and-exit, the included runtime, the runtime chooser, the packed
// archives, the Java-window wait and the InstallStarted marker are still
// missing): in the order of the full sequence it verifies the media,
// creates the temporary directory, extracts the included files, loads the
// runtime named by the override or found by the search, and launches it.
// Without a runtime a quiet run ends with 83; any other run ends as the
// chooser does where it is not allowed (message 20021).
int runWorkSequence(HWND progressWindow) {
    nativeLog(L"Starting work");
    verifyMedia(progressWindow);
    createTempDir();
    setNativeLibraryPath();
    changeToTempDir();
    if (const int result = extractIncludedFiles(); result != 0) {
        // A quiet run ends at once; no box waits where nobody sees it.
        const std::wstring text = getMessage(result == 2 ? 20018 : 20016);
        if (!quietMode && showErrorDialogs)
            MessageBoxW(progressWindow, text.c_str(), getMessage(20013).c_str(), MB_OK | MB_ICONERROR);
        else if (!quietMode)
            writeConsoleText(text);
        exitLauncher(1);
    }
    if (isCancelled()) return 1;
    char current[6000] = "";
    GetCurrentDirectoryA(sizeof current, current);
    nativeLog(L"Current working dir: %S", current);

    if (!LoadDLL(false, jvmOverride.empty() ? nullptr : jvmOverride.c_str(), false)) {
        if (!quietMode) fatalErrorById(20021);
        // Ends at once, without the exit routine.
        nativeLogError(L"No JRE found");
        printNoJreFound();
        std::exit(83);
    }
    if (isCancelled()) return 1;
    changeToTempDir();

    ArgumentList arguments;
    tokenizeCommandLine(GetCommandLineW(), arguments, true);
    if (!launchProgram(arguments)) {
        nativeLogError(L"Could not start JVM");
        fatalErrorById(1005);
    }
    return 0;
}

bool useExtractedJre() {
    char jreDir[6000] = "";
    const DWORD n = GetFullPathNameA("jre", sizeof jreDir, jreDir, nullptr);
    if (n == 0 || n >= sizeof jreDir) jreDir[0] = '\0';
    nativeLog(L"JRE dir: %S", jreDir);
    if (LoadDLL(false, jreDir, false)) return true;
    nativeLogError(L"Could not load bundled JRE. Trying to find another JRE.");
    if (LoadDLL(false, jvmOverride.empty() ? nullptr : jvmOverride.c_str(), false)) return true;
    nativeLogError(L"Could not find another JRE.");
    if (tempBaseFirstPassFailed) fatalErrorById(1015);
    fatalError(L"Could not use bundled JRE. Please send this log file to your software vendor:");
}
