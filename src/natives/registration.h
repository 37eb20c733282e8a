// Binding of the Java side's native methods, and the conventions every
// native family shares: string arguments and results, string arrays,
// diagnostics on standard output, the shell functions resolved at run time.
#ifndef QLX_NATIVES_REGISTRATION_H
#define QLX_NATIVES_REGISTRATION_H

#include <windows.h>
#include <jni.h>

#include "host/format_check.h"
#include "host/jni_support.h"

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

// A short diagnostic line on the process's standard output, flushed.
void printDiagnostic(const char* format, ...) QLX_PRINTF_FORMAT(1, 2);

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
