// Packs a runtime directory as "jre.tar.gz": ustar headers, "L" entries for
// names longer than the 100-byte name field, gzip through zlib.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "qlxpack.h"

namespace fs = std::filesystem;

namespace qlxpack {

namespace {

constexpr size_t BLOCK = 512;
// The launcher accepts long names up to 5999 bytes.
constexpr size_t MAX_LONG_NAME = 5998;
constexpr uint64_t MAX_ENTRY_SIZE = 077777777777ull;  // 11 octal digits

struct TarOut {
    gzFile gz = nullptr;
    uint64_t written = 0;
    bool ok = true;

    void write(const void* data, size_t size) {
        if (!ok || size == 0) return;
        if (gzwrite(gz, data, static_cast<unsigned>(size)) != static_cast<int>(size)) ok = false;
        written += size;
    }
    void pad() {
        static const char zeros[BLOCK] = {};
        const size_t rest = written % BLOCK;
        if (rest) write(zeros, BLOCK - rest);
    }
};

void putOctal(char* field, size_t width, uint64_t value) {
    // width - 1 digits, then NUL
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

void writeHeader(TarOut& out, const std::string& name, char type, uint64_t size, uint64_t mtime) {
    char h[BLOCK] = {};
    std::memcpy(h, name.data(), std::min(name.size(), size_t{100}));
    putOctal(h + 100, 8, type == '5' ? 0755 : 0644);
    putOctal(h + 108, 8, 0);
    putOctal(h + 116, 8, 0);
    putOctal(h + 124, 12, size);
    putOctal(h + 136, 12, mtime);
    h[156] = type;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    out.write(h, BLOCK);
}

bool writeEntryName(TarOut& out, const std::string& name, char type, uint64_t size, uint64_t mtime,
                    std::string& error) {
    if (name.size() > 100) {
        if (name.size() > MAX_LONG_NAME) {
            error = "runtime entry name too long (" + std::to_string(name.size()) + " bytes): " + name;
            return false;
        }
        writeHeader(out, "././@LongLink", 'L', name.size() + 1, 0);
        out.write(name.c_str(), name.size() + 1);
        out.pad();
    }
    writeHeader(out, name, type, size, mtime);
    return true;
}

uint64_t mtimeOf(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    if (ec) return 0;
    const auto sys = std::chrono::file_clock::to_sys(t);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

bool packDirectory(TarOut& out, const fs::path& root, const fs::path& dir, const std::string& prefix,
                   std::string& error) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
        error = "cannot read runtime directory " + dir.string() + ": " + ec.message();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        const std::string name = prefix + entry.path().filename().string();
        if (entry.is_directory(ec)) {
            if (!writeEntryName(out, name + "/", '5', 0, mtimeOf(entry.path()), error)) return false;
            if (!packDirectory(out, root, entry.path(), name + "/", error)) return false;
        } else if (entry.is_regular_file(ec)) {
            const uint64_t size = entry.file_size(ec);
            if (ec || size > MAX_ENTRY_SIZE) {
                error = "cannot pack runtime file " + entry.path().string();
                return false;
            }
            if (!writeEntryName(out, name, '0', size, mtimeOf(entry.path()), error)) return false;
            std::FILE* in = std::fopen(entry.path().string().c_str(), "rb");
            if (!in) {
                error = "cannot open runtime file " + entry.path().string();
                return false;
            }
            std::vector<char> buffer(1 << 20);
            uint64_t done = 0;
            size_t got;
            while (done < size && (got = std::fread(buffer.data(), 1, std::min<uint64_t>(buffer.size(), size - done), in)) > 0) {
                out.write(buffer.data(), got);
                done += got;
            }
            std::fclose(in);
            if (done != size) {
                error = "runtime file changed while packing: " + entry.path().string();
                return false;
            }
            out.pad();
        } else {
            error = "runtime entry is neither a file nor a directory: " + entry.path().string();
            return false;
        }
        if (!out.ok) {
            error = "cannot write the runtime archive";
            return false;
        }
    }
    return true;
}

}  // namespace

bool writeJreArchive(const fs::path& dir, const fs::path& archive, uint64_t& uncompressedSize, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "runtime directory not found: " + dir.string();
        return false;
    }
    TarOut out;
    out.gz = gzopen(archive.string().c_str(), "wb6");
    if (!out.gz) {
        error = "cannot create " + archive.string();
        return false;
    }
    gzbuffer(out.gz, 1 << 18);
    bool ok = packDirectory(out, dir, dir, "", error);
    if (ok) {
        static const char zeros[2 * BLOCK] = {};
        out.write(zeros, sizeof zeros);
        ok = out.ok;
        if (!ok) error = "cannot write the runtime archive";
    }
    if (gzclose(out.gz) != Z_OK && ok) {
        error = "cannot write the runtime archive";
        ok = false;
    }
    uncompressedSize = out.written;
    return ok;
}

}  // namespace qlxpack
