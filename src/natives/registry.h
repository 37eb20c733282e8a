// Registry natives of the Java class Registry: key tests, creation, typed
// values in both directions, deletion of values and key trees, hive files,
// enumeration and the association-change notification.
#ifndef QLX_NATIVES_REGISTRY_H
#define QLX_NATIVES_REGISTRY_H

#include <windows.h>
#include <jni.h>

extern "C" {
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_keyExists0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jint viewBits);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_createKey0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jint viewBits);
JNIEXPORT jobject JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_getValue0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jstring name, jint viewBits);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_setValue0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jstring name, jobject value, jint valueTypeCode,
    jint viewBits);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_deleteValue0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jstring name, jint viewBits);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_deleteKey0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jboolean onlyIfEmpty, jint viewBits);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_saveKey0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jstring file, jint viewBits);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_restoreKey0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jstring file, jint viewBits);
JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_enumSubKeys0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jint viewBits);
JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_enumValues0(
    JNIEnv* env, jclass cls, jint rootCode, jstring path, jint viewBits);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_changeNotifyAssociations0(
    JNIEnv* env, jclass cls);
}

// Seam: the hive writer saveKey0 calls (RegSaveKeyW). Windows refuses an
// existing file with ERROR_ALREADY_EXISTS where Wine overwrites it; tests set
// one that refuses the same way.
using RegSaveKeyFunction = LSTATUS(WINAPI*)(HKEY key, LPCWSTR file, LPSECURITY_ATTRIBUTES attributes);
extern RegSaveKeyFunction g_regSaveKey;

#endif
