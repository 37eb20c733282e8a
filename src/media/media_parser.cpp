/*
 * Reads the media layout from any ByteSource, such as the in-memory MemorySource. MediaReader adds
 * little-endian primitives over a source and keeps only the first failure it meets. seekMediaStart
 * places the reader behind the last PE section. readConfigBlock then reads the header, settings,
 * messages and language blocks in that order and leaves includedFilesOffset where
 * readIncludedRecords starts walking the included-file records without loading their data. Each
 * block length is checked against the bytes the source still holds before anything is sized from
 * it.
 */
#include "media/media_parser.h"

#include <algorithm>
#include <cstring>

#include "media/media_format.h"

// Copies only what lies between the position and the end, so a read at or past the end returns 0,
// which readExact reports as a short read.
size_t MemorySource::read(void* buffer, size_t size) {
    if (position_ >= size_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - position_));
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

// Any position is accepted, even one past the end; the damage then shows at the next read, which
// gets 0 bytes, rather than here.
bool MemorySource::seek(uint64_t position) {
    position_ = position;
    return true;
}

namespace {

// Bytes between the position and the end of the source.
uint64_t remaining(const ByteSource& source) {
    // Clamped so that a position beyond the end gives 0: a size of 100 with the position at 120
    // gives 0, not a wrapped-around huge count.
    const uint64_t size = source.size(), at = source.position();
    return at < size ? size - at : 0;
}

std::string blockLengthDetail(int32_t length, uint64_t offset) {
    return "block length " + std::to_string(length) + " at " + std::to_string(offset) + " exceeds the media";
}

}  // namespace

// The first failure wins, so the message names the primitive and offset where the damage began
// rather than a later consequence. Returning false lets callers write `return fail(...)`.
bool MediaReader::fail(const char* primitive, uint64_t offset, std::string detail, bool logAsError) {
    if (!error_) error_ = MediaError{primitive, offset, std::move(detail), logAsError};
    return false;
}

// The offset is taken before the read so the error points at the start of the field. A 4-byte int
// with only 2 bytes left gives the detail "error <last error> 2" plus a newline; a zero-size
// request succeeds without touching the source.
bool MediaReader::readExact(void* buffer, size_t size, const char* primitive, bool withCount) {
    if (!ok()) return false;
    const uint64_t at = source_.position();
    const size_t got = size ? source_.read(buffer, size) : 0;
    if (got == size) return true;
    std::string detail = "error ";
    detail += std::to_string(source_.lastError());
    if (withCount) {
        detail += ' ';
        detail += std::to_string(got);
    }
    detail += '\n';
    return fail(primitive, at, std::move(detail), false);
}

bool MediaReader::readInt(int32_t& value) {
    unsigned char bytes[4];
    if (!readExact(bytes, 4, "readInt", true)) return false;
    // The four bytes are read little-endian and then taken as signed, so FF FF FF FF gives -1.
    value = static_cast<int32_t>(loadLe32(bytes));
    return true;
}

bool MediaReader::readLong(int64_t& value) {
    unsigned char bytes[8];
    if (!readExact(bytes, 8, "readLong", false)) return false;
    value = static_cast<int64_t>(loadLe64(bytes));
    return true;
}

bool MediaReader::readShort(int16_t& value) {
    unsigned char bytes[2];
    if (!readExact(bytes, 2, "readShort", false)) return false;
    value = static_cast<int16_t>(loadLe16(bytes));
    return true;
}

// A block length, checked against what the source still holds, so that a
// corrupt length never becomes an allocation.
bool MediaReader::readLength(const char* primitive, int32_t& length) {
    if (!ok()) return false;
    const uint64_t at = source_.position();
    unsigned char bytes[4];
    // A short read of the length itself records no detail, unlike readExact.
    if (source_.read(bytes, 4) != 4) return fail(primitive, at, {}, false);
    length = static_cast<int32_t>(loadLe32(bytes));
    // The check runs after the 4 length bytes are consumed: a length of 12 with 10 bytes left
    // fails and is logged as an error, and any negative length fails as well.
    if (length < 0 || static_cast<uint64_t>(length) > remaining(source_))
        return fail(primitive, at, blockLengthDetail(length, at), true);
    return true;
}

bool MediaReader::readString(std::string& text) {
    int32_t length = 0;
    if (!readLength("readString", length)) return false;
    const uint64_t at = source_.position();
    // A length of 0 gives an empty string without a read.
    text.assign(static_cast<size_t>(length), '\0');
    if (length > 0 && source_.read(text.data(), text.size()) != text.size()) return fail("readString", at, {}, false);
    return true;
}

bool MediaReader::readWString(std::u16string& text) {
    int32_t length = 0;
    if (!readLength("readWString", length)) return false;
    const uint64_t at = source_.position();
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0 && source_.read(bytes.data(), bytes.size()) != bytes.size())
        return fail("readWString", at, {}, false);
    // Two bytes make one UTF-16LE unit, so an odd count drops its last byte: 5 bytes give 2
    // characters.
    text.assign(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(loadLe16(reinterpret_cast<const unsigned char*>(bytes.data()) + 2 * i));
    return true;
}

bool MediaReader::skipBlock() {
    int32_t length = 0;
    if (!readInt(length)) return false;
    // The offset of the length field itself, since readInt has already moved past it.
    const uint64_t at = source_.position() - 4;
    if (length < 0 || static_cast<uint64_t>(length) > remaining(source_))
        return fail("skipBlock", at, blockLengthDetail(length, at), true);
    // Goes through MediaReader::seek so that a failed seek is recorded like any other failure.
    return seek(source_.position() + static_cast<uint64_t>(length));
}

