// A minimal PE32+ image for the native tests: DOS header, PE headers and
// three sections whose raw data ends at `end`. The last section header is
// the one that counts.
#ifndef QLX_TESTS_HOST_FAKE_IMAGE_H
#define QLX_TESTS_HOST_FAKE_IMAGE_H

#include <cstdint>
#include <string>

#include "../../src/media/media_format.h"

// Where the section table of `fakeImage` ends: the PE headers need this
// many bytes of the file.
constexpr uint32_t FAKE_IMAGE_HEADERS_END = 0x80 + 24 + 240 + 3 * PE_SECTION_HEADER_SIZE;

inline std::string fakeImage(uint16_t optionalMagic = PE_OPTIONAL_MAGIC_PE32PLUS, uint32_t end = 0x1800) {
    std::string image(end, '\0');
    auto* p = reinterpret_cast<unsigned char*>(image.data());
    p[0] = 'M';
    p[1] = 'Z';
    storeLe32(p + PE_OFFSET_LFANEW, 0x80);
    storeLe32(p + 0x80, 0x00004550);
    p[0x84] = 0x64;
    p[0x85] = 0x86;
    p[0x86] = 3;  // sections
    p[0x94] = 240;  // size of optional header
    p[0x98] = static_cast<unsigned char>(optionalMagic);
    p[0x99] = static_cast<unsigned char>(optionalMagic >> 8);
    const uint32_t table = 0x80 + 24 + 240;
    const uint32_t raw[3][2] = {{0x400, 0x800}, {0xC00, 0x400}, {0x1000, end - 0x1000}};
    for (int i = 0; i < 3; ++i) {
        storeLe32(p + table + 40 * i + PE_SECTION_SIZE_OF_RAW_DATA, raw[i][1]);
        storeLe32(p + table + 40 * i + PE_SECTION_POINTER_TO_RAW_DATA, raw[i][0]);
    }
    return image;
}

#endif
