/*
 * Reads the media appended to the launcher file through a Windows handle. openMedia opens the file
 * named by mediaPath, seekMediaStart moves past the image's last section, and the typed readers
 * then take little-endian fields from the handle's position. Every failed read is logged and ends
 * the run through fatalError with the primitive's message, so callers receive only good values.
 * openMediaAtConfigBlock and verifyMedia follow the same order: open, seek to the start, check the
 * magic, then the integrity fields. copyMediaBlock alone reports its failures as return codes
 * instead of ending the run.
 */
#include "media/media_reader.h"

#include <commctrl.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "host/native_log.h"
#include "host/paths.h"
#include "host/scoped_handle.h"
#include "launcher/exit.h"
#include "launcher/run_flags.h"
#include "media/config.h"
#include "media/media_format.h"

namespace {

// Empty means the module's own path, so setMediaPath with an empty path restores the default.
std::wstring mediaPathOverride;

constexpr int PROGRESS_CONTROL = 1001;
// The checksum pass reads 64 KiB at a time: with smaller reads the per-call
// cost of ReadFile, not the CRC, limits the throughput.
constexpr DWORD CHECK_CHUNK = 65536;

// Reads exactly `size` bytes; `got` receives what was read.
bool readExact(HANDLE file, void* buffer, DWORD size, DWORD& got) {
    // ReadFile succeeds with fewer bytes at the end of the file, so the count must also match: a
    // 4-byte read with 3 bytes left fails here.
    got = 0;
    return ReadFile(file, buffer, size, &got, nullptr) && got == size;
}

bool seekTo(HANDLE file, int64_t position) {
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    // A negative position is refused before SetFilePointerEx sees it.
    return position >= 0 && SetFilePointerEx(file, distance, nullptr, FILE_BEGIN);
}

// Bytes between the current position and the end of the file.
int64_t remainingBytes(HANDLE file) {
    LARGE_INTEGER size{};
    // When the size is unknown the result is 0, so every positive block length is then rejected.
    if (!GetFileSizeEx(file, &size)) return 0;
    return std::max<int64_t>(0, size.QuadPart - filePosition(file));
}

// A block length read from the media, checked against what the file still
// holds, so that a corrupt length never becomes an allocation.
int32_t readBlockLength(HANDLE file, const wchar_t* failure) {
    unsigned char bytes[4];
    DWORD got = 0;
    if (!readExact(file, bytes, 4, got)) fatalError(failure);
    const int32_t length = static_cast<int32_t>(loadLe32(bytes));
    // The check runs after the 4 length bytes were consumed: with 10 bytes left behind them, a
    // length of 10 passes and 11 ends the run. The logged offset, the position minus 4, is where
    // the length field began.
    if (length < 0 || length > remainingBytes(file)) {
        nativeLogError(L"block length %d at %I64d exceeds the media", length, filePosition(file) - 4);
        fatalError(failure);
    }
    return length;
}

void sendProgress(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null window means there is no progress bar, and the call is skipped.
    if (window) SendDlgItemMessageA(window, PROGRESS_CONTROL, message, wParam, lParam);
}

}  // namespace

void setMediaPath(const std::wstring& path) { mediaPathOverride = path; }

std::wstring mediaPath() { return mediaPathOverride.empty() ? getModulePath() : mediaPathOverride; }

HANDLE openMedia() {
    const std::wstring path = mediaPath();
    // The share flags let other openers read or write the file while the launcher holds it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        nativeLogError(L"Could not open %p %d %s", file, GetLastError(), path.c_str());
        fatalError(L"Error opening media file.");
    }
    return file;
}

void seekMediaStart(HANDLE file) {
    // The DOS header, the PE headers and the section table lie in the first
    // pages of the image; media_format.h computes the end of the last section.
    std::vector<unsigned char> head(PE_HEADER_PROBE_SIZE);
    DWORD got = 0;
    uint64_t mediaStart = 0;
    // Each step runs only if the one before it succeeded, and any failure ends the run with the
    // same magic message. locateMediaStart receives only the `got` bytes actually read, so a file
    // shorter than the probe is still examined.
    if (!seekTo(file, 0) || !ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr) ||
        !locateMediaStart(head.data(), got, mediaStart) || !seekTo(file, static_cast<int64_t>(mediaStart))) {
        nativeLogError(L"no section table in %s (%d bytes read, last error %d)", mediaPath().c_str(), got,
                       GetLastError());
        fatalError(L"Internal Error: magic");
    }
}

