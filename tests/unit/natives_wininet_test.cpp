// The WinINet natives against an HTTP server of the test on 127.0.0.1:
// status, headers, bodies read in pieces, misbehaving servers, the error
// locations and codes, options, and the error texts.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <optional>

#include "local_http_server.h"
#include "natives/network.h"
#include "natives_support.h"

using nativestest::HttpReply;
using nativestest::HttpRequest;
using nativestest::JavaEnvironment;
using nativestest::LocalHttpServer;
using nativestest::rawReply;

namespace {

// ---- WinINet -------------------------------------------------------------------

const jint kDirect = INTERNET_OPEN_TYPE_DIRECT;
const jint kNamedProxy = INTERNET_OPEN_TYPE_PROXY;
// Every request the fixture opens gets these flags. RELOAD makes WinINet fetch from the server,
// and NO_CACHE_WRITE keeps the reply out of the cache, so each case reaches its own local server.
const jint kFreshRequest = static_cast<jint>(INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE);

// Each test gets its own JavaEnvironment. SetUp initialises the natives once, and every non-zero
// handle from connect is kept so TearDown can destroy it, even if the session failed at some step.
struct InternetSessionTest : ::testing::Test {
    void SetUp() override {
        // init0 must succeed before any other native is called; the ASSERT ends the test early
        // otherwise.
        ASSERT_TRUE(Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_init0(java.env, nullptr));
    }
    void TearDown() override {
        // Handles that recorded an error are still non-zero and are destroyed here like the rest.
        for (jlong handle : sessions) Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_destroy0(java.env, nullptr, handle);
    }

    // Direct access is the default. The proxy string is passed only when given, so a named proxy
    // without a name sends a Java null.
    jlong connect(const std::wstring& server, int port, jint accessType = kDirect,
                  const std::optional<std::wstring>& proxy = std::nullopt) {
        const jlong handle = Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_connect0(
            java.env, nullptr, java.str(L"qlx test agent"), accessType, proxy ? java.str(*proxy) : nullptr, nullptr, 0,
            java.str(server), port, 0);
        // Only non-zero handles are kept, so TearDown never hands 0 to destroy0.
        if (handle) sessions.push_back(handle);
        return handle;
    }
    // openRequest0 returns nothing; its outcome is seen only through location and code.
    void openRequest(jlong handle, const std::wstring& verb, const std::wstring& path, jint securityFlags = 0) {
        Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_openRequest0(
            java.env, nullptr, handle, java.str(verb), java.str(path), kFreshRequest, securityFlags);
    }
    // An absent header string or body becomes a Java null. The result is the HTTP status, and the
    // tests expect 0 when there is none or the send fails.
    jint send(jlong handle, const std::optional<std::wstring>& headers = std::nullopt,
              const std::optional<std::string>& body = std::nullopt) {
        return Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_sendRequest0(
            java.env, nullptr, handle, headers ? java.str(*headers) : nullptr,
            body ? jnienv::newByteArray(java.env, *body) : nullptr);
    }
    // A null array from getHeaders0 becomes nullopt; the tests see this for a null handle and for
    // a failed array allocation.
    std::optional<std::string> headers(jlong handle) {
        jbyteArray bytes = Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getHeaders0(java.env, nullptr, handle);
        if (!bytes) return std::nullopt;
        return jnienv::byteArrayBytes(java.env, bytes);
    }
    // The tests expect the byte count, 0 for an empty or refused range, and -1 at the end of the
    // body.
    jint read(jlong handle, jbyteArray buffer, jint offset, jint length) {
        return Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_read0(java.env, nullptr, handle, buffer,
                                                                                      offset, length);
    }
    // The whole body, read in pieces of `piece` bytes placed at offset 3 of
    // the Java buffer; `ends` the results that ended it (-1 or 0).
    std::string readAll(jlong handle, jint piece, jint* end = nullptr) {
        // The Java array is 3 bytes longer than a piece, so reads land at offset 3 and a read that
        // ignored the offset would show up. For example, piece 7000 gives a 7003-byte array.
        jbyteArray buffer = jnienv::newByteArray(java.env, std::string(static_cast<size_t>(piece) + 3, '\0'));
        std::string body;
        for (;;) {
            // The loop stops on the first result of 0 or less. A stray 0 would also end it, which
            // is why callers check `end` for -1.
            const jint n = read(handle, buffer, 3, piece);
            if (n <= 0) {
                if (end) *end = n;
                return body;
            }
            // A read must never return more than the length it was asked for.
            EXPECT_LE(n, piece);
            // The whole array is copied each time, and only the n fresh bytes after the 3-byte
            // prefix are kept. Stale bytes from a longer earlier piece are left out.
            body += jnienv::byteArrayBytes(java.env, buffer).substr(3, static_cast<size_t>(n));
        }
    }
    // 0 means no error is recorded; otherwise the value is one of the named step constants, such
    // as SEND_REQUEST_FAILED.
    jint location(jlong handle) {
        return Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorLocation0(java.env, nullptr, handle);
    }
    // The system error stored with the location. The tests show that clearError0 resets the
    // location but keeps this code.
    jint code(jlong handle) {
        return Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorCode0(java.env, nullptr, handle);
    }
    std::wstring message(jint error) {
        return jnienv::stringText(
            java.env, Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorMessage0(java.env, nullptr, error));
    }

