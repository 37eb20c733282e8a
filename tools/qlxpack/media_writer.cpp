// Writes template + media. The output is assembled beside the target under a
// temporary name and renamed into place only when it is complete.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "../../src/media/config_ids.h"
#include "../../src/media/media_format.h"
#include "file_io.h"
#include "qlxpack.h"

namespace fs = std::filesystem;

namespace qlxpack {

namespace {

constexpr size_t CHUNK = 1 << 20;

// Appends to the output, keeping the CRC and length of the checked range.
struct MediaOut {
    std::FILE* file = nullptr;
    uint32_t crc = 0;
    uint64_t length = 0;
    bool checked = false;  // inside the checked range (behind the header)
    bool ok = true;

    void write(const void* data, size_t size) {
        if (!ok || size == 0) return;
        if (std::fwrite(data, 1, size, file) != size) {
            ok = false;
            return;
        }
        if (checked) {
            crc = static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
            length += size;
        }
    }
    void int32(int32_t v) {
        unsigned char b[4];
        storeLe32(b, static_cast<uint32_t>(v));
        write(b, 4);
    }
    void int64(int64_t v) {
        unsigned char b[8];
        storeLe64(b, static_cast<uint64_t>(v));
        write(b, 8);
    }
    void block(const std::string& bytes) {
        int32(static_cast<int32_t>(bytes.size()));
        write(bytes.data(), bytes.size());
    }
    void wideBlock(const std::u16string& text) {
        std::string bytes;
        bytes.reserve(text.size() * 2);
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        block(bytes);
    }
    void messages(const std::vector<Message>& list) {
        int32(static_cast<int32_t>(list.size()));
        for (const Message& m : list) {
            int32(m.id);
            wideBlock(m.text);
        }
    }
};

// Copies `size` bytes of `in` to the output, optionally scrambled.
bool copyStream(std::FILE* in, uint64_t size, bool scramble, MediaOut& out, std::vector<unsigned char>& buffer) {
    uint64_t done = 0;
    while (done < size && out.ok) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
        const size_t got = std::fread(buffer.data(), 1, want, in);
        if (got == 0) return false;
        if (scramble) scrambleBytes(buffer.data(), got);
        out.write(buffer.data(), got);
        done += got;
    }
    return done == size;
}

struct TempFiles {
    std::vector<fs::path> paths;
    ~TempFiles() {
        std::error_code ec;
        for (const fs::path& p : paths) fs::remove(p, ec);
    }
};

bool fileSize(const fs::path& p, const std::string& what, uint64_t& size, std::string& error) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) {
        error = what + " not found: " + p.string();
        return false;
    }
    size = fs::file_size(p, ec);
    if (ec) {
        error = "cannot read " + what + " " + p.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool templateMediaStart(const fs::path& file, uint64_t& mediaStart, uint64_t& size, std::string& error) {
    if (!fileSize(file, "template", size, error)) return false;
    FilePtr in(openFile(file, "rb"));
    if (!in) {
        error = "cannot open template " + file.string();
        return false;
    }
    std::vector<unsigned char> head(PE_HEADER_PROBE_SIZE);
    head.resize(std::fread(head.data(), 1, head.size(), in.get()));
    const auto bad = [&](const char* why) {
        error = "template is not a PE32+ executable (" + std::string(why) + "): " + file.string();
        return false;
    };
    if (head.size() < 64 || head[0] != 'M' || head[1] != 'Z') return bad("no MZ header");
    const uint32_t lfanew = loadLe32(head.data() + PE_OFFSET_LFANEW);
    if (static_cast<uint64_t>(lfanew) + PE_OPTIONAL_HEADER_OFFSET + 2 > head.size()) return bad("no PE header");
    if (loadLe32(head.data() + lfanew) != 0x00004550) return bad("no PE signature");
    if (loadLe16(head.data() + lfanew + PE_OPTIONAL_HEADER_OFFSET) != PE_OPTIONAL_MAGIC_PE32PLUS)
        return bad("not a 64-bit image");
    if (!locateMediaStart(head.data(), head.size(), mediaStart)) return bad("no section table");
    return true;
}

bool buildInstaller(const Manifest& manifest, const fs::path& templatePath, const fs::path& output,
                    std::string& error) {
    uint64_t mediaStart = 0, templateSize = 0;
    if (!templateMediaStart(templatePath, mediaStart, templateSize, error)) return false;
    if (templateSize > mediaStart) {
        error = "template already carries appended data (" + std::to_string(templateSize - mediaStart) +
                " bytes behind the last section): " + templatePath.string();
        return false;
    }
    if (templateSize < mediaStart) {
        error = "template is truncated (its last section ends at " + std::to_string(mediaStart) +
                ", the file has " + std::to_string(templateSize) + " bytes): " + templatePath.string();
        return false;
    }

    TempFiles temps;
    std::vector<IncludedFile> files = manifest.files;
    std::vector<Setting> settings = manifest.settings;
    const auto hasSetting = [&](int id) {
        return std::any_of(settings.begin(), settings.end(), [id](const Setting& s) { return s.id == id; });
    };

    std::vector<uint64_t> sizes;
    for (const IncludedFile& f : files) {
        uint64_t size = f.content ? f.content->size() : 0;
        if (!f.content && !fileSize(f.path, "included file " + f.name, size, error)) return false;
        sizes.push_back(size);
    }
    uint64_t dataSize = 0;
    if (manifest.data && !fileSize(*manifest.data, "data file", dataSize, error)) return false;

    if (manifest.jre) {
        fs::path archive = output;
        archive += ".jre-tmp.tar.gz";
        temps.paths.push_back(archive);
        uint64_t tarSize = 0;
        if (!writeJreArchive(*manifest.jre, archive, tarSize, error)) return false;
        IncludedFile jre;
        jre.name = "jre.tar.gz";
        jre.path = archive;
        files.push_back(jre);
        uint64_t size = 0;
        if (!fileSize(archive, "runtime archive", size, error)) return false;
        sizes.push_back(size);
        if (!hasSetting(cfgJreArchiveSize)) {
            if (tarSize > 0x7FFFFFFF) {
                error = "runtime archive too large: " + std::to_string(tarSize) + " bytes uncompressed";
                return false;
            }
            settings.push_back({cfgJreArchiveSize, std::to_string(tarSize)});
        }
    }
    if (!hasSetting(cfgIncludedFileCount)) settings.push_back({cfgIncludedFileCount, std::to_string(files.size())});
    if (!hasSetting(cfgIncludedFileNames)) {
        std::string names;
        for (const IncludedFile& f : files) names += (names.empty() ? "" : ";") + f.name;
        settings.push_back({cfgIncludedFileNames, names});
    }

    fs::path tmp = output;
    tmp += ".qlxpack-tmp";
    temps.paths.push_back(tmp);
    FilePtr out(openFile(tmp, "wb"));
    if (!out) {
        error = "cannot create " + tmp.string();
        return false;
    }
    std::setvbuf(out.get(), nullptr, _IOFBF, CHUNK);
    MediaOut media;
    media.file = out.get();
    std::vector<unsigned char> buffer(CHUNK);

    FilePtr templ(openFile(templatePath, "rb"));
    if (!templ || !copyStream(templ.get(), templateSize, false, media, buffer)) {
        error = "cannot copy template " + templatePath.string();
        return false;
    }
    templ.reset();

    std::fpos_t headerPos;
    std::fgetpos(out.get(), &headerPos);
    const unsigned char placeholder[MEDIA_HEADER_SIZE] = {};
    media.write(placeholder, sizeof placeholder);
    media.crc = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
    media.checked = true;

    media.int32(static_cast<int32_t>(settings.size()));
    for (const Setting& s : settings) {
        media.int32(s.id);
        media.block(s.bytes);
    }
    media.messages(manifest.messages);
    media.int32(static_cast<int32_t>(manifest.languages.size()));
    for (const LanguageBlock& language : manifest.languages) {
        media.block(language.code);
        media.messages(language.messages);
    }

    for (size_t i = 0; i < files.size() && media.ok; ++i) {
        const IncludedFile& f = files[i];
        media.int64(static_cast<int64_t>(sizes[i]));
        if (f.content) {
            std::string data = *f.content;
            scrambleBytes(reinterpret_cast<unsigned char*>(data.data()), data.size());
            media.write(data.data(), data.size());
            continue;
        }
        FilePtr in(openFile(f.path, "rb"));
        if (!in || !copyStream(in.get(), sizes[i], true, media, buffer)) {
            if (media.ok) {
                error = "cannot read included file " + f.path.string();
                return false;
            }
        }
    }
    if (manifest.data && media.ok) {
        FilePtr in(openFile(*manifest.data, "rb"));
        if (!in || !copyStream(in.get(), dataSize, false, media, buffer)) {
            if (media.ok) {
                error = "cannot read data file " + manifest.data->string();
                return false;
            }
        }
    }

    unsigned char header[MEDIA_HEADER_SIZE];
    storeLe32(header + MEDIA_OFFSET_MAGIC, MEDIA_MAGIC);
    storeLe32(header + MEDIA_OFFSET_INTEGRITY_FLAG, manifest.integrity ? 1 : 0);
    storeLe32(header + MEDIA_OFFSET_CRC, media.crc);
    storeLe64(header + MEDIA_OFFSET_CHECKED_LENGTH, media.length);
    if (!media.ok || std::fflush(out.get()) != 0 || std::fsetpos(out.get(), &headerPos) != 0 ||
        std::fwrite(header, 1, sizeof header, out.get()) != sizeof header || std::fclose(out.release()) != 0) {
        error = "cannot write " + tmp.string();
        return false;
    }

    std::error_code ec;
    fs::rename(tmp, output, ec);
    if (ec) {
        error = "cannot rename " + tmp.string() + " to " + output.string() + ": " + ec.message();
        return false;
    }
    temps.paths.pop_back();
    return true;
}

}  // namespace qlxpack
