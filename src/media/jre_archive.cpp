#include "media/jre_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/child_process.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/text.h"
#include "media/included_files.h"

namespace {

constexpr int TAR_BLOCK = 512;
constexpr int TAR_HEADER_READ = 500;
constexpr unsigned COPY_BUFFER = 32768;
// zlib's own input buffer; larger than its 8 KiB default, so that fewer,
// larger reads reach the file system.
constexpr unsigned GZ_BUFFER = 256 * 1024;
constexpr int64_t LONG_NAME_MAX = 5999;
// zlib's offsets (z_off_t) are 32 bits wide here: an entry must fit, with
// its padding, into a relative seek.
constexpr int64_t ENTRY_SIZE_MAX = 0x7FFFFFFF - TAR_BLOCK;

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
z_off_t paddingAfter(int64_t size) {
    const int64_t rest = size % TAR_BLOCK;
    return static_cast<z_off_t>(rest > 0 ? TAR_BLOCK - rest : 0);
}

// 100 to 200 as the uncompressed position moves through `totalSize` bytes.
void sendUntarProgress(Progress& progress, gzFile gz, int totalSize) {
    // Without a known size the bar stays at the start of the step.
    const int position = totalSize > 0 ? 100 + static_cast<int>(static_cast<double>(gztell(gz)) * 100 / totalSize)
                                       : 100;
    progress.setPosition(position);
}

// A name made of "." segments and separators only: the target directory
// itself (archives made of "." begin with it).
bool namesDirectoryItself(const std::string& name) {
    for (char c : name)
        if (c != '.' && c != '\\' && c != '/') return false;
    return name.find("..") == std::string::npos;
}

}  // namespace

bool parseTarSize(const char* field, int64_t& size) {
    constexpr int width = 12;
    int i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '0')) ++i;
    size = 0;
    for (; i < width && field[i] != '\0' && field[i] != ' '; ++i) {
        if (field[i] < '0' || field[i] > '7') return false;
        size = size * 8 + (field[i] - '0');  // at most 12 digits: no overflow
    }
    return true;
}

bool parseTarHeader(const TarHeader& header, TarEntry& entry) {
    const char* name = header.block;
    entry.name.assign(name, strnlen(name, 100));
    for (char& c : entry.name)
        if (c == '/') c = '\\';
    entry.type = header.block[156];
    return parseTarSize(header.block + 124, entry.size) && entry.size <= ENTRY_SIZE_MAX;
}

bool readTarHeader(gzFile gz, TarHeader& header, bool anyFile, bool& success) {
    const auto atEnd = [&] {
        success = anyFile;
        if (!anyFile) nativeLogError(L"unexpected eof");
        return false;
    };
    if (gzeof(gz)) return atEnd();
    // Includes a skip over the previous entry's data that is not done yet.
    const z_off_t expected = gztell(gz);
    const int got = gzread(gz, header.block, TAR_HEADER_READ);
    if (got < 0) {
        nativeLogError(L"gzread failed");
        return false;
    }
    if (got < TAR_HEADER_READ) {
        // The archive ends without its end blocks: well behind an entry, but
        // not inside a header or inside the data and padding skipped before.
        if (got == 0 && gztell(gz) == expected) return atEnd();
        nativeLogError(L"unexpected eof");
        return false;
    }
    if (std::memcmp(header.block + 257, "ustar", 5) != 0) {
        // The zero blocks at the end of an archive land here.
        success = anyFile;
        if (!anyFile) nativeLogError(L"no magic number");
        return false;
    }
    if (gzseek(gz, TAR_BLOCK - TAR_HEADER_READ, SEEK_CUR) == -1) {
        nativeLogError(L"gzseek 1 failed");
        return false;
    }
    return true;
}

