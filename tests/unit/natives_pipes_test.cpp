// The pipe natives: data blocks exchanged with another process
// (tests/pipe_peer/qlx_test_pipe_peer.cpp speaks the block format on its
// own) in both roles, the block reader against truncated, oversized and
// garbage input, the transfer loops with short reads and writes, the
// connection retries and their give-up lines, the listener's parameters and
// the current-user security attributes, and the process check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "natives/pipes.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;

namespace {

// Each call yields a fresh name in the local pipe namespace: a unique part plus a counter that
// only grows, so the second call ends in "_2". Cases in one process never reuse a pipe that an
// earlier case left open.
std::wstring newPipeName() {
    static int counter = 0;
    return L"\\\\.\\pipe\\" + qlxtest::uniqueName(L"qlx_") + L"_" + std::to_wstring(++counter);
}

// Payload byte i is (i * factor + 7) mod 256; the peer's blocks use factor 31.
std::string payload(size_t size, unsigned factor = 31) {
    // The cast keeps the low eight bits. With the default factor 31, byte 1 is 38, and byte 9 is
    // 9*31+7 = 286, kept as 30. Different factors give blocks that differ from one another, so an
    // echoed block cannot pass for a new one.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * factor + 7);
    return bytes;
}

std::string lengthPrefix(std::uint32_t length) {
    // The length goes out little-endian, lowest byte first. For example, 70000 = 0x00011170
    // becomes the bytes 0x70 0x11 0x01 0x00.
    return {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
            static_cast<char>(length >> 24)};
}

// The prefix plus the bytes, as one block travels on the pipe. A 70000-byte payload becomes 70004
// bytes.
std::string framed(const std::string& bytes) { return lengthPrefix(static_cast<std::uint32_t>(bytes.size())) + bytes; }

bool waitForFile(const std::wstring& path, int withinMs) {
    // Polls every 20 ms, so a wait of 30000 ms is at most 1500 polls. The check after the loop
    // still counts a file that appeared during the last sleep.
    for (int waited = 0; waited < withinMs && !qlxtest::fileExists(path); waited += 20) Sleep(20);
    return qlxtest::fileExists(path);
}

// The peer program with these arguments, run to its end on a thread of its own.
std::future<qlxtest::ProcessResult> startPeer(const std::wstring& arguments) {
    // The peer's path is quoted, so a path with spaces stays one argument.
    const std::wstring line =
        qlxtest::quoteArg(nativestest::testProgram(L"qlx_test_pipe_peer.exe")) + L" " + arguments;
    // Running the process on its own thread lets the test act as the other end meanwhile. get() on
    // the future blocks until the peer has ended, at most about 60000 ms.
    return std::async(std::launch::async, [line] {
        qlxtest::ProcessOptions options;
        options.timeoutMs = 60000;
        return qlxtest::runProcess(line, options);
    });
}

// ---- The natives as Java calls them ----------------------------------------

jlong listen(JNIEnv* env, const std::wstring& name, jlong securityAttributes) {
    // Each wrapper calls the exported native directly with a null second argument. Its Java
    // strings and arrays are built through jnienv.
    return Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_createListener0(
        env, nullptr, jnienv::newString(env, name), securityAttributes);
}
jboolean connectServer(JNIEnv* env, jlong pipe) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_connectNamedPipe0(env, nullptr,
                                                                                                       pipe);
}
jlong connectAsClient(JNIEnv* env, const std::wstring& name) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_connectClient0(
        env, nullptr, jnienv::newString(env, name));
}
jbyteArray readBlock(JNIEnv* env, jlong pipe) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_readDataBlock0(env, nullptr,
                                                                                                     pipe);
}
jboolean writeBlock(JNIEnv* env, jlong pipe, const std::string& bytes) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_writeDataBlock0(
        env, nullptr, pipe, jnienv::newByteArray(env, bytes));
}
void disconnect(JNIEnv* env, jlong pipe) {
    Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_disconnectNamedPipe0(env, nullptr,
                                                                                                    pipe);
}
void closePipe(JNIEnv* env, jlong pipe) {
    Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_closeHandle0(env, nullptr, pipe);
}
jlong currentUserSecurityAttributes(JNIEnv* env) {
    return
        Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_createCurrentUserSecurityAttributes0(
            env, nullptr);
}
jboolean isAlive(JNIEnv* env, DWORD pid) {
    return Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_isProcessAlive0(
        env, nullptr, static_cast<jint>(pid));
}

