// Native tests of the media parser that the launcher and the builder share,
// over bytes in memory: a media read back part by part, a cut at every
// length, corrupt lengths, and files where no media can be found.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <new>

#include "../../src/media/media_format.h"
#include "../../src/media/media_parser.h"
#include "fake_image.h"

// Every allocation of the test program goes through here, so that a test can
// see the largest one a read made: a corrupt length must never become one.
namespace {
size_t largestAllocation = 0;
}

void* operator new(size_t size) {
    if (size > largestAllocation) largestAllocation = size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// A media behind the fake image, written field by field. Each field keeps
// where it begins and the read of the parser that takes it, so that a cut
// inside it has a known place to fail.
struct Field {
    uint64_t offset = 0;
    std::string primitive;
};

class MediaBytes {
public:
    std::string bytes = fakeImage();

    uint64_t at() const { return bytes.size(); }
    MediaBytes& int32(int32_t v) { return mark("readInt").le(static_cast<uint32_t>(v), 4); }
    MediaBytes& int64(int64_t v) { return mark("readLong").le(static_cast<uint64_t>(v), 8); }
    MediaBytes& str(const std::string& s) {
        mark("readString").le(s.size(), 4);
        bytes += s;
        return *this;
    }
    MediaBytes& wstr(const std::u16string& s) {
        mark("readWString").le(2 * s.size(), 4);
        for (char16_t c : s) le(c, 2);
        return *this;
    }
    // The data of an included file.
    MediaBytes& data(const std::string& s) {
        if (!s.empty()) mark("included file");
        bytes += s;
        return *this;
    }
    // Bytes no read of the parser takes (the Java side's data).
    MediaBytes& raw(const std::string& s) {
        bytes += s;
        return *this;
    }
    // The field a cut at `keep` falls into: the last one that begins at or
    // before it (the first one for a cut before the media).
    const Field& fieldAt(uint64_t keep) const {
        size_t i = 0;
        while (i + 1 < fields_.size() && fields_[i + 1].offset <= keep) ++i;
        return fields_[i];
    }

private:
    MediaBytes& mark(const char* primitive) {
        fields_.push_back(Field{at(), primitive});
        return *this;
    }
    MediaBytes& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += static_cast<char>(v >> (8 * i));
        return *this;
    }

    std::vector<Field> fields_;
};

struct SmallMedia {
    MediaBytes m;
    uint64_t settingsEnd = 0;
    uint64_t includedFilesOffset = 0;
    uint64_t recordsEnd = 0;
    // Where the length of the first setting's text, of the first message's
    // text and of the first language code stand.
    uint64_t settingLength = 0, messageLength = 0, codeLength = 0;
    std::vector<IncludedRecord> records;  // as the parser should find them
};

const std::vector<std::string> SMALL_MEDIA_NAMES = {"a.txt", "empty", "b.bin"};

SmallMedia smallMedia() {
    SmallMedia s;
    MediaBytes& m = s.m;
    m.int32(static_cast<int32_t>(MEDIA_MAGIC)).int32(1).int32(0x12345678).int64(4242);
    m.int32(4).int32(122);
    s.settingLength = m.at();
    // Three names of four count, an empty part between the first two.
    m.str("First").int32(2002).str("3").int32(2003).str("a.txt;;empty;b.bin;unnamed").int32(122).str("Main");
    s.settingsEnd = m.at();
    m.int32(2).int32(1000);
    s.messageLength = m.at();
    m.wstr(u"Fehler \u20ac").int32(20013).wstr(u"");
    m.int32(2);
    s.codeLength = m.at();
    m.str("de").int32(1).int32(20013).wstr(u"Installation").str("").int32(0);
    s.includedFilesOffset = m.at();
    const std::pair<std::string, std::string> files[] = {{"a.txt", "hello"}, {"empty", ""}, {"b.bin", "xyz"}};
    for (const auto& [name, content] : files) {
        m.int64(static_cast<int64_t>(content.size()));
        s.records.push_back(IncludedRecord{name, static_cast<int64_t>(content.size()), m.at()});
        m.data(content);
    }
    s.recordsEnd = m.at();
    m.raw("JAVA");
    return s;
}