    // The JNI environment every native in the fixture runs against.
    JavaEnvironment java;
    // Handles collected by connect for TearDown.
    std::vector<jlong> sessions;
};

// A body no two pieces of which look alike.
std::string patternBody(size_t size) {
    std::string body(size, '\0');
    // Byte i is (7i + i/251) & 0xFF, so the i/251 term breaks the 256-byte period of 7i. For
    // example, i=1 gives 7, i=250 gives 214, i=251 gives 222, and i=256 gives 1 instead of
    // repeating byte 0.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return body;
}

TEST_F(InternetSessionTest, RequestGivesStatusHeadersAndTheBodyInPieces) {
    struct Case {
        const char* statusLine;
        jint status;
        size_t bodySize;
        jint piece;
    };
    // The cases cover a body much longer than a piece (300000 in pieces of 7000 is 42 full reads
    // plus one of 6000), a 5-byte body read as 2, 2 and 1, an empty body, and a piece exactly the
    // size of the body.
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200, 300000, 7000},
        {"HTTP/1.1 201 Created", 201, 5, 2},
        {"HTTP/1.1 404 Not Found", 404, 0, 64},
        {"HTTP/1.1 500 Server Error", 500, 65536, 65536},
    };
    // Each case gets a fresh server, so requests() holds only that case's request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        const std::string body = patternBody(c.bodySize);
        // The lambda captures c and body by reference; both outlive the server, which lives only
        // for this iteration.
        LocalHttpServer server([&](const HttpRequest&) { return nativestest::httpReply(c.statusLine, "X-Test: yes\r\n", body); });
        const jlong handle = connect(L"127.0.0.1", server.port());
        ASSERT_NE(handle, 0);
        // Connecting alone records no error, because WinINet has not contacted the server yet.
        EXPECT_EQ(location(handle), 0);
        openRequest(handle, L"POST", L"/upload?x=1");
        // The body is built with an explicit length of 10 so the embedded NUL is kept. This checks
        // that the native sends binary bytes whole.
        EXPECT_EQ(send(handle, L"X-Request: one\r\n", std::string("hello\0body", 10)), c.status);

        const std::vector<HttpRequest> received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].requestLine(), "POST /upload?x=1 HTTP/1.1");
        EXPECT_TRUE(received[0].hasHeader("X-Request: one"));
        // The User-Agent comes from the agent string that connect passes to connect0.
        EXPECT_TRUE(received[0].hasHeader("User-Agent: qlx test agent"));
        EXPECT_TRUE(received[0].hasHeader("Accept: */*"));
        EXPECT_EQ(received[0].body, std::string("hello\0body", 10));

        const std::optional<std::string> head = headers(handle);
        ASSERT_TRUE(head);
        // rfind with position 0 returns 0 only if the header bytes start with the status line and
        // CRLF.
        EXPECT_EQ(head->rfind(std::string(c.statusLine) + "\r\n", 0), 0u);
        EXPECT_NE(head->find("\r\nX-Test: yes\r\n"), std::string::npos);
        // The header bytes must end with the blank line that closes the head.
        EXPECT_EQ(head->substr(head->size() - 4), "\r\n\r\n");

        // A read of nothing does not end the stream.
        jbyteArray empty = jnienv::newByteArray(java.env, "");
        // A zero-length read into an empty array returns 0 and does not use up the body; the
        // readAll that follows still gets all of it.
        EXPECT_EQ(read(handle, empty, 0, 0), 0);
        // end starts at 1, so a readAll that never stored a result fails the -1 check.
        jint end = 1;
        EXPECT_EQ(readAll(handle, c.piece, &end), body);
        EXPECT_EQ(end, -1);
        EXPECT_EQ(location(handle), 0);
    }
}

