// Network natives of the Java classes Win32Proxy (proxy detection) and
// WinInet (HTTP requests).
//
// Awaiting their implementation: until then every native here has its final
// exported name and signature and returns its failure value (or does
// nothing).
#include <windows.h>
#include <jni.h>

extern "C" {

JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getIEConfig0(
    JNIEnv*, jclass, jobjectArray) {
    return 100000;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getDefaultConfig0(
    JNIEnv*, jclass, jobjectArray) {
    return 100000;
}
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getAutoProxyConfig0(
    JNIEnv*, jclass, jobjectArray, jstring, jstring, jint, jint, jboolean) {
    return 100000;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_loadFunctions0(
    JNIEnv*, jclass) {
    return JNI_FALSE;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_init0(
    JNIEnv*, jclass) {
    return JNI_FALSE;
}
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorMessage0(
    JNIEnv*, jclass, jint) {
    return nullptr;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorCode0(
    JNIEnv*, jclass, jlong) {
    return 0;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorLocation0(
    JNIEnv*, jclass, jlong) {
    return 0;
}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_clearError0(
    JNIEnv*, jclass, jlong) {}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_destroy0(
    JNIEnv*, jclass, jlong) {}
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_connect0(
    JNIEnv*, jclass, jstring, jint, jstring, jstring, jint, jstring, jint, jint) {
    return 0;
}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_openRequest0(
    JNIEnv*, jclass, jlong, jstring, jstring, jint, jint) {}
JNIEXPORT jbyteArray JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getHeaders0(
    JNIEnv*, jclass, jlong) {
    return nullptr;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_read0(
    JNIEnv*, jclass, jlong, jbyteArray, jint, jint) {
    return -1;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_internetErrorDlg0(
    JNIEnv*, jclass, jlong, jint, jint, jlong) {
    return 0;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_sendRequest0(
    JNIEnv*, jclass, jlong, jstring, jbyteArray) {
    return 0;
}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setOption0(
    JNIEnv*, jclass, jlong, jint, jbyteArray) {}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setDwordOption0(
    JNIEnv*, jclass, jlong, jint, jint) {}

}  // extern "C"
