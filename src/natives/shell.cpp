// Shell natives of the Java classes ShellLink, FolderInfo and FileVersion:
// shortcuts, special folders, path forms and file versions.
//
// Awaiting their implementation: until then every native here has its final
// exported name and signature and returns its failure value (or does
// nothing).
#include <windows.h>
#include <jni.h>

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_createWide0(
    JNIEnv*, jclass, jstring, jstring, jstring, jstring, jstring, jboolean, jstring, jint) {
    return JNI_FALSE;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_changeNotifyString0(
    JNIEnv*, jclass, jstring, jstring) {
    return JNI_FALSE;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_initialize0(
    JNIEnv*, jclass) {
    return JNI_FALSE;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_uninitialize(
    JNIEnv*, jclass) {
    return JNI_FALSE;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_create0(
    JNIEnv*, jclass, jstring, jbyteArray, jbyteArray, jbyteArray, jbyteArray, jboolean, jbyteArray) {
    return JNI_FALSE;
}
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getSpecialFolder0(
    JNIEnv*, jclass, jint, jboolean) {
    return nullptr;
}
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getPathFromRegistry0(
    JNIEnv*, jclass, jstring) {
    return nullptr;
}
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getWindowsDirectory0(
    JNIEnv*, jclass) {
    return nullptr;
}
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getSystemDirectory0(
    JNIEnv*, jclass) {
    return nullptr;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getDriveType0(
    JNIEnv*, jclass, jstring) {
    return 0;
}
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getShortPathName0(
    JNIEnv*, jclass, jstring path) {
    return path;
}
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getUniversalPathName0(
    JNIEnv*, jclass, jstring path) {
    return path;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_FileVersion_compare0(
    JNIEnv*, jclass, jstring, jstring) {
    return 3;
}

}  // extern "C"
