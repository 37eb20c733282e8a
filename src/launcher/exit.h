// The exit routine and the error reporting that precedes a fatal end.
#ifndef QLX_LAUNCHER_EXIT_H
#define QLX_LAUNCHER_EXIT_H

#include <windows.h>
#include <jni.h>

#include <string>

// Owner of message boxes; none before the progress dialog exists.
extern HWND dialogWindow;

// Reports an error text to the user: a message box when showErrorDialogs is
// set, else console text. The native log is kept and its path appended.
void showMessage(const std::wstring& text);
// The text of message `id` (or the setting of that number), with the first
// "{0}" replaced by `detail` when one is given.
void showMessageById(int id, const wchar_t* detail = nullptr);
void showMessageById(int id, const char* detail);

// Sends text where showMessage sends it when dialogs are off: the console
// when standard output is one, else standard error with a line feed.
void writeConsoleText(const std::wstring& text);

// Prints `text` (narrow, as it stands) on the attached console when there
// is one, else on the runtime library's standard output, flushed.
void printConsoleText(const char* text);

[[noreturn]] void fatalError(const std::wstring& text);
[[noreturn]] void fatalErrorById(int id, const wchar_t* detail = nullptr);
[[noreturn]] void fatalErrorById(int id, const char* detail);

// Ends the process with `code`; never returns. Unless this is a language
// restart, the extraction directory goes first; what stays locked is
// written to a deletion list and handed to the deletion helper.
[[noreturn]] void exitLauncher(int code);

// After a call into the virtual machine: true when no Java exception is
// pending. Otherwise logs the exception's text, lets the virtual machine
// print it when `describe` is set, clears it and returns false.
bool describeJavaException(JNIEnv* env, bool describe);

// In-process observation of the ends the launcher decides itself (tests).
// While set, `onText` receives what showMessage and writeConsoleText would
// show (instead of showing it), and `onExit` is called by exitLauncher before
// the process would end; it ends the observed call by throwing. Both may be
// null. While `onExit` is set, exitLauncher writes the deletion list but
// starts no deletion helper: the running program is not the launcher.
struct EndObserver {
    void (*onText)(const std::wstring& text) = nullptr;
    void (*onExit)(int code) = nullptr;
};
void setEndObserver(const EndObserver& observer);

#endif