// A failure as "primitive@offset", so that a table row compares one value.
std::string where(const MediaError& e) { return e.primitive + "@" + std::to_string(e.offset); }
std::string where(const Field& f) { return f.primitive + "@" + std::to_string(f.offset); }

void expectRecords(const std::vector<IncludedRecord>& got, const std::vector<IncludedRecord>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name) << i;
        EXPECT_EQ(got[i].size, expected[i].size) << i;
        EXPECT_EQ(got[i].dataOffset, expected[i].dataOffset) << i;
    }
}

TEST(MediaParser, ReadsAMediaBackPartByPart) {
    const SmallMedia s = smallMedia();
    MemorySource source(s.m.bytes.data(), s.m.bytes.size());
    MediaReader reader(source);

    uint64_t mediaStart = 0;
    ASSERT_TRUE(seekMediaStart(reader, mediaStart));
    EXPECT_EQ(mediaStart, 0x1800u);
    MediaHeader header;
    ASSERT_TRUE(readMediaHeader(reader, header));
    EXPECT_EQ(header.magic, MEDIA_MAGIC);
    EXPECT_EQ(header.integrityFlag, 1);
    EXPECT_EQ(header.crc, 0x12345678u);
    EXPECT_EQ(header.checkedLength, 4242);

    ConfigBlock block;
    ASSERT_TRUE(readConfigBlock(reader, block)) << where(reader.error());
    EXPECT_FALSE(block.messagesError.has_value());
    const std::vector<std::pair<int32_t, std::string>> settings = {
        {122, "First"}, {2002, "3"}, {2003, "a.txt;;empty;b.bin;unnamed"}, {122, "Main"}};
    EXPECT_EQ(block.settings, settings);
    EXPECT_EQ(settingOf(block, 122), "Main");  // the last one wins
    EXPECT_EQ(settingOf(block, 7), "");
    ASSERT_EQ(block.messages.size(), 2u);
    EXPECT_EQ(block.messages[0].id, 1000);
    EXPECT_EQ(block.messages[0].text, u"Fehler \u20ac");
    EXPECT_EQ(block.messages[1].id, 20013);
    EXPECT_EQ(block.messages[1].text, u"");
    ASSERT_EQ(block.languages.size(), 2u);
    EXPECT_EQ(block.languages[0].code, "de");
    ASSERT_EQ(block.languages[0].messages.size(), 1u);
    EXPECT_EQ(block.languages[0].messages[0].id, 20013);
    EXPECT_EQ(block.languages[0].messages[0].text, u"Installation");
    EXPECT_EQ(block.languages[1].code, "");
    EXPECT_TRUE(block.languages[1].messages.empty());
    EXPECT_EQ(block.includedFilesOffset, s.includedFilesOffset);
    EXPECT_EQ(reader.position(), s.includedFilesOffset);

    const std::vector<std::string> names =
        includedFileNames(settingOf(block, 2003), std::atoi(settingOf(block, 2002).c_str()));
    EXPECT_EQ(names, SMALL_MEDIA_NAMES);
    std::vector<IncludedRecord> records;
    ASSERT_TRUE(readIncludedRecords(reader, names, records)) << where(reader.error());
    expectRecords(records, s.records);
    EXPECT_EQ(s.m.bytes.substr(records[0].dataOffset, 5), "hello");
    EXPECT_EQ(s.m.bytes.substr(records[2].dataOffset, 3), "xyz");
    EXPECT_EQ(reader.position(), s.recordsEnd);  // the Java side's data begin here
}

