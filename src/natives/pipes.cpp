/*
 * Implements the Win32CommunicationBackend natives over Windows named pipes. The server creates a
 * single-instance listener, optionally with current-user-only security attributes, waits for its
 * client with connectNamedPipe0 and ends each conversation with disconnectNamedPipe0; the client
 * opens the pipe with connectClient0. Both ends exchange length-prefixed blocks through
 * readDataBlock0 and writeDataBlock0, which wrap ReadFile and WriteFile in pipe_frame's stream
 * callbacks. Handles reach Java as jlong values, and INVALID_HANDLE_VALUE, which Java gets from
 * getInvalidHandle0, marks a handle the natives ignore. The Win32 calls are passed in as function
 * pointers so they can be replaced.
 */
#include "natives/pipes.h"

#include <aclapi.h>

#include <memory>
#include <vector>

#include "host/bounded_call.h"
#include "host/handles.h"
#include "natives/registration.h"

namespace {

// Used as both the outbound and the inbound buffer size of the listener created in
// createListener0.
const DWORD PIPE_BUFFER_BYTES = 65536;
const DWORD FIRST_WAIT_MILLIS = 300000;  // for the client's first look for the pipe
const DWORD RETRY_WAIT_MILLIS = 1000;    // for each later look
const DWORD RETRY_PAUSE_MILLIS = 500;
// Between 601 attempts come 600 pauses of RETRY_PAUSE_MILLIS: 600 × 500 ms = 300 s.
const int SERVER_ATTEMPTS = 601;         // about 300 seconds of failed connects
// Between 201 attempts come 200 pauses of 500 ms, each followed by a wait of up to
// RETRY_WAIT_MILLIS, so the retries take at most 200 × 1.5 s = 300 s after the first wait.
const int CLIENT_ATTEMPTS = 201;
// Read and write for the user of the process token, nothing for others.
const DWORD CURRENT_USER_ACCESS = FILE_GENERIC_READ | FILE_GENERIC_WRITE;  // 0x0012019F

// Handles pass through Java as jlong. Going through INT_PTR keeps the pointer width right on
// 32-bit and 64-bit builds, and INVALID_HANDLE_VALUE becomes -1.
HANDLE toHandle(jlong value) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value)); }
jlong fromHandle(HANDLE handle) { return static_cast<jlong>(reinterpret_cast<INT_PTR>(handle)); }

// A block's payload in a Java byte array.
class JavaBlock : public BlockStorage {
public:
    // Holds a local array reference and, for nonzero lengths, its fetched elements until finish
    // releases them.
    explicit JavaBlock(JNIEnv* env) : env_(env) {}

    bool reserve(std::int32_t length) override {
        // A zero length still gets an empty array, so an empty block reads back as a non-null
        // array. No elements are fetched for it.
        block_ = env_->NewByteArray(length);
        // When NewByteArray fails it returns null and leaves an OutOfMemoryError pending in Java,
        // so reserve reports failure.
        if (!block_ || length == 0) return block_ != nullptr;
        elements_ = env_->GetByteArrayElements(block_, nullptr);
        return elements_ != nullptr;
    }
    std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(elements_); }

    // The array when the block was read whole; otherwise it goes.
    jbyteArray finish(bool read) {
        // Mode 0 copies the payload back into the Java array and frees the elements. JNI_ABORT
        // frees them without copying, because a partly read block is dropped anyway.
        if (elements_) env_->ReleaseByteArrayElements(block_, elements_, read ? 0 : JNI_ABORT);
        // If reserve never made an array, this also returns null after a failed read.
        if (read || !block_) return block_;
        env_->DeleteLocalRef(block_);
        return nullptr;
    }

private:
    JNIEnv* env_;
    jbyteArray block_ = nullptr;
    jbyte* elements_ = nullptr;
};

}  // namespace

PipeFlush g_pipeFlush = FlushFileBuffers;

jbyteArray readDataBlock(JNIEnv* env, HANDLE pipe, PipeRead read) {
    // An invalid handle gives null without touching the pipe, the same result as a failed read.
    if (pipe == INVALID_HANDLE_VALUE) return nullptr;
    JavaBlock block(env);
    const bool complete = readBlock(
        [pipe, read](std::uint8_t* buffer, std::uint32_t size, std::uint32_t& done) {
            DWORD got = 0;
            // A ReadFile call may return fewer bytes than asked, and readBlock repeats it. A zero
            // count ends the block as a failure.
            const bool ok = read(pipe, buffer, size, &got, nullptr);
            done = got;
            return ok;
        },
        block);
    // Example: a prefix announcing 3 bytes followed by reads of 2 and 1 bytes gives a 3-byte
    // array. If the pipe closes after 2 bytes, finish discards the array and returns null.
    return block.finish(complete);
}

