// The media in the launcher's file (or, for tests and tools, any packed
// installer): opening it, its configuration block, the integrity check and
// the scrambled block copy. The Windows side of the media reader: the layout
// itself is read by media_parser, over a FileSource.
#ifndef QLX_MEDIA_MEDIA_FILE_H
#define QLX_MEDIA_MEDIA_FILE_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "host/failure.h"
#include "host/handles.h"
#include "host/progress.h"
#include "media/media_parser.h"

// A Windows file as a byte source; the handle stays the caller's.
class FileSource : public ByteSource {
public:
    explicit FileSource(HANDLE file) : file_(file) {}
    size_t read(void* buffer, size_t size) override;
    bool seek(uint64_t position) override;
    uint64_t position() const override;
    uint64_t size() const override;
    unsigned long lastError() const override { return lastError_; }

private:
    HANDLE file_;
    mutable unsigned long lastError_ = 0;
};

// Opens the media file for reading (shared for reading and writing).
// Failure: "Error opening media file.".
Result<ScopedHandle> openMediaFile(const std::wstring& path);

// The header and the configuration block, read once. A damaged header or
// settings give the read's failure ("Internal Error: magic", "...: readInt",
// ...); damage behind the settings is kept in the block for the messages.
Result<ConfigBlock> readConfiguration(const std::wstring& path);

// The integrity check: CRC-32 over the checked range, unless `enabled` is
// off or the media's integrity flag says there is none. The range is read
// ahead on a thread of its own while the part before is checked. Progress:
// 0 to 100 over the range, or the range 100 to 400 at 101 when nothing is
// checked. A mismatch gives the damaged-media box (20016); a read that fails
// inside the range failure 1009 with "34"; a cancel ends the check early
// with success (the caller sees the cancel).
Status verifyMedia(const std::wstring& path, bool enabled, Progress& progress);

// Copies `count` bytes from `source` to `target` in chunks of up to
// MEDIA_COPY_CHUNK bytes, XORing each byte with the scramble byte when
// `descramble` is set; asks `progress` after every chunk whether to stop.
// A block of more than one chunk is read (and descrambled) on a thread of
// its own ahead of the writes. 0 when done or cancelled, 1 on a read error,
// 2 on a write error; either way `source` is left right behind the bytes
// written.
constexpr DWORD MEDIA_COPY_CHUNK = 1 << 20;
int copyMediaBlock(HANDLE source, HANDLE target, int64_t count, bool descramble, const Progress& progress);

#endif
