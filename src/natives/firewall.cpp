// Firewall natives of the Java class Win32Firewall: rules added and removed
// through the firewall policy.
//
// Awaiting their implementation: until then every native here has its final
// exported name and signature and returns its failure value (or does
// nothing).
#include <windows.h>
#include <jni.h>

extern "C" {

JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_initialize0(
    JNIEnv*, jclass) {}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_addRule0(
    JNIEnv*, jclass, jstring, jstring, jstring, jint, jint, jstring, jstring, jstring, jstring, jstring, jint,
    jboolean) {
    return 2;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_deleteRules0(
    JNIEnv*, jclass, jstring, jstring, jstring, jint, jint, jstring, jstring, jstring, jstring, jstring) {
    return 2;
}
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_getCurrentProfileTypes0(
    JNIEnv*, jclass) {
    return static_cast<jlong>(2) << 32;
}

}  // extern "C"
