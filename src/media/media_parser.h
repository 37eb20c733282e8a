// The one reader of the media's layout, shared by the launcher and the
// builder: where the media begins, its header, the typed read primitives,
// the configuration block and the included-file records. Portable C++ over
// a byte source, so that it builds natively too; where the bytes come from
// (a Windows file handle, a C stream, memory) is the caller's business.
//
// A reader never ends anything: a read that fails leaves the reader in an
// error state that names the primitive, the offset and what was wrong, and
// every later read fails too.
#ifndef QLX_MEDIA_MEDIA_PARSER_H
#define QLX_MEDIA_MEDIA_PARSER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Bytes at positions of a file-like source.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes at the current position and moves on; the
    // number read, 0 at the end or on an error.
    virtual size_t read(void* buffer, size_t size) = 0;
    virtual bool seek(uint64_t position) = 0;
    virtual uint64_t position() const = 0;
    virtual uint64_t size() const = 0;
    // The system's error code of the last failed operation, 0 when none is
    // known.
    virtual unsigned long lastError() const { return 0; }
};

// Bytes in memory (the builder's tests, fuzzing).
class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    size_t read(void* buffer, size_t size) override;
    bool seek(uint64_t position) override;
    uint64_t position() const override { return position_; }
    uint64_t size() const override { return size_; }

private:
    const unsigned char* data_;
    size_t size_;
    uint64_t position_ = 0;
};

// What went wrong in a read of the media.
struct MediaError {
    // The read that failed, as the user's message names it ("Internal
    // Error: " and this): "magic", "readInt", "readLong", "readShort",
    // "readString", "readWString", "skipBlock".
    std::string primitive;
    uint64_t offset = 0;  // where the read began
    // A line for the log; `logAsError` when it is an error entry.
    std::string detail;
    bool logAsError = false;
};

// The typed read primitives, little-endian, at the source's position.
// Lengths are checked against what the source still holds before anything
// is allocated.
class MediaReader {
public:
    explicit MediaReader(ByteSource& source) : source_(source) {}

    bool readInt(int32_t& value);
    bool readLong(int64_t& value);
    bool readShort(int16_t& value);
    bool readString(std::string& text);        // int32 byte length, then the bytes
    bool readWString(std::u16string& text);    // int32 byte length, then UTF-16LE
    bool skipBlock();                          // int32 byte length, then skipped
    bool seek(uint64_t position);

    bool ok() const { return !error_; }
    const MediaError& error() const { return *error_; }
    // Sets the error (the first one stays).
    bool fail(const char* primitive, uint64_t offset, std::string detail, bool logAsError);
    uint64_t position() const { return source_.position(); }
    ByteSource& source() { return source_; }

private:
    bool readExact(void* buffer, size_t size, const char* primitive, bool withCount);
    bool readLength(const char* primitive, int32_t& length);

    ByteSource& source_;
    std::optional<MediaError> error_;
};

// Where the media begins: behind the raw data of the last section of the
// image, from the section table in the source's first bytes. False (with
// the reader's error "magic") when the headers are not there.
bool seekMediaStart(MediaReader& reader, uint64_t& mediaStart);

struct MediaHeader {
    uint32_t magic = 0;
    int32_t integrityFlag = 0;
    uint32_t crc = 0;
    int64_t checkedLength = 0;
};
// The header at the reader's position.
bool readMediaHeader(MediaReader& reader, MediaHeader& header);

struct MediaMessage {
    int32_t id = 0;
    std::u16string text;
};
struct MediaLanguageBlock {
    std::string code;
    std::vector<MediaMessage> messages;
};
// The configuration block as it stands in the media, in media order, with
// the header in front of it.
struct ConfigBlock {
    MediaHeader header;
    std::vector<std::pair<int32_t, std::string>> settings;
    std::vector<MediaMessage> messages;
    std::vector<MediaLanguageBlock> languages;
    // Where the included-file area begins (absolute).
    uint64_t includedFilesOffset = 0;
    // Set when the settings were read but the messages or the language
    // blocks behind them are damaged; the launcher reports it when it
    // reads the messages.
    std::optional<MediaError> messagesError;
};

// From the start of the media: the header (its magic checked), then the
// configuration block. False when the header or the settings cannot be
// read (the reader's error says why); damage behind the settings goes to
// `messagesError`.
bool readConfigBlock(MediaReader& reader, ConfigBlock& block);

// The names of the included files: the first `count` parts of the
// ";"-separated `names`, separators in a row giving no name.
std::vector<std::string> includedFileNames(const std::string& names, int count);

// An included-file record: the data of `size` bytes at `dataOffset`.
struct IncludedRecord {
    std::string name;
    int64_t size = 0;
    uint64_t dataOffset = 0;
};
// Walks the records from the reader's position (the included-file area),
// one per name; false when a size cannot be read or data reach past the
// end. The reader then stands behind the last record.
bool readIncludedRecords(MediaReader& reader, const std::vector<std::string>& names,
                         std::vector<IncludedRecord>& records);

// The value of the last setting `id` of a block; empty when absent.
std::string settingOf(const ConfigBlock& block, int32_t id);

#endif
