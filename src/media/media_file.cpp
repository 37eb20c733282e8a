#include "media/media_file.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "host/native_log.h"
#include "media/media_format.h"
#include "media/settings.h"

namespace {

// The checksum pass reads 64 KiB at a time: with smaller reads the per-call
// cost of ReadFile, not the CRC, limits the throughput.
constexpr DWORD CHECK_CHUNK = 65536;

int64_t filePosition(HANDLE file) {
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return -1;
    return position.QuadPart;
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
            std::vector<unsigned char> chunk(CHECK_CHUNK);
            uLong sum = crc32(0, nullptr, 0);
            int64_t done = 0;
            int64_t lastPercent = 0;
            while (done < length) {
                if (progress.cancelled()) return Status::success();
                const DWORD want = static_cast<DWORD>(std::min<int64_t>(CHECK_CHUNK, length - done));
                DWORD got = 0;
                if (!ReadFile(file.get(), chunk.data(), want, &got, nullptr) || got == 0) {
                    nativeLogError(L"check ReadFile failed %d %d %I64d", got, GetLastError(),
                                   static_cast<long long>(done));
                    return Failure::message(1009, L"34");
                }
                sum = crc32(sum, chunk.data(), got);
                done += got;
                const int64_t percent = done * 100 / length;
                if (percent > lastPercent) {
                    progress.setPosition(static_cast<int>(percent));
                    lastPercent = percent;
                }
            }
            computed = static_cast<uint32_t>(sum);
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
    // Off the stack (the main thread has 1 MiB), once per block; a block
    // smaller than a chunk needs no more than its own size.
    const DWORD chunkSize = static_cast<DWORD>(std::min<int64_t>(MEDIA_COPY_CHUNK, count));
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunkSize]);
    if (!buffer) {
        nativeLogError(L"no memory for a copy buffer of %d bytes", chunkSize);
        return 1;
    }
    unsigned char* chunk = buffer.get();
    int64_t copied = 0;
    for (;;) {
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(chunkSize, count - copied));
        DWORD got = 0;
        if (!ReadFile(source, chunk, want, &got, nullptr) || got == 0) {
            nativeLogError(L"ReadFile failed %d %d %I64d", got, GetLastError(), static_cast<long long>(copied));
            return 1;
        }
        if (descramble) scrambleBytes(chunk, got);
        DWORD offset = 0;
        while (offset < got) {
            DWORD written = 0;
            if (!WriteFile(target, chunk + offset, got - offset, &written, nullptr) || written == 0) {
                nativeLogError(L"WriteFile failed %d %d", got - offset, GetLastError());
                return 2;
            }
            offset += written;
        }
        copied += got;
        if (progress.cancelled() || copied >= count) return 0;
    }
}
