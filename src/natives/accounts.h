// Accounts, elevation and access natives of the Java classes ACLHandling
// and Win32UserInfo: access entries on files and registry keys, the current
// user's groups, elevation and identifier, account names and profile
// directories, elevated starts, local users and groups, account rights.
#ifndef QLX_NATIVES_ACCOUNTS_H
#define QLX_NATIVES_ACCOUNTS_H

#include <windows.h>
#include <jni.h>

extern "C" {
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ACLHandling_addACE(
    JNIEnv* env, jclass cls, jstring path, jboolean registryKey, jboolean genericRead, jboolean genericWrite,
    jboolean genericExecute, jboolean genericAll, jint trusteeKind, jstring account, jint accessMode);

JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_isMemberOfGroup0(
    JNIEnv* env, jclass cls, jint rid);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_executeElevated0(
    JNIEnv* env, jclass cls, jstring file, jstring parameters, jstring directory, jint showCommand);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getElevationType0(JNIEnv* env,
                                                                                                        jclass cls);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_addUser0(
    JNIEnv* env, jclass cls, jstring userName, jstring password, jstring comment, jstring groupName,
    jstring groupComment, jboolean createGroup, jboolean groupMustBeNew);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_deleteUser0(
    JNIEnv* env, jclass cls, jstring server, jstring userName);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_deleteLocalGroup0(
    JNIEnv* env, jclass cls, jstring server, jstring groupName);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getAccountName0(
    JNIEnv* env, jclass cls, jstring sid, jboolean nameOnly);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getUserProfileDirectory0(
    JNIEnv* env, jclass cls, jstring sid, jstring password);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getUserSid0(JNIEnv* env,
                                                                                                     jclass cls);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_setLsaAccountRight0(
    JNIEnv* env, jclass cls, jstring account, jstring right, jboolean add);
}

// Trustee kinds of addACE.
enum TrusteeKind : jint {
    TRUSTEE_AUTHENTICATED_USERS = 1,  // S-1-5-11
    TRUSTEE_ACCOUNT = 3,              // the account argument: an identifier string or an account name
    TRUSTEE_POWER_USERS = 5,          // S-1-5-32-547, the built-in power users group
    // every other kind: S-1-1-0, everyone
};

#endif
