// Inter-process pipe natives of the Java class Win32CommunicationBackend:
// listening and client pipes, length-prefixed data blocks, the current-user
// security attributes and the peer-process check.
#ifndef QLX_NATIVES_PIPES_H
#define QLX_NATIVES_PIPES_H

#include <windows.h>
#include <jni.h>

#include <cstdint>

#include "natives/pipe_frame.h"

extern "C" {
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_getInvalidHandle0(
    JNIEnv* env, jclass cls);
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_createListener0(
    JNIEnv* env, jclass cls, jstring pipeName, jlong securityAttributes);
JNIEXPORT jbyteArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_readDataBlock0(
    JNIEnv* env, jclass cls, jlong pipe);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_writeDataBlock0(
    JNIEnv* env, jclass cls, jlong pipe, jbyteArray data);
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_connectClient0(
    JNIEnv* env, jclass cls, jstring pipeName);
JNIEXPORT jboolean JNICALL
Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_connectNamedPipe0(JNIEnv* env, jclass cls,
                                                                                            jlong pipe);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_disconnectNamedPipe0(
    JNIEnv* env, jclass cls, jlong pipe);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_closeHandle0(
    JNIEnv* env, jclass cls, jlong handle);
JNIEXPORT jlong JNICALL
Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_createCurrentUserSecurityAttributes0(
    JNIEnv* env, jclass cls);
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_isProcessAlive0(
    JNIEnv* env, jclass cls, jint pid);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_getCurrentProcessId0(
    JNIEnv* env, jclass cls);
}

// The natives run on these with ReadFile, WriteFile and Sleep; the parts
// are separate so that short transfers and the waits between connection
// attempts can be observed.
using PipeRead = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using PipeWrite = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using PipePause = void(WINAPI*)(DWORD milliseconds);

// Seam: the flush before a disconnect (FlushFileBuffers). On Windows it
// returns once the peer has read everything (Wine returns at once); tests
// set one that waits for the peer the same way.
using PipeFlush = BOOL(WINAPI*)(HANDLE pipe);
extern PipeFlush g_pipeFlush;
// How long a disconnect waits for the peer to read what is left.
inline constexpr DWORD DISCONNECT_FLUSH_MILLIS = 10000;

jbyteArray readDataBlock(JNIEnv* env, HANDLE pipe, PipeRead read);
// Writes the block and returns without waiting for the peer to read it, so
// that two ends that both write first never wait for each other.
bool writeDataBlock(JNIEnv* env, HANDLE pipe, jbyteArray data, PipeWrite write);
// Waits (up to DISCONNECT_FLUSH_MILLIS) until the peer has read what was
// written, then disconnects: a disconnect drops what is still unread.
void disconnectAfterFlush(HANDLE pipe);
bool connectNamedPipe(HANDLE pipe, PipePause pause);
// A handle of the connected pipe; INVALID_HANDLE_VALUE when access is
// denied, null after the last failed attempt.
HANDLE connectClient(const wchar_t* pipeName, PipePause pause);

#endif
