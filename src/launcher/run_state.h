// The state of one launcher run, made by the entry point and handed to the
// work sequence, the dialogs and the exit routine. Everything the layers
// below need of it travels to them as values (settings, options, the
// extraction directory, the loaded runtime); nothing here is global.
//
// Who writes what: the entry fills everything above `extractionDir` on the
// main thread before the work sequence starts; the work sequence (on one
// thread at a time) writes the rest; the exit routine reads it. Threads
// started later (a worker, the Java-window wait) begin after the writes
// they read.
#ifndef QLX_LAUNCHER_RUN_STATE_H
#define QLX_LAUNCHER_RUN_STATE_H

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery_context.h"
#include "discovery/jvm_loader.h"
#include "host/command_line.h"
#include "host/single_instance.h"
#include "host/temp_dir.h"
#include "launcher/install_marker.h"
#include "launcher/run_options.h"
#include "media/media_parser.h"
#include "media/settings.h"

struct RunState {
    HINSTANCE instance = nullptr;
    // The file that holds the media: the launcher itself.
    std::wstring mediaPath;
    // The wide command line split as given (for the Java side), and the
    // launcher's own list, from which it took "-create-qlx-log" and an
    // unusable "-temp".
    ArgumentList commandLine;
    ArgumentList arguments;
    RunOptions options;
    ConfigBlock media;
    Settings settings;
    Messages messages;
    TempBase tempBase;
    InstanceClaim instanceClaim;
    InstallMarker marker;
    // The runtime location forced on the command line or in the options.
    std::string jvmOverride;
    // A console is attached ("-c", "-console").
    bool consoleOutput = false;
    // What a console run ("-c") tells the user it ignored, and why.
    std::vector<std::wstring> notices;
    // The owner of message boxes: the progress dialog while it exists.
    HWND dialogWindow = nullptr;

    // The private extraction directory; empty until it exists.
    std::string extractionDir;
    // This run created it (the exit routine removes only what the run made).
    bool extractionDirCreated = false;
    // A language restart found the files of the first run incomplete.
    bool restartFilesMissing = false;
    // Where the Java-window wait starts on the bar: 100 without an included
    // runtime, 200 with one, 300 when its archives are packed.
    int progressBase = 100;
    // The media position behind the included files.
    int64_t afterIncludedFilesOffset = 0;
    // The search for a runtime: its context lasts the run (the list of
    // runtimes that did not load grows across searches).
    DiscoveryContext discovery{settings};
    // The runtime that is loaded, once one is.
    std::optional<LoadedJvm> jvm;
};

#endif
