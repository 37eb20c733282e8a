// The launcher's run flags: process-wide state written on the main thread
// before the work sequence starts (unless noted), read everywhere.
#ifndef QLX_LAUNCHER_RUN_FLAGS_H
#define QLX_LAUNCHER_RUN_FLAGS_H

#include <windows.h>

#include <string>

extern bool deletionHelperMode;     // "__qlx_windel"
extern bool msiWrapperMode;         // "__qlx_msi"
extern bool noProgressDialog;       // "__qlx_msi" or setting 155
extern bool quietMode;              // "-q", "-c", "__qlx_lang_restart"
extern bool languageRestart;        // "__qlx_lang_restart"
extern bool extractAndExit;         // "__qlx_extract_and_exit"
extern bool restartFilesMissing;    // a language restart found its extracted files incomplete
extern bool integrityCheckEnabled;  // cleared by "-nocheck"
extern bool manualJvmSelection;     // "-manual", "/manual"
extern bool createLogRequested;     // "-create-qlx-log" and its variants
extern bool consoleOutput;          // set by attachConsole
extern bool showErrorDialogs;       // message box (true) or console text for errors
extern HANDLE workerThread;         // the progress dialog's worker, when there is one
extern std::string jvmOverride;     // runtime location from the command line; empty: none
extern char productFamily;          // first character of setting 2001
extern std::string productNameNarrow;  // "quillix" or "vantor"
extern std::wstring productName;
extern HINSTANCE instanceHandle;
extern HWND msiWrapperWindow;       // window handle given behind "__qlx_msi"

// The cancel flag, the only flag shared between threads.
void requestCancel();
bool isCancelled();

// Back to the values at process start (for in-process tests).
void resetRunFlags();

#endif