// A cut in the header or the settings fails the configuration block; a cut
// behind the settings is the messages' error; a cut in the included-file
// area fails the records. Each names the read of the field that was cut and
// where that field begins.
TEST(MediaParser, EveryCutFailsAtTheFieldItFallsInto) {
    const SmallMedia s = smallMedia();
    for (uint64_t keep = 0; keep <= s.m.bytes.size(); ++keep) {
        SCOPED_TRACE("cut at " + std::to_string(keep));
        MemorySource source(s.m.bytes.data(), keep);
        MediaReader reader(source);
        ConfigBlock block;
        const bool configRead = readConfigBlock(reader, block);
        std::vector<IncludedRecord> records;
        if (keep < FAKE_IMAGE_HEADERS_END) {
            ASSERT_FALSE(configRead);
            EXPECT_EQ(where(reader.error()), "magic@0");
            EXPECT_NE(reader.error().detail.find("no section table"), std::string::npos) << reader.error().detail;
        } else if (keep < s.settingsEnd) {
            ASSERT_FALSE(configRead);
            EXPECT_EQ(where(reader.error()), where(s.m.fieldAt(keep)));
        } else if (keep < s.includedFilesOffset) {
            ASSERT_TRUE(configRead) << where(reader.error());
            EXPECT_EQ(block.settings.size(), 4u);
            ASSERT_TRUE(block.messagesError.has_value());
            EXPECT_EQ(where(*block.messagesError), where(s.m.fieldAt(keep)));
        } else if (keep < s.recordsEnd) {
            ASSERT_TRUE(configRead) << where(reader.error());
            EXPECT_FALSE(block.messagesError.has_value());
            EXPECT_FALSE(readIncludedRecords(reader, SMALL_MEDIA_NAMES, records));
            EXPECT_EQ(where(reader.error()), where(s.m.fieldAt(keep)));
        } else {
            ASSERT_TRUE(configRead) << where(reader.error());
            EXPECT_FALSE(block.messagesError.has_value());
            ASSERT_TRUE(readIncludedRecords(reader, SMALL_MEDIA_NAMES, records)) << where(reader.error());
            expectRecords(records, s.records);
        }
    }
}

struct CorruptLength {
    const char* field;
    uint64_t offset;
    const char* primitive;
    bool inSettings;  // else behind the settings: the messages' error
};

TEST(MediaParser, CorruptLengthsAreRejectedBeforeAnyAllocation) {
    const SmallMedia s = smallMedia();
    const CorruptLength fields[] = {
        {"setting text", s.settingLength, "readString", true},
        {"message text", s.messageLength, "readWString", false},
        {"language code", s.codeLength, "readString", false},
    };
    for (const CorruptLength& f : fields) {
        const int32_t rest = static_cast<int32_t>(s.m.bytes.size() - f.offset - 4);
        for (const int32_t length : {-1, -2, INT32_MIN, rest + 1, INT32_MAX - 1, INT32_MAX}) {
            SCOPED_TRACE(std::string(f.field) + " length " + std::to_string(length));
            std::string bad = s.m.bytes;
            storeLe32(reinterpret_cast<unsigned char*>(bad.data()) + f.offset, static_cast<uint32_t>(length));
            MemorySource source(bad.data(), bad.size());
            MediaReader reader(source);
            ConfigBlock block;
            largestAllocation = 0;
            const bool read = readConfigBlock(reader, block);
            // Nothing larger than the probe of the PE headers.
            EXPECT_LE(largestAllocation, PE_HEADER_PROBE_SIZE);
            ASSERT_EQ(read, !f.inSettings);
            const MediaError* failure = read ? (block.messagesError ? &*block.messagesError : nullptr) : &reader.error();
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(where(*failure), std::string(f.primitive) + "@" + std::to_string(f.offset));
            EXPECT_TRUE(failure->logAsError);
            EXPECT_NE(failure->detail.find("block length " + std::to_string(length)), std::string::npos)
                << failure->detail;
        }
    }
    // An included file larger than what follows it.
    const uint64_t sizeField = s.records[0].dataOffset - 8;
    for (const int64_t size : {static_cast<int64_t>(s.m.bytes.size() - s.records[0].dataOffset + 1), INT64_MAX}) {
        SCOPED_TRACE("included file size " + std::to_string(size));
        std::string bad = s.m.bytes;
        storeLe64(reinterpret_cast<unsigned char*>(bad.data()) + sizeField, static_cast<uint64_t>(size));
        MemorySource source(bad.data(), bad.size());
        MediaReader reader(source);
        ConfigBlock block;
        ASSERT_TRUE(readConfigBlock(reader, block));
        std::vector<IncludedRecord> records;
        largestAllocation = 0;
        EXPECT_FALSE(readIncludedRecords(reader, SMALL_MEDIA_NAMES, records));
        EXPECT_LE(largestAllocation, 4096u);
        EXPECT_EQ(where(reader.error()), "included file@" + std::to_string(s.records[0].dataOffset));
        EXPECT_NE(reader.error().detail.find("a.txt"), std::string::npos) << reader.error().detail;
    }
}