// Reverses the jlong form through INT_PTR, so -1 becomes INVALID_HANDLE_VALUE.
HANDLE toHandle(jlong value) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value)); }

// The blocks, compared without printing 70000 bytes when they differ.
void expectBlock(JNIEnv* env, jbyteArray block, const std::string& expected) {
    // In a void helper, the ASSERT returns only from the helper, not from the calling test.
    ASSERT_NE(block, nullptr);
    const std::string bytes = jnienv::byteArrayBytes(env, block);
    EXPECT_EQ(bytes.size(), expected.size());
    // Compares with == inside EXPECT_TRUE, so a mismatch prints one line instead of both buffers.
    EXPECT_TRUE(bytes == expected) << "the block's bytes differ";
}

TEST(PipeNatives, ServerExchangesBlocksWithAClientProcess) {
    // Both cases must end in the same exchange. They differ only in whether the server's connect
    // has to wait or finds the client already there.
    struct Case {
        const char* what;
        DWORD clientDelayMs;
        bool clientFirst;  // the client is connected before the server waits
    };
    // With a 700 ms delay, the server reaches its connect before the client does. With 0 ms, the
    // test first waits for the peer's marker file.
    for (const Case& c : {Case{"the client connects while the server waits", 700, false},
                          Case{"the client connected first", 0, true}}) {
        SCOPED_TRACE(c.what);
        JavaEnvironment java;
        qlxtest::TempDir dir;
        const std::wstring name = newPipeName(), marker = dir.file(L"connected"), record = dir.file(L"received");
        // Zero would mean the record could not be built, and the listener would then be made with
        // default security.
        const jlong securityAttributes = currentUserSecurityAttributes(java.env);
        ASSERT_NE(securityAttributes, 0);
        const jlong pipe = listen(java.env, name, securityAttributes);
        // -1 is the natives' invalid handle, as the test of getInvalidHandle0 shows.
        ASSERT_NE(pipe, -1);

        // The peer sends an empty and a 70000-byte block, receives what the
        // server sends, then sends two bytes of a length and closes.
        auto peer = startPeer(L"client " + qlxtest::quoteArg(name) + L" --delay " + std::to_wstring(c.clientDelayMs) +
                              L" --marker " + qlxtest::quoteArg(marker) + L" --record " + qlxtest::quoteArg(record) +
                              L" block:0 block:70000 recv:4 recv:70004 raw:0a00");
        if (c.clientFirst) {
            ASSERT_TRUE(waitForFile(marker, 30000));
        }
        // Only holds if the 700 ms delay outlasts the time from the peer's start to this check.
        EXPECT_EQ(qlxtest::fileExists(marker), c.clientFirst);
        ASSERT_TRUE(connectServer(java.env, pipe));

        // The peer's block:0 and block:70000 arrive in order. The large one uses the default
        // factor 31, so payload(70000) matches it.
        expectBlock(java.env, readBlock(java.env, pipe), "");
        expectBlock(java.env, readBlock(java.env, pipe), payload(70000));
        // Factor 13 differs from the peer's 31. A block merely sent back would fail the comparison
        // at the peer's record.
        const std::string sent = payload(70000, 13);
        EXPECT_TRUE(writeBlock(java.env, pipe, ""));
        EXPECT_TRUE(writeBlock(java.env, pipe, sent));
        // raw:0a00 is two of the four length bytes. The reader must give null rather than wait for
        // bytes that never come.
        EXPECT_EQ(readBlock(java.env, pipe), nullptr);  // two bytes, then the peer is gone

        const qlxtest::ProcessResult result = peer.get();
        EXPECT_EQ(result.exitCode, 0u) << result.err;
        const std::string received = qlxtest::readFile(record);
        // recv:4 records the empty block's zero length. recv:70004 records the framed 70000 bytes,
        // giving 4 + 4 + 70000 = 70008 bytes.
        EXPECT_EQ(received.size(), 4u + 4u + 70000u);
        EXPECT_TRUE(received == std::string(4, '\0') + framed(sent)) << "the peer received other bytes";

        // Disconnect comes before close. After the close, opening the name must find no pipe.
        disconnect(java.env, pipe);
        closePipe(java.env, pipe);
        // Closed: the pipe is gone from the namespace.
        EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        // Every array buffer the natives took from the Java environment was given back.
        EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
    }
}

