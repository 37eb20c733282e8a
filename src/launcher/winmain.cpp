// Windows GUI entry point of the launcher executable.
#include <windows.h>

#include "launcher/entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    return launcherMain(instance, commandLine);
}
