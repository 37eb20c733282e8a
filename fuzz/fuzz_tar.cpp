// The tar format over arbitrary bytes, block by block as the runtime
// archive's reader walks it: each block classified, headers parsed with a
// size bound, the data of long-name and pax records parsed, names and
// types described.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "media/tar_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int64_t MAX_RECORD = 1 << 20;
    size_t at = 0;
    while (at + TAR_BLOCK <= size) {
        TarHeader header;
        std::memcpy(header.block, data + at, TAR_BLOCK);
        at += TAR_BLOCK;
        if (classifyTarBlock(header) != TarBlock::Header) continue;
        TarEntry entry;
        if (!parseTarHeader(header, INT64_MAX / 2, entry)) continue;
        describeTarType(entry.type);
        const TarMember member = classifyTarType(entry.type);
        const size_t available = size - at;
        const size_t length = entry.size < 0 ? 0 : static_cast<size_t>(std::min<int64_t>(entry.size, MAX_RECORD));
        const std::string_view body(reinterpret_cast<const char*>(data + at), std::min(length, available));
        if (member == TarMember::LocalPax || member == TarMember::GlobalPax) {
            PaxRecords records;
            std::string error;
            parsePaxRecords(body, records, error);
        }
        const uint64_t blocks = (static_cast<uint64_t>(entry.size) + TAR_BLOCK - 1) / TAR_BLOCK;
        if (blocks > (size - at) / TAR_BLOCK) break;
        at += static_cast<size_t>(blocks) * TAR_BLOCK;
    }
    // The data alone as pax records.
    PaxRecords records;
    std::string error;
    parsePaxRecords(std::string_view(reinterpret_cast<const char*>(data), size), records, error);
    return 0;
}