TEST(PipeNatives, ClientWaitsForTheServerProcessAndExchangesBlocks) {
    JavaEnvironment java;
    const std::wstring name = newPipeName();
    // The server appears only after the client's first attempts failed; it
    // echoes two blocks and sends one of its own.
    auto peer = startPeer(L"server " + qlxtest::quoteArg(name) + L" --delay 1200 echo echo block:5");
    // The server appears only after about 1200 ms. The call returns only once a connection attempt
    // succeeds or the retries give up.
    const jlong pipe = connectAsClient(java.env, name);
    // Both -1 and 0 count as failure here: -1 is the invalid handle, and 0 is the jlong form of a
    // null handle.
    ASSERT_NE(pipe, -1);
    ASSERT_NE(pipe, 0);

    // Factor 3 lets the echo be told apart from the server's own block:5, which uses factor 31.
    const std::string sent = payload(70000, 3);
    EXPECT_TRUE(writeBlock(java.env, pipe, ""));
    expectBlock(java.env, readBlock(java.env, pipe), "");
    EXPECT_TRUE(writeBlock(java.env, pipe, sent));
    expectBlock(java.env, readBlock(java.env, pipe), sent);
    expectBlock(java.env, readBlock(java.env, pipe), payload(5));

    const qlxtest::ProcessResult result = peer.get();
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    // The server closed its end.
    EXPECT_EQ(readBlock(java.env, pipe), nullptr);
    EXPECT_FALSE(writeBlock(java.env, pipe, "after"));
    closePipe(java.env, pipe);
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

TEST(PipeNatives, NoHandleIsLeftAlone) {
    JavaEnvironment java;
    // The value the natives use for "no handle".
    const jlong none = Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_getInvalidHandle0(
        java.env, nullptr);
    EXPECT_EQ(none, -1);
    // A sentinel in the thread's last error: any system call on the invalid handle would be
    // expected to change it.
    SetLastError(12345);
    EXPECT_EQ(readBlock(java.env, none), nullptr);
    EXPECT_FALSE(writeBlock(java.env, none, "data"));
    EXPECT_FALSE(connectServer(java.env, none));
    disconnect(java.env, none);
    closePipe(java.env, none);
    // No system call was made for it.
    EXPECT_EQ(GetLastError(), 12345u);
    // Each call fails quietly, leaving no Java exception pending.
    EXPECT_EQ(jnienv::pendingException(java.env), "");
}

// Both ends of a pipe in this process.
struct LocalPipe {
    // Default security (0). The client opens the name right after the listener exists, before any
    // connect on the server end.
    explicit LocalPipe(JNIEnv* env) : name(newPipeName()) {
        server = toHandle(listen(env, name, 0));
        client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ConnectNamedPipe(server, nullptr);  // fails with ERROR_PIPE_CONNECTED: the client came first
    }
    // Tests that close the server end themselves set server to INVALID_HANDLE_VALUE first, so
    // nothing is closed twice.
    ~LocalPipe() {
        closeClient();
        if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    }
    bool ready() const { return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE; }
    // An empty string succeeds without calling WriteFile. Otherwise every byte must go out in one
    // call.
    bool send(const std::string& bytes) const {
        DWORD written = 0;
        return bytes.empty() ||
               (WriteFile(client, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                written == bytes.size());
    }
    // Safe to call twice: the second call finds INVALID_HANDLE_VALUE and does nothing. Closing the
    // client gives the server end's reader an end of input.
    void closeClient() {
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        client = INVALID_HANDLE_VALUE;
    }
    // Everything the client end receives until the server end goes.
    std::string receiveAll() const {
        std::string bytes;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(client, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
        return bytes;
    }
    // The jlong form the natives take, matching toHandle in reverse.
    jlong serverHandle() const { return static_cast<jlong>(reinterpret_cast<INT_PTR>(server)); }

    std::wstring name;
    HANDLE server = INVALID_HANDLE_VALUE, client = INVALID_HANDLE_VALUE;
};

TEST(PipeNatives, BlockReaderRefusesTruncatedOversizedAndGarbageInput) {
    struct Case {
        const char* what;
        std::string sent;  // by the peer, which then closes
        std::optional<std::string> block;
        // When true, the array allocation is refused. A refused allocation leaves an
        // OutOfMemoryError pending, as the check at the bound shows. An empty pending exception
        // afterwards therefore proves no array was even requested.
        bool allocationsFail = false;  // the reader must not even try
    };
    // The first three cases end the input too early. The next three carry lengths above
    // MAX_DATA_BLOCK_BYTES, including four 0xff bytes. The last two are valid blocks, the last
    // with extra bytes after the block that must not join it.
    const Case cases[] = {
        {"nothing", "", std::nullopt},
        {"two bytes of a length", std::string("\x0a\x00", 2), std::nullopt},
        {"a length and too short a payload", lengthPrefix(10) + "12345", std::nullopt},
        {"a negative length", "\xff\xff\xff\xff" "abcd", std::nullopt, true},
        {"a length just above the bound", lengthPrefix(MAX_DATA_BLOCK_BYTES + 1u) + "abcd", std::nullopt, true},
        {"the largest length", lengthPrefix(0x7FFFFFFF) + "abcd", std::nullopt, true},
        {"an empty block", lengthPrefix(0), ""},
        {"a block and bytes behind it", lengthPrefix(3) + "abcXYZ", "abc"},
    };
    JavaEnvironment java;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalPipe pipe(java.env);
        ASSERT_TRUE(pipe.ready());
        // All bytes go out before the client closes. The reader then sees exactly these bytes
        // followed by end of input.
        ASSERT_TRUE(pipe.send(c.sent));
        pipe.closeClient();
        if (c.allocationsFail) jnienv::failAllocations(*java.vm, jnienv::kArrayAllocation);
        const jbyteArray block = readBlock(java.env, pipe.serverHandle());
        // Refusal is switched off at once, so the checks below can allocate.
        jnienv::failAllocations(*java.vm, 0);
        if (c.block) expectBlock(java.env, block, *c.block);
        else EXPECT_EQ(block, nullptr);
        EXPECT_EQ(jnienv::pendingException(java.env), "");
        // Clears anything pending so the next case starts clean.
        java.env->ExceptionClear();
    }

    // A length at the bound is accepted: the reader asks for the array (which
    // is refused here, so nothing is allocated).
    LocalPipe pipe(java.env);
    ASSERT_TRUE(pipe.ready());
    // Only the four length bytes are sent. The allocation happens before any payload read, so the
    // call fails at the allocation.
    ASSERT_TRUE(pipe.send(lengthPrefix(MAX_DATA_BLOCK_BYTES)));
    jnienv::failAllocations(*java.vm, jnienv::kArrayAllocation);
    EXPECT_EQ(readBlock(java.env, pipe.serverHandle()), nullptr);
    jnienv::failAllocations(*java.vm, 0);
    // rfind at position 0 succeeds only if the exception text begins with OutOfMemoryError.
    EXPECT_EQ(jnienv::pendingException(java.env).rfind("java.lang.OutOfMemoryError", 0), 0u);
    java.env->ExceptionClear();
    // Nothing stays taken after the refused allocation.
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

// Reads and writes cut to a few bytes per call, as a pipe may deliver them.
DWORD g_transferLimit = 0;
// Counts calls to the replacement read and write functions. Tests reset it before each transfer.
int g_transferCalls = 0;
// Asks the system for at most g_transferLimit bytes. The reader must loop to collect the rest.
BOOL WINAPI limitedRead(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
    ++g_transferCalls;
    return ReadFile(pipe, buffer, std::min(size, g_transferLimit), done, overlapped);
}
BOOL WINAPI limitedWrite(HANDLE pipe, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
    ++g_transferCalls;
    return WriteFile(pipe, buffer, std::min(size, g_transferLimit), done, overlapped);
}
// A read that reports success without delivering anything.
BOOL WINAPI emptyRead(HANDLE, LPVOID, DWORD, LPDWORD done, LPOVERLAPPED) {
    // Success with zero bytes. A reader that only looped on success would spin forever.
    ++g_transferCalls;
    *done = 0;
    return TRUE;
}
// A write that fails after the length went out.
BOOL WINAPI writeLengthOnly(HANDLE pipe, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
    // Only the first call goes through. The cases expect it to carry the four length bytes, and
    // every later call fails.
    if (++g_transferCalls == 1) return WriteFile(pipe, buffer, size, done, overlapped);
    SetLastError(ERROR_NO_DATA);
    return FALSE;
}

TEST(PipeNatives, ReaderCollectsABlockFromShortReads) {
    struct Case {
        const char* what;
        DWORD limit;
        size_t size;
        int fewestCalls;  // for the length and the payload
    };
    // 1000 bytes per read: the 4-byte length takes 1 read and 70000 bytes take 70, giving 71. At 3
    // per read: the length takes 3+1, which is 2 reads, and 10 bytes take 3+3+3+1, which is 4
    // reads, giving 6. The check is only "at least", since a pipe may deliver fewer bytes than
    // asked.
    for (const Case& c : {Case{"1000 bytes per read", 1000, 70000, 1 + 70},
                          Case{"3 bytes per read: the length arrives in two pieces", 3, 10, 2 + 4}}) {
        SCOPED_TRACE(c.what);
        JavaEnvironment java;
        LocalPipe pipe(java.env);
        ASSERT_TRUE(pipe.ready());
        const std::string sent = payload(c.size, 5);
        // 70004 bytes exceed the 65536-byte pipe buffer, so the write must run beside the read or
        // it would block.
        std::thread writer([&] { pipe.send(framed(sent)); });
        g_transferLimit = c.limit;
        g_transferCalls = 0;
        // readDataBlock takes the read function as a parameter, so the test can replace ReadFile.
        const jbyteArray block = readDataBlock(java.env, pipe.server, limitedRead);
        writer.join();
        expectBlock(java.env, block, sent);
        EXPECT_GE(g_transferCalls, c.fewestCalls);
        EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
    }

    // A read that brings nothing ends the block instead of spinning.
    JavaEnvironment java;
    LocalPipe pipe(java.env);
    ASSERT_TRUE(pipe.ready());
    g_transferCalls = 0;
    // Exactly one call: the empty read ends the block at once with null.
    EXPECT_EQ(readDataBlock(java.env, pipe.server, emptyRead), nullptr);
    EXPECT_EQ(g_transferCalls, 1);
}

TEST(PipeNatives, WriterSendsEveryByteThroughShortWritesAndFailsWhenAWriteFails) {
    struct Case {
        const char* what;
        PipeWrite write;
        DWORD limit;
        bool written;
        std::string received;  // by the peer
    };
    const std::string sent = payload(70000, 11);
    // Only the first case fully succeeds. With 2 bytes per write, the block fails after half of
    // the length has gone out, and no more follows. With writeLengthOnly, exactly the length
    // arrives.
    const Case cases[] = {
        {"1000 bytes per write", limitedWrite, 1000, true, framed(sent)},
        {"the length cut short", limitedWrite, 2, false, framed(sent).substr(0, 2)},
        {"the payload refused", writeLengthOnly, 0, false, framed(sent).substr(0, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JavaEnvironment java;
        LocalPipe pipe(java.env);
        ASSERT_TRUE(pipe.ready());
        // The reader runs beside the writer, because 70004 bytes do not fit the pipe's buffer.
        std::future<std::string> received = std::async(std::launch::async, [&] { return pipe.receiveAll(); });
        g_transferLimit = c.limit;
        g_transferCalls = 0;
        EXPECT_EQ(writeDataBlock(java.env, pipe.server, jnienv::newByteArray(java.env, sent), c.write), c.written);
        // Closing the server end ends receiveAll. Clearing the field keeps the destructor from
        // closing it again.
        CloseHandle(pipe.server);
        pipe.server = INVALID_HANDLE_VALUE;
        const std::string bytes = received.get();
        EXPECT_EQ(bytes.size(), c.received.size());
        EXPECT_TRUE(bytes == c.received) << "the peer received other bytes";
        EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
    }
}

// FlushFileBuffers on a pipe as Windows has it: returns once the peer has
// read everything written so far (here: `g_peerRead` reaches
// `g_written`), or fails once the pipe is no longer connected (Wine returns
// at once). Counts its calls.
std::atomic<int> g_flushCalls{0};
// Set when a flush returns, so a test can see that a flush given up on still ends.
std::atomic<bool> g_flushReturned{false};
// The flush waits until g_peerRead reaches g_written. Tests set g_written to what the peer must
// read, and the peer's reader raises g_peerRead.
std::atomic<size_t> g_written{0}, g_peerRead{0};
// Polls every 10 ms. It stops with TRUE once the peer has caught up, or with FALSE once
// PeekNamedPipe fails because the pipe is no longer connected.
BOOL WINAPI flushLikeWindows(HANDLE pipe) {
    ++g_flushCalls;
    BOOL result = TRUE;
    for (;;) {
        if (g_peerRead.load() >= g_written.load()) break;
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            result = FALSE;
            break;
        }
        Sleep(10);
    }
    g_flushReturned = true;
    return result;
}
// For its lifetime, the natives' flush goes through flushLikeWindows with fresh counters. The
// destructor puts FlushFileBuffers back.
struct WindowsFlush {
    WindowsFlush() {
        g_flushCalls = 0;
        g_flushReturned = false;
        g_written = 0;
        g_peerRead = 0;
        g_pipeFlush = flushLikeWindows;
    }
    ~WindowsFlush() { g_pipeFlush = FlushFileBuffers; }
};

// Same conversion as LocalPipe::serverHandle, for either end.
jlong handleValue(HANDLE handle) { return static_cast<jlong>(reinterpret_cast<INT_PTR>(handle)); }

// Both ends write a block before either reads: neither may wait for the
// other to read (with a flush after each write both would, on Windows).
TEST(PipeNatives, BothEndsWritingFirstNeitherWaitsForTheOther) {
    JavaEnvironment java;
    LocalPipe pipe(java.env);
    ASSERT_TRUE(pipe.ready());
    const WindowsFlush windows;
    const std::string fromServer = payload(3000, 3), fromClient = payload(5000, 7);
    // 2*(4+3000+4+5000) = 16016 bytes. No one reads that many, so any flush would wait until the
    // pipe broke.
    g_written = 2 * (4 + fromServer.size() + 4 + fromClient.size());  // more than anyone ever reads
    // Each end on a thread of its own, with that thread's environment.
    const auto exchange = [&java](HANDLE end, const std::string& sent) {
        JNIEnv* env = jnienv::attach(*java.vm);
        if (!writeBlock(env, handleValue(end), sent)) return std::string("write failed");
        const jbyteArray block = readBlock(env, handleValue(end));
        return block ? jnienv::byteArrayBytes(env, block) : std::string("read failed");
    };
    auto atServer = std::async(std::launch::async, [&] { return exchange(pipe.server, fromServer); });
    auto atClient = std::async(std::launch::async, [&] { return exchange(pipe.client, fromClient); });
    // The 30-second bounds turn a mutual wait into a failure instead of a hung test.
    const bool ended = atServer.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                       atClient.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) {
        // Lets both ends out before the test fails.
        g_written = 0;
        CancelIoEx(pipe.server, nullptr);
        CancelIoEx(pipe.client, nullptr);
    }
    ASSERT_TRUE(ended) << "the two ends wait for each other";
    EXPECT_TRUE(atServer.get() == fromClient);
    EXPECT_TRUE(atClient.get() == fromServer);
    // No flush happened at all, so neither write waited for the other end.
    EXPECT_EQ(g_flushCalls, 0) << "a write waited for the peer";
}

// A disconnect drops what the peer has not read: it waits for the peer
// first, and no longer than DISCONNECT_FLUSH_MILLIS for one that never reads.
TEST(PipeNatives, DisconnectWaitsUntilThePeerHasReadTheLastBlock) {
    for (const bool peerReads : {true, false}) {
        SCOPED_TRACE(peerReads ? "the peer reads" : "the peer never reads");
        JavaEnvironment java;
        LocalPipe pipe(java.env);
        ASSERT_TRUE(pipe.ready());
        const WindowsFlush windows;
        const std::string sent = payload(20000, 13);
        // 20004 bytes, exactly the framed block. The flush returns once the peer has read that
        // many.
        g_written = 4 + sent.size();
        // 20004 bytes fit the 65536-byte buffer, so the write completes before anyone reads.
        ASSERT_TRUE(writeBlock(java.env, pipe.serverHandle(), sent));
        // The peer begins to read only once the disconnect waits for it.
        std::future<std::string> received = std::async(std::launch::async, [&] {
            // The peer holds off for up to 30 s until the disconnect's flush begins. Any bytes it
            // then reads were still waiting when the disconnect started.
            for (int waited = 0; g_flushCalls == 0 && waited < 30000; waited += 10) Sleep(10);
            if (!peerReads || g_flushCalls == 0) return std::string();
            std::string bytes;
            char buffer[4096];
            DWORD read = 0;
            while (bytes.size() < g_written && ReadFile(pipe.client, buffer, sizeof buffer, &read, nullptr) && read > 0) {
                bytes.append(buffer, read);
                // Raising g_peerRead after each read is what lets the flush loop end.
                g_peerRead = bytes.size();
            }
            return bytes;
        });
        nativestest::CapturedStream out(stdout);
        auto disconnected =
            std::async(std::launch::async, [&] { disconnect(jnienv::attach(*java.vm), pipe.serverHandle()); });
        ASSERT_EQ(disconnected.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the disconnect hangs";
        EXPECT_EQ(g_flushCalls, 1);
        const std::string bytes = received.get();
        if (peerReads) {
            EXPECT_TRUE(bytes == framed(sent)) << bytes.size() << " bytes arrived";
            EXPECT_EQ(out.text(), "");
        } else {
            // The disconnect gives up after its bound, prints this line, and disconnects anyway.
            EXPECT_EQ(out.text(), "the pipe's peer did not read within 10000 ms\n");
            // The abandoned flush ends with the connection.
            for (int waited = 0; !g_flushReturned && waited < 20000; waited += 10) Sleep(10);
            EXPECT_TRUE(g_flushReturned);
        }
        DWORD available = 0;
        // PeekNamedPipe fails on the server end once it is disconnected.
        EXPECT_FALSE(PeekNamedPipe(pipe.server, nullptr, 0, nullptr, &available, nullptr)) << "disconnected";
    }
}

std::vector<DWORD> g_pauses;
// Records each pause instead of sleeping. This lets the test count hundreds of 500 ms pauses
// without waiting through them.
void WINAPI recordPause(DWORD milliseconds) { g_pauses.push_back(milliseconds); }

TEST(PipeNatives, ConnectionAttemptsPauseBetweenTriesAndGiveUpWithALine) {
    qlxtest::TempDir dir;
    {
        SCOPED_TRACE("server: a handle that is no pipe");
        const std::wstring path = dir.file(L"not a pipe");
        // An ordinary file, so ConnectNamedPipe fails on every attempt.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Captures the error the system gives, which the printed line must carry.
        ASSERT_FALSE(ConnectNamedPipe(file, nullptr));
        const DWORD error = GetLastError();
        g_pauses.clear();
        nativestest::CapturedStream out(stdout);
        EXPECT_FALSE(connectNamedPipe(file, recordPause));
        EXPECT_EQ(out.text(), "could not connect named pipe " + std::to_string(error) + "\n");
        // The pauses add up to 600 × 500 ms = 300000 ms of waiting before the server gives up.
        EXPECT_EQ(g_pauses, std::vector<DWORD>(600, 500));  // 601 attempts
        CloseHandle(file);
    }
    {
        SCOPED_TRACE("client: no such pipe");
        const std::wstring name = newPipeName();
        g_pauses.clear();
        nativestest::CapturedStream out(stdout);
        EXPECT_EQ(connectClient(name.c_str(), recordPause), nullptr);
        // Error 2 is ERROR_FILE_NOT_FOUND. The 200 pauses of 500 ms add up to 100 s of retries.
        EXPECT_EQ(out.text(), "could not open file 2 " + qlxtest::narrow(name) + "\n");
        EXPECT_EQ(g_pauses, std::vector<DWORD>(200, 500));  // 201 attempts
    }
    {
        SCOPED_TRACE("client: access denied");
        // A directory cannot be opened as a file: the open is denied.
        g_pauses.clear();
        nativestest::CapturedStream out(stdout);
        // A denied open is not retried: it returns INVALID_HANDLE_VALUE at once, prints nothing
        // and never pauses. A missing pipe instead returns null after retrying.
        EXPECT_EQ(connectClient(dir.path().c_str(), recordPause), INVALID_HANDLE_VALUE);
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(g_pauses, std::vector<DWORD>());
        JavaEnvironment java;
        // The Java-facing call reports the denial as -1.
        EXPECT_EQ(connectAsClient(java.env, dir.path()), -1);
    }
}

// The first query, with no buffer, only learns the size. The SID returned points into the caller's
// buffer, so it is valid only while that vector lives.
PSID tokenUserSid(std::vector<BYTE>& buffer) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.assign(size, 0);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

TEST(PipeNatives, ListenerIsADuplexByteModePipeOfOneInstanceForTheCurrentUser) {
    JavaEnvironment java;
    const jlong record = currentUserSecurityAttributes(java.env);
    ASSERT_NE(record, 0);
    const auto* attributes = reinterpret_cast<const SECURITY_ATTRIBUTES*>(static_cast<INT_PTR>(record));
    // 24 is sizeof(SECURITY_ATTRIBUTES) in a 64-bit build: a DWORD, padding, a pointer, and a BOOL
    // with padding.
    EXPECT_EQ(attributes->nLength, 24u);
    EXPECT_FALSE(attributes->bInheritHandle);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(attributes->lpSecurityDescriptor, &control, &revision));
    // Revision 1 is SECURITY_DESCRIPTOR_REVISION.
    EXPECT_EQ(revision, 1u);
    BOOL present = FALSE, defaulted = TRUE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(acl, nullptr);
    // A single entry means no one but the one SID below is granted access.
    ASSERT_EQ(acl->AceCount, 1);
    ACCESS_ALLOWED_ACE* entry = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<void**>(&entry)));
    EXPECT_EQ(entry->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(entry->Header.AceFlags, 0);
    EXPECT_EQ(entry->Mask, 0x0012019Fu);
    std::vector<BYTE> user;
    // The ACE's SID starts at SidStart and must equal the user of this process's token.
    EXPECT_TRUE(EqualSid(&entry->SidStart, tokenUserSid(user)));

    // The record built above and 0, which means default security, must both give the same pipe
    // parameters.
    for (const jlong securityAttributes : {record, jlong{0}}) {
        SCOPED_TRACE(securityAttributes ? "current-user security" : "default security");
        const std::wstring name = newPipeName();
        const jlong pipe = listen(java.env, name, securityAttributes);
        ASSERT_NE(pipe, -1);
        DWORD flags = 0, outSize = 0, inSize = 0, instances = 0;
        ASSERT_TRUE(GetNamedPipeInfo(toHandle(pipe), &flags, &outSize, &inSize, &instances));
        // Byte mode on the server end: no message-type flag is set.
        EXPECT_EQ(flags, static_cast<DWORD>(PIPE_SERVER_END | PIPE_TYPE_BYTE));
        EXPECT_EQ(outSize, 65536u);
        EXPECT_EQ(inSize, 65536u);
        EXPECT_EQ(instances, 1u);
        // With one instance allowed, a second listener on the same name fails with -1.
        EXPECT_EQ(listen(java.env, name, securityAttributes), -1);  // no second instance
        HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(client, INVALID_HANDLE_VALUE);  // the current user may connect
        CloseHandle(client);
        closePipe(java.env, pipe);
    }
}

TEST(PipeNatives, ProcessIsAliveUntilItEnds) {
    JavaEnvironment java;
    const jint self = Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_getCurrentProcessId0(
        java.env, nullptr);
    EXPECT_EQ(static_cast<DWORD>(self), GetCurrentProcessId());
    EXPECT_TRUE(isAlive(java.env, GetCurrentProcessId()));
    EXPECT_FALSE(isAlive(java.env, 0x7FFFFFF0));  // no such process

    // A peer waiting for a pipe that never comes lives until it is ended.
    std::wstring line = qlxtest::quoteArg(nativestest::testProgram(L"qlx_test_pipe_peer.exe")) + L" client " +
                        qlxtest::quoteArg(newPipeName());
    // CreateProcessW requires cb to hold the structure's size.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // data() gives a writable buffer, as CreateProcessW may modify the command line it is given.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    // Only the process handle is needed, for the wait and the termination.
    CloseHandle(child.hThread);
    EXPECT_TRUE(isAlive(java.env, child.dwProcessId));
    TerminateProcess(child.hProcess, 7);
    // Waits until the process has really ended before checking again.
    WaitForSingleObject(child.hProcess, 10000);
    EXPECT_FALSE(isAlive(java.env, child.dwProcessId));
    CloseHandle(child.hProcess);
    // Still not alive once the last handle to the ended process is closed.
    EXPECT_FALSE(isAlive(java.env, child.dwProcessId));
}

}  // namespace
