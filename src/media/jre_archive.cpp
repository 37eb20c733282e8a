#include "media/jre_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "host/child_process.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/text.h"
#include "media/tar_format.h"

namespace {

constexpr unsigned COPY_BUFFER = 32768;
// zlib's own input buffer; larger than its 8 KiB default, so that fewer,
// larger reads reach the file system.
constexpr unsigned GZ_BUFFER = 256 * 1024;
constexpr int64_t LONG_NAME_MAX = 5999;
// A runtime's pax headers hold a few short records.
constexpr int64_t PAX_HEADER_MAX = 1 << 20;
// zlib's offsets (z_off_t) are 32 bits wide here: an entry must fit.
constexpr int64_t ENTRY_SIZE_MAX = 0x7FFFFFFF - TAR_BLOCK;
constexpr DWORD PROGRESS_INTERVAL_MS = 200;
// The longest name of one path segment that file systems take.
constexpr size_t SEGMENT_UNITS_MAX = 255;
// The longest path the wide functions take with the "\\?\" prefix.
constexpr size_t EXTENDED_PATH_UNITS_MAX = 32767;

// A gz file closed with gzclose.
class ScopedGzFile {
public:
    explicit ScopedGzFile(gzFile file) : file_(file) {}
    ~ScopedGzFile() {
        if (file_) gzclose(file_);
    }
    ScopedGzFile(const ScopedGzFile&) = delete;
    ScopedGzFile& operator=(const ScopedGzFile&) = delete;
    gzFile get() const { return file_; }

private:
    gzFile file_;
};

// The zeros behind `size` bytes of entry data up to the next block.
int64_t paddingAfter(int64_t size) {
    const int64_t rest = size % TAR_BLOCK;
    return rest > 0 ? TAR_BLOCK - rest : 0;
}

// A name made of "." segments and separators only: the target directory
// itself (archives made of "." begin with it).
bool namesDirectoryItself(const std::wstring& name) {
    for (wchar_t c : name)
        if (c != L'.' && c != L'\\') return false;
    return name.find(L"..") == std::wstring::npos;
}

// An entry name as Windows text: UTF-8 (pax records always, tools in a
// UTF-8 locale too), else the file code page; "/" becomes "\".
std::wstring entryName(const std::string& bytes) {
    std::wstring name;
    const int units = bytes.empty() ? 0
                                    : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                          static_cast<int>(bytes.size()), nullptr, 0);
    if (units > 0) {
        name.resize(static_cast<size_t>(units));
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), name.data(),
                            units);
    } else {
        name = fromFileCodePage(bytes);
    }
    std::replace(name.begin(), name.end(), L'/', L'\\');
    return name;
}

// The path's length, when that is why the system refused it: a segment
// longer than file systems take, or more than an extended path holds.
std::wstring lengthNote(const std::wstring& path) {
    size_t longest = 0;
    for (const std::wstring& segment : splitList(path, L'\\')) longest = std::max(longest, segment.size());
    if (longest > SEGMENT_UNITS_MAX)
        return L" (a name in the path is " + std::to_wstring(longest) + L" characters long; file systems take " +
               std::to_wstring(SEGMENT_UNITS_MAX) + L")";
    if (path.size() >= EXTENDED_PATH_UNITS_MAX)
        return L" (the path is " + std::to_wstring(path.size()) + L" characters long)";
    return {};
}

// Extended paths compared as Windows compares names.
struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_LESS_THAN;
    }
};

// The archive cannot be used: logged with its reason, shown as the
// corrupted-runtime text.
Failure damaged(const wchar_t* reason) {
    nativeLogError(L"%ls", reason);
    return Failure::plainText(CORRUPTED_RUNTIME_TEXT);
}

// What the records before an entry ("L", "K", "x") say about it.
struct PendingRecords {
    std::optional<std::wstring> name, linkName;
    std::optional<int64_t> size;
    bool any() const { return name || linkName || size; }
};

// Reads the tar layer of one archive into a target directory.
class TarReader {
public:
    TarReader(gzFile gz, const std::string& targetDir, Progress& progress, int totalSize)
        : gz_(gz), shown_(fromFileCodePage(targetDir)), target_(extendedPath(shown_)), progress_(progress),
          totalSize_(totalSize) {}

