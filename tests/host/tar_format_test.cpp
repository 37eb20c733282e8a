// Native tests of the runtime archive's tar format, over bytes: size
// fields, header blocks (end, garbage, checksums as old and new tools write
// them), the POSIX name prefix, entry types, and pax records good, cut at
// every length and malformed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../../src/media/tar_format.h"

namespace {

// A header block with a correct checksum; `magic` is written at 257
// ("ustar\0" "00" for POSIX, "ustar  \0" for GNU).
TarHeader header(const std::string& name, const std::string& magic, char type = '0',
                 const std::string& prefix = "", bool signedSum = false) {
    // Zero-initialised, so every field the builder does not write stays NUL, as the parser expects
    // of unused parts of a block.
    TarHeader h{};
    std::memcpy(h.block, name.data(), std::min<size_t>(name.size(), 100));
    // The size field holds octal 12, that is 1*8+2 = 10 bytes, which is why every parsed entry
    // below has size 10 and a limit of 9 refuses it.
    std::memcpy(h.block + 124, "00000000012", 11);
    h.block[156] = type;
    // Every header gets this link name, whatever its type, so each parsed entry in the name tests
    // reports it.
    std::memcpy(h.block + 157, "link/target", 11);
    std::memcpy(h.block + 257, magic.data(), magic.size());
    std::memcpy(h.block + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
    // The checksum is summed with its own eight bytes counted as blanks, so they are blanked
    // before the sum and overwritten after.
    std::memset(h.block + 148, ' ', 8);
    int sum = 0;
    // With signedSum each byte counts as a signed char: bytes below 0x80 add the same either way,
    // while a byte 0x80 adds 128 unsigned but -128 signed, so a name with a high byte gets a
    // different sum.
    for (char c : h.block) sum += signedSum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
    // snprintf writes six octal digits and a NUL into 148..154, leaving byte 155 a blank from the
    // memset; the mask keeps the value to six octal digits.
    std::snprintf(h.block + 148, 8, "%06o", static_cast<unsigned>(sum) & 0777777);
    return h;
}

// Built with an explicit length of 8 because the magic holds NUL bytes that a plain C-string
// constructor would stop at.
const std::string POSIX_MAGIC("ustar\0" "00", 8);
const std::string GNU_MAGIC("ustar  \0", 8);

TEST(TarFormat, SizeFields) {
    struct Case {
        std::string field;
        bool valid;
        int64_t size;
    };
    // "17 50" gives 15 because digits stop at the first blank: octal 17 = 1*8+7. Twelve sevens are
    // 8^12-1 = 68719476735. Leading blanks and a trailing NUL or blank are allowed; a digit 8, a
    // letter or a sign is refused.
    const Case cases[] = {
        {"00000001750", true, 1000},     {std::string("00000001750\0", 12), true, 1000},
        {"   1750 ", true, 1000},          {"000000000000", true, 0},
        {std::string(12, '\0'), true, 0}, {"777777777777", true, 68719476735},
        {"17 50", true, 15},               {"00000001758", false, 0},
        {"0000000175a", false, 0},         {"-0000001750", false, 0},
        {"\x80\0\0\0\0\0\0\0\0\0\x10\0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.field + "\"");
        // The field is zeroed and at most 12 bytes copied, so shorter cases end in NUL padding and
        // the field is never a terminated C string.
        char field[12] = {};
        c.field.copy(field, 12);
        // Preset to -1 so a parse that reports success without writing the size would fail the
        // comparison.
        int64_t size = -1;
        EXPECT_EQ(parseTarSize(field, size), c.valid);
        if (c.valid) {
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(TarFormat, HeaderBlocks) {
    // An all-zero block is the end-of-archive marker, distinct from a block without magic.
    TarHeader zero{};
    TarHeader garbage{};
    std::memset(garbage.block, 'x', sizeof garbage.block);
    TarHeader flipped = header("a", GNU_MAGIC);
    // Changed after the checksum was computed, so the stored sum no longer matches the bytes.
    flipped.block[10] = 'z';
    TarHeader noDigits = header("a", GNU_MAGIC);
    std::memcpy(noDigits.block + 148, "        ", 8);
    TarHeader notOctal = header("a", GNU_MAGIC);
    // Byte 150 is the third digit of the checksum field; a 9 there makes the field non-octal.
    notOctal.block[150] = '9';
    struct Case {
        const char* what;
        TarHeader block;
        TarBlock kind;
    };
    const Case cases[] = {
        {"the end", zero, TarBlock::Zero},
        {"garbage", garbage, TarBlock::NoMagic},
        {"GNU", header("a", GNU_MAGIC), TarBlock::Header},
        {"POSIX", header("a", POSIX_MAGIC), TarBlock::Header},
        {"a signed sum of an old tool", header("caf\xE9", GNU_MAGIC, '0', "", true), TarBlock::Header},
        {"a byte changed", flipped, TarBlock::BadChecksum},
        {"a checksum of blanks", noDigits, TarBlock::BadChecksum},
        {"a checksum that is not octal", notOctal, TarBlock::BadChecksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classifyTarBlock(c.block), c.kind);
    }
}

TEST(TarFormat, NamesLinksAndThePosixPrefix) {
    struct Case {
        const char* what;
        TarHeader block;
        std::string name;
    };
    // A name of exactly 100 bytes has no terminating NUL, so the parser must stop at the field's
    // end before joining it to the prefix.
    const std::string full100(100, 'n');
    TarHeader gnuWithData = header("name", GNU_MAGIC);
    std::memcpy(gnuWithData.block + 345, "\x31\x34\x30\x30", 4);  // GNU keeps times there
    // The prefix is joined with a slash only under the POSIX magic; under the GNU magic the same
    // bytes are ignored and the name stands alone.
    const Case cases[] = {
        {"a plain name", header("bin/java.exe", POSIX_MAGIC), "bin/java.exe"},
        {"a POSIX prefix", header("file.jar", POSIX_MAGIC, '0', "deep/lib"), "deep/lib/file.jar"},
        {"a name filling its field", header(full100, POSIX_MAGIC, '0', "p"), "p/" + full100},
        {"GNU data at the prefix's place", gnuWithData, "name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TarEntry entry;
        // A limit of 1 << 20 = 1048576 bytes is far above the 10-byte size, so only the name and
        // link fields decide these cases.
        ASSERT_TRUE(parseTarHeader(c.block, 1 << 20, entry));
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.linkName, "link/target");
        EXPECT_EQ(entry.size, 10);
    }
    TarEntry entry;
    // The header's 10 bytes exceed the limit of 9, so the parse fails before any name is
    // considered.
    EXPECT_FALSE(parseTarHeader(header("a", GNU_MAGIC), 9, entry)) << "larger than allowed";
}

TEST(TarFormat, EntryTypes) {
    struct Case {
        char type;
        TarMember member;
        const char* description;
    };
    // A NUL type and type 7 are read as plain files; every type not mapped to a member kind is
    // Unsupported but still gets its own description.
    const Case cases[] = {
        {'0', TarMember::File, "file"},
        {'\0', TarMember::File, "file"},
        {'7', TarMember::File, "file"},
        {'5', TarMember::Directory, "directory"},
        {'1', TarMember::HardLink, "hard link"},
        {'L', TarMember::LongName, "GNU long name"},
        {'K', TarMember::LongLinkName, "GNU long link name"},
        {'x', TarMember::LocalPax, "pax header"},
        {'g', TarMember::GlobalPax, "pax global header"},
        {'V', TarMember::VolumeLabel, "volume label"},
        {'2', TarMember::Unsupported, "symbolic link"},
        {'3', TarMember::Unsupported, "character device"},
        {'4', TarMember::Unsupported, "block device"},
        {'6', TarMember::Unsupported, "FIFO"},
        {'S', TarMember::Unsupported, "GNU sparse file"},
        {'M', TarMember::Unsupported, "multi-volume continuation"},
        {'D', TarMember::Unsupported, "GNU directory dump"},
        {'Z', TarMember::Unsupported, "entry of an unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.type));
        EXPECT_EQ(classifyTarType(c.type), c.member);
        EXPECT_STREQ(describeTarType(c.type), c.description);
    }
}

// One pax record with its length prefix.
std::string record(const std::string& keyword, const std::string& value) {
    const std::string body = " " + keyword + "=" + value + "\n";
    // The length counts its own digits, so it is raised until digits plus body equal it: for
    // path=a the body " path=a\n" is 8 bytes, 9 has one digit and 1+8 = 9, giving "9 path=a\n"; a
    // 9-byte body starts at 10, which gives 2+9 = 11, so the loop settles on 11.
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

TEST(TarFormat, PaxRecords) {
    // The xattr value holds '=' and a newline, which parse only because a record is bounded by its
    // length, not by the next newline; mtime and the xattr are accepted but not kept in the
    // checked fields.
    const std::string good = record("mtime", "1577836800.5") + record("path", "rt/lib/na\xC3\xAFve.txt") +
                             record("linkpath", "rt/lib/first.dat") + record("size", "12345") +
                             record("SCHILY.xattr.user.x", std::string("a=b\nc", 5));
    struct Case {
        const char* what;
        std::string data;
        bool ok;
        std::optional<std::string> path, linkPath;
        std::optional<int64_t> size;
    };
    // An empty value removes an earlier setting, so the path returns to unset rather than becoming
    // an empty string.
    const Case cases[] = {
        {"what a runtime needs", good, true, "rt/lib/na\xC3\xAFve.txt", "rt/lib/first.dat", 12345},
        {"NUL padding ends the records", record("path", "a") + std::string(100, '\0'), true, "a", {}, {}},
        {"a later record wins", record("path", "a") + record("path", "b"), true, "b", {}, {}},
        {"an empty value takes the keyword back", record("path", "a") + record("path", ""), true, {}, {}, {}},
        {"nothing", "", true, {}, {}, {}},
        {"no length", "path=a\n", false, {}, {}, {}},
        {"a length of zero", "0 path=a\n", false, {}, {}, {}},
        {"a length beyond the data", "90 path=a\n", false, {}, {}, {}},
        {"a length that misses the newline", "9 path=abc\n", false, {}, {}, {}},
        {"a length of 30 digits", std::string(30, '9') + " path=a\n", false, {}, {}, {}},
        {"no keyword", "8 =value\n", false, {}, {}, {}},
        {"no equals sign", "9 pathabc\n", false, {}, {}, {}},
        {"a size that is no number", record("size", "12x"), false, {}, {}, {}},
        {"a negative size", record("size", "-1"), false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PaxRecords records;
        std::string error;
        EXPECT_EQ(parsePaxRecords(c.data, records, error), c.ok) << error;
        // The error text must be empty exactly when parsing succeeds, and filled whenever it
        // fails.
        EXPECT_EQ(error.empty(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(records.path, c.path);
        EXPECT_EQ(records.linkPath, c.linkPath);
        EXPECT_EQ(records.size, c.size);
    }
    // Cut anywhere, the records read are whole ones or the data are refused.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        PaxRecords records;
        std::string error;
        // Every prefix of the good data either fails with an error or yields only complete
        // records, so a cut inside the path or size value never produces a shortened value.
        if (!parsePaxRecords(good.substr(0, cut), records, error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        if (records.path) EXPECT_EQ(*records.path, "rt/lib/na\xC3\xAFve.txt");
        if (records.size) EXPECT_EQ(*records.size, 12345);
    }
}

}  // namespace
