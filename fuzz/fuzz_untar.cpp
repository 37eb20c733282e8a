// The runtime archive's untar over arbitrary bytes, into a sink in memory
// that checks what the untar promises: every path lies below the root and
// is as the name check leaves it, a file's data add up to its size and to
// no more than the input holds, entries come in order (no data outside a
// file, no file left open at a good end), a hard link names a file written
// before it.
// The first byte chooses the layer: odd, the rest is gzip (inflated here in
// memory, as the launcher's zlib does from the file); even, a raw tar. The
// second byte, when not zero, cancels after that many questions.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "media/untar_core.h"

namespace {

// Beyond this much inflated data the stream counts as ended. A few hundred
// headers already cost the sanitizers milliseconds, and every path of the
// walk is reached well within it (a file larger than the reader's buffer
// is not needed: the sources below deliver the stream in small pieces).
constexpr size_t INFLATE_MAX = 64 << 10;

// The sources hand out at most this much per read, not a multiple of a
// block, so that headers, records and data straddle the reader's refills.
constexpr unsigned PIECE = 1000;

void check(bool condition) {
    if (!condition) std::abort();
}

// gzip in memory: an error (or a stream that ends without its trailer) as
// the gz file interface reports it.
class GzipSource : public UntarSource {
public:
    explicit GzipSource(std::string_view bytes) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipSource() override {
        if (ready_) inflateEnd(&stream_);
    }
    int read(char* data, unsigned size) override {
        size = std::min(size, PIECE);
        if (!ready_) return -1;
        if (ended_ || produced_ >= INFLATE_MAX) return 0;
        stream_.next_out = reinterpret_cast<Bytef*>(data);
        stream_.avail_out = static_cast<uInt>(std::min<size_t>(size, INFLATE_MAX - produced_));
        const uInt wanted = stream_.avail_out;
        const int status = inflate(&stream_, Z_NO_FLUSH);
        const size_t got = wanted - stream_.avail_out;
        produced_ += got;
        if (status == Z_STREAM_END) {
            ended_ = well_ = true;
        } else if (status == Z_BUF_ERROR || (status == Z_OK && got == 0)) {
            ended_ = true;  // the input ended early
        } else if (status != Z_OK) {
            return -1;
        }
        return static_cast<int>(got);
    }
    bool endedWell() override { return well_ || produced_ >= INFLATE_MAX; }
    std::string errorText() override { return stream_.msg ? stream_.msg : "unexpected end of file"; }
    size_t produced() const { return produced_; }

private:
    z_stream stream_{};
    bool ready_ = false, ended_ = false, well_ = false;
    size_t produced_ = 0;
};

// A raw tar in memory, in pieces.
class PiecewiseSource : public BytesUntarSource {
public:
    using BytesUntarSource::BytesUntarSource;
    int read(char* data, unsigned size) override { return BytesUntarSource::read(data, std::min(size, PIECE)); }
};

std::string folded(const std::string& path) {
    std::string lower = path;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The promises of a path below the root.
void checkPath(const UntarEntry& entry) {
    const std::string& path = entry.path;
    check(!path.empty());
    check(path.find_first_of(":\\") == std::string::npos);
    check(path.front() != '/' && path.back() != '/');
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(at, end - at);
        check(!segment.empty() && segment != "." && segment != "..");
        check(segment.back() != '.' && segment.back() != ' ');
        at = end + 1;
    }
    // The path is what the check makes of the entry's name, and the check
    // leaves it as it is.
    std::string again;
    check(entryPathBelowRoot(entry.name, again) && again == path);
    check(entryPathBelowRoot(path, again) && again == path);
}

class CheckingSink : public UntarSink {
public:
    explicit CheckingSink(unsigned cancelAfter) : cancelAfter_(cancelAfter) {}

    bool directory(const UntarEntry& entry) override {
        check(!inFile_);
        checkPath(entry);
        return true;
    }
    bool beginFile(const UntarEntry& entry, int64_t size) override {
        check(!inFile_);
        checkPath(entry);
        check(size >= 0 && size <= UNTAR_ENTRY_SIZE_MAX);
        inFile_ = true;
        path_ = folded(entry.path);
        size_ = size;
        received_ = 0;
        return true;
    }
    bool fileData(const char* data, size_t size) override {
        check(inFile_ && data != nullptr && size > 0);
        received_ += static_cast<int64_t>(size);
        check(received_ <= size_);
        totalData_ += size;
        return true;
    }
    bool endFile() override {
        check(inFile_ && received_ == size_);
        inFile_ = false;
        files_[path_] = size_;
        return true;
    }
    bool hardLink(const UntarEntry& entry, const UntarEntry& target) override {
        check(!inFile_);
        checkPath(entry);
        checkPath(target);
        const auto source = files_.find(folded(target.path));
        check(source != files_.end());
        files_[folded(entry.path)] = source->second;
        return true;
    }
    bool cancelled() override { return cancelAfter_ > 0 && ++questions_ >= cancelAfter_; }

    bool inFile() const { return inFile_; }
    size_t totalData() const { return totalData_; }

private:
    unsigned cancelAfter_;
    unsigned questions_ = 0;
    bool inFile_ = false;
    std::string path_;
    int64_t size_ = 0, received_ = 0;
    size_t totalData_ = 0;
    std::map<std::string, int64_t> files_;  // folded path: size
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool gzip = data[0] & 1;
    const unsigned cancelAfter = data[1];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    CheckingSink sink(cancelAfter);
    UntarResult result;
    size_t available = bytes.size();
    if (gzip) {
        GzipSource source(bytes);
        result = untarStream(source, sink);
        available = source.produced();
    } else {
        PiecewiseSource source(bytes);
        result = untarStream(source, sink);
    }
    // Data come from the stream only, each byte once.
    check(sink.totalData() <= available);
    if (result.kind == UntarResult::Done) check(!sink.inFile());
    if (result.kind == UntarResult::Cancelled) check(cancelAfter > 0);
    check(result.kind != UntarResult::SinkStopped);  // this sink never stops it
    if (result.kind == UntarResult::Unsupported) check(!sink.inFile());
    return 0;
}