TEST_F(InternetSessionTest, MisbehavingServersGiveWhatArrivedAndAClearEnd) {
    // The explicit length 10 covers the 7-character name prefix and three raw bytes, one of them
    // above 0x7F.
    const std::string binaryHeader = std::string("X-Bin: \x01\x02\xff", 10);
    std::string bigHeaders;
    for (int i = 0; i < 200; ++i) bigHeaders += "X-Big-" + std::to_string(i) + ": " + std::string(500, 'h') + "\r\n";
    struct Case {
        const char* what;
        HttpReply reply;
        jint status;               // sendRequest0
        std::string body;          // read in pieces
        std::string headerNeedle;  // found in getHeaders0's bytes
    };
    const Case cases[] = {
        {"body shorter than announced",
         rawReply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(500, 'a')), 200,
         std::string(500, 'a'), "Content-Length: 1000\r\n"},
        {"binary and colon-less header lines",
         rawReply("HTTP/1.1 200 OK\r\nNoColonHere\r\n" + binaryHeader + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"),
         200, "ok", binaryHeader + "\r\n"},
        {"100 KB of headers", nativestest::httpReply("HTTP/1.1 200 OK", bigHeaders, "ok"), 200, "ok",
         "X-Big-199: " + std::string(500, 'h') + "\r\n"},
        {"status that is no number",
         rawReply("HTTP/1.1 abc Weird\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"), 0, "ok",
         "Content-Length: 2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpServer server([&](const HttpRequest&) { return c.reply; });
        const jlong handle = connect(L"127.0.0.1", server.port());
        openRequest(handle, L"GET", L"/");
        // Servers that break the rules still give a status, except the non-numeric one, which
        // gives 0.
        EXPECT_EQ(send(handle), c.status);
        const std::optional<std::string> head = headers(handle);
        ASSERT_TRUE(head);
        EXPECT_NE(head->find(c.headerNeedle), std::string::npos);
        // Even with raw header bytes present, getHeaders0's result contains no NUL.
        EXPECT_EQ(head->find('\0'), std::string::npos);
        jint end = 1;
        // In the short-body case, the 500 bytes that arrived are returned and the stream then ends
        // with -1 rather than an error.
        EXPECT_EQ(readAll(handle, 100, &end), c.body);
        EXPECT_EQ(end, -1);
        EXPECT_EQ(location(handle), 0);
    }

    // A server that closes without a word: no status, nothing to read.
    LocalHttpServer silent([](const HttpRequest&) { return rawReply(""); });
    // The server replies with no bytes at all.
    const jlong handle = connect(L"127.0.0.1", silent.port());
    openRequest(handle, L"GET", L"/");
    // No status line arrived, so send returns 0.
    EXPECT_EQ(send(handle), 0);
    EXPECT_EQ(readAll(handle, 100), "");
}

TEST_F(InternetSessionTest, FailuresRecordTheirLocationAndSystemError) {
    // Refused: WinINet connects only when the request is sent.
    const int closed = nativestest::closedPort();
    jlong handle = connect(L"127.0.0.1", closed);
    // Connecting to a port with nothing listening records nothing yet.
    EXPECT_EQ(location(handle), 0);
    openRequest(handle, L"GET", L"/");
    EXPECT_EQ(location(handle), 0);
    EXPECT_EQ(send(handle), 0);
    // The failure is recorded at the send step, the first step that touches the network.
    EXPECT_EQ(location(handle), SEND_REQUEST_FAILED);
    EXPECT_EQ(code(handle), ERROR_INTERNET_CANNOT_CONNECT);
    // The text comes from WinINet's message table and ends with CRLF.
    EXPECT_EQ(message(code(handle)), L"The attempt to connect to the server failed.\r\n");
    // Without a dialog the request's error is cancelled, and the result passed on.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_internetErrorDlg0(
                  java.env, nullptr, handle, ERROR_INTERNET_CANNOT_CONNECT, FLAGS_ERROR_UI_FLAGS_NO_UI, 0),
              ERROR_CANCELLED);

    // So does a proxy that nobody serves: the handle is there, the send fails.
    handle = connect(L"127.0.0.1", closed, kNamedProxy, L"127.0.0.1:" + std::to_wstring(closed));
    EXPECT_EQ(location(handle), 0);
    openRequest(handle, L"GET", L"/");
    EXPECT_EQ(send(handle), 0);
    EXPECT_EQ(location(handle), SEND_REQUEST_FAILED);
    // Any non-zero code is accepted here; only the location is pinned.
    EXPECT_NE(code(handle), 0);

    // A named proxy without a name: the session cannot be opened.
    handle = connect(L"127.0.0.1", closed, kNamedProxy);
    // A handle is returned even when the session cannot be opened; the error lives in it.
    ASSERT_NE(handle, 0);
    EXPECT_EQ(location(handle), OPEN_SESSION_FAILED);
    EXPECT_EQ(code(handle), ERROR_INVALID_PARAMETER);

    // No server name: the connection cannot be made. Later steps are skipped
    // while the error stands; clearing keeps the code.
    handle = connect(L"", 80);
    EXPECT_EQ(location(handle), CONNECT_FAILED);
    EXPECT_EQ(code(handle), ERROR_INVALID_PARAMETER);
    // While an error stands, send is skipped: it returns 0 and the location stays CONNECT_FAILED.
    EXPECT_EQ(send(handle), 0);
    EXPECT_EQ(location(handle), CONNECT_FAILED);
    // Clearing resets the location only; the code is checked again just below.
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_clearError0(java.env, nullptr, handle);
    EXPECT_EQ(location(handle), 0);
    EXPECT_EQ(code(handle), ERROR_INVALID_PARAMETER);
    openRequest(handle, L"GET", L"/");
    // With no connection behind the handle, the request cannot be opened, and a new location and
    // code replace the old ones.
    EXPECT_EQ(location(handle), OPEN_REQUEST_FAILED);
    EXPECT_EQ(code(handle), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
}

