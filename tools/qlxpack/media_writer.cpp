// Writes template + media. The output is assembled beside the target under a
// temporary name and renamed into place only when it is complete.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "../../src/media/config_ids.h"
#include "../../src/media/crc32.h"
#include "../../src/media/media_format.h"
#include "file_io.h"
#include "qlxpack.h"

namespace fs = std::filesystem;

namespace qlxpack {

namespace {

// One MiB. It sets the size of the copy buffer, of each read-ahead slot and of the output's stdio
// buffer, and it is the step between progress reports.
constexpr size_t CHUNK = 1 << 20;

// Appends to the output, keeping the CRC and length of the checked range.
struct MediaOut {
    // Not owned here: buildInstaller's FilePtr opens and closes it.
    std::FILE* file = nullptr;
    // crc and length only grow while checked is true. buildInstaller turns checked on right after
    // the zeroed header placeholder, so the header never counts toward its own CRC or length.
    uint32_t crc = 0;
    uint64_t length = 0;
    bool checked = false;  // inside the checked range (behind the header)
    // Once false, every later write returns at once. A run of writes can therefore go unchecked,
    // and the caller tests ok a single time afterwards.
    bool ok = true;
    int errorNumber = 0;   // why the first write failed
    uint64_t total = 0;    // bytes written so far
    // The value of total at the last progress call.
    uint64_t reported = 0;
    std::function<void(uint64_t)> progress;

    // Counts every byte in total, but adds to the CRC only inside the checked range and only after
    // fwrite succeeded. Example with progress set: a write of 600 KiB and then one of 500 KiB
    // leave total at 1100 KiB. That is at least 1024 KiB past reported 0, so progress(1100 KiB)
    // runs and reported becomes 1100 KiB.
    void write(const void* data, size_t size) {
        if (!ok || size == 0) return;
        if (std::fwrite(data, 1, size, file) != size) {
            fail();
            return;
        }
        total += size;
        if (progress && total - reported >= CHUNK) {
            reported = total;
            progress(total);
        }
        if (checked) {
            crc = crc32Update(crc, data, size);
            length += size;
        }
    }
    void fail() {
        // Only the first failure's errno is kept, so a later fail() from the header rewrite cannot
        // replace the original cause.
        if (ok) errorNumber = errno;
        ok = false;
    }
    // The value is stored as 4 little-endian bytes, and negative ids keep their two's-complement
    // bits.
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
    // An int32 byte count comes first, then the bytes. An empty string leaves just a zero count,
    // because write() skips size 0.
    void block(const std::string& bytes) {
        int32(static_cast<int32_t>(bytes.size()));
        write(bytes.data(), bytes.size());
    }
    // Each UTF-16 unit goes out low byte first. The two units 0x0041 0x0042 become 41 00 42 00,
    // behind the count 4.
    void wideBlock(const std::u16string& text) {
        std::string bytes;
        bytes.reserve(text.size() * 2);
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        block(bytes);
    }
    // A count, then for each message its id and its text as a wide block.
    void messages(const std::vector<Message>& list) {
        int32(static_cast<int32_t>(list.size()));
        for (const Message& m : list) {
            int32(m.id);
            wideBlock(m.text);
        }
    }
};

// Reads a stream ahead of the writes on a thread of its own: the next
// chunks are read (and scrambled) while the one before is checksummed and
// written. Memory stays at READ_AHEAD chunks.
class StreamReadAhead {
public:
    // Three slots of CHUNK bytes each, so a copy holds at most about 3 MiB no matter how large the
    // stream is.
    static constexpr size_t READ_AHEAD = 3;