int64_t filePosition(HANDLE file) {
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return -1;
    return position.QuadPart;
}

int32_t readInt(HANDLE file) {
    unsigned char bytes[4];
    DWORD got = 0;
    if (!readExact(file, bytes, 4, got)) {
        nativeLog(L"error %d %d\n", GetLastError(), got);
        fatalError(L"Internal Error: readInt");
    }
    return static_cast<int32_t>(loadLe32(bytes));
}

int64_t readLong(HANDLE file) {
    unsigned char bytes[8];
    DWORD got = 0;
    if (!readExact(file, bytes, 8, got)) {
        nativeLog(L"error %d\n", GetLastError());
        fatalError(L"Internal Error: readLong");
    }
    return static_cast<int64_t>(loadLe64(bytes));
}

int16_t readShort(HANDLE file) {
    unsigned char bytes[2];
    DWORD got = 0;
    if (!readExact(file, bytes, 2, got)) {
        nativeLog(L"error %d\n", GetLastError());
        fatalError(L"Internal Error: readShort");
    }
    return static_cast<int16_t>(loadLe16(bytes));
}

std::string readString(HANDLE file) {
    const int32_t length = readBlockLength(file, L"Internal Error: readString");
    // A zero length gives an empty string without a read.
    std::string text(static_cast<size_t>(length), '\0');
    DWORD got = 0;
    if (length > 0 && !readExact(file, text.data(), static_cast<DWORD>(length), got))
        fatalError(L"Internal Error: readString");
    return text;
}

