/*
 * Implements the Java natives of Win32Proxy, which reads proxy settings through WinHTTP, and of
 * WinInet, which runs one HTTP request through WinINet. Both libraries are found at run time and
 * their entry points kept in global tables. The proxy natives write their results as Java strings
 * into slots of an array the caller passes and return a Windows error code (0 on success).
 * connect0 hands Java an InternetSession pointer as a jlong; later calls act on that session's
 * request handle and store failures in its errorLocation and errorCode instead of throwing. Java
 * reads those through getErrorCode0 and getErrorLocation0, resets them with clearError0 and frees
 * the session with destroy0. init0 must succeed before connect0, and openRequest0 must come before
 * sending, reading headers or reading the body.
 */
#include "natives/network.h"

#include <wininet.h>

#include <memory>
#include <new>

#include "host/dynamic_function.h"
#include "host/handles.h"
#include "natives/registration.h"

namespace {

// ---- Win32Proxy: WinHTTP ---------------------------------------------------

// WinHTTP's records as the library defines them; its header cannot be
// combined with WinINet's in one unit.
struct WinHttpIeProxyConfig {
    // WinHTTP allocates the strings in these records; each caller wraps them in GlobalMemory so
    // they are released on every return.
    BOOL autoDetect;
    LPWSTR autoConfigUrl;
    LPWSTR proxy;
    LPWSTR proxyBypass;
};
// Filled by the default-configuration and per-URL queries; storeProxyInfo reports only accessType
// == NAMED_PROXY as "true".
struct WinHttpProxyInfo {
    DWORD accessType;
    LPWSTR proxy;
    LPWSTR proxyBypass;
};
// Built in getAutoProxyConfig0 from the Java flags, the optional script URL and the logon choice;
// the reserved pair is always null and 0.
struct WinHttpAutoProxyOptions {
    DWORD flags;
    DWORD autoDetectFlags;
    LPCWSTR autoConfigUrl;
    LPVOID reserved;
    DWORD reservedValue;
    BOOL autoLogonIfChallenged;
};

const DWORD NAMED_PROXY = 3;  // WINHTTP_ACCESS_TYPE_NAMED_PROXY
const DWORD NO_PROXY = 1;     // WINHTTP_ACCESS_TYPE_NO_PROXY
// Returned in place of a Windows error when Winhttp.dll or any of its five functions could not be
// had.
const jint WIN_HTTP_MISSING = 100000;
// Reported by winHttpError when a failed call leaves the last error at ERROR_SUCCESS, so a failure
// is never returned as 0.
const DWORD WIN_HTTP_INTERNAL_ERROR = 12004;  // ERROR_WINHTTP_INTERNAL_ERROR
// Agent name of the WinHTTP session that getAutoProxyConfig0 opens only to resolve a proxy.
const wchar_t PROXY_DETECTION_AGENT[] = L"quillix proxy detection/1.0";

struct WinHttpFunctions {
    BOOL(WINAPI* getIEProxyConfigForCurrentUser)(WinHttpIeProxyConfig*);
    void*(WINAPI* open)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
    BOOL(WINAPI* closeHandle)(void*);
    BOOL(WINAPI* getProxyForUrl)(void*, LPCWSTR, WinHttpAutoProxyOptions*, WinHttpProxyInfo*);
    BOOL(WINAPI* getDefaultProxyConfiguration)(WinHttpProxyInfo*);
};
// Meaningful only when g_winHttpLoaded is true; a partly found set is left in place but never
// used.
WinHttpFunctions g_winHttp{};
// Set on the first loadWinHttp call, so the library is looked for once per process.
bool g_winHttpAttempted = false;
bool g_winHttpLoaded = false;

// The five entry points, looked up on the first call only: a failure stays a
// failure for the process.
bool loadWinHttp() {
    // Later calls return the first result, including a failure.
    if (g_winHttpAttempted) return g_winHttpLoaded;
    g_winHttpAttempted = true;
    // Without the library the table stays all null and g_winHttpLoaded stays false.
    HMODULE winHttp = systemLibrary(L"Winhttp.dll");
    if (!winHttp) return false;
    // Every name is looked up, even after a missing one.
    WinHttpFunctions& f = g_winHttp;
    f.getIEProxyConfigForCurrentUser = lookUpFunction<decltype(f.getIEProxyConfigForCurrentUser)>(
        winHttp, "WinHttpGetIEProxyConfigForCurrentUser");
    f.open = lookUpFunction<decltype(f.open)>(winHttp, "WinHttpOpen");
    f.closeHandle = lookUpFunction<decltype(f.closeHandle)>(winHttp, "WinHttpCloseHandle");
    f.getProxyForUrl = lookUpFunction<decltype(f.getProxyForUrl)>(winHttp, "WinHttpGetProxyForUrl");
    f.getDefaultProxyConfiguration =
        lookUpFunction<decltype(f.getDefaultProxyConfiguration)>(winHttp, "WinHttpGetDefaultProxyConfiguration");
    // The table counts as loaded only when all five pointers were found.
    g_winHttpLoaded = f.getIEProxyConfigForCurrentUser && f.open && f.closeHandle && f.getProxyForUrl &&
                      f.getDefaultProxyConfiguration;
    return g_winHttpLoaded;
}

// Stores a Java string of `text` at `index` of the output array; an index
// outside the array stores nothing.
void storeJavaString(JNIEnv* env, jobjectArray out, jsize index, const wchar_t* text) {
    // A null output array stores nothing, as does an index past its end.
    if (!out || index >= env->GetArrayLength(out)) return;
    jstring string = newJavaString(env, text);
    // A string that could not be made leaves the slot as it was.
    if (!string) return;
    env->SetObjectArrayElement(out, index, string);
    env->DeleteLocalRef(string);
}

// A text WinHTTP allocated, taken over by the caller: stored when not empty.
void storeProxyString(JNIEnv* env, jobjectArray out, jsize index, const GlobalMemory<wchar_t>& text) {
    // Null or empty text leaves the slot untouched, so Java sees null there rather than "".
    if (text && *text) storeJavaString(env, out, index, text.get());
}

void storeProxyInfo(JNIEnv* env, jobjectArray out, const WinHttpProxyInfo& info) {
    // Taking both strings over first frees them even though nothing is stored for them.
    const GlobalMemory<wchar_t> proxy(info.proxy), bypass(info.proxyBypass);
    storeJavaString(env, out, 0, info.accessType == NAMED_PROXY ? L"true" : L"false");
    storeProxyString(env, out, 1, proxy);
    storeProxyString(env, out, 2, bypass);
}

// The error of a failed WinHTTP call. A failure that names no error (the
// reader of broken settings does so) still reports one.
DWORD winHttpError() {
    // Must run right after the failed call, before anything else can change the thread's last
    // error.
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : WIN_HTTP_INTERNAL_ERROR;
}

// Packs the failing step into the high 32 bits and the error into the low ones; step 2 with error
// 12180 gives 8589934592 + 12180 = 8589946772. The error is never 0, so the result is never taken
// for success.
jlong stepFailure(jlong step) { return (step << 32) | static_cast<jlong>(winHttpError()); }

// ---- WinInet ---------------------------------------------------------------

struct WinInetFunctions {
    // Pointer types come from the WinINet header's own declarations, so each call is type-checked
    // against it.
    decltype(&InternetOpenW) internetOpen;
    decltype(&HttpQueryInfoA) httpQueryInfo;
    decltype(&InternetCloseHandle) internetCloseHandle;
    decltype(&InternetReadFile) internetReadFile;
    decltype(&InternetConnectW) internetConnect;
    decltype(&HttpOpenRequestW) httpOpenRequest;
    decltype(&HttpEndRequestW) httpEndRequest;
    decltype(&InternetSetOptionW) internetSetOption;
    decltype(&InternetWriteFile) internetWriteFile;
    decltype(&InternetQueryOptionW) internetQueryOption;
    decltype(&HttpSendRequestW) httpSendRequest;
    decltype(&InternetErrorDlg) internetErrorDlg;
};
// Filled by init0, and only ever as a whole, so that a session made with it
// never meets a half-loaded table.
WinInetFunctions g_winInet{};
// Set only by init0, after the whole table is stored; sessionOf refuses every session while it is
// false.
bool g_winInetLoaded = false;

const DWORD HTTP_SERVICE_TYPE = 3;         // INTERNET_SERVICE_HTTP
const DWORD QUERY_STATUS_CODE = 19;        // HTTP_QUERY_STATUS_CODE
const DWORD QUERY_AS_NUMBER = 0x20000000;  // HTTP_QUERY_FLAG_NUMBER
const DWORD QUERY_RAW_HEADERS = 22;        // HTTP_QUERY_RAW_HEADERS_CRLF
const DWORD OPTION_SECURITY_FLAGS = 31;    // INTERNET_OPTION_SECURITY_FLAGS
// Option used in openRequest0 to ask for no HTTP version beyond HTTP/1.x.
const DWORD OPTION_ENABLE_HTTP_PROTOCOL = 148;
const DWORD HEADER_NOT_FOUND = 12150;      // ERROR_HTTP_HEADER_NOT_FOUND
// Stored as the error code when Java cannot supply or make an array.
const DWORD NO_ARRAY_CODE = 6;             // code of a Java array that could not be had
// Size in wide characters of the message buffer used by getErrorMessage0.
const DWORD MESSAGE_UNITS = 1024;

// The session of a Java handle; null for handle 0, and when WinINet was
// never loaded (such a session holds no handles).
InternetSession* sessionOf(jlong handle) {
    // The handle is the pointer that connect0 returned; 0 and an unloaded WinINet give null, and
    // the callers then do nothing.
    if (!handle || !g_winInetLoaded) return nullptr;
    return reinterpret_cast<InternetSession*>(handle);
}

// Overwrites any earlier record, so only the last failure is kept.
void recordError(InternetSession& session, DWORD location, DWORD code) {
    session.errorLocation = location;
    session.errorCode = code;
}

// The bytes of a Java array, released without copying back.
class JavaBytes {
public:
    // A null or empty array takes no bytes: size 0 and not failed.
    JavaBytes(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {
        length_ = array ? env->GetArrayLength(array) : 0;
        if (length_ > 0) bytes_ = env->GetByteArrayElements(array, nullptr);
    }
    ~JavaBytes() {
        // JNI_ABORT releases the elements without writing anything back, as these bytes are only
        // read.
        if (bytes_) env_->ReleaseByteArrayElements(array_, bytes_, JNI_ABORT);
    }
    JavaBytes(const JavaBytes&) = delete;
    JavaBytes& operator=(const JavaBytes&) = delete;
    // True when there are bytes to have but Java gave none.
    bool failed() const { return length_ > 0 && !bytes_; }
    void* data() const { return bytes_; }
    // 0 when nothing was taken, so the WinINet calls get a null pointer with length 0.
    DWORD size() const { return bytes_ ? static_cast<DWORD>(length_) : 0; }

private:
    JNIEnv* env_;
    jbyteArray array_;
    jsize length_ = 0;
    jbyte* bytes_ = nullptr;
};

// FormatMessageW of `code` from the system table or a module's, in the
// language given; empty when that table lacks it.
bool formatMessage(DWORD source, HMODULE module, DWORD code, DWORD language, wchar_t* text) {
    // Cleared first, so a failed lookup leaves an empty string in the buffer.
    text[0] = 0;
    // Inserts are ignored so messages holding placeholders need no arguments; the text is cut at
    // MESSAGE_UNITS wide characters.
    return FormatMessageW(source | FORMAT_MESSAGE_IGNORE_INSERTS, module, code, language, text, MESSAGE_UNITS,
                          nullptr) > 0;
}

}  // namespace

// ---- Win32Proxy --------------------------------------------------------------

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_loadFunctions0(JNIEnv*, jclass) {
    // The first call does the loading; every later one returns the cached result.
    return loadWinHttp() ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getIEConfig0(JNIEnv* env, jclass,
                                                                                      jobjectArray out) {
    if (!loadWinHttp()) return WIN_HTTP_MISSING;
    WinHttpIeProxyConfig config{};
    // Slots 0 to 3 are left untouched on failure.
    if (!g_winHttp.getIEProxyConfigForCurrentUser(&config)) return static_cast<jint>(winHttpError());
    const GlobalMemory<wchar_t> autoConfigUrl(config.autoConfigUrl), proxy(config.proxy),
        bypass(config.proxyBypass);
    // Slot 0: auto-detection flag; 1: script URL; 2: proxy list; 3: bypass list.
    storeJavaString(env, out, 0, config.autoDetect ? L"true" : L"false");
    storeProxyString(env, out, 1, autoConfigUrl);
    storeProxyString(env, out, 2, proxy);
    storeProxyString(env, out, 3, bypass);
    return 0;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getDefaultConfig0(JNIEnv* env, jclass,
                                                                                           jobjectArray out) {
    if (!loadWinHttp()) return WIN_HTTP_MISSING;
    WinHttpProxyInfo info{};
    if (!g_winHttp.getDefaultProxyConfiguration(&info)) return static_cast<jint>(winHttpError());
    storeProxyInfo(env, out, info);
    return 0;
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getAutoProxyConfig0(
    JNIEnv* env, jclass, jobjectArray out, jstring url, jstring autoConfigUrl, jint flags, jint autoDetectFlags,
    jboolean autoLogon) {
    // Returns 0 on success, WIN_HTTP_MISSING, or a stepFailure value with step 1 for opening the
    // session and step 2 for resolving the URL.
    if (!loadWinHttp()) return WIN_HTTP_MISSING;
    WideString target = javaStringToWide(env, url);
    WideString configUrl = javaStringToWide(env, autoConfigUrl);
    // A null or unconvertible url returns 0, like success, with nothing stored; a missing script
    // URL is passed on as null.
    if (!target) return 0;
    // The session is opened with no proxy of its own and closed through closeHandle on every
    // return.
    const WinHttpHandle session(g_winHttp.open(PROXY_DETECTION_AGENT, NO_PROXY, nullptr, nullptr, 0),
                                g_winHttp.closeHandle);
    if (!session) return stepFailure(1);
    WinHttpAutoProxyOptions options{static_cast<DWORD>(flags), static_cast<DWORD>(autoDetectFlags), configUrl.get(),
                                    nullptr, 0, autoLogon ? TRUE : FALSE};
    WinHttpProxyInfo info{};
    // On failure nothing is stored in the array.
    if (!g_winHttp.getProxyForUrl(session.get(), target.get(), &options, &info)) return stepFailure(2);
    storeProxyInfo(env, out, info);
    return 0;
}

// ---- WinInet -----------------------------------------------------------------

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_init0(JNIEnv*, jclass) {
    // Unlike the WinHTTP load, this runs again on each call and can succeed later.
    HMODULE winInet = systemLibrary(L"wininet.dll");
    if (!winInet) {
        printDiagnostic("Could not load wininet.dll\n");
        return JNI_FALSE;
    }
    // Filled as a local table and copied to g_winInet only once every entry point is found.
    WinInetFunctions f{};
    f.internetOpen = lookUpFunction<decltype(f.internetOpen)>(winInet, "InternetOpenW");
    f.httpQueryInfo = lookUpFunction<decltype(f.httpQueryInfo)>(winInet, "HttpQueryInfoA");
    f.internetCloseHandle = lookUpFunction<decltype(f.internetCloseHandle)>(winInet, "InternetCloseHandle");
    f.internetReadFile = lookUpFunction<decltype(f.internetReadFile)>(winInet, "InternetReadFile");
    f.internetConnect = lookUpFunction<decltype(f.internetConnect)>(winInet, "InternetConnectW");
    f.httpOpenRequest = lookUpFunction<decltype(f.httpOpenRequest)>(winInet, "HttpOpenRequestW");
    f.httpEndRequest = lookUpFunction<decltype(f.httpEndRequest)>(winInet, "HttpEndRequestW");
    f.internetSetOption = lookUpFunction<decltype(f.internetSetOption)>(winInet, "InternetSetOptionW");
    f.internetWriteFile = lookUpFunction<decltype(f.internetWriteFile)>(winInet, "InternetWriteFile");
    f.internetQueryOption = lookUpFunction<decltype(f.internetQueryOption)>(winInet, "InternetQueryOptionW");
    f.httpSendRequest = lookUpFunction<decltype(f.httpSendRequest)>(winInet, "HttpSendRequestW");
    f.internetErrorDlg = lookUpFunction<decltype(f.internetErrorDlg)>(winInet, "InternetErrorDlg");
    const bool all = f.internetOpen && f.httpQueryInfo && f.internetCloseHandle && f.internetReadFile &&
                     f.internetConnect && f.httpOpenRequest && f.httpEndRequest && f.internetSetOption &&
                     f.internetWriteFile && f.internetQueryOption && f.httpSendRequest && f.internetErrorDlg;
    if (!all) {
        printDiagnostic("Could not load wininet.dll functions\n");
        return JNI_FALSE;
    }
    // The table is written before the flag is set, so a session never sees it half filled.
    g_winInet = f;
    g_winInetLoaded = true;
    return JNI_TRUE;
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorMessage0(JNIEnv* env, jclass,
                                                                                                  jint code) {
    // Tries the system messages in US English, then in the user's default language, then the same
    // two in wininet.dll's own table; all four failing gives an empty string.
    wchar_t text[MESSAGE_UNITS];
    const DWORD error = static_cast<DWORD>(code);
    const DWORD usEnglish = 1033, userDefault = 1024;
    if (!formatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, usEnglish, text) &&
        !formatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, userDefault, text)) {
        // Finds wininet.dll only if it is already loaded; it is not loaded here.
        HMODULE winInet = GetModuleHandleW(L"wininet.dll");
        if (!winInet || (!formatMessage(FORMAT_MESSAGE_FROM_HMODULE, winInet, error, usEnglish, text) &&
                         !formatMessage(FORMAT_MESSAGE_FROM_HMODULE, winInet, error, userDefault, text)))
            text[0] = 0;
    }
    return newJavaString(env, text);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorCode0(JNIEnv*, jclass,
                                                                                           jlong handle) {
    // Reads the session without checking g_winInetLoaded, so the error connect0 records when
    // WinINet is missing still reaches Java.
    return handle ? static_cast<jint>(reinterpret_cast<InternetSession*>(handle)->errorCode) : 0;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorLocation0(JNIEnv*, jclass,
                                                                                               jlong handle) {
    return handle ? static_cast<jint>(reinterpret_cast<InternetSession*>(handle)->errorLocation) : 0;
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_clearError0(JNIEnv*, jclass,
                                                                                         jlong handle) {
    // Resets only the location; the old code stays but no longer stops sendRequest0, setOption0 or
    // the protocol setting in openRequest0.
    if (handle) reinterpret_cast<InternetSession*>(handle)->errorLocation = NO_INTERNET_ERROR;
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_destroy0(JNIEnv*, jclass,
                                                                                      jlong handle) {
    if (!handle) return;
    auto* session = reinterpret_cast<InternetSession*>(handle);
    // Handles exist only when WinINet was loaded.
    for (void* internetHandle : {session->request, session->connection, session->internet})
        if (internetHandle) g_winInet.internetCloseHandle(internetHandle);
    // The read buffer that read0 grew, possibly null.
    delete[] session->readBuffer;
    delete session;
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_connect0(
    JNIEnv* env, jclass, jstring agent, jint accessType, jstring proxy, jstring proxyBypass, jint openFlags,
    jstring server, jint port, jint connectFlags) {
    WideString agentText = javaStringToWide(env, agent);
    WideString proxyText = javaStringToWide(env, proxy);
    WideString bypassText = javaStringToWide(env, proxyBypass);
    WideString serverText = javaStringToWide(env, server);
    // Out of memory returns 0, a handle every other native treats as nothing to do.
    auto* session = new (std::nothrow) InternetSession{};
    if (!session) return 0;
    // The session is still returned so Java can read the error, but sessionOf refuses it, so every
    // later call on it does nothing.
    if (!g_winInetLoaded) {
        recordError(*session, OPEN_SESSION_FAILED, ERROR_PROC_NOT_FOUND);
        return reinterpret_cast<jlong>(session);
    }
    session->internet = g_winInet.internetOpen(agentText.get(), static_cast<DWORD>(accessType), proxyText.get(),
                                               bypassText.get(), static_cast<DWORD>(openFlags));
    if (!session->internet) {
        recordError(*session, OPEN_SESSION_FAILED, GetLastError());
    } else {
        session->connection =
            g_winInet.internetConnect(session->internet, serverText.get(), static_cast<INTERNET_PORT>(port & 0xFFFF),
                                      nullptr, nullptr, HTTP_SERVICE_TYPE, static_cast<DWORD>(connectFlags), 0);
        // A failed connect still returns the session, with its error recorded.
        if (!session->connection) recordError(*session, CONNECT_FAILED, GetLastError());
    }
    return reinterpret_cast<jlong>(session);
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_openRequest0(
    JNIEnv* env, jclass, jlong handle, jstring verb, jstring objectName, jint flags, jint securityFlagsToAdd) {
    InternetSession* session = sessionOf(handle);
    if (!session) return;
    WideString verbText = javaStringToWide(env, verb);
    WideString objectText = javaStringToWide(env, objectName);
    // A request opened again replaces the previous one, which is closed.
    if (session->request) {
        g_winInet.internetCloseHandle(session->request);
        session->request = nullptr;
    }
    // Null-terminated list as WinINet expects, accepting any media type.
    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    session->request = g_winInet.httpOpenRequest(session->connection, verbText.get(), objectText.get(), nullptr,
                                                 nullptr, acceptTypes, static_cast<DWORD>(flags), 0);
    if (!session->request) {
        recordError(*session, OPEN_REQUEST_FAILED, GetLastError());
    } else if (securityFlagsToAdd != 0) {
        // Reads the request's current security flags and ORs in the extra ones; if the read fails,
        // the flags are left alone.
        DWORD securityFlags = 0, size = sizeof securityFlags;
        if (g_winInet.internetQueryOption(session->request, OPTION_SECURITY_FLAGS, &securityFlags, &size)) {
            securityFlags |= static_cast<DWORD>(securityFlagsToAdd);
            g_winInet.internetSetOption(session->request, OPTION_SECURITY_FLAGS, &securityFlags, sizeof securityFlags);
        }
    }
    // Skipped when any error is recorded, including one left by connect0.
    if (session->errorLocation == NO_INTERNET_ERROR) {
        // HTTP/1.x only; systems that do not know the option refuse it, which
        // changes nothing.
        DWORD enabledProtocols = 0;
        g_winInet.internetSetOption(session->request, OPTION_ENABLE_HTTP_PROTOCOL, &enabledProtocols,
                                    sizeof enabledProtocols);
        // Leaves no error from a refused option in the thread's last-error value.
        SetLastError(ERROR_SUCCESS);
    }
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_sendRequest0(JNIEnv* env, jclass,
                                                                                          jlong handle,
                                                                                          jstring headers,
                                                                                          jbyteArray body) {
    InternetSession* session = sessionOf(handle);
    if (!session) return 0;
    WideString headerText = javaStringToWide(env, headers);
    JavaBytes bodyBytes(env, body);
    // The recorded failure makes the next check return 0.
    if (bodyBytes.failed()) recordError(*session, BODY_BYTES_UNAVAILABLE, NO_ARRAY_CODE);
    // A recorded error from an earlier step also stops here; Java tells this 0 from a status by
    // the error location.
    if (session->errorLocation != NO_INTERNET_ERROR) return 0;
    // All bits set: the headers are a terminated string.
    const DWORD headerLength = headerText ? static_cast<DWORD>(-1) : 0;
    if (!g_winInet.httpSendRequest(session->request, headerText.get(), headerLength, bodyBytes.data(),
                                   bodyBytes.size())) {
        recordError(*session, SEND_REQUEST_FAILED, GetLastError());
        return 0;
    }
    DWORD status = 0, size = sizeof status;
    // A failed status query returns 0 without recording an error.
    if (!g_winInet.httpQueryInfo(session->request, QUERY_STATUS_CODE | QUERY_AS_NUMBER, &status, &size, nullptr))
        return 0;
    return static_cast<jint>(status);
}

jbyteArray JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getHeaders0(JNIEnv* env, jclass,
                                                                                                jlong handle) {
    InternetSession* session = sessionOf(handle);
    if (!session) return nullptr;
    DWORD size = 0;
    // The first query, with no buffer, only asks for the size; if it succeeds there is nothing to
    // copy and null is returned.
    if (g_winInet.httpQueryInfo(session->request, QUERY_RAW_HEADERS, nullptr, &size, nullptr)) return nullptr;
    const DWORD error = GetLastError();
    // A response with no headers gives null with no error recorded.
    if (error == HEADER_NOT_FOUND) return nullptr;
    if (error != ERROR_INSUFFICIENT_BUFFER) {
        recordError(*session, FIRST_HEADER_QUERY_FAILED, error);
        return nullptr;
    }
    // size is in bytes and includes room for the terminating NUL.
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (!text) {
        recordError(*session, SECOND_HEADER_QUERY_FAILED, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!g_winInet.httpQueryInfo(session->request, QUERY_RAW_HEADERS, text.get(), &size, nullptr)) {
        recordError(*session, SECOND_HEADER_QUERY_FAILED, GetLastError());
        return nullptr;
    }
    // On success the size is that of the text, without its terminating NUL.
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    if (!array) {
        recordError(*session, HEADER_ARRAY_FAILED, NO_ARRAY_CODE);
        return nullptr;
    }
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(text.get()));
    return array;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_read0(JNIEnv* env, jclass,
                                                                                   jlong handle, jbyteArray buffer,
                                                                                   jint offset, jint length) {
    InternetSession* session = sessionOf(handle);
    if (!session) return -1;
    // A range outside the Java array is refused rather than read and lost.
    if (!buffer || offset < 0 || length < 0 || offset > env->GetArrayLength(buffer) - length) {
        recordError(*session, READ_FAILED, ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD wanted = static_cast<DWORD>(length);
    // The buffer only grows and is reused by later reads; destroy0 frees it.
    if (session->readBufferSize < wanted) {
        delete[] session->readBuffer;
        session->readBuffer = new (std::nothrow) BYTE[wanted];
        // A failed allocation leaves a null buffer of size 0, so the next read tries again.
        session->readBufferSize = session->readBuffer ? wanted : 0;
        if (!session->readBuffer) {
            recordError(*session, READ_FAILED, ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
    }
    BYTE none = 0;
    DWORD read = 0;
    // With length 0 no buffer may exist yet, so a one-byte dummy stands in for the zero-byte read.
    if (!g_winInet.internetReadFile(session->request, session->readBuffer ? session->readBuffer : &none, wanted,
                                    &read)) {
        recordError(*session, READ_FAILED, GetLastError());
        return 0;
    }
    // No bytes for a non-empty request means the body has ended, reported as -1.
    if (read == 0) return length > 0 ? -1 : 0;
    // Only the bytes actually read are copied, starting at offset.
    env->SetByteArrayRegion(buffer, offset, static_cast<jsize>(read), reinterpret_cast<const jbyte*>(session->readBuffer));
    return static_cast<jint>(read);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_internetErrorDlg0(JNIEnv*, jclass,
                                                                                               jlong handle,
                                                                                               jint error, jint flags,
                                                                                               jlong window) {
    InternetSession* session = sessionOf(handle);
    if (!session) return 0;
    // Window 0 makes the desktop window the dialog's owner.
    HWND owner = window ? reinterpret_cast<HWND>(window) : GetDesktopWindow();
    // The dialog's result is returned as is and no error is recorded.
    return static_cast<jint>(g_winInet.internetErrorDlg(owner, session->request, static_cast<DWORD>(error),
                                                        static_cast<DWORD>(flags), nullptr));
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setOption0(JNIEnv* env, jclass,
                                                                                        jlong handle, jint option,
                                                                                        jbyteArray value) {
    InternetSession* session = sessionOf(handle);
    if (!session) return;
    JavaBytes valueBytes(env, value);
    // The recorded failure makes the next check return before the option is set.
    if (valueBytes.failed()) recordError(*session, OPTION_BYTES_UNAVAILABLE, NO_ARRAY_CODE);
    if (session->errorLocation != NO_INTERNET_ERROR) return;
    // A null or empty array sets the option with a null pointer and length 0.
    if (!g_winInet.internetSetOption(session->request, static_cast<DWORD>(option), valueBytes.data(),
                                     valueBytes.size()))
        recordError(*session, SET_OPTION_FAILED, GetLastError());
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setDwordOption0(JNIEnv*, jclass,
                                                                                             jlong handle,
                                                                                             jint option,
                                                                                             jint value) {
    InternetSession* session = sessionOf(handle);
    if (!session) return;
    // Passed as a four-byte value; unlike setOption0, this runs even when an error is already
    // recorded.
    DWORD number = static_cast<DWORD>(value);
    if (!g_winInet.internetSetOption(session->request, static_cast<DWORD>(option), &number, sizeof number))
        recordError(*session, SET_OPTION_FAILED, GetLastError());
}
