// The line of a location file (the preferred and the installer locations of
// a runtime), over the file's bytes.
#ifndef QLX_DISCOVERY_LOCATION_FILE_H
#define QLX_DISCOVERY_LOCATION_FILE_H

#include <cstddef>
#include <string>
#include <string_view>

// Only the first bytes of a location file are read.
constexpr size_t LOCATION_FILE_BYTES = 6000;

enum class LocationLine {
    Found,    // a line that is not empty
    Empty,    // the file is empty, or its first line is
    TooLong,  // no line end within the first LOCATION_FILE_BYTES bytes
};

// The first line of `bytes` (the file's beginning; only its first
// LOCATION_FILE_BYTES bytes count): up to its line end or a NUL, without
// trailing carriage returns.
LocationLine locationFileLine(std::string_view bytes, std::string& line);

#endif
