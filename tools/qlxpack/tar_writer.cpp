// Packs a runtime directory as "jre.tar.gz": ustar headers, "L" entries for
// names longer than the 100-byte name field, gzip through zlib. The same
// directory gives the same bytes on every machine and at every time: entries
// in the byte order of their UTF-8 names, one time for every entry
// (SOURCE_DATE_EPOCH, else 0), owner and group 0, fixed modes, and a gzip
// header without name or time whose system byte says "unknown".
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "file_io.h"
#include "qlxpack.h"

namespace fs = std::filesystem;

namespace qlxpack {

namespace {

// The ustar record size. Headers and each file's data are padded to a multiple of it.
constexpr size_t BLOCK = 512;
// The launcher accepts long names up to 5999 bytes.
constexpr size_t MAX_LONG_NAME = 5998;
// The 12-byte size and time fields hold 11 octal digits and a NUL, so the largest value is
// 8589934591.
constexpr uint64_t MAX_ENTRY_SIZE = 077777777777ull;  // 11 octal digits

// The gzip header's operating-system byte for "unknown": zlib's own default
// names the system it was built for, which would tell Linux and Windows
// builds apart.
constexpr int GZIP_OS_UNKNOWN = 255;

// Feeds tar bytes through deflate into file. written counts the uncompressed bytes, which drive
// the padding and become the reported tar size.
struct TarOut {
    std::FILE* file = nullptr;
    z_stream zs{};
    std::vector<unsigned char> compressed = std::vector<unsigned char>(1 << 18);
    uint64_t written = 0;
    bool ok = true;
    int errorNumber = 0;

    // Keeps calling deflate while it fills the whole output buffer, since a full buffer means more
    // output may be waiting. With Z_FINISH, the loop ends once the final output fits. A stream
    // error leaves errorNumber at 0.
    void drain(int flush) {
        do {
            zs.next_out = compressed.data();
            zs.avail_out = static_cast<uInt>(compressed.size());
            if (deflate(&zs, flush) == Z_STREAM_ERROR) {
                ok = false;
                return;
            }
            const size_t have = compressed.size() - zs.avail_out;
            if (have && std::fwrite(compressed.data(), 1, have, file) != have) {
                errorNumber = errno;
                ok = false;
                return;
            }
        } while (zs.avail_out == 0);
    }
    // All input is consumed before returning, because drain() loops until deflate leaves room in
    // its output buffer.
    void write(const void* data, size_t size) {
        if (!ok || size == 0) return;
        zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zs.avail_in = static_cast<uInt>(size);
        drain(Z_NO_FLUSH);
        written += size;
    }
    void pad() {
        static const char zeros[BLOCK] = {};
        // Example: written 1300 leaves rest 276, so 236 zeros bring it to 1536, three blocks.
        const size_t rest = written % BLOCK;
        if (rest) write(zeros, BLOCK - rest);
    }
};

// For width 8 this writes 7 digits and a NUL, so 0755 becomes "0000755".
void putOctal(char* field, size_t width, uint64_t value) {
    // width - 1 digits, then NUL
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

void writeHeader(TarOut& out, const std::string& name, char type, uint64_t size, uint64_t mtime) {
    char h[BLOCK] = {};
    // Names over 100 bytes are cut here. writeEntryName has already written the full name in an
    // "L" entry in front.
    std::memcpy(h, name.data(), std::min(name.size(), size_t{100}));
    putOctal(h + 100, 8, type == '5' ? 0755 : 0644);
    putOctal(h + 108, 8, 0);
    putOctal(h + 116, 8, 0);
    putOctal(h + 124, 12, size);
    putOctal(h + 136, 12, mtime);
    h[156] = type;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is the sum of all header bytes with its own field counted as spaces. It is then
    // written as six octal digits, a NUL and a space.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    out.write(h, BLOCK);
}

bool writeEntryName(TarOut& out, const std::string& name, char type, uint64_t size, uint64_t mtime,
                    std::string& error) {
    // A long name becomes an "L" entry whose data is the name plus a NUL, padded to a block,
    // followed by the real header.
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

// The name as UTF-8 bytes on every system (Windows paths are UTF-16).
std::string utf8Name(const fs::path& p) {
    const std::u8string name = p.filename().u8string();
    return std::string(name.begin(), name.end());
}

bool packDirectory(TarOut& out, const fs::path& dir, const std::string& prefix, uint64_t mtime,
                   std::string& error) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // Entries are collected and then sorted by their UTF-8 bytes, so the order does not depend on
    // the order the system lists them in.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
        error = "cannot read runtime directory " + shown(dir) + ": " + ec.message();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return utf8Name(a.path()) < utf8Name(b.path()); });
    for (const auto& entry : entries) {
        const std::string name = prefix + utf8Name(entry.path());
        // A directory entry gets a trailing "/", and its contents follow before the next sibling.
        if (entry.is_directory(ec)) {
            if (!writeEntryName(out, name + "/", '5', 0, mtime, error)) return false;
            if (!packDirectory(out, entry.path(), name + "/", mtime, error)) return false;
        } else if (entry.is_regular_file(ec)) {
            const uint64_t size = entry.file_size(ec);
            // Size is checked before the header is written, since the header's size field cannot
            // hold more than MAX_ENTRY_SIZE.
            if (ec || size > MAX_ENTRY_SIZE) {
                error = "cannot pack runtime file " + shown(entry.path());
                return false;
            }
            if (!writeEntryName(out, name, '0', size, mtime, error)) return false;
            FilePtr in(openFile(entry.path(), "rb"));
            if (!in) {
                error = "cannot open runtime file " + shown(entry.path());
                return false;
            }
            std::vector<char> buffer(1 << 20);
            uint64_t done = 0;
            size_t got;
            // Stops at the first zero-byte read. A file that shrank leaves done short of size.
            while (done < size &&
                   (got = std::fread(buffer.data(), 1, std::min<uint64_t>(buffer.size(), size - done), in.get())) > 0) {
                out.write(buffer.data(), got);
                done += got;
            }
            if (done != size) {
                error = "runtime file changed while packing: " + shown(entry.path());
                return false;
            }
            out.pad();
        } else {
            error = "runtime entry is neither a file nor a directory: " + shown(entry.path());
            return false;
        }
        if (!out.ok) {
            error = "cannot write the runtime archive: " + std::string(std::strerror(out.errorNumber));
            return false;
        }
    }
    return true;
}

}  // namespace