    // Success when the archive ended well or the run was cancelled.
    Status run() {
        if (target_.empty()) return damaged(L"the target directory has no full path");
        PendingRecords pending;
        for (;;) {
            TarHeader header;
            const Status read = readHeader(header);
            if (!read) return read;
            if (atEnd_) break;
            TarEntry entry;
            if (!parseTarHeader(header, ENTRY_SIZE_MAX, entry)) return damaged(L"invalid size in tar header");
            const TarMember member = classifyTarType(entry.type);
            if (member == TarMember::LongName || member == TarMember::LongLinkName || member == TarMember::LocalPax ||
                member == TarMember::GlobalPax) {
                if (Status taken = takeRecords(entry, member, pending); !taken) return taken;
                continue;
            }
            std::wstring name = pending.name ? *pending.name : entryName(entry.name);
            const std::wstring linkName = pending.linkName ? *pending.linkName : entryName(entry.linkName);
            if (pending.size) entry.size = *pending.size;
            pending = PendingRecords();
            if (Status done = extractMember(member, entry, name, linkName); !done) return done;
            if (progress_.cancelled()) return Status::success();
            if (!skip(paddingAfter(entry.size))) return damaged(L"unexpected eof");
        }
        if (pending.any()) return damaged(L"the archive ends with a long name or pax header that names no entry");
        if (!anyFile_) return Failure::plainText(CORRUPTED_RUNTIME_TEXT);
        return drain();
    }

private:
    // The next header block; at the end of the archive sets `atEnd_`.
    Status readHeader(TarHeader& header) {
        const int got = gzread(gz_, header.block, TAR_BLOCK);
        if (got < 0) return damaged((L"gzread failed: " + gzErrorText()).c_str());
        if (got == 0) {
            // The archive ends without its end blocks: well behind an entry.
            if (!anyFile_) nativeLogError(L"unexpected eof");
            atEnd_ = true;
            return Status::success();
        }
        if (got < TAR_BLOCK) return damaged(L"unexpected eof");
        switch (classifyTarBlock(header)) {
        case TarBlock::Header:
            return Status::success();
        case TarBlock::Zero:
            if (!anyFile_) nativeLogError(L"no magic number");
            atEnd_ = true;
            return Status::success();
        case TarBlock::NoMagic:
            return damaged(L"no magic number");
        case TarBlock::BadChecksum:
            break;
        }
        return damaged(L"tar header checksum does not match");
    }

    // The data of a record entry, into `pending` (or, for a global pax
    // header, checked: one that names the entries cannot be honoured).
    Status takeRecords(const TarEntry& entry, TarMember member, PendingRecords& pending) {
        const bool longName = member == TarMember::LongName || member == TarMember::LongLinkName;
        if (entry.size > (longName ? LONG_NAME_MAX : PAX_HEADER_MAX))
            return damaged(longName ? L"long file name too long" : L"pax header too long");
        std::string data(static_cast<size_t>(entry.size), '\0');
        if (!read(data.data(), entry.size) || !skip(paddingAfter(entry.size)))
            return damaged(longName ? L"gzread failed for long file name" : L"gzread failed for pax header");
        if (longName) {
            const std::wstring name = entryName(data.substr(0, data.find('\0')));
            (member == TarMember::LongName ? pending.name : pending.linkName) = name;
            return Status::success();
        }
        PaxRecords records;
        std::string error;
        if (!parsePaxRecords(data, records, error)) return damaged(widenBytes(error).c_str());
        if (member == TarMember::GlobalPax) {
            if (!records.path && !records.linkPath && !records.size) return Status::success();
            nativeLogError(L"a global pax header sets the path, link path or size of all entries: not supported");
            return unsupported(entryName(entry.name), entry.type);
        }
        if (records.path) pending.name = entryName(*records.path);
        if (records.linkPath) pending.linkName = entryName(*records.linkPath);
        if (records.size) {
            if (*records.size > ENTRY_SIZE_MAX) return damaged(L"invalid size in pax header");
            pending.size = records.size;
        }
        return Status::success();
    }

