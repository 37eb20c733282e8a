// Inter-process pipe natives of the Java class Win32CommunicationBackend:
// listening and client pipes, length-prefixed data blocks, the current-user
// security attributes and the peer-process check.
//
// Awaiting their implementation: until then every native here has its final
// exported name and signature and returns its failure value (or does
// nothing).
#include <windows.h>
#include <jni.h>

extern "C" {

JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_getInvalidHandle0(
    JNIEnv*, jclass) {
    return -1;
}
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_createListener0(
    JNIEnv*, jclass, jstring, jlong) {
    return -1;
}
JNIEXPORT jbyteArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_readDataBlock0(
    JNIEnv*, jclass, jlong) {
    return nullptr;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_writeDataBlock0(
    JNIEnv*, jclass, jlong, jbyteArray) {
    return JNI_FALSE;
}
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_connectClient0(
    JNIEnv*, jclass, jstring) {
    return -1;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_connectNamedPipe0(
    JNIEnv*, jclass, jlong) {
    return JNI_FALSE;
}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_disconnectNamedPipe0(
    JNIEnv*, jclass, jlong) {}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_closeHandle0(
    JNIEnv*, jclass, jlong) {}
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_createCurrentUserSecurityAttributes0(
    JNIEnv*, jclass) {
    return 0;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_isProcessAlive0(
    JNIEnv*, jclass, jint) {
    return JNI_FALSE;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_getCurrentProcessId0(
    JNIEnv*, jclass) {
    return 0;
}

}  // extern "C"