    // Every slot is sized before the thread starts, because fill() writes into slot.bytes without
    // resizing it.
    StreamReadAhead(std::FILE* in, uint64_t size, bool scramble) : buffers_(READ_AHEAD) {
        for (Slot& slot : buffers_) slot.bytes.resize(CHUNK);
        thread_ = std::thread([this, in, size, scramble] { fill(in, size, scramble); });
    }
    ~StreamReadAhead() {
        {
            // stopping_ is set under the lock so a fill() waiting for a free slot wakes and
            // returns. The join must come before the buffers are destroyed. If fill() already
            // ended after its empty slot, the join returns at once.
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The next chunk, in order, and its size: 0 at the end of the stream
    // or of the file, or after a failed read. Nothing follows an empty one.
    const unsigned char* next(size_t& got) {
        std::unique_lock<std::mutex> hold(lock_);
        // Blocks until a slot has been filled beyond those already taken. The pointer stays valid
        // until release(), because fill() reuses a slot only once taken_ has moved past it.
        changed_.wait(hold, [this] { return filled_ > taken_; });
        const Slot& slot = buffers_[taken_ % READ_AHEAD];
        got = slot.size;
        return slot.bytes.data();
    }
    void release() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Advancing taken_ hands this slot back to fill(). The notify wakes fill() if all
            // three slots were full.
            ++taken_;
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        std::vector<unsigned char> bytes;
        size_t size = 0;
    };

    // Runs on the reader thread. It fills one slot per pass and publishes it by incrementing
    // filled_, and an empty slot ends both the loop and the stream.
    void fill(std::FILE* in, uint64_t size, bool scramble) {
        uint64_t done = 0;
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock<std::mutex> hold(lock_);
                // Waits while every slot is unconsumed. Example: filled_ 5 and taken_ 2 leave 3,
                // which is not below 3, so it waits for a release().
                changed_.wait(hold, [this] { return stopping_ || filled_ - taken_ < READ_AHEAD; });
                if (stopping_) return;
                // The index is taken under the lock, but the slot is filled outside it. The
                // consumer reads a slot only after filled_ has moved past it.
                index = filled_ % READ_AHEAD;
            }
            Slot& slot = buffers_[index];
            // Example for 2.5 MiB: the slots get 1 MiB, 1 MiB and 0.5 MiB. Then want is 0, which
            // yields the empty slot that marks the end.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(CHUNK, size - done));
            // A short read (end of file or error) just gives a smaller slot, and the next pass
            // tries again. A read of zero bytes ends the stream early.
            slot.size = want == 0 ? 0 : std::fread(slot.bytes.data(), 1, want, in);
            // Scrambling happens here on the reader thread, so the writer thread only checksums
            // and writes.
            if (scramble) scrambleBytes(slot.bytes.data(), slot.size);
            done += slot.size;
            {
                std::lock_guard<std::mutex> hold(lock_);
                ++filled_;
            }
            changed_.notify_all();
            if (slot.size == 0) return;
        }
    }

