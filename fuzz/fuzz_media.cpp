// The media reader over arbitrary bytes: the start behind the image's
// sections, the header, the configuration block (settings, messages,
// language blocks) and the included-file records. Every failure must be a
// reported error, never a read outside the input or an allocation the
// input's lengths alone decide.
#include <cstddef>
#include <cstdint>

#include "media/config_ids.h"
#include "media/media_parser.h"

namespace {

// Reads a media that starts at `start` as the launcher does.
void readFrom(MediaReader& reader, uint64_t start) {
    if (!reader.seek(start)) return;
    ConfigBlock block;
    if (!readConfigBlock(reader, block)) return;
    const std::string names = settingOf(block, cfgIncludedFileNames);
    const std::string count = settingOf(block, cfgIncludedFileCount);
    int n = 0;
    for (char c : count) {
        if (c < '0' || c > '9' || n > 100000) break;
        n = n * 10 + (c - '0');
    }
    if (!reader.seek(block.includedFilesOffset)) return;
    std::vector<IncludedRecord> records;
    readIncludedRecords(reader, includedFileNames(names, n), records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // A whole installer: the media behind the image's last section.
        MemorySource source(data, size);
        MediaReader reader(source);
        uint64_t start = 0;
        if (seekMediaStart(reader, start)) readFrom(reader, start);
    }
    {
        // The media alone, as the builder's inspect reads a bare media.
        MemorySource source(data, size);
        MediaReader reader(source);
        readFrom(reader, 0);
    }
    return 0;
}
