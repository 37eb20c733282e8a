#include "media/untar_core.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "media/tar_format.h"

namespace {

// Read from the source in large pieces: fewer calls into zlib, and a small
// file's header and data arrive together.
constexpr size_t READ_BUFFER = 256 * 1024;

// The zeros behind `size` bytes of entry data up to the next block.
int64_t paddingAfter(int64_t size) {
    const int64_t rest = size % TAR_BLOCK;
    return rest > 0 ? TAR_BLOCK - rest : 0;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The stream, read ahead in large pieces.
class StreamReader {
public:
    // The buffer is not cleared: only what the source wrote is read.
    explicit StreamReader(UntarSource& source) : source_(source), buffer_(new char[READ_BUFFER]) {}

    // Up to `size` bytes of the stream in place, at least one unless the
    // stream has ended (or failed, see failed()).
    size_t next(const char*& data, int64_t size) {
        if (at_ == end_ && !fill()) return 0;
        const size_t taken = static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(end_ - at_)));
        data = buffer_.get() + at_;
        at_ += taken;
        return taken;
    }
    // Copies up to `size` bytes into `data`: how many there were.
    size_t read(char* data, int64_t size) {
        size_t done = 0;
        const char* piece = nullptr;
        while (static_cast<int64_t>(done) < size) {
            const size_t got = next(piece, size - static_cast<int64_t>(done));
            if (got == 0) break;
            std::memcpy(data + done, piece, got);
            done += got;
        }
        return done;
    }
    bool skip(int64_t size) {
        const char* piece = nullptr;
        while (size > 0) {
            const size_t got = next(piece, size);
            if (got == 0) return false;
            size -= static_cast<int64_t>(got);
        }
        return true;
    }
    bool failed() const { return failed_; }

private:
    bool fill() {
        at_ = end_ = 0;
        if (failed_) return false;
        const int got = source_.read(buffer_.get(), static_cast<unsigned>(READ_BUFFER));
        if (got < 0) failed_ = true;
        if (got <= 0) return false;
        end_ = static_cast<size_t>(got);
        return true;
    }

    UntarSource& source_;
    std::unique_ptr<char[]> buffer_;
    size_t at_ = 0, end_ = 0;
    bool failed_ = false;
};

// What the records before an entry ("L", "K", "x") say about it.
struct PendingRecords {
    std::optional<std::string> name, linkName;
    std::optional<int64_t> size;
    bool any() const { return name || linkName || size; }
};

UntarResult damaged(std::string reason) {
    UntarResult result;
    result.kind = UntarResult::Damaged;
    result.reason = std::move(reason);
    return result;
}

UntarResult ofKind(UntarResult::Kind kind) {
    UntarResult result;
    result.kind = kind;
    return result;
}

// Names compared as Windows compares them, as far as ASCII goes; names
// that differ only in the case of other letters stay apart, so that a link
// to one of them is refused rather than copied from the wrong file.
std::string foldedPath(const std::string& path) {
    std::string folded = path;
    std::transform(folded.begin(), folded.end(), folded.begin(), lowerAscii);
    return folded;
}

class TarWalker {
public:
    TarWalker(UntarSource& source, UntarSink& sink) : source_(source), stream_(source), sink_(sink) {}