TEST_F(InternetSessionTest, OptionsReachTheRequest) {
    LocalHttpServer server([](const HttpRequest& request) {
        HttpReply reply = nativestest::httpReply("HTTP/1.1 200 OK", "", "late");
        // The reply is delayed by 3000 ms, longer than the receive time-out each case sets.
        if (request.requestLine().find("/slow") != std::string::npos) reply.delayMillis = 3000;
        return reply;
    });
    // The option value as a raw 4-byte array for the byte-array path of setOption0.
    const std::string halfSecond("\xF4\x01\x00\x00", 4);
    struct Case {
        const char* what;
        bool asBytes;
    };
    // The same time-out check runs through both option setters.
    for (const Case& c : {Case{"setDwordOption0", false}, Case{"setOption0", true}}) {
        SCOPED_TRACE(c.what);
        const jlong handle = connect(L"127.0.0.1", server.port());
        openRequest(handle, L"GET", L"/slow");
        if (c.asBytes)
            Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setOption0(
                java.env, nullptr, handle, INTERNET_OPTION_RECEIVE_TIMEOUT, jnienv::newByteArray(java.env, halfSecond));
        else
            Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setDwordOption0(
                java.env, nullptr, handle, INTERNET_OPTION_RECEIVE_TIMEOUT, 500);
        EXPECT_EQ(location(handle), 0);
        // The delayed reply outlasts the time-out, so send returns 0 and records
        // SEND_REQUEST_FAILED.
        EXPECT_EQ(send(handle), 0);
        EXPECT_EQ(location(handle), SEND_REQUEST_FAILED);
        // WinINet reports the time-out as such or as an aborted connection.
        EXPECT_TRUE(code(handle) == ERROR_INTERNET_TIMEOUT || code(handle) == ERROR_INTERNET_CONNECTION_ABORTED)
            << code(handle);
    }

    // Refused options record location 11; setOption0 skips its work while an
    // error stands, setDwordOption0 does not.
    const jlong handle = connect(L"127.0.0.1", server.port());
    openRequest(handle, L"GET", L"/");
    // A null value is refused with SET_OPTION_FAILED and ERROR_INVALID_PARAMETER.
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setOption0(java.env, nullptr, handle,
                                                                                INTERNET_OPTION_RECEIVE_TIMEOUT, nullptr);
    EXPECT_EQ(location(handle), SET_OPTION_FAILED);
    EXPECT_EQ(code(handle), ERROR_INVALID_PARAMETER);
    // With that error still standing, this call is skipped, so the code does not change.
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setOption0(
        java.env, nullptr, handle, 0x7FFF, jnienv::newByteArray(java.env, halfSecond));
    EXPECT_EQ(code(handle), ERROR_INVALID_PARAMETER);
    // setDwordOption0 runs despite the standing error, and WinINet's rejection of this option
    // replaces the code.
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setDwordOption0(java.env, nullptr, handle, 0x7FFF, 1);
    EXPECT_EQ(location(handle), SET_OPTION_FAILED);
    EXPECT_EQ(code(handle), ERROR_INTERNET_INVALID_OPTION);

    // Security flags are added to those the request has.
    const jlong secured = connect(L"127.0.0.1", server.port());
    // A non-zero last error is planted so the check below shows that openRequest0 leaves the last
    // error at 0.
    SetLastError(ERROR_FILE_NOT_FOUND);
    openRequest(secured, L"GET", L"/", SECURITY_FLAG_IGNORE_UNKNOWN_CA);
    // The protocol option, which this system refuses, leaves no error behind.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(location(secured), 0);
    // InternetQueryOptionW is looked up in the wininet.dll already loaded by the natives.
    const auto queryOption = reinterpret_cast<decltype(&InternetQueryOptionW)>(
        GetProcAddress(GetModuleHandleW(L"wininet.dll"), "InternetQueryOptionW"));
    DWORD flags = 0, size = sizeof flags;
    // The jlong handle is the address of an InternetSession, whose request member is the WinINet
    // request handle.
    ASSERT_TRUE(queryOption(reinterpret_cast<InternetSession*>(secured)->request, INTERNET_OPTION_SECURITY_FLAGS, &flags,
                            &size));
    // Only the added bit is checked, since the request may carry other security flags.
    EXPECT_EQ(flags & SECURITY_FLAG_IGNORE_UNKNOWN_CA, static_cast<DWORD>(SECURITY_FLAG_IGNORE_UNKNOWN_CA));
}