bool sourceDateEpoch(uint64_t& seconds, std::string& error) {
    seconds = 0;
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    // An unset or empty variable means time 0.
    if (!value || !*value) return true;
    const std::string text = value;
    // The 11-digit cap keeps stoull from overflowing before the value is compared with the field's
    // limit.
    if (text.size() > 11 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(text) > MAX_ENTRY_SIZE) {
        error = "SOURCE_DATE_EPOCH is not a number of seconds: \"" + text + "\"";
        return false;
    }
    seconds = std::stoull(text);
    return true;
}

bool writeJreArchive(const fs::path& dir, const fs::path& archive, uint64_t& uncompressedSize, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "runtime directory not found: " + shown(dir);
        return false;
    }
    uint64_t mtime = 0;
    if (!sourceDateEpoch(mtime, error)) return false;
    FilePtr file(openFile(archive, "wb"));
    if (!file) {
        error = "cannot create " + shown(archive);
        return false;
    }
    TarOut out;
    out.file = file.get();
    // Compression level 6. Window bits 15 plus 16 makes zlib write a gzip wrapper instead of a
    // zlib one.
    if (deflateInit2(&out.zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "cannot start the compression of the runtime archive";
        return false;
    }
    gz_header header{};  // no name, no comment, time 0
    header.os = GZIP_OS_UNKNOWN;
    // The header must be set before the first deflate call to take effect.
    deflateSetHeader(&out.zs, &header);
    bool ok = packDirectory(out, dir, "", mtime, error);
    if (ok) {
        // Two zero blocks end the tar archive.
        static const char zeros[2 * BLOCK] = {};
        out.write(zeros, sizeof zeros);
        out.zs.avail_in = 0;
        // With no input left, Z_FINISH flushes the rest and writes the gzip trailer.
        out.drain(Z_FINISH);
        ok = out.ok && std::fclose(file.release()) == 0;
        // errno covers a failed fclose, which leaves errorNumber unset.
        if (!ok) error = "cannot write the runtime archive " + shown(archive) + ": " + std::strerror(out.errorNumber ? out.errorNumber : errno);
    }
    // Runs on every path after a successful init, releasing zlib's state.
    deflateEnd(&out.zs);
    uncompressedSize = out.written;
    return ok;
}

}  // namespace qlxpack
