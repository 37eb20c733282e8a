/*
 * Extracts a location file's first line from its leading bytes and classifies the result.
 */
#include "discovery/location_file.h"

#include <algorithm>

LocationLine locationFileLine(std::string_view bytes, std::string& line) {
    bytes = bytes.substr(0, LOCATION_FILE_BYTES);
    const size_t lineEnd = bytes.find('\n');
    // Only a full 6000-byte window without a line feed fails; a shorter file without a line end
    // yields all its bytes.
    if (lineEnd == std::string_view::npos && bytes.size() == LOCATION_FILE_BYTES) return LocationLine::TooLong;
    line = std::string(bytes.substr(0, std::min(lineEnd, bytes.find('\0'))));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line.empty() ? LocationLine::Empty : LocationLine::Found;
}
