// The folding CRC-32 against zlib over arbitrary bytes: the whole input, and
// the input split where its first byte says, with folding on and off.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "media/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t expected = static_cast<uint32_t>(crc32_z(0, data, size));
    const size_t split = size == 0 ? 0 : (static_cast<size_t>(data[0]) * 37) % (size + 1);
    for (bool folding : {true, false}) {
        crc32AllowFastPath(folding);
        if (crc32Update(0, data, size) != expected) std::abort();
        if (crc32Update(crc32Update(0, data, split), data + split, size - split) != expected) std::abort();
    }
    crc32AllowFastPath(true);
    return 0;
}
