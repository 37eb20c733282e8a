#include "natives/registration.h"

// Placeholders with the final names and signatures: the registration tables
// arrive with the natives work. Until then nothing is bound.
bool registerNatives(JNIEnv* env, HMODULE module, RegistrationLogger log) {
    return registerNativesEx(env, module, true, log);
}

bool registerNativesEx(JNIEnv*, HMODULE, bool, RegistrationLogger) { return false; }
