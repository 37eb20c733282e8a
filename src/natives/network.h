// Network natives of the Java classes Win32Proxy (proxy detection through
// WinHTTP) and WinInet (HTTP requests through WinINet). Both libraries are
// loaded at run time.
#ifndef QLX_NATIVES_NETWORK_H
#define QLX_NATIVES_NETWORK_H

#include <windows.h>
#include <jni.h>

// Where a WinINet session failed last (InternetSession::errorLocation).
enum InternetErrorLocation : DWORD {
    // A fresh session starts with this value through the initializer of
    // InternetSession::errorLocation, so 0 means no failure has been recorded yet.
    NO_INTERNET_ERROR = 0,
    OPEN_SESSION_FAILED = 1,
    CONNECT_FAILED = 2,
    OPEN_REQUEST_FAILED = 3,
    SEND_REQUEST_FAILED = 4,
    READ_FAILED = 5,
    BODY_BYTES_UNAVAILABLE = 6,
    SECOND_HEADER_QUERY_FAILED = 7,
    HEADER_ARRAY_FAILED = 8,
    // The numbers do not follow call order (the first header query is 9 and the second 7). Java
    // receives them as the jint of getErrorLocation0, so its constants must use exactly these
    // values.
    FIRST_HEADER_QUERY_FAILED = 9,
    OPTION_BYTES_UNAVAILABLE = 10,
    SET_OPTION_FAILED = 11,
};

// One WinINet session as Java holds it (a jlong with its address), from
// connect0 to destroy0.
struct InternetSession {
    // The three handles form WinINet's chain. The connection is opened on the internet handle and
    // the request on the connection, so each needs the one above it.
    void* internet = nullptr;    // InternetOpenW
    void* connection = nullptr;  // InternetConnectW
    void* request = nullptr;     // HttpOpenRequestW
    // Holds one InternetErrorLocation value. errorCode below describes the same, most recent
    // failure.
    DWORD errorLocation = NO_INTERNET_ERROR;
    DWORD errorCode = 0;         // system error of that failure; 6 where Java gave no array
    // readBuffer and readBufferSize go together: the size is the capacity of the scratch buffer,
    // and it is 0 while no buffer has been allocated.
    BYTE* readBuffer = nullptr;  // scratch buffer of read0
    DWORD readBufferSize = 0;
};

extern "C" {
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getIEConfig0(
    JNIEnv* env, jclass cls, jobjectArray out);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getDefaultConfig0(
    JNIEnv* env, jclass cls, jobjectArray out);
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getAutoProxyConfig0(
    JNIEnv* env, jclass cls, jobjectArray out, jstring url, jstring autoConfigUrl, jint flags, jint autoDetectFlags,
    jboolean autoLogon);
// WinHTTP is loaded at run time, so its functions have to be resolved here; a false result means
// they are not available.
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_loadFunctions0(
    JNIEnv* env, jclass cls);

// The WinINet counterpart of loadFunctions0, for the WinInet natives below.
JNIEXPORT jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_init0(
    JNIEnv* env, jclass cls);
JNIEXPORT jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorMessage0(
    JNIEnv* env, jclass cls, jint code);
// These take the jlong that connect0 returned, the address of an InternetSession, and read or
// reset its error fields.
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorCode0(
    JNIEnv* env, jclass cls, jlong handle);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorLocation0(
    JNIEnv* env, jclass cls, jlong handle);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_clearError0(
    JNIEnv* env, jclass cls, jlong handle);
// Ends the session: after this call its jlong must not be passed to any other native.
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_destroy0(
    JNIEnv* env, jclass cls, jlong handle);
// The first five parameters are the ones for opening the internet handle and the last three those
// for the connection, matching OPEN_SESSION_FAILED and CONNECT_FAILED. The session's address is
// returned as a jlong.
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_connect0(
    JNIEnv* env, jclass cls, jstring agent, jint accessType, jstring proxy, jstring proxyBypass, jint openFlags,
    jstring server, jint port, jint connectFlags);
// Returns nothing; a failure can be seen afterwards through getErrorLocation0 and getErrorCode0.
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_openRequest0(
    JNIEnv* env, jclass cls, jlong handle, jstring verb, jstring objectName, jint flags, jint securityFlagsToAdd);
JNIEXPORT jbyteArray JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getHeaders0(
    JNIEnv* env, jclass cls, jlong handle);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_read0(
    JNIEnv* env, jclass cls, jlong handle, jbyteArray buffer, jint offset, jint length);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_internetErrorDlg0(
    JNIEnv* env, jclass cls, jlong handle, jint error, jint flags, jlong window);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_sendRequest0(
    JNIEnv* env, jclass cls, jlong handle, jstring headers, jbyteArray body);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setOption0(
    JNIEnv* env, jclass cls, jlong handle, jint option, jbyteArray value);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setDwordOption0(
    JNIEnv* env, jclass cls, jlong handle, jint option, jint value);
}

#endif
