// Binding of the Java side's native methods.
#ifndef QLX_NATIVES_REGISTRATION_H
#define QLX_NATIVES_REGISTRATION_H

#include <windows.h>
#include <jni.h>

typedef void (*RegistrationLogger)(const wchar_t* format, ...);

extern "C" {
JNIEXPORT bool registerNatives(JNIEnv* env, HMODULE module, RegistrationLogger log);
JNIEXPORT bool registerNativesEx(JNIEnv* env, HMODULE module, bool failOnMissingClass, RegistrationLogger log);
}

#endif
