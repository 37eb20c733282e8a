// The run's modes and options: what the command line and the settings ask
// for, decided once by a pure function and handed along as a value.
#ifndef QLX_LAUNCHER_RUN_OPTIONS_H
#define QLX_LAUNCHER_RUN_OPTIONS_H

#include <windows.h>

#include <string>

#include "host/command_line.h"
#include "media/settings.h"

struct RunOptions {
    // Run modes, by the start of the narrow command line (the part after
    // the program name).
    bool deletionHelperMode = false;  // "__qlx_windel"
    bool reboot = false;              // exactly "__qlx_reboot"
    bool msiWrapperMode = false;      // "__qlx_msi" and the wrapper's window handle
    HWND msiWrapperWindow = nullptr;
    bool languageRestart = false;     // "__qlx_lang_restart"
    bool extractAndExit = false;      // "__qlx_extract_and_exit"

    // The launcher's own options, whole arguments compared case-sensitively.
    bool quietMode = false;             // "-q", "-c", a language restart
    bool consoleRequested = false;      // "-c": a console, or the run ends
    bool splash = false;                // "-splash": the dialog even in a quiet run
    bool integrityCheckEnabled = true;  // off with "-nocheck"
    bool manualJvmSelection = false;    // "-manual", "/manual"
    bool createLogRequested = false;    // "-create-qlx-log" and its variants, as the first argument

    // With the settings.
    bool showErrorDialogs = true;   // off with "-q", "-c", and unless setting 107 is 1 or 5
    bool noProgressDialog = false;  // "__qlx_msi", or setting 155
    char productFamily = 0;         // first character of setting 2001
    std::wstring productName = L"quillix";  // "vantor" for the family 'e'
};

// The options of a run: `commandLine` is the narrow command line without
// the program name, `arguments` the split wide one (element 0 the program).
// Without settings (before they are read), the settings' share stays at its
// defaults.
RunOptions runOptions(const std::string& commandLine, const ArgumentList& arguments, const Settings* settings);

// "-create-qlx-log", "-create-vtr-log", "/create-qlx-log", "/create-vtr-log".
bool isCreateLogOption(const std::wstring& argument);

#endif
