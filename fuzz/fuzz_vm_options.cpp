// Options files with includes, in memory: the input is split at 0xFE bytes
// into the files "a", "b", "c" and "d" ("a" is read first). An include names
// a file by its last path element, so that includes, cycles, diamonds and
// missing files are all reached; "d" has no identity the system could tell
// (only the depth bound stops it including itself) and "e" fails when read.
// The run's budget holds: never more files read than it allows, nesting
// stops at its depth, the budget refusal is said once, and every option is
// a trimmed, non-comment line of a file. The budget is smaller than the
// launcher's, so that inputs of a fuzzer's sizes reach every bound of it
// and a run stays short (the bounds are the same code at any size).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launch/vm_options_reader.h"

namespace {

class MemoryFile : public VmOptionsFile {
public:
    MemoryFile(const std::string& bytes, uint64_t index, bool fails, size_t& reads, size_t& depth, size_t& deepest)
        : bytes_(bytes), index_(index), fails_(fails), reads_(reads), depth_(depth), deepest_(deepest) {}
    VmOptionsFileId identity() override { return {1, index_, index_ != 0}; }
    Read readAll(int64_t limit, std::string& bytes) override {
        read_ = true;
        if (++depth_ > deepest_) deepest_ = depth_;
        if (fails_) return {Read::Failed, 0, 5};
        // A file refused for its size is not one of the files read: the
        // budget counts the files taken whole.
        const int64_t size = static_cast<int64_t>(bytes_.size());
        if (size > limit) return {Read::TooLarge, size, 0};
        ++reads_;
        bytes += bytes_;
        return {};
    }
    ~MemoryFile() override {
        if (read_) --depth_;
    }

private:
    const std::string& bytes_;
    uint64_t index_;
    bool fails_;
    bool read_ = false;
    size_t& reads_;
    size_t& depth_;
    size_t& deepest_;
};

class MemoryFiles : public VmOptionsFiles {
public:
    explicit MemoryFiles(const std::vector<std::string>& contents) : contents_(contents) {}

    std::unique_ptr<VmOptionsFile> open(const std::u16string& path) override {
        const std::u16string name = path.substr(path.find_last_of(u"\\/") + 1);
        if (name.size() != 1 || name[0] < u'a' || name[0] > u'e') return nullptr;
        const size_t i = name[0] - u'a';
        if (i < 4 && i >= contents_.size()) return nullptr;  // a missing file
        return file(i);
    }
    std::unique_ptr<VmOptionsFile> file(size_t i) {
        static const std::string none;
        return std::make_unique<MemoryFile>(i < contents_.size() ? contents_[i] : none, i == 3 ? 0 : i + 1, i == 4,
                                            reads, depth, deepest);
    }
    std::u16string resolveInclude(const std::u16string* baseFile, const std::u16string& written,
                                  std::u16string& expanded) override {
        expanded = written;
        if (!written.empty() && written[0] == u'/') return written;
        const std::u16string base = baseFile ? *baseFile : u"/";
        return base.substr(0, base.find_last_of(u'/') + 1) + written;
    }
    void expandLine(std::u16string&) override {}
    std::string narrow(const std::u16string& text) override {
        std::string bytes;
        for (char16_t unit : text) {
            if (unit > 0xFF) __builtin_trap();  // the lines are bytes
            bytes += static_cast<char>(unit);
        }
        return bytes;
    }
    void log(const std::u16string&) override {}
    void logError(const std::u16string&) override {}

    size_t reads = 0, depth = 0, deepest = 0;

private:
    const std::vector<std::string>& contents_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> contents(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE) {
            if (contents.size() == 4) break;
            contents.emplace_back();
        } else {
            contents.back() += static_cast<char>(data[i]);
        }
    }
    MemoryFiles files(contents);
    VmOptionSink sink;
    sink.budget.fileBytes = 1024;
    sink.budget.depth = 8;
    sink.budget.files = 24;
    sink.budget.totalBytes = 4096;
    const std::u16string path = u"/a";
    std::unique_ptr<VmOptionsFile> first = files.file(0);
    readVmOptions(files, &path, first.get(), sink);

    if (!sink.reading.empty()) __builtin_trap();
    if (files.reads > sink.budget.files) __builtin_trap();
    if (files.deepest > sink.budget.depth) __builtin_trap();
    if (sink.bytesRead > sink.budget.totalBytes) __builtin_trap();
    size_t budgetNotices = 0;
    for (const std::u16string& notice : sink.notices)
        if (notice.find(u"options files.") != std::u16string::npos) ++budgetNotices;
    if (budgetNotices > 1) __builtin_trap();
    for (const std::string& option : sink.options) {
        if (option.empty() || option[0] == '#' || isLineSpace(option.front()) || isLineSpace(option.back()))
            __builtin_trap();
        if (option.find('\n') != std::string::npos || option.find('\0') != std::string::npos) __builtin_trap();
    }
    return 0;
}
