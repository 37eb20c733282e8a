// The untar itself, portable: takes the bytes of a tar stream from a
// source, walks its headers (long names, pax records, the checks on names
// and links) and hands each entry to a sink. The launcher's sink creates
// the files on writer threads (jre_archive.cpp, untar_writer.cpp); the
// fuzzer and the native tests hand it sinks in memory.
#ifndef QLX_MEDIA_UNTAR_CORE_H
#define QLX_MEDIA_UNTAR_CORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Where the tar bytes come from.
class UntarSource {
public:
    virtual ~UntarSource() = default;
    // Up to `size` bytes into `data`: how many, 0 at the end, below 0 when
    // the stream cannot be read.
    virtual int read(char* data, unsigned size) = 0;
    // After the last read: whether the stream ended well (a gzip stream:
    // its trailer was there and its checksum matched).
    virtual bool endedWell() { return true; }
    // Why a read or the end failed, for the log.
    virtual std::string errorText() { return {}; }
};

// Bytes in memory as the tar stream.
class BytesUntarSource : public UntarSource {
public:
    explicit BytesUntarSource(std::string_view bytes) : bytes_(bytes) {}
    int read(char* data, unsigned size) override;

private:
    std::string_view bytes_;
};

// One entry as the sink sees it.
struct UntarEntry {
    std::string name;  // as the archive names it (long name or pax path applied)
    std::string path;  // below the root: segments joined by "/", no "." or empty ones; "" is the root
};

// Why an entry or a link was refused.
enum class UntarRefusal {
    LeavesRoot,      // the entry's name leaves the root
    LinkLeavesRoot,  // a hard link names a target outside the root
    LinkToMissing,   // a hard link names no file that the archive held before it
};

// What receives the entries, in the archive's order. An entry call that
// returns false ends the untar (UntarResult::SinkStopped): the sink has
// said why itself.
class UntarSink {
public:
    virtual ~UntarSink() = default;
    virtual bool directory(const UntarEntry& entry) = 0;
    // A file of `size` bytes: fileData follows until they are all given,
    // then endFile.
    virtual bool beginFile(const UntarEntry& entry, int64_t size) = 0;
    virtual bool fileData(const char* data, size_t size) = 0;
    virtual bool endFile() = 0;
    // A copy of the earlier file `target`.
    virtual bool hardLink(const UntarEntry& entry, const UntarEntry& target) = 0;
    // Asked between entries and between pieces of a file's data.
    virtual bool cancelled() { return false; }

    // For the log: a line of damage, an entry skipped (a volume label),
    // a refused entry or link (`link` is the link's target as named).
    virtual void damage(const std::string& /*text*/) {}
    virtual void skipped(const UntarEntry& /*entry*/) {}
    virtual void refused(UntarRefusal /*why*/, const UntarEntry& /*entry*/, const std::string& /*link*/) {}
    // A global pax header that renames every entry.
    virtual void globalRename() {}
};

struct UntarResult {
    enum Kind {
        Done,         // the archive ended well
        Cancelled,    // the sink said so
        Damaged,      // `reason` (may be empty: nothing more to log)
        Unsupported,  // entry `name` has `type`, which cannot be represented
        SinkStopped,  // an entry call of the sink returned false
    } kind = Done;
    std::string reason;
    std::string name;
    char type = 0;
};

// Untars `source` into `sink`.
UntarResult untarStream(UntarSource& source, UntarSink& sink);

// `name` as a path below the root (see UntarEntry::path); false when it
// would leave the root or could name something else than a file there:
// rooted, with a drive or a stream (":"), a ".." segment, a segment that
// Windows would shorten (trailing dots or blanks) or a device name
// ("CON", "nul.txt", "COM1", ...).
bool entryPathBelowRoot(std::string_view name, std::string& path);

// Whether a path segment is a device name of Windows ("CON", "nul.txt",
// "COM1", ...), with or without an extension, in any case: no file can
// have it. The builder refuses such names with the same rule.
bool isDeviceName(std::string_view segment);

// The longest long name and pax header the reader takes.
constexpr int64_t UNTAR_LONG_NAME_MAX = 5999;
constexpr int64_t UNTAR_PAX_HEADER_MAX = 1 << 20;
// Entries are at most this large: zlib's offsets (z_off_t) are 32 bits
// wide on Windows.
constexpr int64_t UNTAR_ENTRY_SIZE_MAX = 0x7FFFFFFF - 512;

#endif
