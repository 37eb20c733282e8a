#include "launcher/entry.h"

int launcherMain(HINSTANCE, const char*) {
    // The entry sequence arrives with the launcher-start work.
    return 0;
}