    Status extractMember(TarMember member, const TarEntry& entry, const std::wstring& name,
                         const std::wstring& linkName) {
        if (member == TarMember::VolumeLabel) {
            nativeLog(L"tar entry %ls is a volume label: skipped", name.c_str());
            return skip(entry.size) ? Status::success() : damaged(L"unexpected eof");
        }
        if (member == TarMember::Unsupported) return unsupported(name, entry.type);
        const bool itself = member == TarMember::Directory && namesDirectoryItself(name);
        const std::wstring path = itself ? target_ : pathBelow(target_, name);
        if (path.empty()) {
            nativeLogError(L"tar entry %ls leaves the target directory: refused", name.c_str());
            return damaged(L"corrupted entry name");
        }
        const std::wstring shown = shown_ + L"\\" + name;
        Status done;
        if (member == TarMember::Directory) {
            if (!itself && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return writeFailure(L"Could not create directory", shown, path, GetLastError());
        } else if (member == TarMember::HardLink) {
            done = copyHardLink(shown, path, linkName);
        } else {
            sendProgress();
            done = extractFile(shown, path, entry.size);
            anyFile_ = true;
            if (done) extracted_.insert(path);
            return done;
        }
        if (!done) return done;
        // Directories and links carry no data of use.
        return skip(entry.size) ? Status::success() : damaged(L"unexpected eof");
    }

    // A hard link: a copy of the earlier member it names, which must lie in
    // the target and have been extracted by this archive.
    Status copyHardLink(const std::wstring& shown, const std::wstring& path, const std::wstring& linkName) {
        const std::wstring source = pathBelow(target_, linkName);
        if (source.empty()) {
            nativeLogError(L"tar entry %ls links to %ls, which leaves the target directory: refused", shown.c_str(),
                           linkName.c_str());
            return damaged(L"corrupted link name");
        }
        if (!extracted_.count(source)) {
            nativeLogError(L"tar entry %ls links to %ls, which the archive does not hold before it", shown.c_str(),
                           linkName.c_str());
            return damaged(L"hard link to a missing member");
        }
        nativeLog(L"extracting %ls as a copy of %ls", shown.c_str(), linkName.c_str());
        if (!CopyFileW(source.c_str(), path.c_str(), FALSE)) return writeFailure(L"Could not copy to", shown, path, GetLastError());
        extracted_.insert(path);
        return Status::success();
    }

    // Writes the next `size` bytes of the archive to `path`.
    Status extractFile(const std::wstring& shown, const std::wstring& path, int64_t size) {
        nativeLog(L"extracting %ls (size %I64d)", shown.c_str(), static_cast<long long>(size));
        ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (!file.valid() && GetLastError() == ERROR_PATH_NOT_FOUND) {
            // An archive need not list the directories of its files.
            createParents(path);
            file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        }
        if (!file.valid()) return writeFailure(L"Could not open file", shown, path, GetLastError());
        int64_t done = 0;
        char buffer[COPY_BUFFER];
        DWORD lastProgress = GetTickCount();
        while (done < size) {
            if (progress_.cancelled()) return Status::success();
            const int got = gzread(gz_, buffer, static_cast<unsigned>(std::min<int64_t>(size - done, COPY_BUFFER)));
            if (got < 0) return damaged((L"stream error: " + gzErrorText()).c_str());
            if (got == 0) break;
            DWORD written = 0;
            if (!WriteFile(file.get(), buffer, static_cast<DWORD>(got), &written, nullptr) ||
                written < static_cast<DWORD>(got))
                return writeFailure(L"Could not write", shown, path, GetLastError());
            done += got;
            if (GetTickCount() - lastProgress >= PROGRESS_INTERVAL_MS) {
                sendProgress();
                lastProgress = GetTickCount();
            }
        }
        if (done < size) {
            nativeLogError(L"sizes don't match: %I64d, %I64d", static_cast<long long>(done),
                           static_cast<long long>(size));
            return damaged(L"extract file failed");
        }
        return Status::success();
    }

    // Creates the directories between the target and `path`'s file.
    void createParents(const std::wstring& path) {
        for (size_t at = path.find(L'\\', target_.size() + 1); at != std::wstring::npos;
             at = path.find(L'\\', at + 1))
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }

    // The untar cannot write: the system's error is logged, the user sees
    // the write-failure message of the media.
    static Failure writeFailure(const wchar_t* what, const std::wstring& shown, const std::wstring& path,
                                DWORD error) {
        nativeLogError(L"%ls %ls: %ls%ls", what, shown.c_str(), systemErrorText(error).c_str(),
                       lengthNote(path).c_str());
        return Failure::mediaBox(20018);
    }

    Failure unsupported(const std::wstring& name, char type) {
        const std::wstring kind = widenBytes(describeTarType(type));
        nativeLogError(L"tar entry %ls is a %ls (type 0x%02X): not supported", name.c_str(), kind.c_str(),
                       static_cast<unsigned char>(type));
        return Failure::plainText(L"The bundled JRE cannot be unpacked: its archive holds " + name + L", a " + kind +
                                  L", which this setup does not support.");
    }

    bool read(char* data, int64_t size) {
        while (size > 0) {
            const int got = gzread(gz_, data, static_cast<unsigned>(std::min<int64_t>(size, COPY_BUFFER)));
            if (got <= 0) return false;
            data += got;
            size -= got;
        }
        return true;
    }

    bool skip(int64_t size) {
        char buffer[COPY_BUFFER];
        while (size > 0) {
            const int got = gzread(gz_, buffer, static_cast<unsigned>(std::min<int64_t>(size, COPY_BUFFER)));
            if (got <= 0) return false;
            size -= got;
        }
        return true;
    }

    // Reads the stream to its end, so that zlib checks the gzip trailer: a
    // stream cut short or with a wrong checksum is damage.
    Status drain() {
        char buffer[COPY_BUFFER];
        int got;
        while ((got = gzread(gz_, buffer, COPY_BUFFER)) > 0)
            if (progress_.cancelled()) return Status::success();
        int error = Z_OK;
        gzerror(gz_, &error);
        if (got < 0 || error != Z_OK) return damaged((L"gzip stream damaged: " + gzErrorText()).c_str());
        return Status::success();
    }

    std::wstring gzErrorText() const {
        int error = Z_OK;
        const char* text = gzerror(gz_, &error);
        return widenBytes(text ? text : "");
    }

    void sendProgress() {
        // Without a known size the bar stays at the start of the step.
        const int position =
            totalSize_ > 0 ? 100 + static_cast<int>(static_cast<double>(gztell(gz_)) * 100 / totalSize_) : 100;
        progress_.setPosition(position);
    }

    gzFile gz_;
    std::wstring shown_;   // the target as the log names it
    std::wstring target_;  // its extended full path
    Progress& progress_;
    int totalSize_;
    bool atEnd_ = false;
    bool anyFile_ = false;
    std::set<std::wstring, NoCaseLess> extracted_;
};

}  // namespace

