// The launcher's entry sequence: run modes, command line, options.
#ifndef QLX_LAUNCHER_ENTRY_H
#define QLX_LAUNCHER_ENTRY_H

#include <windows.h>

#include <string>
#include <vector>

// Ordered wide arguments; element 0 is the program path as written.
using ArgumentList = std::vector<std::wstring>;

// The launcher's own argument list, handed to the Java side at launch.
extern ArgumentList launcherArguments;

// Runs the launcher for the narrow command line without the program name;
// returns the process exit code where it returns at all.
int launcherMain(HINSTANCE instance, const char* commandLine);

// Appends the tokens of a wide command line to `list`: blanks (spaces and
// tabs) outside quotes separate, quotes group and are dropped, a quote
// right behind a closing quote is literal. With `backslashRules`, 2n
// backslashes before a quote give n backslashes and a quote, 2n + 1 give n
// backslashes and a literal quote; elsewhere backslashes are plain.
void tokenizeCommandLine(const wchar_t* line, ArgumentList& list, bool backslashRules);

// Attaches the parent's console or allocates one; sets consoleOutput.
bool attachConsole();

void initCommonControls();

// Waits five seconds, enables the shutdown privilege and restarts Windows.
// Returns 0 or the Windows error that stopped it.
DWORD rebootMachine();

// Removes the create-log option, applies "-temp" (when `applyTemp`), reads
// the messages and the language, sets product family and working directory.
void parseEarlyOptions(HINSTANCE instance, ArgumentList& list, bool applyTemp);

// The end of a cancelled run: waits up to five seconds for the worker
// thread, then leaves through exitLauncher(5).
[[noreturn]] void finishCancelledRun();

#endif
