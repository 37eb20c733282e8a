// Reads a media back from an installer through the shared media parser, for
// `qlxpack inspect` and `qlxpack verify`.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "../../src/media/config_ids.h"
#include "../../src/media/crc32.h"
#include "../../src/media/media_format.h"
#include "../../src/media/media_parser.h"
#include "file_source.h"
#include "qlxpack.h"

namespace fs = std::filesystem;

namespace qlxpack {

namespace {

// JSON encoding puts quotes, backslashes and control characters into escaped form, so each value
// stays on one line.
std::string quoted(const std::string& utf8) { return nlohmann::json(utf8).dump(); }

// One line for a read of the media that failed: the part of the media, the
// parser's read and the offset where it began, and why.
std::string describe(const char* part, const MediaError& failure, const ByteSource& source) {
    std::string why;
    // The reason is picked in this order: the parser's detail when it is meant to be logged,
    // flattened to one line; a failed magic check; an error of the source; and otherwise
    // truncation, the only cause left once nothing else has reported.
    if (failure.logAsError && !failure.detail.empty()) {
        why = failure.detail;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        std::replace(why.begin(), why.end(), '\n', ' ');
    } else if (failure.primitive == "magic") {
        why = "wrong magic";
    } else if (source.lastError() != 0) {
        why = "read error " + std::to_string(source.lastError());
    } else {
        why = "media truncated: the file ends at " + std::to_string(source.size());
    }
    return "damaged media in " + std::string(part) + ": " + failure.primitive + " at offset " +
           std::to_string(failure.offset) + " (" + why + ")";
}

// The CRC-32 of the checked range behind the header, when the file holds
// all of it. The source stands behind the header.
void computeCrc(ByteSource& source, MediaContents& c) {
    // Skips a negative checked length and one reaching past the end of the file, leaving
    // crcComputed false. Testing against fileSize minus the position cannot overflow, as position
    // plus length could.
    if (c.checkedLength < 0 || static_cast<uint64_t>(c.checkedLength) > c.fileSize - source.position()) return;
    std::vector<unsigned char> buffer(1 << 20);
    uint32_t crc = 0;
    uint64_t left = static_cast<uint64_t>(c.checkedLength);
    while (left > 0) {
        // Reads in 1 MiB pieces: a checked length of 2,500,000 takes 1,048,576, then 1,048,576,
        // then 402,848. A short read stops the loop with left above zero, so crcComputed stays
        // false.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (source.read(buffer.data(), want) != want) break;
        crc = crc32Update(crc, buffer.data(), want);
        left -= want;
    }
    c.crcComputed = left == 0;
    c.computedCrc = crc;
}

}  // namespace

bool readMedia(const fs::path& installer, MediaContents& c, std::string& error) {
    // Fills c step by step and keeps what was read when a later step fails; verify depends on this
    // to compare the CRC after a failed read.
    c = MediaContents{};
    ImageLayout layout;
    if (!readImageLayout(installer, layout, error)) return false;
    c.mediaStart = layout.mediaStart;
    c.fileSize = layout.fileSize;
    c.certificateOffset = layout.certificateOffset;
    c.certificateSize = layout.certificateSize;
    // The layout places the media after the image's last section, so a file that ends there holds
    // no media.
    if (c.mediaStart >= c.fileSize) {
        error = "no media: nothing behind the last section";
        return false;
    }
    FileSource source(installer);
    if (!source.isOpen()) {
        error = "cannot open " + shown(installer);
        return false;
    }

    // The header first, and the checksum over the checked range, so that
    // `verify` can report a mismatch even where the damage makes the rest
    // unreadable.
    MediaReader headerReader(source);
    MediaHeader header;
    if (!headerReader.seek(c.mediaStart) || !readMediaHeader(headerReader, header)) {
        error = describe("the media header", headerReader.error(), source);
        return false;
    }
    c.magic = header.magic;
    c.integrityFlag = header.integrityFlag;
    c.storedCrc = header.crc;
    c.checkedLength = header.checkedLength;
    // The header values are stored before the magic is tested, so c records them even when the
    // magic is wrong.
    if (c.magic != MEDIA_MAGIC) {
        error = "wrong media magic at offset " + std::to_string(c.mediaStart);
        return false;
    }
    computeCrc(source, c);

    MediaReader reader(source);
    ConfigBlock block;
    if (!readConfigBlock(reader, block)) {
        error = describe("the settings", reader.error(), source);
        return false;
    }
    for (const auto& [id, bytes] : block.settings) c.settings.push_back(Setting{id, bytes});
    c.messages = block.messages;
    c.languages = block.languages;
    // Settings, messages and languages are copied before a messages error is reported, so they are
    // kept in c.
    if (block.messagesError) {
        error = describe("the messages", *block.messagesError, source);
        return false;
    }
    c.includedFilesOffset = block.includedFilesOffset;

    // The reader stands at the included-file area.
    const int count = std::atoi(settingOf(block, cfgIncludedFileCount).c_str());
    std::vector<IncludedRecord> records;
    const bool recordsRead =
        readIncludedRecords(reader, includedFileNames(settingOf(block, cfgIncludedFileNames), count), records);
    // Records read before a failure are still stored in c.
    for (IncludedRecord& record : records)
        c.files.push_back(MediaContents::File{std::move(record.name), record.size, record.dataOffset});
    if (!recordsRead) {
        error = describe("the included files", reader.error(), source);
        return false;
    }
    // The end of the records is where the further data begins.
    c.afterIncludedFilesOffset = reader.position();
    return true;
}

bool extractIncludedFile(const fs::path& installer, const MediaContents& c, size_t index, std::string& out,
                         std::string& error) {
    // Opens the installer anew on each call. A negative recorded size yields an empty file, and
    // the stored bytes pass through scrambleBytes in place before they are returned.
    if (index >= c.files.size()) {
        error = "no included file " + std::to_string(index);
        return false;
    }
    const MediaContents::File& f = c.files[index];
    out.assign(static_cast<size_t>(std::max<int64_t>(f.size, 0)), '\0');
    FileSource in(installer);
    if (!in.seek(f.offset) || in.read(out.data(), out.size()) != out.size()) {
        error = "cannot read included file " + f.name;
        return false;
    }
    scrambleBytes(reinterpret_cast<unsigned char*>(out.data()), out.size());
    return true;
}

void printMedia(const MediaContents& c, std::ostream& out) {
    char hex[16];
    out << "media start: " << c.mediaStart << "\n";
    // Sixteen bytes hold "0x", eight hex digits and the terminating NUL.
    std::snprintf(hex, sizeof hex, "0x%08X", c.magic);
    out << "magic: " << hex << (c.magic == MEDIA_MAGIC ? " (ok)" : " (wrong)") << "\n";
    out << "integrity flag: " << c.integrityFlag << "\n";
    std::snprintf(hex, sizeof hex, "0x%08X", c.storedCrc);
    out << "stored crc: " << hex << "\n";
    out << "checked length: " << c.checkedLength << "\n";
    if (c.crcComputed) {
        std::snprintf(hex, sizeof hex, "0x%08X", c.computedCrc);
        out << "computed crc: " << hex << (c.computedCrc == c.storedCrc ? " (match)" : " (MISMATCH)") << "\n";
    } else {
        out << "computed crc: none (checked range beyond the end of the file)\n";
    }
    out << "settings: " << c.settings.size() << "\n";
    for (const Setting& s : c.settings) {
        const char* name = configIdName(s.id);
        out << "  " << s.id << (name ? std::string(" ") + name : std::string()) << " = "
            << quoted(cp1252ToUtf8(s.bytes)) << "\n";
    }
    out << "messages: " << c.messages.size() << "\n";
    for (const Message& m : c.messages) out << "  " << m.id << " = " << quoted(utf16ToUtf8(m.text)) << "\n";
    out << "languages: " << c.languages.size() << "\n";
    for (const LanguageBlock& b : c.languages) {
        out << "  " << quoted(cp1252ToUtf8(b.code)) << ": " << b.messages.size() << " messages\n";
        for (const Message& m : b.messages) out << "    " << m.id << " = " << quoted(utf16ToUtf8(m.text)) << "\n";
    }
    out << "included files offset: " << c.includedFilesOffset << "\n";
    out << "included files: " << c.files.size() << "\n";
    for (const MediaContents::File& f : c.files)
        out << "  " << quoted(cp1252ToUtf8(f.name)) << " " << f.size << " bytes at " << f.offset << "\n";
    out << "after included files offset: " << c.afterIncludedFilesOffset << "\n";
    // Further data ends at the certificate table when there is one at or after the included files,
    // and otherwise at the end of the file. For example, a file size of 10,000, a table at 9,000
    // and included files ending at 8,000 give 1,000 bytes.
    const uint64_t dataEnd = c.certificateSize && c.certificateOffset >= c.afterIncludedFilesOffset
                                 ? c.certificateOffset
                                 : c.fileSize;
    out << "further data: " << (dataEnd - c.afterIncludedFilesOffset) << " bytes\n";
    if (!c.certificateSize) {
        out << "signature: none\n";
        return;
    }
    // The signature covers what lies before its certificate table (the
    // launcher checks only the media's stored length, which ends there).
    const uint64_t checkedEnd = c.mediaStart + MEDIA_HEADER_SIZE + static_cast<uint64_t>(std::max<int64_t>(c.checkedLength, 0));
    out << "signature: certificate table at " << c.certificateOffset << ", " << c.certificateSize << " bytes; "
        << (checkedEnd <= c.certificateOffset ? "the media lies before it (covered by the signature)"
                                              : "the media reaches into it (NOT covered by the signature)")
        << "\n";
}

}  // namespace qlxpack