    std::vector<Slot> buffers_;
    std::mutex lock_;
    std::condition_variable changed_;
    // Both counters only ever grow, and the slot for a count is the count modulo READ_AHEAD.
    size_t filled_ = 0;
    size_t taken_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// Copies `size` bytes of `in` to the output, optionally scrambled. More than
// a chunk is read ahead of the writes.
bool copyStream(std::FILE* in, uint64_t size, bool scramble, MediaOut& out, std::vector<unsigned char>& buffer) {
    uint64_t done = 0;
    // The read-ahead thread is used only when the copy is larger than the buffer (one CHUNK in
    // buildInstaller). Smaller copies are read inline with no thread.
    if (size > buffer.size()) {
        StreamReadAhead reads(in, size, scramble);
        while (done < size && out.ok) {
            size_t got = 0;
            const unsigned char* chunk = reads.next(got);
            // An empty chunk means the input ended early or a read failed. Leaving the scope
            // destroys reads, which stops and joins its thread.
            if (got == 0) return false;
            out.write(chunk, got);
            done += got;
            reads.release();
        }
        // Callers tell a read failure from a write failure by out.ok.
        return done == size;
    }
    while (done < size && out.ok) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
        const size_t got = std::fread(buffer.data(), 1, want, in);
        if (got == 0) return false;
        // Scrambling before the write means the media CRC covers the scrambled bytes, not the
        // source bytes.
        if (scramble) scrambleBytes(buffer.data(), got);
        out.write(buffer.data(), got);
        done += got;
    }
    return done == size;
}

// Removes every listed path when it goes out of scope and ignores errors. buildInstaller declares
// it before its FilePtrs, so those files are closed before they are removed on an early return.
struct TempFiles {
    std::vector<fs::path> paths;
    ~TempFiles() {
        std::error_code ec;
        for (const fs::path& p : paths) fs::remove(p, ec);
    }
};

bool fileSize(const fs::path& p, const std::string& what, uint64_t& size, std::string& error) {
    std::error_code ec;
    // A directory or any other non-regular path is reported as "not found". The what argument
    // names the file in the message.
    if (!fs::is_regular_file(p, ec)) {
        error = what + " not found: " + shown(p);
        return false;
    }
    size = fs::file_size(p, ec);
    if (ec) {
        error = "cannot read " + what + " " + shown(p) + ": " + ec.message();
        return false;
    }
    return true;
}

// A template's signature can be left out when its certificate table is the
// end of the file, behind the last section and at most the 7 zero bytes that
// align it to 8.
bool signatureRemovable(const fs::path& file, const ImageLayout& layout, std::string& error) {
    // gap counts the bytes between the end of the last section and the certificate table.
    const uint64_t gap = layout.certificateOffset - layout.mediaStart;
    // The table must start at most 7 bytes past mediaStart and run exactly to the end of the file.
    // The security entry's 8 bytes must lie below both mediaStart and the probe size, so
    // buildInstaller can zero them inside its copy of the headers.
    bool ok = layout.certificateOffset >= layout.mediaStart && gap < 8 &&
              layout.securityEntryOffset + 8 <= std::min<uint64_t>(layout.mediaStart, PE_HEADER_PROBE_SIZE) &&
              layout.certificateOffset + layout.certificateSize == layout.fileSize;
    // Example: with mediaStart 4093 and certificateOffset 4096, gap is 3. The 3 bytes read at 4093
    // must all be zero. When gap is 0, nothing is read.
    if (ok && gap > 0) {
        unsigned char padding[8] = {};
        FilePtr in(openFile(file, "rb"));
        ok = in && seekTo(in.get(), layout.mediaStart) && std::fread(padding, 1, gap, in.get()) == gap &&
             std::all_of(padding, padding + gap, [](unsigned char c) { return c == 0; });
    }
    if (!ok)
        error = "template carries a signature whose certificate table (offset " +
                std::to_string(layout.certificateOffset) + ", " + std::to_string(layout.certificateSize) +
                " bytes) is not the end of the file behind the last section (which ends at " +
                std::to_string(layout.mediaStart) + "): " + shown(file);
    return ok;
}

std::string quotedPath(const fs::path& path) {
#ifdef _WIN32
    std::string quoted = shown(path);  // Windows paths hold no quote
    quoted.insert(quoted.begin(), '"');
    return quoted + '"';
#else
    // On POSIX, each ' is written as '\'' (close the quote, an escaped quote, reopen). For
    // example, it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : shown(path)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// Runs the author's signing command on the finished file, then checks that
// the media is still whole: a signing tool may only add behind it.
bool signFile(const std::string& command, const fs::path& file, std::string& error) {
    std::string line = command;
    // The search resumes after the inserted text, so a path that itself contains the placeholder
    // is not replaced a second time.
    for (size_t at = line.find(SIGN_FILE_PLACEHOLDER); at != std::string::npos;
         at = line.find(SIGN_FILE_PLACEHOLDER, at)) {
        const std::string quoted = quotedPath(file);
        line.replace(at, std::strlen(SIGN_FILE_PLACEHOLDER), quoted);
        at += quoted.size();
    }
    // Flushes every stdio output stream, so this process's buffered output comes before the
    // command's own.
    std::fflush(nullptr);
#ifdef _WIN32
    // Through the wide call: the path may hold names the ANSI code page lacks.
    std::u16string wide;
    if (!utf8ToUtf16(line, wide)) {
        error = "the signing command is not valid UTF-8";
        return false;
    }
    const int code = _wsystem(reinterpret_cast<const wchar_t*>(wide.c_str()));
#else
    const int status = std::system(line.c_str());
    // A shell that could not run gives -1. A command killed by a signal gives 128 plus the signal
    // number, as shells report it.
    const int code = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    if (code != 0) {
        error = "the signing command failed (exit code " + std::to_string(code) + "): " + line;
        return false;
    }
    MediaContents contents;
    // Reading the media back requires the CRC to have been computed and to still match the stored
    // one. A signing tool that changed any checked byte fails here.
    if (!readMedia(file, contents, error) || !contents.crcComputed || contents.computedCrc != contents.storedCrc) {
        // readMedia's own message, if any, is kept in parentheses.
        error = "the signing command damaged the media" + (error.empty() ? std::string() : " (" + error + ")") +
                ": " + line;
        return false;
    }
    return true;
}

}  // namespace

bool readImageLayout(const fs::path& file, ImageLayout& layout, std::string& error) {
    // Reset first: a template without a security directory keeps securityEntryOffset and
    // certificateSize at 0.
    layout = ImageLayout{};
    if (!fileSize(file, "template", layout.fileSize, error)) return false;
    FilePtr in(openFile(file, "rb"));
    if (!in) {
        error = "cannot open template " + shown(file);
        return false;
    }
    std::vector<unsigned char> head(PE_HEADER_PROBE_SIZE);
    // The head shrinks to what the file holds, so every bounds check below is against the bytes
    // actually read.
    head.resize(std::fread(head.data(), 1, head.size(), in.get()));
    const auto bad = [&](const char* why) {
        error = "template is not a PE32+ executable (" + std::string(why) + "): " + shown(file);
        return false;
    };
    // 64 bytes are needed so that the e_lfanew field can be read.
    if (head.size() < 64 || head[0] != 'M' || head[1] != 'Z') return bad("no MZ header");
    const uint32_t lfanew = loadLe32(head.data() + PE_OFFSET_LFANEW);
    // The PE header, up to and including the optional header's 2-byte magic, must lie inside the
    // head. The cast to 64 bits keeps a huge lfanew from wrapping.
    if (static_cast<uint64_t>(lfanew) + PE_OPTIONAL_HEADER_OFFSET + 2 > head.size()) return bad("no PE header");
    if (loadLe32(head.data() + lfanew) != 0x00004550) return bad("no PE signature");
    const uint64_t optional = static_cast<uint64_t>(lfanew) + PE_OPTIONAL_HEADER_OFFSET;
    if (loadLe16(head.data() + optional) != PE_OPTIONAL_MAGIC_PE32PLUS) return bad("not a 64-bit image");
    if (!locateMediaStart(head.data(), head.size(), layout.mediaStart)) return bad("no section table");
    // The security directory holds a file offset (not an address) and the
    // size of the certificate table.
    const uint16_t optionalSize = loadLe16(head.data() + lfanew + PE_COFF_SIZE_OF_OPTIONAL_HEADER);
    const uint64_t entry = optional + PE64_SECURITY_DIRECTORY_OFFSET;
    // The entry is read only if the optional header is large enough, the entry lies inside the
    // head, and the directory count reaches the security index. Otherwise the template is treated
    // as unsigned.
    if (optionalSize >= PE64_SECURITY_DIRECTORY_OFFSET + 8 && entry + 8 <= head.size() &&
        loadLe32(head.data() + optional + PE64_NUMBER_OF_RVA_AND_SIZES) > PE_DIRECTORY_SECURITY) {
        layout.securityEntryOffset = entry;
        layout.certificateOffset = loadLe32(head.data() + entry);
        layout.certificateSize = loadLe32(head.data() + entry + 4);
    }
    return true;
}

bool buildInstaller(const Manifest& manifest, const fs::path& templatePath, const fs::path& output,
                    std::string& error, const BuildOptions& options, BuildReport* report) {
    BuildReport localReport;
    // told is the caller's report, or a local one when none was passed, so the code below never
    // checks for null.
    BuildReport& told = report ? *report : localReport;
    // A signing command without the placeholder is refused before any file is written.
    if (!options.signCommand.empty() && options.signCommand.find(SIGN_FILE_PLACEHOLDER) == std::string::npos) {
        error = "the signing command has no " + std::string(SIGN_FILE_PLACEHOLDER) +
                " for the file to sign: " + options.signCommand;
        return false;
    }
    ImageLayout layout;
    if (!readImageLayout(templatePath, layout, error)) return false;
    const uint64_t mediaStart = layout.mediaStart;
    uint64_t templateSize = layout.fileSize;
    const bool signedTemplate = layout.certificateSize != 0;
    if (signedTemplate && !signatureRemovable(templatePath, layout, error)) return false;
    // For a signed template, only the bytes up to mediaStart are copied. This drops the
    // certificate table and any zero padding before it.
    if (signedTemplate) {
        templateSize = mediaStart;
        told.notes.push_back("the template carries a signature: its certificate table (" +
                             std::to_string(layout.certificateSize) +
                             " bytes) and security directory entry are left out of the installer (media behind "
                             "a signature would break it); sign the finished installer instead");
    }
    // The template must end exactly at its last section. Example: an unsigned 5000-byte file whose
    // last section ends at 4096 has 904 appended bytes and is refused.
    if (templateSize > mediaStart) {
        error = "template already carries appended data (" + std::to_string(templateSize - mediaStart) +
                " bytes behind the last section): " + shown(templatePath);
        return false;
    }
    if (templateSize < mediaStart) {
        error = "template is truncated (its last section ends at " + std::to_string(mediaStart) +
                ", the file has " + std::to_string(templateSize) + " bytes): " + shown(templatePath);
        return false;
    }

    TempFiles temps;
    // These are copies, because the runtime archive and generated settings are added below without
    // touching the manifest.
    std::vector<IncludedFile> files = manifest.files;
    std::vector<Setting> settings = manifest.settings;
    const auto hasSetting = [&](int id) {
        return std::any_of(settings.begin(), settings.end(), [id](const Setting& s) { return s.id == id; });
    };

    // sizes runs parallel to files. It holds the in-memory content's length, or else the size of
    // the file on disk.
    std::vector<uint64_t> sizes;
    for (const IncludedFile& f : files) {
        uint64_t size = f.content ? f.content->size() : 0;
        if (!f.content && !fileSize(f.path, "included file " + f.name, size, error)) return false;
        sizes.push_back(size);
    }
    uint64_t dataSize = 0;
    if (manifest.data && !fileSize(*manifest.data, "data file", dataSize, error)) return false;

    if (manifest.jre) {
        // The archive is built beside the output and listed in temps, so it is removed on every
        // return.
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
            // The uncompressed size must fit the media's int32 range, for example 2147483647 bytes
            // at most. A setting the manifest already gives is kept, and the limit is not checked
            // then.
            if (tarSize > 0x7FFFFFFF) {
                error = "runtime archive too large: " + std::to_string(tarSize) + " bytes uncompressed";
                return false;
            }
            settings.push_back({cfgJreArchiveSize, std::to_string(tarSize)});
        }
    }
    // The count and names include the runtime archive added above. Names are joined by ';', for
    // example "a.txt;jre.tar.gz".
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
        error = "cannot create " + shown(tmp) + ": " + std::strerror(errno);
        return false;
    }
    std::setvbuf(out.get(), nullptr, _IOFBF, CHUNK);
    MediaOut media;
    if (options.progress) {
        // The estimate is template plus header plus data, plus each file with its 8-byte size
        // prefix. Settings and messages are left out, and std::max keeps total from ever falling
        // below done.
        uint64_t expected = templateSize + MEDIA_HEADER_SIZE + dataSize;
        for (uint64_t size : sizes) expected += size + 8;
        media.progress = [&options, expected](uint64_t done) { options.progress(done, std::max(done, expected)); };
    }
    media.file = out.get();
    std::vector<unsigned char> buffer(CHUNK);

    // The headers first, without the security directory entry when the
    // template's signature is left out, then the rest of the image.
    FilePtr templ(openFile(templatePath, "rb"));
    // Only the headers are held in memory. For a signed template, signatureRemovable has checked
    // that the security entry lies inside this head.
    std::vector<unsigned char> head(static_cast<size_t>(std::min<uint64_t>(templateSize, PE_HEADER_PROBE_SIZE)));
    if (!templ || std::fread(head.data(), 1, head.size(), templ.get()) != head.size()) {
        error = "cannot read template " + shown(templatePath);
        return false;
    }
    // Zeroing the entry's offset and size makes the output claim no certificate table.
    if (signedTemplate) std::fill_n(head.begin() + static_cast<std::ptrdiff_t>(layout.securityEntryOffset), 8, 0);
    media.write(head.data(), head.size());
    // The rest of the image is copied unscrambled. media.ok decides whether a failure is reported
    // as a read error or a write error.
    if (!copyStream(templ.get(), templateSize - head.size(), false, media, buffer)) {
        error = media.ok ? "cannot read template " + shown(templatePath)
                         : "cannot write " + shown(tmp) + ": " + std::strerror(media.errorNumber);
        return false;
    }
    templ.reset();
    told.written.push_back({"template " + shown(templatePath), templateSize});

    std::fpos_t headerPos;
    // The position of the media header is saved so it can be overwritten once the CRC and length
    // are known.
    std::fgetpos(out.get(), &headerPos);
    const unsigned char placeholder[MEDIA_HEADER_SIZE] = {};
    media.write(placeholder, sizeof placeholder);
    // The checked range begins right after the placeholder.
    media.crc = 0;
    media.checked = true;

    // Media layout: the settings count, then each id with its narrow block; the global messages;
    // then the language count, with each code and its messages.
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

    // Each file is its int64 size followed by its scrambled bytes. The loop stops at the first
    // failed write.
    for (size_t i = 0; i < files.size() && media.ok; ++i) {
        const IncludedFile& f = files[i];
        media.int64(static_cast<int64_t>(sizes[i]));
        if (f.content) {
            // The content is copied because it is const and must be scrambled in place.
            std::string data = *f.content;
            scrambleBytes(reinterpret_cast<unsigned char*>(data.data()), data.size());
            media.write(data.data(), data.size());
            continue;
        }
        FilePtr in(openFile(f.path, "rb"));
        // A read failure is reported here only while the output is still fine. A write failure
        // falls through to the error reported after the header rewrite.
        if (!in || !copyStream(in.get(), sizes[i], true, media, buffer)) {
            if (media.ok) {
                error = "cannot read included file " + shown(f.path);
                return false;
            }
        }
    }
    // The further data is copied unscrambled.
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
    // Flush, seek back to the placeholder, write the real header, then close. release() keeps
    // FilePtr from closing the file a second time. Any failure records errno through fail().
    if (media.ok && (std::fflush(out.get()) != 0 || std::fsetpos(out.get(), &headerPos) != 0 ||
                     std::fwrite(header, 1, sizeof header, out.get()) != sizeof header ||
                     std::fclose(out.release()) != 0))
        media.fail();
    if (!media.ok) {
        error = "cannot write " + shown(tmp) + ": " + std::strerror(media.errorNumber);
        return false;
    }

    told.written.push_back({"media (settings " + std::to_string(settings.size()) + ", messages " +
                                std::to_string(manifest.messages.size()) + ", languages " +
                                std::to_string(manifest.languages.size()) + ", included files " +
                                std::to_string(files.size()) + (manifest.data ? ", further data" : "") + ")",
                            MEDIA_HEADER_SIZE + media.length});
    for (size_t i = 0; i < files.size(); ++i) told.written.push_back({"  included file " + files[i].name, sizes[i]});
    if (manifest.data) told.written.push_back({"  further data " + manifest.data->string(), dataSize});

    if (options.progress) options.progress(media.total, media.total);
    // Signing runs on the temporary file, so the output only appears once it is signed and its CRC
    // has been verified again.
    if (!options.signCommand.empty() && !signFile(options.signCommand, tmp, error)) return false;

    std::error_code ec;
    fs::rename(tmp, output, ec);
    if (ec) {
        error = "cannot rename " + shown(tmp) + " to " + shown(output) + ": " + ec.message();
        return false;
    }
    // The renamed name is dropped from temps, while a runtime archive stays listed and is still
    // removed.
    temps.paths.pop_back();
    return true;
}

}  // namespace qlxpack
