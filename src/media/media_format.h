// The media: the data area appended behind the last section of a copy of the
// launcher file. This header is the one definition of its layout; the
// launcher's reader and the builder's writer both use it. It is portable C++
// (no Windows headers) so that the builder also builds on Linux.
//
// Layout, all integers little-endian:
//
//   media header (MEDIA_HEADER_SIZE bytes, at mediaStart)
//     int32  magic            MEDIA_MAGIC
//     int32  integrity flag   non-zero: the two checksum fields are valid
//     uint32 expected CRC-32  over the L bytes behind the header
//     int64  L                checked length
//   configuration block
//     int32 N, N x { int32 id, int32 n, n bytes narrow text }       settings
//     int32 M, M x { int32 id, int32 n, n bytes UTF-16LE }          messages
//     int32 K, K x { int32 n, n bytes language code,
//                    int32 E, E x message entry }                   languages
//   included-file area, one record per name of setting 2003, in that order
//     int64 size, size bytes each XORed with SCRAMBLE_BYTE
//   further data for the Java side (free form)
#ifndef QLX_MEDIA_FORMAT_H
#define QLX_MEDIA_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint32_t MEDIA_MAGIC = 0xE8E413D5u;
constexpr unsigned char SCRAMBLE_BYTE = 0x6D;

// Media header fields, as offsets from mediaStart.
constexpr int MEDIA_OFFSET_MAGIC = 0;
constexpr int MEDIA_OFFSET_INTEGRITY_FLAG = 4;
constexpr int MEDIA_OFFSET_CRC = 8;
constexpr int MEDIA_OFFSET_CHECKED_LENGTH = 12;
constexpr int MEDIA_HEADER_SIZE = 20;

// Portable Executable fields used to find mediaStart.
constexpr int PE_OFFSET_LFANEW = 60;            // in the DOS header
constexpr int PE_COFF_NUMBER_OF_SECTIONS = 6;   // from e_lfanew
constexpr int PE_COFF_SIZE_OF_OPTIONAL_HEADER = 20;
constexpr int PE_OPTIONAL_HEADER_OFFSET = 24;   // from e_lfanew
constexpr int PE_SECTION_HEADER_SIZE = 40;
constexpr int PE_SECTION_SIZE_OF_RAW_DATA = 16;
constexpr int PE_SECTION_POINTER_TO_RAW_DATA = 20;
constexpr uint16_t PE_OPTIONAL_MAGIC_PE32PLUS = 0x20B;
constexpr uint16_t PE_MACHINE_AMD64 = 0x8664;
// The security directory (the certificate table of a signature) of a PE32+
// optional header: its entry holds a file offset and a size.
constexpr int PE64_NUMBER_OF_RVA_AND_SIZES = 108;  // from the optional header
constexpr int PE64_SECURITY_DIRECTORY_OFFSET = 144;
constexpr uint32_t PE_DIRECTORY_SECURITY = 4;

// Bytes of the image that locateMediaStart needs at most: the DOS header,
// the PE headers and the section table all lie in the first page(s).
constexpr size_t PE_HEADER_PROBE_SIZE = 64 * 1024;

inline uint16_t loadLe16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t loadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t loadLe64(const unsigned char* p) {
    return static_cast<uint64_t>(loadLe32(p)) | (static_cast<uint64_t>(loadLe32(p + 4)) << 32);
}

inline void storeLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void storeLe64(unsigned char* p, uint64_t v) {
    storeLe32(p, static_cast<uint32_t>(v));
    storeLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Where the media begins: directly behind the raw data of the last section
// header of the section table. `image` holds the first `size` bytes of the
// file. Returns false when those bytes do not contain the headers needed.
inline bool locateMediaStart(const unsigned char* image, size_t size, uint64_t& mediaStart) {
    if (size < PE_OFFSET_LFANEW + 4) return false;
    const uint64_t lfanew = loadLe32(image + PE_OFFSET_LFANEW);
    if (lfanew + PE_OPTIONAL_HEADER_OFFSET > size) return false;
    const int16_t sections = static_cast<int16_t>(loadLe16(image + lfanew + PE_COFF_NUMBER_OF_SECTIONS));
    const int16_t optionalSize = static_cast<int16_t>(loadLe16(image + lfanew + PE_COFF_SIZE_OF_OPTIONAL_HEADER));
    if (sections < 1 || optionalSize < 0) return false;
    const uint64_t last = lfanew + PE_OPTIONAL_HEADER_OFFSET + static_cast<uint64_t>(optionalSize) +
                          PE_SECTION_HEADER_SIZE * static_cast<uint64_t>(sections - 1);
    if (last + PE_SECTION_HEADER_SIZE > size) return false;
    mediaStart = static_cast<uint64_t>(loadLe32(image + last + PE_SECTION_POINTER_TO_RAW_DATA)) +
                 loadLe32(image + last + PE_SECTION_SIZE_OF_RAW_DATA);
    return true;
}

// XORs `size` bytes with SCRAMBLE_BYTE, 32 bytes a step (the compiler turns
// the four words into two 16-byte vector operations), the rest by words
// and bytes.
inline void scrambleBytes(unsigned char* data, size_t size) {
    constexpr uint64_t wordMask = 0x0101010101010101ull * SCRAMBLE_BYTE;
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        uint64_t w[4];
        std::memcpy(w, data + i, 32);
        w[0] ^= wordMask;
        w[1] ^= wordMask;
        w[2] ^= wordMask;
        w[3] ^= wordMask;
        std::memcpy(data + i, w, 32);
    }
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        w ^= wordMask;
        std::memcpy(data + i, &w, 8);
    }
    for (; i < size; ++i) data[i] ^= SCRAMBLE_BYTE;
}

#endif
