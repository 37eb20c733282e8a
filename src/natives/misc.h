// Process, window and system natives of the Java classes Misc, Win32Exec
// and Win32Handle.
#ifndef QLX_NATIVES_MISC_H
#define QLX_NATIVES_MISC_H

#include <windows.h>
#include <jni.h>

#include <string>
#include <vector>

extern "C" {
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_reboot0(JNIEnv* env, jclass cls);
JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getRunningModules0(
    JNIEnv* env, jclass cls, jboolean keepDebugPrivilegeOff);
JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getEnvVarPairs0(JNIEnv* env,
                                                                                                     jclass cls);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_broadcastSettingChange0(JNIEnv* env,
                                                                                                     jclass cls);
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getPhysicalMemory0(JNIEnv* env,
                                                                                                 jclass cls);
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getFreeDiskSpace0(JNIEnv* env,
                                                                                                jclass cls,
                                                                                                jstring path);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_moveWithDelayUntilReboot0(
    JNIEnv* env, jclass cls, jstring source, jstring target);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_toFront0(JNIEnv* env, jclass cls);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_terminateProcesses0(
    JNIEnv* env, jclass cls, jintArray pids, jboolean force, jint timeoutMillis);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getWindowTitle0(JNIEnv* env,
                                                                                                jclass cls,
                                                                                                jint pid);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_setForegroundWindow0(JNIEnv* env,
                                                                                                  jclass cls,
                                                                                                  jlong window);
JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getTopLevelWindows0(
    JNIEnv* env, jclass cls, jclass windowInfoClass, jint pid);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getPidFromHandle0(JNIEnv* env,
                                                                                               jclass cls,
                                                                                               jlong processHandle);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_registerExtensionFunctions0(
    JNIEnv* env, jclass cls, jobject loader, jstring exportName, jstring argument);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getMachine0(JNIEnv* env, jclass cls);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getOsBuildNumber0(JNIEnv* env,
                                                                                               jclass cls);

JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Exec_launch0(JNIEnv* env, jclass cls,
                                                                                          jstring application,
                                                                                          jstring commandLine);

JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Handle_list0(JNIEnv* env,
                                                                                                  jclass cls);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Handle_close0(JNIEnv* env,
                                                                                               jclass cls,
                                                                                               jint handleValue);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Handle_getDeviceName0(
    JNIEnv* env, jclass cls, jstring linkName);
}

// The two ways getRunningModules0 lists the running programs ("%d %s": the
// process id and the image path): process enumeration with the image
// names, and, when that yields nothing, the tool-help snapshots.
std::vector<std::wstring> runningProgramsByEnumeration();
std::vector<std::wstring> runningProgramsBySnapshot();

// The image-file machine value of a processor architecture (getMachine0
// when the system does not report the machine itself); 0 when unknown.
jint machineForProcessorArchitecture(WORD architecture);

// ---- Handle listing (Win32Handle.list0) --------------------------------------------

using NtQuerySystemInformationFunction = LONG(NTAPI*)(ULONG infoClass, PVOID buffer, ULONG bytes, PULONG needed);
using NtQueryObjectFunction = LONG(NTAPI*)(HANDLE handle, ULONG infoClass, PVOID buffer, ULONG bytes, PULONG needed);

// Seam: the system calls of the handle listing: the handle table
// (NtQuerySystemInformation), the process id it is searched for
// (GetCurrentProcessId) and the object queries (NtQueryObject). Tests set
// them to answer as Windows does where Wine differs: 16-bit fields in the
// short table class, process ids above 65535, a name query that blocks.
// Null members: the system's.
struct HandleListingCalls {
    NtQuerySystemInformationFunction querySystem = nullptr;
    DWORD(WINAPI* currentProcessId)() = nullptr;
    NtQueryObjectFunction queryObject = nullptr;
};
extern HandleListingCalls g_handleListing;

// How long one handle's name query may take before the handle is left out,
// and after how many such queries the listing asks for no more names.
inline constexpr DWORD HANDLE_NAME_QUERY_MILLIS = 2000;
inline constexpr int MAX_ABANDONED_NAME_QUERIES = 3;

#endif
