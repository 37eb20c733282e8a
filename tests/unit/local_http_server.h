// A small HTTP server on 127.0.0.1 for the network natives tests: it answers
// every connection with the reply its responder gives for the request, then
// closes the connection, and keeps what it received. Nothing leaves the
// machine.
#ifndef QLX_TEST_LOCAL_HTTP_SERVER_H
#define QLX_TEST_LOCAL_HTTP_SERVER_H

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nativestest {

struct HttpRequest {
    std::string head;  // request line and headers, up to the blank line
    std::string body;
    std::string requestLine() const { return head.substr(0, head.find("\r\n")); }
    // The head gets "\r\n" appended so the last header line matches too, and each line must match
    // whole and case-sensitively. For example, head "GET / HTTP/1.1\r\nHost: x" finds "Host: x".
    // The request line never matches, because no "\r\n" comes before it.
    bool hasHeader(const std::string& line) const {
        return (head + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
    }
};

// A reply the server sends after the request has been read. A delay of 0 sends at once.
struct HttpReply {
    std::string bytes;     // sent as they are
    DWORD delayMillis = 0;  // before anything is sent
};

// Sends the bytes exactly as given, with no delay, so a test can serve malformed or cut-off
// responses.
inline HttpReply rawReply(std::string bytes) {
    HttpReply reply;
    reply.bytes = std::move(bytes);
    return reply;
}

// A complete response with Content-Length and "Connection: close".
inline HttpReply httpReply(const std::string& statusLine, const std::string& headers, const std::string& body) {
    // Each header in `headers` must end in "\r\n", since Content-Length follows directly. For
    // example, ("HTTP/1.1 200 OK", "X: y\r\n", "hi") gives "HTTP/1.1 200 OK\r\nX:
    // y\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi".
    return rawReply(statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
}

// Serves connections one after another on a single thread. Each request is recorded before the
// responder runs, so requests() already shows a request whose reply is still waiting out its
// delay.
class LocalHttpServer {
public:
    using Responder = std::function<HttpReply(const HttpRequest&)>;

    // Binding port 0 lets the system pick a free loopback port, which getsockname reads back. If
    // bind, listen or getsockname fails, the constructor returns with port 0 and no serving
    // thread.
    explicit LocalHttpServer(Responder responder) : responder_(std::move(responder)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The stop event is set before the listener is closed. A reply waiting out its delay gives up
    // at once, and the closed listener makes accept fail, so serve returns and the join can
    // finish.
    ~LocalHttpServer() {
        SetEvent(stop_);
        closesocket(listener_);
        if (thread_.joinable()) thread_.join();
        CloseHandle(stop_);
        WSACleanup();
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    // The path is appended as given, and the ASCII text is widened one char per wchar_t.
    std::wstring url(const std::string& path) const {
        const std::string text = "http://127.0.0.1:" + std::to_string(port_) + path;
        return std::wstring(text.begin(), text.end());
    }
    // Returns a copy taken under the lock, since the serving thread appends to the list at the
    // same time.
    std::vector<HttpRequest> requests() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            SOCKET connection = accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            HttpRequest request = readRequest(connection);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                requests_.push_back(request);
            }
            const HttpReply reply = responder_(request);
            // WAIT_TIMEOUT means the delay ran out with no stop, so the reply is sent. A set stop
            // event skips the reply and only closes the connection.
            if (WaitForSingleObject(stop_, reply.delayMillis) == WAIT_TIMEOUT) {
                // Sends at most 64 KiB per call and stops at the first error, which leaves the
                // reply partly sent.
                for (size_t sent = 0; sent < reply.bytes.size();) {
                    const int n = send(connection, reply.bytes.data() + sent,
                                       static_cast<int>(std::min<size_t>(reply.bytes.size() - sent, 65536)), 0);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
            }
            shutdown(connection, SD_SEND);
            closesocket(connection);
        }
    }

    static HttpRequest readRequest(SOCKET connection) {
        std::string data;
        char buffer[8192];
        size_t headEnd = std::string::npos;
        // Reads until the blank line, giving up once 1 MiB has arrived without one.
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < (1u << 20)) {
            const int n = recv(connection, buffer, sizeof buffer, 0);
            // If the peer closes before the blank line, everything received becomes the head, with
            // an empty body.
            if (n <= 0) return {data, ""};
            data.append(buffer, static_cast<size_t>(n));
        }
        if (headEnd == std::string::npos) return {data, ""};
        HttpRequest request{data.substr(0, headEnd), data.substr(headEnd + 4)};
        std::string lower = request.head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The search runs on a lower-cased copy, so any capitalisation matches. The 17 is the
        // length of "\r\ncontent-length:". stoul skips the spaces after the colon and stops at the
        // "\r".
        const size_t at = lower.find("\r\ncontent-length:");
        const size_t wanted = at == std::string::npos ? 0 : std::stoul(request.head.substr(at + 17));
        // Part of the body may already have arrived with the head. Reading stops early if the peer
        // closes.
        while (request.body.size() < wanted) {
            const int n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<size_t>(n));
        }
        return request;
    }

    Responder responder_;
    HANDLE stop_ = nullptr;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    // Mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

// A port on 127.0.0.1 where nothing listens (just released).
inline int closedPort() {
    // Binds port 0 so the system picks a free port, reads the port back, then closes the socket.
    // Nothing listens there until the system hands the port out again.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    WSACleanup();
    return ntohs(address.sin_port);
}

}  // namespace nativestest

#endif
