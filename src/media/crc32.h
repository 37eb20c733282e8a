// CRC-32 of the media's integrity check (reflected polynomial 0xEDB88320,
// initial value and final value inverted: the checksum of zlib's crc32).
// Portable, shared by the launcher and the builder. On a processor with
// carry-less multiplication (PCLMULQDQ) and SSE4.1 long runs are folded 64
// bytes at a time; elsewhere, and for short runs, zlib computes it.
#ifndef QLX_MEDIA_CRC32_H
#define QLX_MEDIA_CRC32_H

#include <cstddef>
#include <cstdint>

// The checksum of `size` bytes at `data` continued from `crc` (0 to begin):
// crc32Update(crc32Update(0, a), b) is the checksum of a followed by b.
uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

// Whether crc32Update uses the folding path (the processor has it and it is
// not switched off).
bool crc32FastPathActive();

// Switches the folding path off (or back on where the processor has it), so
// that tests can check the fallback on any machine. Not for concurrent use
// with crc32Update.
void crc32AllowFastPath(bool allowed);

#endif
