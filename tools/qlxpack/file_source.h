// An installer file as a byte source of the shared media parser: the
// builder reads media back through it.
#ifndef QLXPACK_FILE_SOURCE_H
#define QLXPACK_FILE_SOURCE_H

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "file_io.h"
#include "../../src/media/media_parser.h"

namespace qlxpack {

class FileSource : public ByteSource {
public:
    // Opens `path` for reading; `isOpen()` says whether that worked.
    explicit FileSource(const std::filesystem::path& path) : file_(openFile(path, "rb")) {
        std::error_code ec;
        if (file_) size_ = std::filesystem::file_size(path, ec);
        if (!file_ || ec) {
            lastError_ = ec ? static_cast<unsigned long>(ec.value()) : static_cast<unsigned long>(errno);
            file_.reset();
        }
    }

    bool isOpen() const { return file_ != nullptr; }

    size_t read(void* buffer, size_t size) override {
        if (!file_ || size == 0) return 0;
        const size_t got = std::fread(buffer, 1, size, file_.get());
        position_ += got;
        if (got < size && std::ferror(file_.get())) {
            lastError_ = static_cast<unsigned long>(errno);
            std::clearerr(file_.get());
        }
        return got;
    }

    // Any position may be sought, also one behind the end; reads there
    // return nothing.
    bool seek(uint64_t position) override {
        if (!file_ || !seekTo(file_.get(), position)) {
            lastError_ = static_cast<unsigned long>(errno);
            return false;
        }
        position_ = position;
        return true;
    }

    uint64_t position() const override { return position_; }
    uint64_t size() const override { return size_; }
    unsigned long lastError() const override { return lastError_; }

private:
    FilePtr file_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    unsigned long lastError_ = 0;
};

}  // namespace qlxpack

#endif
