#include "media/media_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "host/native_log.h"
#include "host/read_ahead.h"
#include "media/crc32.h"
#include "media/media_format.h"
#include "media/settings.h"

namespace {

// The checksum pass reads 256 KiB at a time on a thread of its own (with
// much smaller reads the per-call cost of ReadFile limits the throughput;
// with larger ones the buffers no longer stay in the processor's cache
// between the read and the check) and checks each read in steps of 64 KiB,
// asking for a cancel and moving the bar between steps, so that both stay
// as prompt as with small reads.
constexpr DWORD CHECK_READ = 1 << 18;
constexpr DWORD CHECK_STEP = 65536;
// Buffers in flight: one being checked (or written), the others being read.
constexpr int READ_AHEAD_DEPTH = 4;

int64_t filePosition(HANDLE file) {
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return -1;
    return position.QuadPart;
}

// Fills read-ahead buffers with the next bytes of `file`, up to `count` in
// all, XORed with the scramble byte when `descramble` is set. A failed read
// or one that gets nothing before the count is reached fails the piece.
ReadAhead::Fill fileReads(HANDLE file, int64_t count, bool descramble) {
    return [file, count, descramble, requested = int64_t{0}](unsigned char* buffer, DWORD capacity, DWORD& got,
                                                             DWORD& error) mutable {
        if (requested >= count) return true;
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(capacity, count - requested));
        if (!ReadFile(file, buffer, want, &got, nullptr) || got == 0) {
            error = GetLastError();
            return false;
        }
        if (descramble) scrambleBytes(buffer, got);
        requested += got;
        return true;
    };
}

}  // namespace

size_t FileSource::read(void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file_, static_cast<char*>(buffer) + done, want, &got, nullptr)) {
            lastError_ = GetLastError();
            break;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool FileSource::seek(uint64_t position) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(position);
    if (static_cast<int64_t>(position) >= 0 && SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN)) return true;
    lastError_ = GetLastError();
    return false;
}

uint64_t FileSource::position() const {
    const int64_t position = filePosition(file_);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

uint64_t FileSource::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size)) {
        lastError_ = GetLastError();
        return 0;
    }
    return static_cast<uint64_t>(size.QuadPart);
}

Result<ScopedHandle> openMediaFile(const std::wstring& path) {
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        nativeLogError(L"Could not open %p %d %s", file.get(), GetLastError(), path.c_str());
        return Failure::plainText(L"Error opening media file.");
    }
    return file;
}

Result<ConfigBlock> readConfiguration(const std::wstring& path) {
    Result<ScopedHandle> file = openMediaFile(path);
    if (!file) return file.failure();
    FileSource source(file->get());
    MediaReader reader(source);
    ConfigBlock block;
    if (!readConfigBlock(reader, block)) return mediaReadFailure(reader.error());
    return block;
}

Status verifyMedia(const std::wstring& path, bool enabled, Progress& progress) {
    Result<ScopedHandle> opened = openMediaFile(path);
    if (!opened) return opened.failure();
    const ScopedHandle file = std::move(*opened);
    FileSource source(file.get());
    MediaReader reader(source);
    uint64_t mediaStart = 0;
    if (!seekMediaStart(reader, mediaStart)) return mediaReadFailure(reader.error());
    nativeLog(L"starting at %I64d", static_cast<long long>(mediaStart));

    uint32_t expected = 1, computed = 0;
    int32_t magic = 0, flag = 0;
    if (!reader.readInt(magic)) return mediaReadFailure(reader.error());
    if (static_cast<uint32_t>(magic) == MEDIA_MAGIC) {
        expected = 0;
        if (!reader.readInt(flag)) return mediaReadFailure(reader.error());
        if (enabled && flag != 0) {
            int32_t crc = 0;
            int64_t length = 0;
            if (!reader.readInt(crc) || !reader.readLong(length)) return mediaReadFailure(reader.error());
            expected = static_cast<uint32_t>(crc);
            nativeLog(L"verifying integrity length %I64d", static_cast<long long>(length));
            if (progress.cancelled()) return Status::success();
            ReadAhead reads;
            const DWORD readSize = static_cast<DWORD>(std::clamp<int64_t>(length, 1, CHECK_READ));
            if (!reads.start(fileReads(file.get(), length, false), readSize,
                             length > CHECK_READ ? READ_AHEAD_DEPTH : 1)) {
                nativeLogError(L"no memory for the check buffers of %d bytes", readSize);
                return Failure::message(1009, L"34");
            }
            uint32_t sum = 0;
            int64_t done = 0;
            int64_t lastPercent = 0;
            while (done < length) {
                const ReadAhead::Chunk chunk = reads.next();
                if (chunk.failed || chunk.size == 0) {
                    nativeLogError(L"check ReadFile failed %d %d %I64d", chunk.size, chunk.error,
                                   static_cast<long long>(done));
                    return Failure::message(1009, L"34");
                }
                for (DWORD at = 0; at < chunk.size; at += CHECK_STEP) {
                    if (progress.cancelled()) return Status::success();
                    const DWORD step = std::min(CHECK_STEP, chunk.size - at);
                    sum = crc32Update(sum, chunk.data + at, step);
                    done += step;
                    const int64_t percent = done * 100 / length;
                    if (percent > lastPercent) {
                        progress.setPosition(static_cast<int>(percent));
                        lastPercent = percent;
                    }
                }
                reads.release();
            }
            computed = sum;
            nativeLog(L"checksums: %u %u %d %d", computed, expected, computed, expected);
        } else {
            progress.setRange(100, 400);
            progress.setPosition(101);
        }
    }
    if (computed != expected) return Failure::mediaBox(20016);
    return Status::success();
}

int copyMediaBlock(HANDLE source, HANDLE target, int64_t count, bool descramble, const Progress& progress) {
    if (count < 1) return 0;
    // Off the stack (the main thread has 1 MiB); a block smaller than a
    // chunk needs one buffer of its own size and no read-ahead.
    const DWORD chunkSize = static_cast<DWORD>(std::min<int64_t>(MEDIA_COPY_CHUNK, count));
    const int64_t start = filePosition(source);
    ReadAhead reads;
    if (!reads.start(fileReads(source, count, descramble), chunkSize, count > chunkSize ? READ_AHEAD_DEPTH : 1)) {
        nativeLogError(L"no memory for a copy buffer of %d bytes", chunkSize);
        return 1;
    }
    int64_t copied = 0;
    // The reads may have run ahead of the writes: leave the source right
    // behind what was copied, as a copy without read-ahead would.
    const auto finish = [&](int result) {
        reads.stop();
        LARGE_INTEGER behind;
        behind.QuadPart = start + copied;
        if (start >= 0) SetFilePointerEx(source, behind, nullptr, FILE_BEGIN);
        return result;
    };
    for (;;) {
        const ReadAhead::Chunk chunk = reads.next();
        if (chunk.failed || chunk.size == 0) {
            nativeLogError(L"ReadFile failed %d %d %I64d", chunk.size, chunk.error, static_cast<long long>(copied));
            return finish(1);
        }
        DWORD offset = 0;
        while (offset < chunk.size) {
            DWORD written = 0;
            if (!WriteFile(target, chunk.data + offset, chunk.size - offset, &written, nullptr) || written == 0) {
                nativeLogError(L"WriteFile failed %d %d", chunk.size - offset, GetLastError());
                return finish(2);
            }
            offset += written;
        }
        copied += chunk.size;
        reads.release();
        if (progress.cancelled() || copied >= count) return finish(0);
    }
}