TEST_F(InternetSessionTest, HeadersAndReadsFailClearly) {
    LocalHttpServer server([](const HttpRequest&) { return nativestest::httpReply("HTTP/1.1 200 OK", "", "body"); });
    jlong handle = connect(L"127.0.0.1", server.port());
    openRequest(handle, L"GET", L"/");
    ASSERT_EQ(send(handle), 200);

    // A range outside the Java array is refused, and nothing is read.
    jbyteArray small = jnienv::newByteArray(java.env, "....");
    // The pairs are a range running past the end of the 4-byte array, a negative offset, and a
    // negative length. clearError0 after each lets every case start with no error.
    for (const auto& [offset, length] : {std::pair{3, 2}, std::pair{-1, 2}, std::pair{0, -1}}) {
        EXPECT_EQ(read(handle, small, offset, length), 0);
        EXPECT_EQ(location(handle), READ_FAILED);
        EXPECT_EQ(code(handle), ERROR_INVALID_PARAMETER);
        Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_clearError0(java.env, nullptr, handle);
    }
    // The refused reads consumed nothing, so the whole body is still there.
    EXPECT_EQ(readAll(handle, 4), "body");

    // The header array cannot be made.
    jnienv::failAllocations(*java.vm, jnienv::kArrayAllocation);
    // With array allocation failing, getHeaders0 returns null and records HEADER_ARRAY_FAILED.
    EXPECT_EQ(headers(handle), std::nullopt);
    EXPECT_EQ(location(handle), HEADER_ARRAY_FAILED);
    EXPECT_EQ(code(handle), 6);
    // Allocations are restored and any pending Java exception is cleared before more JNI calls are
    // made.
    jnienv::failAllocations(*java.vm, 0);
    java.env->ExceptionClear();

    // A request that was never sent has only the blank line.
    handle = connect(L"127.0.0.1", server.port());
    openRequest(handle, L"GET", L"/");
    // A request that was never sent yields only the blank line, with no error.
    EXPECT_EQ(headers(handle), std::optional<std::string>("\r\n"));
    EXPECT_EQ(location(handle), 0);
}

