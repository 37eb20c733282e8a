// One timed pass over a packed installer, for bench/verify_media.py:
//   qlx_verify_bench verify   INSTALLER  the launcher's verifyMedia
//   qlx_verify_bench readfile INSTALLER  ReadFile over the whole file, 1 MiB at a time
//   qlx_verify_bench table    INSTALLER  the checked range with one table step per byte
// Prints "<seconds> <bytes>" on standard output; exit code 1 when the
// checksum does not match.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/progress.h"
#include "host/temp_dir.h"
#include "media/media_file.h"
#include "media/media_format.h"
#include "media/media_parser.h"

namespace {

int64_t fileSize(HANDLE file) {
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    return size.QuadPart;
}

// ReadFile over the whole file in 1 MiB reads.
int64_t readWholeFile(HANDLE file) {
    std::vector<char> buffer(1 << 20);
    int64_t total = 0;
    DWORD got = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) total += got;
    return total;
}

// The checked range, CRC-32 with the 256-entry table one byte at a time, in
// the integrity check's 12000-byte reads.
int64_t tableCrc(HANDLE file, bool& matches) {
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    FileSource source(file);
    MediaReader reader(source);
    uint64_t mediaStart = 0;
    if (!seekMediaStart(reader, mediaStart)) {
        matches = false;
        return 0;
    }
    unsigned char header[MEDIA_HEADER_SIZE];
    DWORD got = 0;
    ReadFile(file, header, sizeof header, &got, nullptr);
    const uint32_t expected = loadLe32(header + MEDIA_OFFSET_CRC);
    const int64_t length = static_cast<int64_t>(loadLe64(header + MEDIA_OFFSET_CHECKED_LENGTH));
    std::vector<unsigned char> chunk(12000);
    uint32_t crc = 0xFFFFFFFFu;
    int64_t done = 0;
    while (done < length) {
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(12000, length - done));
        if (!ReadFile(file, chunk.data(), want, &got, nullptr) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) crc = table[(crc ^ chunk[i]) & 0xFF] ^ (crc >> 8);
        done += got;
    }
    matches = (crc ^ 0xFFFFFFFFu) == expected;
    return done;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qlx_verify_bench verify|readfile|table INSTALLER\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::wstring installer = argv[2];
    // The log goes where the launcher's would: into the temporary base.
    TempBase tempBase;
    configureNativeLog({false, false, [&tempBase] { return tempBase.wide(); }});
    nativeLog(L"benchmark %s", mode.c_str());  // the log file exists before the clock starts

    bool matches = true;
    int64_t bytes = 0;
    const double start = now();
    Result<ScopedHandle> file = openMediaFile(installer);
    if (!file) {
        std::fprintf(stderr, "%ls\n", file.failure().text.c_str());
        return 1;
    }
    if (mode == L"verify") {
        const Status verified = verifyMedia(installer, true, noProgress());
        if (!verified) {
            std::fprintf(stderr, "verifyMedia failed (message %d %ls)\n", verified.failure().messageId,
                         verified.failure().text.c_str());
            return 1;
        }
        bytes = fileSize(file->get());
    } else {
        bytes = mode == L"readfile" ? readWholeFile(file->get()) : tableCrc(file->get(), matches);
    }
    const double seconds = now() - start;
    std::printf("%.6f %lld\n", seconds, static_cast<long long>(bytes));
    return matches ? 0 : 1;
}