    UntarResult run() {
        PendingRecords pending;
        for (;;) {
            TarHeader header;
            if (std::optional<UntarResult> failed = readHeader(header)) return *failed;
            if (atEnd_) break;
            TarEntry entry;
            if (!parseTarHeader(header, UNTAR_ENTRY_SIZE_MAX, entry)) return damaged("invalid size in tar header");
            const TarMember member = classifyTarType(entry.type);
            if (member == TarMember::LongName || member == TarMember::LongLinkName || member == TarMember::LocalPax ||
                member == TarMember::GlobalPax) {
                if (std::optional<UntarResult> failed = takeRecords(entry, member, pending)) return *failed;
                continue;
            }
            if (pending.name) entry.name = *pending.name;
            if (pending.linkName) entry.linkName = *pending.linkName;
            if (pending.size) entry.size = *pending.size;
            pending = PendingRecords();
            if (std::optional<UntarResult> failed = extractMember(member, entry)) return *failed;
            if (sink_.cancelled()) return ofKind(UntarResult::Cancelled);
            if (!stream_.skip(paddingAfter(entry.size))) return damaged("unexpected eof");
        }
        if (pending.any()) return damaged("the archive ends with a long name or pax header that names no entry");
        if (!anyFile_) return damaged("");
        return drain();
    }

private:
    // The next header block; at the end of the archive sets `atEnd_`.
    std::optional<UntarResult> readHeader(TarHeader& header) {
        const size_t got = stream_.read(header.block, TAR_BLOCK);
        if (stream_.failed()) return damaged("gzread failed: " + source_.errorText());
        if (got == 0) {
            // The archive ends without its end blocks: well behind an entry.
            if (!anyFile_) sink_.damage("unexpected eof");
            atEnd_ = true;
            return std::nullopt;
        }
        if (got < TAR_BLOCK) return damaged("unexpected eof");
        switch (classifyTarBlock(header)) {
        case TarBlock::Header:
            return std::nullopt;
        case TarBlock::Zero:
            if (!anyFile_) sink_.damage("no magic number");
            atEnd_ = true;
            return std::nullopt;
        case TarBlock::NoMagic:
            return damaged("no magic number");
        case TarBlock::BadChecksum:
            break;
        }
        return damaged("tar header checksum does not match");
    }

    // The data of a record entry, into `pending` (or, for a global pax
    // header, checked: one that names the entries cannot be honoured).
    std::optional<UntarResult> takeRecords(const TarEntry& entry, TarMember member, PendingRecords& pending) {
        const bool longName = member == TarMember::LongName || member == TarMember::LongLinkName;
        if (entry.size > (longName ? UNTAR_LONG_NAME_MAX : UNTAR_PAX_HEADER_MAX))
            return damaged(longName ? "long file name too long" : "pax header too long");
        std::string data(static_cast<size_t>(entry.size), '\0');
        if (stream_.read(data.data(), entry.size) < data.size() || !stream_.skip(paddingAfter(entry.size)))
            return damaged(longName ? "gzread failed for long file name" : "gzread failed for pax header");
        if (longName) {
            (member == TarMember::LongName ? pending.name : pending.linkName) = data.substr(0, data.find('\0'));
            return std::nullopt;
        }
        PaxRecords records;
        std::string error;
        if (!parsePaxRecords(data, records, error)) return damaged(error);
        if (member == TarMember::GlobalPax) {
            if (!records.path && !records.linkPath && !records.size) return std::nullopt;
            sink_.globalRename();
            return unsupported(entry.name, entry.type);
        }
        if (records.path) pending.name = records.path;
        if (records.linkPath) pending.linkName = records.linkPath;
        if (records.size) {
            if (*records.size > UNTAR_ENTRY_SIZE_MAX) return damaged("invalid size in pax header");
            pending.size = records.size;
        }
        return std::nullopt;
    }

    static UntarResult unsupported(const std::string& name, char type) {
        UntarResult result;
        result.kind = UntarResult::Unsupported;
        result.name = name;
        result.type = type;
        return result;
    }

    std::optional<UntarResult> extractMember(TarMember member, const TarEntry& tarEntry) {
        UntarEntry entry;
        entry.name = tarEntry.name;
        if (member == TarMember::VolumeLabel) {
            sink_.skipped(entry);
            return skipData(tarEntry.size);
        }
        if (member == TarMember::Unsupported) return unsupported(tarEntry.name, tarEntry.type);
        if (!entryPathBelowRoot(entry.name, entry.path) ||
            (entry.path.empty() && member != TarMember::Directory)) {
            sink_.refused(UntarRefusal::LeavesRoot, entry, {});
            return damaged("corrupted entry name");
        }
        if (member == TarMember::Directory) {
            if (!entry.path.empty() && !sink_.directory(entry)) return ofKind(UntarResult::SinkStopped);
            return skipData(tarEntry.size);
        }
        if (member == TarMember::HardLink) {
            if (std::optional<UntarResult> failed = copyHardLink(entry, tarEntry.linkName)) return failed;
            return skipData(tarEntry.size);
        }
        anyFile_ = true;
        return extractFile(entry, tarEntry.size);
    }

    // Directories, links and labels carry no data of use.
    std::optional<UntarResult> skipData(int64_t size) {
        if (!stream_.skip(size)) return damaged("unexpected eof");
        return std::nullopt;
    }

