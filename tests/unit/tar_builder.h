// Tar archives written by tests, portable: ustar headers as GNU tar writes
// them and entries one by one (also malformed ones). The Windows tests
// (tar_support.h) and the native ones share it.
#ifndef QLX_TESTS_TAR_BUILDER_H
#define QLX_TESTS_TAR_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qlxtest {

inline std::string octal(int64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(value));
    return text;
}

// One header block as GNU tar writes it; `sizeField` goes into the 12-byte
// size field as given. With a `prefix` the block is a POSIX ustar one, the
// prefix in its field.
inline std::string tarHeader(const std::string& name, const std::string& sizeField, char type,
                             const std::string& linkName = "", const std::string& prefix = "") {
    std::string block(512, '\0');
    block.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
    block.replace(100, 7, "0000644");
    block.replace(124, std::min<size_t>(sizeField.size(), 12), sizeField.substr(0, 12));
    block.replace(136, 11, "14000000000");
    block[156] = type;
    block.replace(157, std::min<size_t>(linkName.size(), 100), linkName.substr(0, 100));
    if (prefix.empty()) {
        block.replace(257, 8, std::string("ustar  \0", 8));
    } else {
        block.replace(257, 8, std::string("ustar\0" "00", 8));
        block.replace(345, std::min<size_t>(prefix.size(), 155), prefix.substr(0, 155));
    }
    block.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    block.replace(148, 7, std::string(checksum, 6) + '\0');
    return block;
}

// One pax record with its length prefix.
inline std::string paxRecord(const std::string& keyword, const std::string& value) {
    const std::string body = " " + keyword + "=" + value + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

inline std::string padded(const std::string& data) {
    return data + std::string((512 - data.size() % 512) % 512, '\0');
}

// A tar archive, entry by entry.
struct Tar {
    std::string bytes;
    Tar& entry(const std::string& name, char type, const std::string& data) {
        bytes += tarHeader(name, octal(static_cast<int64_t>(data.size())), type) + padded(data);
        return *this;
    }
    Tar& file(const std::string& name, const std::string& data) { return entry(name, '0', data); }
    // A hard link (GNU tar's "1"): `name` is another name of `target`.
    Tar& link(const std::string& name, const std::string& target) {
        return raw(tarHeader(name, octal(0), '1', target));
    }
    // A pax extended header ("x", or "g" for all entries) of `records`.
    Tar& pax(const std::string& records, char type = 'x') { return entry("PaxHeaders/entry", type, records); }
    Tar& dir(const std::string& name) { return entry(name, '5', ""); }
    // A long-name entry: the next header's name.
    Tar& longName(const std::string& name) { return entry("././@LongLink", 'L', name + '\0'); }
    Tar& raw(const std::string& data) {
        bytes += data;
        return *this;
    }
    Tar& end() { return raw(std::string(1024, '\0')); }
};

}  // namespace qlxtest

#endif
