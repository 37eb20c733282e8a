// The tar format as the runtime archive uses it, on bytes: header blocks
// (ustar, POSIX with its name prefix, GNU), the long-name records ("L",
// "K"), pax extended headers ("x", "g") and what each entry type asks of
// the reader. Portable C++: the reader in jre_archive.cpp does the I/O.
#ifndef QLX_MEDIA_TAR_FORMAT_H
#define QLX_MEDIA_TAR_FORMAT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr int TAR_BLOCK = 512;

// A header block.
struct TarHeader {
    char block[TAR_BLOCK];
};

// What the reader takes from a header.
struct TarEntry {
    std::string name;      // the POSIX prefix joined on, "/" kept
    std::string linkName;  // target of a hard or symbolic link
    int64_t size = 0;
    char type = 0;
};

// What a header block is.
enum class TarBlock {
    Header,       // a ustar header with a sound checksum
    Zero,         // all zeros: the end of the archive
    NoMagic,      // not a ustar header
    BadChecksum,  // a ustar header whose checksum does not match
};
TarBlock classifyTarBlock(const TarHeader& header);

// The octal size field (12 characters): leading blanks and zeros skipped,
// ending at a NUL, a blank or the field's end. False when anything else is
// not an octal digit.
bool parseTarSize(const char* field, int64_t& size);
// Name, link name, size and type of a header; false when its size is not
// valid or larger than `maxSize`.
bool parseTarHeader(const TarHeader& header, int64_t maxSize, TarEntry& entry);

// What an entry's type asks of the reader.
enum class TarMember {
    File,           // "0", NUL (before POSIX) and "7" (contiguous file)
    Directory,      // "5"
    HardLink,       // "1": a copy of an earlier member
    LongName,       // "L": the next entry's name
    LongLinkName,   // "K": the next entry's link name
    LocalPax,       // "x": records for the next entry
    GlobalPax,      // "g": records for all entries that follow
    VolumeLabel,    // "V": names the archive, no file
    Unsupported,    // symbolic links, devices, FIFOs, sparse and multi-volume files, unknown types
};
TarMember classifyTarType(char type);
// The kind of entry for messages: "symbolic link", "character device", ...
const char* describeTarType(char type);

// The records of a pax extended header that the reader honours; the
// others (times, owners, charset, vendor keywords) change nothing that is
// extracted.
struct PaxRecords {
    std::optional<std::string> path;
    std::optional<std::string> linkPath;
    std::optional<int64_t> size;
};
// Parses the "<length> <keyword>=<value>\n" records of `data` into
// `records` (a later record overrides an earlier one). False, with
// `error` set, when a record is malformed.
bool parsePaxRecords(std::string_view data, PaxRecords& records, std::string& error);

#endif
