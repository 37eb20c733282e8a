// The line of a location file over arbitrary bytes. A line found is the
// file's beginning, not empty, within the bytes read, holding no line end
// or NUL and not ending in a carriage return; a file refused as too long
// has no line end within them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/location_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string line;
    const LocationLine found = locationFileLine(bytes, line);
    const std::string_view read = bytes.substr(0, LOCATION_FILE_BYTES);
    switch (found) {
    case LocationLine::Found:
        if (line.empty() || line.size() >= LOCATION_FILE_BYTES || read.substr(0, line.size()) != line) __builtin_trap();
        if (line.find_first_of(std::string_view("\n\0", 2)) != std::string::npos || line.back() == '\r')
            __builtin_trap();
        break;
    case LocationLine::Empty:
        if (!line.empty()) __builtin_trap();
        break;
    case LocationLine::TooLong:
        if (read.size() != LOCATION_FILE_BYTES || read.find('\n') != std::string_view::npos) __builtin_trap();
        break;
    }
    return 0;
}
