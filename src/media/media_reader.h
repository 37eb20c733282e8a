// The media appended to the launcher file: where it begins, its header, the
// typed read primitives every reader of the media uses, the integrity check
// and the scrambled block copy.
//
// The reader keeps no handle open between operations: each one opens the
// file, seeks, reads and closes. Positions are 64-bit throughout.
#ifndef QLX_MEDIA_MEDIA_READER_H
#define QLX_MEDIA_MEDIA_READER_H

#include <windows.h>

#include <cstdint>
#include <string>

// The file that holds the media: the launcher file unless set otherwise
// (tests point it at a packed installer). An empty path restores the default.
void setMediaPath(const std::wstring& path);
std::wstring mediaPath();

// Opens the media file for reading; ends the run when it cannot be opened.
HANDLE openMedia();
// Positions `file` at the start of the media (behind the last section).
void seekMediaStart(HANDLE file);

// Read primitives, at the current position of `file`. Every short or failed
// read, and every length that is negative or reaches past the end of the
// file, ends the run with the primitive's "Internal Error: ..." message.
int32_t readInt(HANDLE file);
int64_t readLong(HANDLE file);
int16_t readShort(HANDLE file);
std::string readString(HANDLE file);    // int32 byte length, then the bytes
std::wstring readWString(HANDLE file);  // int32 byte length, then UTF-16LE
void skipBlock(HANDLE file);            // int32 byte length, then skipped

// The current position of `file`.
int64_t filePosition(HANDLE file);

// Opens the media, checks the magic ("Internal Error: magic" on a mismatch)
// and reads past the integrity fields: the handle stands at the
// configuration block. Used by both header passes.
HANDLE openMediaAtConfigBlock();

// The integrity check: CRC-32 over the checked range unless "-nocheck" or
// the media's integrity flag turn it off. Progress goes to control 1001 of
// `progressWindow` when one is given. A mismatch ends the run with code 1.
void verifyMedia(HWND progressWindow);

// Copies `count` bytes from `source` to `target` in chunks of up to
// MEDIA_COPY_CHUNK bytes, XORing each byte with the scramble byte when
// `descramble` is set; polls the cancel flag after every chunk. Returns 0
// when done or cancelled, 1 on a read error, 2 on a write error.
constexpr DWORD MEDIA_COPY_CHUNK = 1 << 20;
int copyMediaBlock(HANDLE source, HANDLE target, int64_t count, bool descramble);

#endif
