// Service control natives of the Java class Win32Services: install,
// configure, start, stop, query and remove Windows services.
#ifndef QLX_NATIVES_SERVICES_H
#define QLX_NATIVES_SERVICES_H

#include <windows.h>
#include <jni.h>

extern "C" {
// Creates a demand-start service in its own process: 0, 5000 when the manager cannot be opened, or
// a Windows error code.
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_installService0(
    JNIEnv* env, jclass cls, jstring name, jstring displayName, jstring binaryPath);
// Replaces the dependencies on every call; null texts leave their settings as they are.
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_changeServiceConfig0(
    JNIEnv* env, jclass cls, jstring name, jstring displayName, jstring binaryPath, jint serviceType, jint startType,
    jstring dependencies, jstring account, jstring password, jstring description);
// Returns 0 without advapi32 loaded and 1 when ChangeServiceConfig2W cannot be found.
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_setRestartServiceConfig0(
    JNIEnv* env, jclass cls, jstring name, jboolean restart, jint delayMillis, jint restartCount,
    jint resetPeriodSeconds);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_setDelayedAutoStart0(
    JNIEnv* env, jclass cls, jstring name, jboolean delayed);
// 0 once stopped, 50001 on time-out, 50002 when the status cannot be read.
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_stopService0(
    JNIEnv* env, jclass cls, jstring name, jint timeoutMillis);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_startService0(
    JNIEnv* env, jclass cls, jstring name, jobjectArray arguments);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_uninstallService0(
    JNIEnv* env, jclass cls, jstring name);
// The negated service state, or a positive result code.
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_queryStatus0(
    JNIEnv* env, jclass cls, jstring name);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_getStartType0(
    JNIEnv* env, jclass cls, jstring name);
// The binary path, or a space followed by the result code.
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Services_getServiceBinary0(
    JNIEnv* env, jclass cls, jstring name);
}

#endif
