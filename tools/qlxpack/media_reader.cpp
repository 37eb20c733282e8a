// Reads a media back from an installer, checking every length against the
// file, for `qlxpack inspect` and `qlxpack verify`.
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "../../src/media/config_ids.h"
#include "../../src/media/media_format.h"
#include "file_io.h"
#include "qlxpack.h"

namespace fs = std::filesystem;

namespace qlxpack {

namespace {

struct Reader {
    std::FILE* file;
    uint64_t pos;
    uint64_t size;
    std::string& error;

    bool bytes(void* out, uint64_t n, const char* what) {
        if (n > size - pos) {
            error = std::string("media truncated in ") + what + " at offset " + std::to_string(pos);
            return false;
        }
        if (n && std::fread(out, 1, n, file) != n) {
            error = std::string("read error in ") + what;
            return false;
        }
        pos += n;
        return true;
    }
    bool int32(int32_t& v, const char* what) {
        unsigned char b[4];
        if (!bytes(b, 4, what)) return false;
        v = static_cast<int32_t>(loadLe32(b));
        return true;
    }
    bool int64(int64_t& v, const char* what) {
        unsigned char b[8];
        if (!bytes(b, 8, what)) return false;
        v = static_cast<int64_t>(loadLe64(b));
        return true;
    }
    bool count(int32_t& v, const char* what) {
        if (!int32(v, what)) return false;
        // every entry takes at least 8 bytes
        if (v < 0 || static_cast<uint64_t>(v) > (size - pos) / 4) {
            error = std::string("impossible ") + what + " " + std::to_string(v);
            return false;
        }
        return true;
    }
    bool block(std::string& out, const char* what) {
        int32_t n;
        if (!int32(n, what)) return false;
        if (n < 0 || static_cast<uint64_t>(n) > size - pos) {
            error = std::string("impossible length ") + std::to_string(n) + " in " + what;
            return false;
        }
        out.resize(static_cast<size_t>(n));
        return bytes(out.data(), static_cast<uint64_t>(n), what);
    }
    bool messages(std::vector<Message>& out, const char* what) {
        int32_t m;
        if (!count(m, what)) return false;
        for (int32_t i = 0; i < m; ++i) {
            Message message;
            std::string raw;
            if (!int32(message.id, what) || !block(raw, what)) return false;
            for (size_t k = 0; k + 1 < raw.size(); k += 2)
                message.text += static_cast<char16_t>(static_cast<unsigned char>(raw[k]) |
                                                      (static_cast<unsigned char>(raw[k + 1]) << 8));
            out.push_back(std::move(message));
        }
        return true;
    }
};

std::string settingOf(const std::vector<Setting>& settings, int id) {
    std::string value;
    for (const Setting& s : settings)
        if (s.id == id) value = s.bytes;  // the last one wins
    return value;
}

std::string quoted(const std::string& utf8) { return nlohmann::json(utf8).dump(); }

}  // namespace

bool readMedia(const fs::path& installer, MediaContents& c, std::string& error) {
    c = MediaContents{};
    uint64_t templateSize = 0;
    if (!templateMediaStart(installer, c.mediaStart, templateSize, error)) return false;
    c.fileSize = templateSize;
    FilePtr in(openFile(installer, "rb"));
    if (!in || !seekTo(in.get(), c.mediaStart)) {
        error = "cannot open " + installer.string();
        return false;
    }
    if (c.mediaStart >= c.fileSize) {
        error = "no media: nothing behind the last section";
        return false;
    }
    Reader r{in.get(), c.mediaStart, c.fileSize, error};
    unsigned char header[MEDIA_HEADER_SIZE];
    if (!r.bytes(header, sizeof header, "the media header")) return false;
    c.magic = loadLe32(header + MEDIA_OFFSET_MAGIC);
    c.integrityFlag = static_cast<int32_t>(loadLe32(header + MEDIA_OFFSET_INTEGRITY_FLAG));
    c.storedCrc = loadLe32(header + MEDIA_OFFSET_CRC);
    c.checkedLength = static_cast<int64_t>(loadLe64(header + MEDIA_OFFSET_CHECKED_LENGTH));
    if (c.magic != MEDIA_MAGIC) {
        error = "wrong media magic";
        return false;
    }

    if (c.checkedLength >= 0 && static_cast<uint64_t>(c.checkedLength) <= c.fileSize - r.pos) {
        std::vector<unsigned char> buffer(1 << 20);
        uint32_t crc = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
        uint64_t left = static_cast<uint64_t>(c.checkedLength);
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            if (std::fread(buffer.data(), 1, want, in.get()) != want) break;
            crc = static_cast<uint32_t>(crc32_z(crc, buffer.data(), want));
            left -= want;
        }
        c.crcComputed = left == 0;
        c.computedCrc = crc;
        if (!seekTo(in.get(), r.pos)) {
            error = "cannot seek in " + installer.string();
            return false;
        }
    }

    int32_t n;
    if (!r.count(n, "setting count")) return false;
    for (int32_t i = 0; i < n; ++i) {
        Setting s;
        if (!r.int32(s.id, "settings") || !r.block(s.bytes, "settings")) return false;
        c.settings.push_back(std::move(s));
    }
    if (!r.messages(c.messages, "messages")) return false;
    int32_t k;
    if (!r.count(k, "language count")) return false;
    for (int32_t i = 0; i < k; ++i) {
        LanguageBlock block;
        if (!r.block(block.code, "language blocks") || !r.messages(block.messages, "language blocks")) return false;
        c.languages.push_back(std::move(block));
    }
    c.includedFilesOffset = r.pos;

    const int count = std::atoi(settingOf(c.settings, cfgIncludedFileCount).c_str());
    const std::string names = settingOf(c.settings, cfgIncludedFileNames);
    size_t start = 0;
    for (int i = 0; i < count; ++i) {
        while (start < names.size() && names[start] == ';') ++start;
        if (start >= names.size()) break;
        const size_t end = std::min(names.find(';', start), names.size());
        MediaContents::File f;
        f.name = names.substr(start, end - start);
        start = end;
        if (!r.int64(f.size, "included files")) return false;
        f.offset = r.pos;
        if (f.size > 0) {
            if (static_cast<uint64_t>(f.size) > c.fileSize - r.pos) {
                error = "media truncated in included file " + f.name;
                return false;
            }
            r.pos += static_cast<uint64_t>(f.size);
            if (!seekTo(in.get(), r.pos)) {
                error = "cannot seek in " + installer.string();
                return false;
            }
        }
        c.files.push_back(std::move(f));
    }
    c.afterIncludedFilesOffset = r.pos;
    return true;
}

bool extractIncludedFile(const fs::path& installer, const MediaContents& c, size_t index, std::string& out,
                         std::string& error) {
    if (index >= c.files.size()) {
        error = "no included file " + std::to_string(index);
        return false;
    }
    const MediaContents::File& f = c.files[index];
    out.assign(static_cast<size_t>(std::max<int64_t>(f.size, 0)), '\0');
    FilePtr in(openFile(installer, "rb"));
    if (!in || !seekTo(in.get(), f.offset) || std::fread(out.data(), 1, out.size(), in.get()) != out.size()) {
        error = "cannot read included file " + f.name;
        return false;
    }
    scrambleBytes(reinterpret_cast<unsigned char*>(out.data()), out.size());
    return true;
}

void printMedia(const MediaContents& c, std::ostream& out) {
    char hex[16];
    out << "media start: " << c.mediaStart << "\n";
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
    out << "further data: " << (c.fileSize - c.afterIncludedFilesOffset) << " bytes\n";
}

}  // namespace qlxpack