Status untar(const std::string& archive, const std::string& targetDir, Progress& progress, int totalSize) {
    ScopedGzFile gz(gzopen(archive.c_str(), "rb"));
    if (!gz.get()) {
        nativeLogError(L"Could not open gz-file");
        nativeLogError(L"untaring JRE was unsuccessful");
        return Failure::plainText(CORRUPTED_RUNTIME_TEXT);
    }
    gzbuffer(gz.get(), GZ_BUFFER);
    const Status untarred = TarReader(gz.get(), targetDir, progress, totalSize).run();
    if (progress.cancelled() && untarred) return untarred;
    if (!untarred) {
        nativeLogError(L"untaring JRE was unsuccessful");
        return untarred;
    }
    nativeLog(L"untaring JRE was successful");
    return Status::success();
}

Result<DWORD> untarRuntime(int totalSize, Progress& progress) {
    const DWORD start = GetTickCount();
    nativeLog(L"extracting JRE");
    if (!CreateDirectoryA("jre", nullptr)) nativeLogError(L"Could not create JRE dir");
    const Status untarred = untar("jre.tar.gz", "jre", progress, totalSize);
    if (progress.cancelled()) return GetTickCount() - start;
    if (!untarred) {
        nativeLogError(L"Could not untar JRE");
        return untarred.failure();
    }
    DeleteFileA("jre.tar.gz");
    return GetTickCount() - start;
}

