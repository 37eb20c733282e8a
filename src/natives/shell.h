// Shell natives of the Java classes ShellLink, FolderInfo and FileVersion:
// shortcuts, special folders, path forms and file versions.
#ifndef QLX_NATIVES_SHELL_H
#define QLX_NATIVES_SHELL_H

#include <windows.h>
#include <jni.h>

extern "C" {
// The wide form of create0: every path and text argument comes as a jstring rather than a byte
// array, and it takes a showCommand that create0 does not have.
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_createWide0(
    JNIEnv* env, jclass cls, jstring linkPath, jstring target, jstring workingDirectory, jstring iconPath,
    jstring arguments, jboolean runAsAdministrator, jstring description, jint showCommand);
// Takes two path strings, one named as removed and one as a changed directory, and reports success
// as a jboolean.
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_changeNotifyString0(
    JNIEnv* env, jclass cls, jstring removedPath, jstring changedDirectory);
// initialize0 and uninitialize belong together on ShellLink; unlike the other natives here,
// uninitialize has no trailing 0 in its name.
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_initialize0(JNIEnv* env,
                                                                                                  jclass cls);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_uninitialize(JNIEnv* env,
                                                                                                   jclass cls);
// Exported only: found by its name, not registered.
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_create0(
    JNIEnv* env, jclass cls, jstring linkPath, jbyteArray target, jbyteArray workingDirectory, jbyteArray iconPath,
    jbyteArray arguments, jboolean runAsAdministrator, jbyteArray description);

// The integer id and the common flag together choose the folder whose path comes back as a string.
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getSpecialFolder0(
    JNIEnv* env, jclass cls, jint id, jboolean common);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getPathFromRegistry0(
    JNIEnv* env, jclass cls, jstring valueName);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getWindowsDirectory0(
    JNIEnv* env, jclass cls);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getSystemDirectory0(
    JNIEnv* env, jclass cls);
// Unlike the other FolderInfo natives, which return strings, this one returns an integer for the
// given root path.
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getDriveType0(JNIEnv* env,
                                                                                                 jclass cls,
                                                                                                 jstring rootPath);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getShortPathName0(
    JNIEnv* env, jclass cls, jstring path);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getUniversalPathName0(
    JNIEnv* env, jclass cls, jstring path);

// Takes the paths of two files and returns an integer result of comparing them.
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_FileVersion_compare0(JNIEnv* env, jclass cls,
                                                                                             jstring file1,
                                                                                             jstring file2);
}

#endif