std::wstring readWString(HANDLE file) {
    const int32_t length = readBlockLength(file, L"Internal Error: readWString");
    std::string bytes(static_cast<size_t>(length), '\0');
    DWORD got = 0;
    if (length > 0 && !readExact(file, bytes.data(), static_cast<DWORD>(length), got))
        fatalError(L"Internal Error: readWString");
    // Two bytes make one code unit. With an odd length the last byte is read but not converted: 7
    // bytes give 3 units.
    std::wstring text(static_cast<size_t>(length) / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(loadLe16(
        reinterpret_cast<const unsigned char*>(bytes.data()) + 2 * i));
    return text;
}

void skipBlock(HANDLE file) {
    const int32_t length = readInt(file);
    // This repeats readBlockLength's check, so the relative seek below never goes past the end of
    // the file.
    if (length < 0 || length > remainingBytes(file)) {
        nativeLogError(L"block length %d at %I64d exceeds the media", length, filePosition(file) - 4);
        fatalError(L"Internal Error: skipBlock");
    }
    LARGE_INTEGER distance;
    distance.QuadPart = length;
    SetFilePointerEx(file, distance, nullptr, FILE_CURRENT);
}

// The header is 20 bytes: magic, flag and CRC as int32, then the checked length as int64.
// Everything after the magic is read only to move past it.
HANDLE openMediaAtConfigBlock() {
    ScopedHandle file(openMedia());
    seekMediaStart(file.get());
    if (static_cast<uint32_t>(readInt(file.get())) != MEDIA_MAGIC) fatalError(L"Internal Error: magic");
    readInt(file.get());   // integrity flag
    readInt(file.get());   // expected CRC-32
    readLong(file.get());  // checked length
    // release hands the open handle to the caller, who must close it.
    return file.release();
}

void verifyMedia(HWND progressWindow) {
    ScopedHandle file(openMedia());  // ends the run when the file cannot be opened
    seekMediaStart(file.get());
    nativeLog(L"starting at %I64d", filePosition(file.get()));

    // Starting with expected 1 and computed 0 makes a wrong magic fail below. A right magic sets
    // expected to 0, so a skipped check (check disabled, or a flag of 0) passes with both values
    // at 0. When the check is disabled, the flag is never read.
    uint32_t expected = 1, computed = 0;
    if (static_cast<uint32_t>(readInt(file.get())) == MEDIA_MAGIC) {
        expected = 0;
        if (integrityCheckEnabled && readInt(file.get()) != 0) {
            expected = static_cast<uint32_t>(readInt(file.get()));
            const int64_t length = readLong(file.get());
            nativeLog(L"verifying integrity length %I64d", length);
            std::vector<unsigned char> chunk(CHECK_CHUNK);
            uLong crc = crc32(0, nullptr, 0);
            int64_t done = 0;
            int64_t lastPercent = 0;
            // Reads at most CHECK_CHUNK bytes per call: a length of 200000 takes three full chunks
            // and then one of 3392 bytes.
            while (done < length) {
                const DWORD want = static_cast<DWORD>(std::min<int64_t>(CHECK_CHUNK, length - done));
                DWORD got = 0;
                // A zero-byte read means the file ended before `length` bytes; without this test
                // the loop would never advance.
                if (!ReadFile(file.get(), chunk.data(), want, &got, nullptr) || got == 0) {
                    nativeLogError(L"check ReadFile failed %d %d %I64d", got, GetLastError(), done);
                    fatalErrorById(1009, L"34");
                }
                crc = crc32(crc, chunk.data(), got);
                done += got;
                // A message is sent only when the whole percent rises, so at most 100 go out. With
                // a length of 200000, the first chunk gives 32.
                const int64_t percent = done * 100 / length;
                if (percent > lastPercent) {
                    sendProgress(progressWindow, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
                    lastPercent = percent;
                }
            }
            computed = static_cast<uint32_t>(crc);
            nativeLog(L"checksums: %u %u %d %d", computed, expected, computed, expected);
        } else {
            // Without a check, the bar is set without reading anything.
            sendProgress(progressWindow, PBM_SETRANGE, 100, 0x01900064);
            sendProgress(progressWindow, PBM_SETPOS, 101, 0);
        }
    }
    // The handle is closed before any message box, so the file is not held while the user reads
    // the box.
    file.reset();

    if (computed != expected) {
        // A quiet run never waits on a box that nobody sees.
        if (showErrorDialogs)
            MessageBoxW(progressWindow, getMessage(20016).c_str(), getMessage(20013).c_str(), MB_OK | MB_ICONERROR);
        else
            writeConsoleText(getMessage(20016));
        exitLauncher(1);
    }
}

int copyMediaBlock(HANDLE source, HANDLE target, int64_t count, bool descramble) {
    if (count < 1) return 0;
    // Off the stack (the main thread has 1 MiB), once per block; a block
    // smaller than a chunk needs no more than its own size.
    const DWORD chunkSize = static_cast<DWORD>(std::min<int64_t>(MEDIA_COPY_CHUNK, count));
    // A 300-byte block allocates 300 bytes, and a 5 MiB block reuses one 1 MiB buffer for five
    // reads.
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
        // got == 0 counts as a failure because the source ended before `count` bytes were copied.
        if (!ReadFile(source, chunk, want, &got, nullptr) || got == 0) {
            nativeLogError(L"ReadFile failed %d %d %I64d", got, GetLastError(), copied);
            return 1;
        }
        // The chunk is descrambled in place before it is written.
        if (descramble) scrambleBytes(chunk, got);
        DWORD offset = 0;
        // WriteFile may write less than asked, so the loop sends the rest. Zero bytes written is
        // treated as a failure so that the loop cannot spin.
        while (offset < got) {
            DWORD written = 0;
            if (!WriteFile(target, chunk + offset, got - offset, &written, nullptr) || written == 0) {
                nativeLogError(L"WriteFile failed %d %d", got - offset, GetLastError());
                return 2;
            }
            offset += written;
        }
        copied += got;
        // A cancel also returns 0, as for a finished copy, and leaves `target` with only the
        // chunks written so far.
        if (isCancelled() || copied >= count) return 0;
    }
}
