/*
 * Reads 512-byte tar header blocks and pax record text. classifyTarBlock sorts a block into end
 * marker, non-ustar block, bad checksum or valid header, and only then should parseTarHeader take
 * its name (with any POSIX prefix), link name, type flag and octal size, checked against a
 * caller's limit. A lookup table maps each type flag to what the reader does with it and a word
 * for messages. parsePaxRecords walks length-prefixed records and keeps only path, linkpath and
 * size.
 */
#include "media/tar_format.h"

#include <cstring>

namespace {

constexpr int NAME_OFFSET = 0, NAME_WIDTH = 100;
constexpr int CHECKSUM_OFFSET = 148, CHECKSUM_WIDTH = 8;
constexpr int SIZE_OFFSET = 124;
constexpr int TYPE_OFFSET = 156;
constexpr int LINK_OFFSET = 157, LINK_WIDTH = 100;
constexpr int MAGIC_OFFSET = 257;
constexpr int PREFIX_OFFSET = 345, PREFIX_WIDTH = 155;

std::string field(const TarHeader& header, int offset, int width) {
    const char* start = header.block + offset;
    // strnlen stops at the first NUL, so a field filled to its full width without a NUL is taken
    // whole, e.g. a 100-character name.
    return std::string(start, strnlen(start, static_cast<size_t>(width)));
}

// Octal digits after optional blanks, ending at a NUL, a blank or the
// field's end; false for anything else or no digit at all.
bool parseChecksum(const char* text, unsigned& value) {
    int i = 0;
    while (i < CHECKSUM_WIDTH && text[i] == ' ') ++i;
    // first marks where digits begin, so a field of blanks only, or starting with a NUL after
    // blanks, reads no digit and fails.
    const int first = i;
    value = 0;
    for (; i < CHECKSUM_WIDTH && text[i] != '\0' && text[i] != ' '; ++i) {
        if (text[i] < '0' || text[i] > '7') return false;
        // Example: "  1234\0 " skips two blanks and reads octal 1234, which is 668.
        value = value * 8 + static_cast<unsigned>(text[i] - '0');
    }
    return i > first;
}

bool isDecimal(std::string_view text) {
    if (text.empty() || text.size() > 18) return false;  // 18 digits fit into int64
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int64_t decimal(std::string_view text) {
    int64_t value = 0;
    // Callers check isDecimal first, so every character is a digit; "27" gives 2*10+7 = 27.
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

TarBlock classifyTarBlock(const TarHeader& header) {
    bool zero = true;
    for (char c : header.block)
        if (c != '\0') {
            zero = false;
            break;
        }
    // The all-zero test comes before the magic check because an end-of-archive block carries no
    // magic.
    if (zero) return TarBlock::Zero;
    // Only five bytes are compared, so both POSIX "ustar" NUL and GNU "ustar " headers pass here;
    // parseTarHeader tells them apart with six.
    if (std::memcmp(header.block + MAGIC_OFFSET, "ustar", 5) != 0) return TarBlock::NoMagic;
    unsigned stored = 0;
    if (!parseChecksum(header.block + CHECKSUM_OFFSET, stored)) return TarBlock::BadChecksum;
    // The sum of all bytes with the checksum field as blanks; old tools
    // summed signed characters, so either sum is accepted.
    unsigned unsignedSum = 0;
    int signedSum = 0;
    for (int i = 0; i < TAR_BLOCK; ++i) {
        // The eight checksum bytes count as blanks, adding 8*32 = 256 to either sum.
        const bool inField = i >= CHECKSUM_OFFSET && i < CHECKSUM_OFFSET + CHECKSUM_WIDTH;
        const char c = inField ? ' ' : header.block[i];
        unsignedSum += static_cast<unsigned char>(c);
        // The two sums differ only when the block holds bytes of 0x80 or above, which count
        // negative here.
        signedSum += static_cast<signed char>(c);
    }
    return stored == unsignedSum || static_cast<int>(stored) == signedSum ? TarBlock::Header : TarBlock::BadChecksum;
}

bool parseTarSize(const char* sizeField, int64_t& size) {
    constexpr int width = 12;
    int i = 0;
    while (i < width && (sizeField[i] == ' ' || sizeField[i] == '0')) ++i;
    size = 0;
    for (; i < width && sizeField[i] != '\0' && sizeField[i] != ' '; ++i) {
        if (sizeField[i] < '0' || sizeField[i] > '7') return false;
        size = size * 8 + (sizeField[i] - '0');  // at most 12 digits: no overflow
    }
    return true;
}

bool parseTarHeader(const TarHeader& header, int64_t maxSize, TarEntry& entry) {
    entry.name = field(header, NAME_OFFSET, NAME_WIDTH);
    // POSIX ustar ("ustar" NUL) splits long names into a prefix and the name;
    // GNU headers ("ustar  " NUL) keep other data at that offset.
    if (std::memcmp(header.block + MAGIC_OFFSET, "ustar", 6) == 0) {
        const std::string prefix = field(header, PREFIX_OFFSET, PREFIX_WIDTH);
        // The slash is added only for a non-empty prefix: prefix "a/b" and name "c" give "a/b/c".
        if (!prefix.empty()) entry.name = prefix + "/" + entry.name;
    }
    entry.linkName = field(header, LINK_OFFSET, LINK_WIDTH);
    // The raw flag byte is kept; NUL marks a file from before POSIX.
    entry.type = header.block[TYPE_OFFSET];
    // On false, name, link name and type are already filled in, and a parsed size above maxSize
    // fails like a malformed one.
    return parseTarSize(header.block + SIZE_OFFSET, entry.size) && entry.size <= maxSize;
}

namespace {

// Every type flag the reader knows: what it does with it and how it names it.
struct TarTypeRow {
    char type;
    TarMember member;
    const char* description;
};

// Lookup takes the first row whose flag matches, and each flag appears only once.
constexpr TarTypeRow TAR_TYPES[] = {
    {'0', TarMember::File, "file"},
    {'\0', TarMember::File, "file"},
    {'7', TarMember::File, "file"},
    {'1', TarMember::HardLink, "hard link"},
    {'2', TarMember::Unsupported, "symbolic link"},
    {'3', TarMember::Unsupported, "character device"},
    {'4', TarMember::Unsupported, "block device"},
    {'5', TarMember::Directory, "directory"},
    {'6', TarMember::Unsupported, "FIFO"},
    {'D', TarMember::Unsupported, "GNU directory dump"},
    {'M', TarMember::Unsupported, "multi-volume continuation"},
    {'N', TarMember::Unsupported, "old GNU long name"},
    {'S', TarMember::Unsupported, "GNU sparse file"},
    {'V', TarMember::VolumeLabel, "volume label"},
    {'L', TarMember::LongName, "GNU long name"},
    {'K', TarMember::LongLinkName, "GNU long link name"},
    {'x', TarMember::LocalPax, "pax header"},
    {'g', TarMember::GlobalPax, "pax global header"},
};

const TarTypeRow* tarTypeRow(char type) {
    for (const TarTypeRow& row : TAR_TYPES)
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace

TarMember classifyTarType(char type) {
    const TarTypeRow* row = tarTypeRow(type);
    // Flags missing from the table are treated like the unsupported kinds.
    return row ? row->member : TarMember::Unsupported;
}

const char* describeTarType(char type) {
    const TarTypeRow* row = tarTypeRow(type);
    return row ? row->description : "entry of an unknown type";
}

bool parsePaxRecords(std::string_view data, PaxRecords& records, std::string& error) {
    size_t at = 0;
    // Each record reads "<length> <keyword>=<value>\n", where length counts the whole record: "12
    // path=abc\n" is 12 bytes.
    while (at < data.size()) {
        // A NUL block padding the data ends the records.
        if (data[at] == '\0') break;
        const size_t blank = data.find(' ', at);
        if (blank == std::string_view::npos || !isDecimal(data.substr(at, blank - at))) {
            error = "pax record without a length";
            return false;
        }
        const int64_t length = decimal(data.substr(at, blank - at));
        // The length must exceed its digits plus the blank, fit in what remains, and end on a
        // newline. For "12 path=abc\n": 12 > 3, byte 11 is '\n'.
        if (length <= static_cast<int64_t>(blank - at + 1) || length > static_cast<int64_t>(data.size() - at) ||
            data[at + static_cast<size_t>(length) - 1] != '\n') {
            error = "pax record with a wrong length";
            return false;
        }
        // The record body excludes the length, the blank and the newline: "path=abc" in the
        // example.
        const std::string_view record = data.substr(blank + 1, at + static_cast<size_t>(length) - 1 - (blank + 1));
        const size_t equals = record.find('=');
        // An equals sign at position 0 means an empty keyword.
        if (equals == std::string_view::npos || equals == 0) {
            error = "pax record without a keyword";
            return false;
        }
        const std::string_view keyword = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        // An empty value takes the keyword back: the header's field holds.
        if (keyword == "path") {
            records.path = value.empty() ? std::nullopt : std::optional<std::string>(value);
        } else if (keyword == "linkpath") {
            records.linkPath = value.empty() ? std::nullopt : std::optional<std::string>(value);
        } else if (keyword == "size") {
            if (value.empty()) {
                records.size.reset();
            } else if (isDecimal(value)) {
                records.size = decimal(value);
            } else {
                error = "pax size record is not a number";
                return false;
            }
        }
        // Keywords other than path, linkpath and size are skipped once their record's framing has
        // checked out.
        at += static_cast<size_t>(length);
    }
    return true;
}
