// Binding of the Java side's native methods, and the conventions every
// native family shares: string arguments and results, string arrays,
// diagnostics on standard output, the shell functions resolved at run time.
#ifndef QLX_NATIVES_REGISTRATION_H
#define QLX_NATIVES_REGISTRATION_H

#include <windows.h>
#include <jni.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Receives the registration messages: a wide printf-style format and its
// arguments.
typedef void (*RegistrationLogger)(const wchar_t* format, ...);

// A module that carries natives may export further registrars of this form;
// Misc.registerExtensionFunctions0 calls one by name.
typedef bool (*ExtensionRegistrar)(JNIEnv* env, jobject classLoader, jclass javaLangClass, jmethodID forNameMethod,
                                   const char* argument, HMODULE module, RegistrationLogger log);

extern "C" {
// Binds every native of the runtime's classes, class by class, from the
// exports of `module`. False at the first class that fails; a missing class
// fails only with `failOnMissingClass`.
JNIEXPORT bool registerNatives(JNIEnv* env, HMODULE module, RegistrationLogger log);
JNIEXPORT bool registerNativesEx(JNIEnv* env, HMODULE module, bool failOnMissingClass, RegistrationLogger log);
}

// ---- Conventions of the natives ------------------------------------------

// A string argument copied out of Java: NUL-terminated, cut at the first NUL
// of the Java text; null for a null string (meaning "not given"), and null
// when the copy could not be made (an exception may then be pending).
using WideString = std::unique_ptr<wchar_t[]>;
WideString javaStringToWide(JNIEnv* env, jstring text);

// A new Java string of the text (null on failure).
jstring newJavaString(JNIEnv* env, std::wstring_view text);
// A new String[] of the texts in order; null when the class, the array or
// one of the strings cannot be made (the failure's exception stays pending).
jobjectArray newJavaStringArray(JNIEnv* env, const std::vector<std::wstring>& texts);

// A short diagnostic line on the process's standard output, flushed.
void printDiagnostic(const char* format, ...);

// "ERROR: ", the formatted message and a line feed on standard error. The
// format follows the platform's wide rules ("%s" wide, "%S" narrow).
void printExtensionError(const wchar_t* format, ...);

// Enables or disables a privilege in the process token; true when the token
// was opened and the adjustment left no error (a privilege the token does
// not hold counts as failure).
bool setPrivilege(const wchar_t* name, bool enable);

// SHChangeNotify and ShellExecuteW from "shell32.dll", resolved once.
bool loadShellFunctions();
void shellChangeNotify(LONG eventId, UINT flags, const void* item1, const void* item2);
// The ShellExecuteW result, or 0 when the shell functions are not available.
HINSTANCE shellExecute(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                       const wchar_t* directory, int showCommand);

#endif
