// What the launch and the natives share of the Java Native Interface:
// strings into and out of Java, and the signature of the registration entry
// point that the launch looks up in the executable's own exports.
#ifndef QLX_HOST_JNI_SUPPORT_H
#define QLX_HOST_JNI_SUPPORT_H

#include <windows.h>
#include <jni.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Receives the registration messages: a wide printf-style format and its
// arguments.
typedef void (*RegistrationLogger)(const wchar_t* format, ...);

// registerNativesEx, exported by the executable: binds the natives of the
// runtime's classes; false at the first class that fails.
using RegisterNativesExFunction = bool (*)(JNIEnv* env, HMODULE module, bool failOnMissingClass,
                                           RegistrationLogger log);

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

// After a call into the virtual machine: true when no Java exception is
// pending. Otherwise logs the exception's text, lets the virtual machine
// print it when `describe` is set, clears it and returns false.
bool describeJavaException(JNIEnv* env, bool describe);

#endif