Result<bool> extractTarEntry(gzFile gz, const std::string& path, int64_t size, Progress& progress, int totalSize) {
    nativeLog(L"extracting %S (size %I64d)", path.c_str(), static_cast<long long>(size));
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file.valid()) {
        nativeLogError(L"Could not open file %S\n", path.c_str());
        return Failure::plainText(L"Could not open file " + fromFileCodePage(path) + L"\n");
    }
    bool streamError = false;
    int64_t done = 0;
    if (size >= 1) {
        char buffer[COPY_BUFFER];
        DWORD lastProgress = GetTickCount();
        while (done < size) {
            if (progress.cancelled()) return true;
            const int got = gzread(gz, buffer, static_cast<unsigned>(std::min<int64_t>(size - done, COPY_BUFFER)));
            if (got <= 0) {
                streamError = got < 0;
                break;
            }
            DWORD written = 0;
            const bool wrote = WriteFile(file.get(), buffer, static_cast<DWORD>(got), &written, nullptr) != 0;
            done += written;
            if (!wrote || written < static_cast<DWORD>(got)) break;
            if (GetTickCount() - lastProgress >= 200) {
                sendUntarProgress(progress, gz, totalSize);
                lastProgress = GetTickCount();
            }
        }
    }
    if (streamError) {
        nativeLogError(L"stream error");
        return false;
    }
    if (done < size) {
        nativeLogError(L"sizes don't match: %I64d, %I64d", static_cast<long long>(done), static_cast<long long>(size));
        return false;
    }
    return true;
}

Status untar(const std::string& archive, const std::string& targetDir, Progress& progress, int totalSize) {
    ScopedGzFile gz(gzopen(archive.c_str(), "rb"));
    if (!gz.get()) {
        nativeLogError(L"Could not open gz-file");
        nativeLogError(L"untaring JRE was unsuccessful");
        return Failure::plainText(CORRUPTED_RUNTIME_TEXT);
    }
    gzbuffer(gz.get(), GZ_BUFFER);

    bool success = false;
    bool anyFile = false;
    const wchar_t* failure = nullptr;
    TarHeader header;
    bool more = readTarHeader(gz.get(), header, anyFile, success);
    while (more) {
        TarEntry entry;
        if (!parseTarHeader(header, entry)) {
            failure = L"invalid size in tar header";
            break;
        }
        if (entry.type == 'L') {
            if (entry.size > LONG_NAME_MAX) {
                failure = L"long file name too long";
                break;
            }
            std::string longName(static_cast<size_t>(entry.size), '\0');
            if (entry.size > 0 && gzread(gz.get(), longName.data(), static_cast<unsigned>(entry.size)) != entry.size) {
                failure = L"gzread failed for long file name";
                break;
            }
            if (gzseek(gz.get(), paddingAfter(entry.size), SEEK_CUR) == -1) {
                failure = L"gzseek 4 failed";
                break;
            }
            if (!readTarHeader(gz.get(), header, anyFile, success)) break;
            if (!parseTarHeader(header, entry)) {
                failure = L"invalid size in tar header";
                break;
            }
            entry.name = longName.substr(0, longName.find('\0'));
        }

        if (entry.type == '0' || entry.type == '5') {
            const bool itself = entry.type == '5' && namesDirectoryItself(entry.name);
            if (!itself && !isIncludedFileNameSafe(targetDir, entry.name)) {
                nativeLogError(L"tar entry %hs leaves the target directory: refused", entry.name.c_str());
                failure = L"corrupted entry name";
                break;
            }
            const std::string path = targetDir + "\\" + entry.name;
            if (entry.type == '5') {
                if (!itself) CreateDirectoryA(path.c_str(), nullptr);
            } else {
                sendUntarProgress(progress, gz.get(), totalSize);
                const Result<bool> extracted = extractTarEntry(gz.get(), path, entry.size, progress, totalSize);
                if (!extracted) return extracted.failure();
                if (!*extracted) {
                    failure = L"extract file failed";
                    break;
                }
                anyFile = true;
            }
        } else if (gzseek(gz.get(), static_cast<z_off_t>(entry.size), SEEK_CUR) == -1) {
            failure = L"gzseek 2 failed";
            break;
        }
        if (gzseek(gz.get(), paddingAfter(entry.size), SEEK_CUR) == -1) {
            failure = L"gzseek 3 failed";
            break;
        }
        if (progress.cancelled()) return Status::success();
        more = readTarHeader(gz.get(), header, anyFile, success);
    }
    if (failure) {
        nativeLogError(failure);
        success = false;
    }
    if (!success) {
        nativeLogError(L"untaring JRE was unsuccessful");
        return Failure::plainText(CORRUPTED_RUNTIME_TEXT);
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