struct NoMedia {
    const char* name;
    std::string bytes;
    std::string failure;
};

std::string patched16(std::string bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
    return bytes;
}

std::string patched32(std::string bytes, size_t at, uint32_t value) {
    storeLe32(reinterpret_cast<unsigned char*>(bytes.data()) + at, value);
    return bytes;
}

TEST(MediaParser, FilesWithoutAMediaAreRejectedAtTheStart) {
    const std::string good = smallMedia().m.bytes;
    const size_t sections = 0x80 + PE_COFF_NUMBER_OF_SECTIONS;
    const NoMedia cases[] = {
        {"empty file", "", "magic@0"},
        {"DOS header only", good.substr(0, 64), "magic@0"},
        {"PE header with no sections", patched16(good, sections, 0), "magic@0"},
        {"section count 0xFFFF", patched16(good, sections, 0xFFFF), "magic@0"},
        {"PE header past the end", patched32(good, PE_OFFSET_LFANEW, 0x7FFFFFF0), "magic@0"},
        {"wrong magic", patched32(good, 0x1800, MEDIA_MAGIC ^ 1), "magic@6144"},
    };
    for (const NoMedia& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.bytes.data(), c.bytes.size());
        MediaReader reader(source);
        ConfigBlock block;
        EXPECT_FALSE(readConfigBlock(reader, block));
        ASSERT_FALSE(reader.ok());
        EXPECT_EQ(where(reader.error()), c.failure);
        EXPECT_TRUE(block.settings.empty());
    }
    // Without a section table there is no media start either.
    const std::string noSections = patched16(good, sections, 0);
    MemorySource source(noSections.data(), noSections.size());
    MediaReader reader(source);
    uint64_t mediaStart = 0;
    EXPECT_FALSE(seekMediaStart(reader, mediaStart));
    EXPECT_NE(reader.error().detail.find("no section table"), std::string::npos) << reader.error().detail;
}

}  // namespace

namespace {

// Scrambling works a block of words at a time: every length and start
// around the block sizes must equal the byte-by-byte XOR, and scrambling
// twice must give the bytes back.
TEST(Scramble, EqualsTheByteByByteXorAtEveryLengthAndStart) {
    std::string original(200, '\0');
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 37 + 11);
    for (size_t start = 0; start < 16; ++start)
        for (size_t length = 0; start + length <= original.size() && length <= 100; ++length) {
            std::string bytes = original;
            scrambleBytes(reinterpret_cast<unsigned char*>(bytes.data()) + start, length);
            std::string expected = original;
            for (size_t i = start; i < start + length; ++i) expected[i] = static_cast<char>(expected[i] ^ SCRAMBLE_BYTE);
            ASSERT_EQ(bytes, expected) << "start " << start << " length " << length;
            scrambleBytes(reinterpret_cast<unsigned char*>(bytes.data()) + start, length);
            ASSERT_EQ(bytes, original);
        }
}

}  // namespace