TEST_F(InternetSessionTest, NullHandleDoesNothing) {
    jbyteArray buffer = jnienv::newByteArray(java.env, "....");
    // A null handle reads as end of stream (-1), unlike the 0 returned for a refused range.
    EXPECT_EQ(read(0, buffer, 0, 4), -1);
    EXPECT_EQ(send(0, L"X: y\r\n", "body"), 0);
    EXPECT_EQ(headers(0), std::nullopt);
    EXPECT_EQ(location(0), 0);
    EXPECT_EQ(code(0), 0);
    // The dialog call on a null handle returns 0.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_internetErrorDlg0(java.env, nullptr, 0, 12029, 0, 0), 0);
    openRequest(0, L"GET", L"/");
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setOption0(java.env, nullptr, 0, 6, buffer);
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_setDwordOption0(java.env, nullptr, 0, 6, 1);
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_clearError0(java.env, nullptr, 0);
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_destroy0(java.env, nullptr, 0);
    // No native wrote into the buffer, and no array buffer is left outstanding.
    EXPECT_EQ(jnienv::byteArrayBytes(java.env, buffer), "....");
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

TEST(WinInetNatives, ErrorMessagesComeFromTheSystemThenFromWinInet) {
    // This test uses no fixture, so init0 has not run yet at the start.
    JavaEnvironment java;
    const auto message = [&](jint error) {
        return jnienv::stringText(
            java.env, Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorMessage0(java.env, nullptr, error));
    };
    // WinINet's own codes are found only once it is loaded.
    if (!GetModuleHandleW(L"wininet.dll")) {
        // The text is empty only if wininet.dll is not yet loaded in the process; an earlier test
        // may already have loaded it.
        EXPECT_EQ(message(ERROR_INTERNET_CANNOT_CONNECT), L"");
    }
    ASSERT_TRUE(Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_init0(java.env, nullptr));
    EXPECT_EQ(message(ERROR_INTERNET_CANNOT_CONNECT), L"The attempt to connect to the server failed.\r\n");
    const std::wstring notFound = message(ERROR_FILE_NOT_FOUND);
    // The system text must be longer than its trailing CRLF.
    EXPECT_GT(notFound.size(), 2u);
    EXPECT_EQ(notFound.substr(notFound.size() - 2), L"\r\n");
    // A code with no message in either table yields an empty string.
    EXPECT_EQ(message(0x3FFFFFF0), L"");
}

}  // namespace