bool MediaReader::seek(uint64_t position) {
    if (!ok()) return false;
    if (source_.seek(position)) return true;
    return fail("seek", position, "seek to " + std::to_string(position) + " failed (" +
                                       std::to_string(source_.lastError()) + ")", true);
}

bool seekMediaStart(MediaReader& reader, uint64_t& mediaStart) {
    if (!reader.seek(0)) return false;
    // The DOS header, the PE headers and the section table lie in the first
    // pages of the image.
    std::vector<unsigned char> head(PE_HEADER_PROBE_SIZE);
    // This reads the source directly, outside the reader's error tracking. A short file passes
    // only the bytes it got, and locateMediaStart then rejects headers that do not fit, which is
    // reported as "magic" at offset 0.
    const size_t got = reader.source().read(head.data(), head.size());
    if (!locateMediaStart(head.data(), got, mediaStart) || !reader.source().seek(mediaStart))
        return reader.fail("magic", 0,
                           "no section table (" + std::to_string(got) + " bytes read, last error " +
                               std::to_string(reader.source().lastError()) + ")",
                           true);
    return true;
}

// The magic is only stored here, not checked; the caller compares header.magic.
bool readMediaHeader(MediaReader& reader, MediaHeader& header) {
    int32_t magic = 0;
    if (!reader.readInt(magic)) return false;
    header.magic = static_cast<uint32_t>(magic);
    int32_t crc = 0;
    if (!reader.readInt(header.integrityFlag) || !reader.readInt(crc) || !reader.readLong(header.checkedLength))
        return false;
    header.crc = static_cast<uint32_t>(crc);
    return true;
}

namespace {

bool readMessages(MediaReader& reader, std::vector<MediaMessage>& messages) {
    int32_t count = 0;
    if (!reader.readInt(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        MediaMessage message;
        if (!reader.readInt(message.id) || !reader.readWString(message.text)) return false;
        messages.push_back(std::move(message));
    }
    return true;
}

}  // namespace

bool readConfigBlock(MediaReader& reader, ConfigBlock& block) {
    // Reset first, so a failed read never leaves data from an earlier block.
    block = ConfigBlock{};
    uint64_t mediaStart = 0;
    if (!seekMediaStart(reader, mediaStart)) return false;
    const uint64_t at = reader.position();
    int32_t magic = 0;
    if (!reader.readInt(magic)) return false;
    if (static_cast<uint32_t>(magic) != MEDIA_MAGIC) return reader.fail("magic", at, {}, false);
    block.header.magic = static_cast<uint32_t>(magic);
    int32_t crc = 0;
    if (!reader.readInt(block.header.integrityFlag) || !reader.readInt(crc) ||
        !reader.readLong(block.header.checkedLength))
        return false;
    block.header.crc = static_cast<uint32_t>(crc);

    int32_t count = 0;
    if (!reader.readInt(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        std::pair<int32_t, std::string> setting;
        if (!reader.readInt(setting.first) || !reader.readString(setting.second)) return false;
        block.settings.push_back(std::move(setting));
    }

    // Behind the settings: the messages and the language blocks.
    int32_t blocks = 0;
    // From here a failure no longer fails the call: the settings are kept, the error goes into
    // messagesError, and includedFilesOffset keeps the default value it was given by the reset.
    bool read = readMessages(reader, block.messages) && reader.readInt(blocks);
    for (int32_t i = 0; read && i < blocks; ++i) {
        MediaLanguageBlock language;
        read = reader.readString(language.code) && readMessages(reader, language.messages);
        if (read) block.languages.push_back(std::move(language));
    }
    if (!read) {
        block.messagesError = reader.error();
        return true;
    }
    block.includedFilesOffset = reader.position();
    return true;
}

// Splits at ';', skips empty parts and stops after `count` names: "a;;b;c" with a count of 2 gives
// "a" and "b". A trailing ';' ends the loop because start then passes the size.
std::vector<std::string> includedFileNames(const std::string& names, int count) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= names.size() && static_cast<int>(parts.size()) < count) {
        const size_t end = std::min(names.find(';', start), names.size());
        if (end > start) parts.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Each record is an int64 size followed by its data. Only the data's offset is kept, and the
// reader seeks over the data; a size of zero or less moves nothing.
bool readIncludedRecords(MediaReader& reader, const std::vector<std::string>& names,
                         std::vector<IncludedRecord>& records) {
    for (const std::string& name : names) {
        IncludedRecord record;
        record.name = name;
        if (!reader.readLong(record.size)) return false;
        record.dataOffset = reader.position();
        if (record.size > 0) {
            if (static_cast<uint64_t>(record.size) > remaining(reader.source()))
                return reader.fail("included file", record.dataOffset, "media truncated in included file " + name,
                                   true);
            if (!reader.seek(record.dataOffset + static_cast<uint64_t>(record.size))) return false;
        }
        records.push_back(std::move(record));
    }
    return true;
}

// When an id repeats, the later setting overrides the earlier one. A missing id gives an empty
// string, the same as an empty value.
std::string settingOf(const ConfigBlock& block, int32_t id) {
    std::string value;
    for (const auto& [settingId, text] : block.settings)
        if (settingId == id) value = text;  // the last one wins
    return value;
}