    // A hard link: a copy of the earlier file it names, which must lie in
    // the root and have been extracted by this archive.
    std::optional<UntarResult> copyHardLink(const UntarEntry& entry, const std::string& linkName) {
        UntarEntry target;
        target.name = linkName;
        if (!entryPathBelowRoot(linkName, target.path) || target.path.empty()) {
            sink_.refused(UntarRefusal::LinkLeavesRoot, entry, linkName);
            return damaged("corrupted link name");
        }
        if (!extracted_.count(foldedPath(target.path))) {
            sink_.refused(UntarRefusal::LinkToMissing, entry, linkName);
            return damaged("hard link to a missing member");
        }
        if (!sink_.hardLink(entry, target)) return ofKind(UntarResult::SinkStopped);
        extracted_.insert(foldedPath(entry.path));
        return std::nullopt;
    }

    // Hands the next `size` bytes of the stream to the sink as the file's.
    std::optional<UntarResult> extractFile(const UntarEntry& entry, int64_t size) {
        if (!sink_.beginFile(entry, size)) return ofKind(UntarResult::SinkStopped);
        int64_t done = 0;
        while (done < size) {
            if (sink_.cancelled()) return ofKind(UntarResult::Cancelled);
            const char* data = nullptr;
            const size_t got = stream_.next(data, size - done);
            if (stream_.failed()) return damaged("stream error: " + source_.errorText());
            if (got == 0) break;
            if (!sink_.fileData(data, got)) return ofKind(UntarResult::SinkStopped);
            done += static_cast<int64_t>(got);
        }
        if (done < size) {
            sink_.damage("sizes don't match: " + std::to_string(done) + ", " + std::to_string(size));
            return damaged("extract file failed");
        }
        if (!sink_.endFile()) return ofKind(UntarResult::SinkStopped);
        extracted_.insert(foldedPath(entry.path));
        return std::nullopt;
    }

    // Reads the stream to its end, so that the source checks what ends it
    // (the gzip trailer): a stream cut short or with a wrong checksum is
    // damage.
    UntarResult drain() {
        const char* data = nullptr;
        while (stream_.next(data, READ_BUFFER) > 0)
            if (sink_.cancelled()) return ofKind(UntarResult::Cancelled);
        if (stream_.failed() || !source_.endedWell()) return damaged("gzip stream damaged: " + source_.errorText());
        return ofKind(UntarResult::Done);
    }

    UntarSource& source_;
    StreamReader stream_;
    UntarSink& sink_;
    bool atEnd_ = false;
    bool anyFile_ = false;
    std::set<std::string> extracted_;  // folded paths of the files written
};

}  // namespace

int BytesUntarSource::read(char* data, unsigned size) {
    const size_t taken = std::min<size_t>(size, bytes_.size());
    if (taken > 0) std::memcpy(data, bytes_.data(), taken);
    bytes_.remove_prefix(taken);
    return static_cast<int>(taken);
}

bool isDeviceName(std::string_view segment) {
    std::string_view stem = segment.substr(0, segment.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    // Every device name is short: a longer stem needs no folding.
    constexpr size_t LONGEST = 7;  // "conout$"
    if (stem.size() > LONGEST) return false;
    char folded[LONGEST];
    for (size_t i = 0; i < stem.size(); ++i) folded[i] = lowerAscii(stem[i]);
    const std::string_view name(folded, stem.size());
    if (name == "con" || name == "prn" || name == "aux" || name == "nul" || name == "conin$" || name == "conout$")
        return true;
    return name.size() == 4 && (name.substr(0, 3) == "com" || name.substr(0, 3) == "lpt") && name[3] >= '1' &&
           name[3] <= '9';
}

bool entryPathBelowRoot(std::string_view name, std::string& path) {
    path.clear();
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;  // rooted, or a share
    if (name.find(':') != std::string_view::npos) return false;            // a drive or a stream
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view segment = name.substr(at, end - at);
        at = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == ".." || segment.back() == '.' || segment.back() == ' ' || isDeviceName(segment)) return false;
        if (!path.empty()) path += '/';
        path += segment;
    }
    return true;
}

UntarResult untarStream(UntarSource& source, UntarSink& sink) { return TarWalker(source, sink).run(); }
