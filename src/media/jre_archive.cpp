#include "media/jre_archive.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/native_log.h"
#include "host/paths.h"
#include "host/scoped_handle.h"
#include "launcher/exit.h"
#include "launcher/progress_dialog.h"
#include "launcher/run_flags.h"
#include "launcher/work_sequence.h"
#include "media/config.h"
#include "media/config_ids.h"
#include "media/included_files.h"

std::atomic<DWORD> jreExtractionMillis{0};
std::atomic<bool> jreUnpackFinished{false};

namespace {

constexpr int PROGRESS_CONTROL = 1001;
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
void sendUntarProgress(HWND window, gzFile gz, int totalSize) {
    if (!window) return;
    // Without a known size the bar stays at the start of the step.
    const int position = totalSize > 0 ? 100 + static_cast<int>(static_cast<double>(gztell(gz)) * 100 / totalSize)
                                       : 100;
    SendDlgItemMessageA(window, PROGRESS_CONTROL, PBM_SETPOS, static_cast<WPARAM>(position), 0);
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

bool extractTarEntry(gzFile gz, const std::string& path, int64_t size, HWND progressWindow, int totalSize) {
    nativeLog(L"extracting %S (size %I64d)", path.c_str(), static_cast<long long>(size));
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file.valid()) {
        nativeLogError(L"Could not open file %S\n", path.c_str());
        fatalError(L"Could not open file " + fromFileCodePage(path) + L"\n");
    }
    bool streamError = false;
    int64_t done = 0;
    if (size >= 1) {
        char buffer[COPY_BUFFER];
        DWORD lastProgress = GetTickCount();
        while (done < size) {
            if (isCancelled()) return true;
            const int got = gzread(gz, buffer, static_cast<unsigned>(std::min<int64_t>(size - done, COPY_BUFFER)));
            if (got <= 0) {
                streamError = got < 0;
                break;
            }
            DWORD written = 0;
            const bool wrote = WriteFile(file.get(), buffer, static_cast<DWORD>(got), &written, nullptr) != 0;
            done += written;
            if (!wrote || written < static_cast<DWORD>(got)) break;
            if (progressWindow && GetTickCount() - lastProgress >= 200) {
                sendUntarProgress(progressWindow, gz, totalSize);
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

bool untar(const std::string& archive, const std::string& targetDir, HWND progressWindow, int totalSize) {
    ScopedGzFile gz(gzopen(archive.c_str(), "rb"));
    if (!gz.get()) {
        nativeLogError(L"Could not open gz-file");
        return false;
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
                sendUntarProgress(progressWindow, gz.get(), totalSize);
                if (!extractTarEntry(gz.get(), path, entry.size, progressWindow, totalSize)) {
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
        if (isCancelled()) return true;
        more = readTarHeader(gz.get(), header, anyFile, success);
    }
    if (failure) {
        nativeLogError(failure);
        success = false;
    }
    if (success)
        nativeLog(L"untaring JRE was successful");
    else
        nativeLogError(L"untaring JRE was unsuccessful");
    return success;
}

void prepareJreArchive(HWND progressWindow) {
    const DWORD start = GetTickCount();
    jreUnpackFinished = false;
    nativeLog(L"extracting JRE");
    if (!CreateDirectoryA("jre", nullptr)) nativeLogError(L"Could not create JRE dir");
    if (!untar("jre.tar.gz", "jre", progressWindow, getConfigInt(cfgJreArchiveSize)) && !isCancelled()) {
        nativeLogError(L"Could not untar JRE");
        fatalError(L"The bundled JRE is corrupted. If you downloaded the setup file please download it again.");
    }
    if (isCancelled()) return;
    DeleteFileA("jre.tar.gz");
    jreExtractionMillis = GetTickCount() - start;
    if (getConfigInt(cfgJrePacked) != 0) {
        nativeLog(L"JRE is packed");
        if (progressWindow) {
            ScopedHandle ticker(CreateThread(nullptr, 0, packedJreTicker, progressWindow, 0, nullptr));
            if (ticker.valid()) SetThreadPriority(ticker.get(), THREAD_PRIORITY_ABOVE_NORMAL);
        }
        unpackJre("jre");
        if (isCancelled()) return;
        unpackJre("jre\\jre");
        jreUnpackFinished = true;
    }
    if (!isCancelled()) useExtractedJre();
}

void unpackJre(const std::string& javaHome) {
    bool announced = false;
    const int unpacked = unpackDirectory(javaHome, "lib", announced) + unpackDirectory(javaHome, "lib\\ext", announced);
    if (unpacked > 0) nativeLog(L"Unpacking JRE done");
}

int unpackDirectory(const std::string& javaHome, const std::string& subdir, bool& announced) {
    const std::string directory = javaHome + "\\" + subdir;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((directory + "\\*.jar.pack").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int unpacked = 0;
    do {
        if (isCancelled()) break;
        const std::string entry = found.cFileName;
        const std::string jar = directory + "\\" + entry.substr(0, entry.size() - 5);
        nativeLog(L"checking %hs", jar.c_str());
        if (fileExists(jar)) continue;
        if (!announced) {
            announced = true;
            nativeLog(L"Unpacking JRE");
            printConsoleText("Preparing JRE ...\n");
        }
        unpackFile(javaHome, jar + ".pack");
        ++unpacked;
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return unpacked;
}

void unpackFile(const std::string& javaHome, const std::string& packPath) {
    static const std::string suffix = ".pack";
    if (packPath.size() <= suffix.size() ||
        packPath.compare(packPath.size() - suffix.size(), suffix.size(), suffix) != 0) {
        nativeLogError(L"not a packed file: %hs", packPath.c_str());
        return;
    }
    const std::string target = packPath.substr(0, packPath.size() - suffix.size());
    if (!fileExists(packPath)) {
        nativeLog(L"pack path doesn't exists");
        return;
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
        fatalErrorById(1021);
    }
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    nativeLog(L"waiting for unpack200 to finish");
    WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(processHandle.get(), &exitCode) && exitCode != 0)
        nativeLogError(L"unpack200 ended with %d", exitCode);
    nativeLog(L"unpack done");
    if (!DeleteFileA(packPath.c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) nativeLogError(L"could not delete packed file (error %d)", error);
    }
}