bool writeDataBlock(JNIEnv* env, HANDLE pipe, jbyteArray data, PipeWrite write) {
    if (pipe == INVALID_HANDLE_VALUE || !data) return false;
    // A Java array length is never negative, so the cast keeps its value. For example, 70000
    // becomes the prefix bytes 0x70 0x11 0x01 0x00.
    const jsize length = env->GetArrayLength(data);
    const auto size = static_cast<std::uint32_t>(length);
    BYTE prefix[4];
    encodeBlockLength(size, prefix);
    DWORD written = 0;
    // The 4-byte prefix must go out in a single WriteFile call; a short write fails the block
    // instead of being retried.
    if (!write(pipe, prefix, sizeof prefix, &written, nullptr) || written != sizeof prefix) return false;
    // An empty array sends only the prefix, which the reader turns back into an empty array.
    if (length > 0) {
        jbyte* elements = env->GetByteArrayElements(data, nullptr);
        if (!elements) return false;
        const bool sent = writeFully(
            [pipe, write](const std::uint8_t* buffer, std::uint32_t part, std::uint32_t& done) {
                DWORD put = 0;
                const bool ok = write(pipe, buffer, part, &put, nullptr);
                done = put;
                return ok;
            },
            reinterpret_cast<const std::uint8_t*>(elements), size);
        // The elements were only read, so JNI_ABORT frees them without copying anything back.
        env->ReleaseByteArrayElements(data, elements, JNI_ABORT);
        if (!sent) return false;
    }
    // No flush here: on Windows it waits until the peer has read everything,
    // and a peer that writes its own block first would wait for us alike.
    return true;
}