Status unpackRuntime(Progress& progress) {
    nativeLog(L"JRE is packed");
    if (Status unpacked = unpackJre("jre", progress); !unpacked) return unpacked;
    if (progress.cancelled()) return Status::success();
    return unpackJre("jre\\jre", progress);
}

Status unpackJre(const std::string& javaHome, Progress& progress) {
    bool announced = false;
    int unpacked = 0;
    for (const char* subdir : {"lib", "lib\\ext"}) {
        const Result<int> count = unpackDirectory(javaHome, subdir, announced, progress);
        if (!count) return count.status();
        unpacked += *count;
    }
    if (unpacked > 0) nativeLog(L"Unpacking JRE done");
    return Status::success();
}

Result<int> unpackDirectory(const std::string& javaHome, const std::string& subdir, bool& announced,
                            Progress& progress) {
    const std::string directory = javaHome + "\\" + subdir;
    WIN32_FIND_DATAA found;
    const ScopedFindHandle find(FindFirstFileA((directory + "\\*.jar.pack").c_str(), &found));
    if (!find.valid()) return 0;
    int unpacked = 0;
    do {
        if (progress.cancelled()) break;
        const std::string entry = found.cFileName;
        const std::string jar = directory + "\\" + entry.substr(0, entry.size() - 5);
        nativeLog(L"checking %hs", jar.c_str());
        if (fileExists(jar)) continue;
        if (!announced) {
            announced = true;
            nativeLog(L"Unpacking JRE");
            progress.announce("Preparing JRE ...\n");
        }
        if (Status status = unpackFile(javaHome, jar + ".pack", progress); !status) return status.failure();
        if (progress.cancelled()) break;
        ++unpacked;
    } while (FindNextFileA(find.get(), &found));
    return unpacked;
}

Status unpackFile(const std::string& javaHome, const std::string& packPath, const Progress& progress) {
    static const std::string suffix = ".pack";
    if (packPath.size() <= suffix.size() || !endsWith(packPath, suffix)) {
        nativeLogError(L"not a packed file: %hs", packPath.c_str());
        return Status::success();
    }
    const std::string target = packPath.substr(0, packPath.size() - suffix.size());
    if (!fileExists(packPath)) {
        nativeLog(L"pack path doesn't exists");
        return Status::success();
    }
    const std::string program = javaHome + "\\bin\\unpack200.exe";
    std::string commandLine = "-r \"" + packPath + "\" \"" + target + "\"";
    nativeLog(L"unpack program: %hs", program.c_str());
    nativeLog(L"unpack command line: %hs", commandLine.c_str());

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process)) {
        nativeLogError(L"could not create unpack process");
        return Failure::message(1021);
    }
    const ScopedHandle processHandle(process.hProcess);
    const ScopedHandle threadHandle(process.hThread);
    nativeLog(L"waiting for unpack200 to finish");
    const ChildEnd end = waitForChild(processHandle.get(), UNPACK_TIMEOUT_MS, progress);
    if (end != ChildEnd::Exited) {
        // The tool was ended before it had done: what it wrote of the jar
        // goes, the packed archive stays, so that the next look at this
        // runtime unpacks it again.
        if (end == ChildEnd::Cancelled)
            nativeLog(L"unpack200 ended: cancelled");
        else
            nativeLogError(L"unpack200 did not finish within %d s: ended", static_cast<int>(UNPACK_TIMEOUT_MS / 1000));
        DeleteFileA(target.c_str());
        return Status::success();
    }
    DWORD exitCode = 0;
    if (GetExitCodeProcess(processHandle.get(), &exitCode) && exitCode != 0)
        nativeLogError(L"unpack200 ended with %d", exitCode);
    nativeLog(L"unpack done");
    if (!DeleteFileA(packPath.c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) nativeLogError(L"could not delete packed file (error %d)", error);
    }
    return Status::success();
}
