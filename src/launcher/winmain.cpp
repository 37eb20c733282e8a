// Windows GUI entry point of the launcher executable.
#include <windows.h>

#include "host/process_end.h"
#include "launcher/entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    installCrashHandler();
    // The process ends here without running static destructors: threads of
    // the run (the Java program's among them) may still be using the state.
    endProcess(launcherMain(instance, commandLine));
}