void disconnectAfterFlush(HANDLE pipe) {
    // The flush runs on a copy of the handle that its thread owns, so a peer
    // that never reads holds up neither the caller nor a later close.
    HANDLE copy = nullptr;
    // If the handle cannot be duplicated, nothing is flushed and the pipe is disconnected at once,
    // dropping whatever the peer has not read.
    if (DuplicateHandle(GetCurrentProcess(), pipe, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        // The lambda holds a share of the copy, so the copy stays open for as long as the lambda
        // lives, even after this thread has moved on.
        auto owned = std::make_shared<ScopedHandle>(copy);
        // The seam is read once here, so the flush that runs is the one that was set when the
        // disconnect began.
        const PipeFlush flush = g_pipeFlush;
        if (!callWithTimeout([owned, flush] { flush(owned->get()); }, DISCONNECT_FLUSH_MILLIS))
            printDiagnostic("the pipe's peer did not read within %lu ms\n",
                            static_cast<unsigned long>(DISCONNECT_FLUSH_MILLIS));
    }
    // A flush still waiting ends here: the pipe is no longer connected.
    DisconnectNamedPipe(pipe);
}

bool connectNamedPipe(HANDLE pipe, PipePause pause) {
    if (pipe == INVALID_HANDLE_VALUE) return false;
    for (int failures = 0;;) {
        // With PIPE_WAIT, ConnectNamedPipe blocks until a client opens the pipe. Any error other
        // than ERROR_PIPE_CONNECTED is retried after a pause.
        if (ConnectNamedPipe(pipe, nullptr)) return true;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return true;  // the client came first
        if (++failures >= SERVER_ATTEMPTS) {
            printDiagnostic("could not connect named pipe %d\n", static_cast<int>(error));
            return false;
        }
        pause(RETRY_PAUSE_MILLIS);
    }
}

HANDLE connectClient(const wchar_t* pipeName, PipePause pause) {
    // A null name, which comes from a failed string conversion in connectClient0, gives null, the
    // same result as running out of attempts.
    if (!pipeName) return nullptr;
    // The result is ignored: this wait only gives the server up to FIRST_WAIT_MILLIS to appear
    // before CreateFileW tries.
    WaitNamedPipeW(pipeName, FIRST_WAIT_MILLIS);
    for (int failures = 0;;) {
        // Cleared so that the error read below belongs to this CreateFileW call.
        SetLastError(ERROR_SUCCESS);
        // The server may identify the client but not act as it.
        HANDLE pipe = CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        const DWORD error = GetLastError();
        // Access denied is not retried. It returns INVALID_HANDLE_VALUE, which the caller can tell
        // apart from the null of exhausted attempts.
        if (error == ERROR_ACCESS_DENIED) return INVALID_HANDLE_VALUE;  // another user's pipe
        if (++failures >= CLIENT_ATTEMPTS) {
            printDiagnostic("could not open file %d %ls\n", static_cast<int>(error), pipeName);
            return nullptr;
        }
        pause(RETRY_PAUSE_MILLIS);
        WaitNamedPipeW(pipeName, RETRY_WAIT_MILLIS);
    }
}

extern "C" {

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_getInvalidHandle0(JNIEnv*,
                                                                                                         jclass) {
    return fromHandle(INVALID_HANDLE_VALUE);
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_createListener0(
    JNIEnv* env, jclass, jstring pipeName, jlong securityAttributes) {
    // A failed conversion gives INVALID_HANDLE_VALUE, the same value as a failed CreateNamedPipeW.
    WideString name = javaStringToWide(env, pipeName);
    if (!name) return fromHandle(INVALID_HANDLE_VALUE);
    // A 0 from Java becomes a null pointer, which gives the pipe the default security descriptor.
    auto* attributes = reinterpret_cast<SECURITY_ATTRIBUTES*>(static_cast<INT_PTR>(securityAttributes));
    // One instance, byte mode and blocking calls. While this pipe exists, another server instance
    // with the same name cannot be created, and remote clients are refused.
    return fromHandle(CreateNamedPipeW(name.get(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, attributes));
}

jbyteArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_readDataBlock0(
    JNIEnv* env, jclass, jlong pipe) {
    return readDataBlock(env, toHandle(pipe), ReadFile);
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_writeDataBlock0(
    JNIEnv* env, jclass, jlong pipe, jbyteArray data) {
    return writeDataBlock(env, toHandle(pipe), data, WriteFile) ? JNI_TRUE : JNI_FALSE;
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_connectClient0(
    JNIEnv* env, jclass, jstring pipeName) {
    WideString name = javaStringToWide(env, pipeName);
    // Exhausted attempts reach Java as 0, which differs from the -1 of INVALID_HANDLE_VALUE.
    return fromHandle(connectClient(name.get(), Sleep));
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_connectNamedPipe0(
    JNIEnv*, jclass, jlong pipe) {
    return connectNamedPipe(toHandle(pipe), Sleep) ? JNI_TRUE : JNI_FALSE;
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_disconnectNamedPipe0(
    JNIEnv*, jclass, jlong pipe) {
    // The invalid value is ignored, so Java may pass what getInvalidHandle0 returned without
    // checking it first; closeHandle0 does the same.
    if (toHandle(pipe) != INVALID_HANDLE_VALUE) disconnectAfterFlush(toHandle(pipe));
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_closeHandle0(JNIEnv*, jclass,
                                                                                                    jlong handle) {
    if (toHandle(handle) != INVALID_HANDLE_VALUE) CloseHandle(toHandle(handle));
}

// The record, its descriptor and its access list stay allocated for the
// rest of the process: pipes created with them may outlive any caller.
jlong JNICALL
Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_createCurrentUserSecurityAttributes0(
    JNIEnv*, jclass) {
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return 0;
    DWORD size = 0;
    // The first call is expected to fail with ERROR_INSUFFICIENT_BUFFER and report the size it
    // needs. Success or any other error ends with 0.
    if (GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    std::vector<BYTE> user(size + 1);
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return 0;

    // A single allow entry for the token's user. Because the descriptor carries a DACL, every
    // other user gets no access.
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = CURRENT_USER_ACCESS;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL rawAcl = nullptr;
    // No existing list is merged, so the new list holds only this entry.
    if (SetEntriesInAclW(1, &entry, nullptr, &rawAcl) != ERROR_SUCCESS) return 0;
    LocalMemory<ACL> acl(rawAcl);

    LocalMemory<void> descriptor(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    LocalMemory<SECURITY_ATTRIBUTES> attributes(
        static_cast<SECURITY_ATTRIBUTES*>(LocalAlloc(LPTR, sizeof(SECURITY_ATTRIBUTES))));
    // Any failure returns 0 while the holders still own their memory; ownership passes to the
    // caller only at the releases below.
    if (!descriptor || !attributes || !InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(descriptor.get(), TRUE, acl.get(), FALSE))
        return 0;
    attributes->nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes->lpSecurityDescriptor = descriptor.release();
    attributes->bInheritHandle = FALSE;
    // The descriptor now points at the list.
    acl.release();
    return static_cast<jlong>(reinterpret_cast<INT_PTR>(attributes.release()));
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_isProcessAlive0(
    JNIEnv*, jclass, jint pid) {
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    // A process that may not be opened exists, under another user.
    if (!process.get()) return GetLastError() == ERROR_ACCESS_DENIED ? JNI_TRUE : JNI_FALSE;
    // STILL_ACTIVE is the exit code of a process that has not ended. A failed query counts as not
    // alive.
    DWORD exitCode = 0;
    return GetExitCodeProcess(process.get(), &exitCode) && exitCode == STILL_ACTIVE ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32CommunicationBackend_getCurrentProcessId0(JNIEnv*,
                                                                                                           jclass) {
    return static_cast<jint>(GetCurrentProcessId());
}

}  // extern "C"
