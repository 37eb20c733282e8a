// The exit routine and the error reporting that precedes a fatal end: the
// only place where the launcher shows failures and ends the process.
#ifndef QLX_LAUNCHER_EXIT_H
#define QLX_LAUNCHER_EXIT_H

#include <windows.h>

#include <string>
#include <vector>

#include "host/failure.h"
#include "launcher/run_state.h"

// Sends text where error messages go when dialogs are off: the console
// when standard output is one, else standard error with a line feed.
void writeConsoleText(const std::wstring& text);

// The same for one line of its own (a line end follows it in both places).
void writeConsoleLine(const std::wstring& text);

// Prints `text` (narrow, as it stands) on the attached console when there
// is one, else on the runtime library's standard output, flushed.
void printConsoleText(bool consoleOutput, const char* text);

// The English text the launcher carries for message `id`; empty for an id
// it does not show.
std::wstring builtInMessage(int id);

// The text shown for message `id`: the media's message, else the setting
// of the same number, else the built-in English text.
std::wstring shownText(const RunState& state, int id);

// The shown text of message `id`, with the first "{0}" replaced by
// `detail` when one is given.
std::wstring messageText(const RunState& state, int id, const std::wstring* detail);

// The text as the user sees it: the native log is kept and, when there is
// one, a blank line and "Log: " with its long path follow the text.
std::wstring withLogPath(const std::wstring& text);

// Reports an error text to the user: a message box owned by the dialog
// (when dialogs are on), else console text. The native log is kept and its
// path appended.
void showMessage(const RunState& state, const std::wstring& text);

// Shows a failure as it asks: an error message, or the media's own box
// (caption 20013) owned by `owner`.
void showFailure(const RunState& state, const Failure& failure, HWND owner);

// Shows the failure and ends the run with its exit code through the exit
// routine. The end is claimed first, so that no other thread ends the
// process while the message is shown.
[[noreturn]] void fail(RunState& state, const Failure& failure, HWND owner = nullptr);

// Ends the process with `code`; never returns. Unless this is a language
// restart, the extraction directory goes first; what stays locked is
// written to a deletion list and handed to the deletion helper.
[[noreturn]] void exitLauncher(RunState& state, int code);

// What the exit routine removes and whom it tells.
struct ExtractionCleanup {
    std::string extractionDir;    // empty: nothing to remove
    bool createdByThisRun = true;  // a directory the run did not make is left as it is
    bool languageRestart = false;  // the restarted launcher keeps the directory
    std::string semaphoreName;    // the deletion helper waits for it; empty: none
    std::wstring listDirectory;   // where the deletion list goes (the temporary base)
    bool startHelper = true;      // off: the list is written, no helper started
};
// Empties and removes the extraction directory, two levels deep and an
// included runtime six; what cannot be deleted goes into a deletion list
// for the helper. A directory this run did not create is left alone, and
// one that is a link is removed as a link, never entered. Returns the list
// file's path, empty when there is none.
std::wstring removeExtractionDirectory(const ExtractionCleanup& cleanup);

// The lines of a deletion list (without line ends): the semaphore, no
// restart, both messages empty, the files, an empty line, the directories.
// Empty when a path cannot be written in the list's one-byte encoding.
std::vector<std::string> deletionListLines(const std::string& semaphoreName,
                                           const std::vector<std::string>& failedFiles,
                                           const std::vector<std::string>& failedDirs);

#endif
