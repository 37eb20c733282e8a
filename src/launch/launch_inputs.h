// What the launch takes from the run: the settings, the chosen locale, the
// command line, the loaded runtime, the extraction directory and the few
// facts of the run that the Java side is told. Filled by the launcher and
// handed to the option assembly and the launch; nothing here is global.
#ifndef QLX_LAUNCH_LAUNCH_INPUTS_H
#define QLX_LAUNCH_LAUNCH_INPUTS_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "discovery/jvm_loader.h"
#include "host/command_line.h"
#include "host/placeholders.h"
#include "media/settings.h"

struct LaunchInputs {
    explicit LaunchInputs(const Settings& runSettings) : settings(runSettings) {}

    const Settings& settings;
    std::string languageCode, countryCode;  // the selected locale; empty when none
    // The split command line (element 0 the program name as written).
    ArgumentList arguments;
    // The loaded runtime (empty before one is loaded).
    LoadedJvm jvm;
    // The private extraction directory (narrow).
    std::string extractionDir;
    // The single-instance semaphore's name; empty when none.
    std::string semaphoreName;
    bool manualJvmSelection = false;  // "-manual"
    // The media position behind the included files, or -1 for a language
    // restart that reuses the files of the first run.
    int64_t unextractedPosition = 0;
    char productFamily = 0;  // first character of setting 2001
    // When this event is signalled while the Java program runs, the launch
    // stops waiting for it and reports so (the virtual machine runs on);
    // null: wait until main returns.
    HANDLE abandon = nullptr;

    PlaceholderValues placeholders() const { return {extractionDir, jvm.javaHome}; }
};

#endif
