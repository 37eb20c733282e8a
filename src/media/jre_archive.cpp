#include "media/jre_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/child_process.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/text.h"
#include "media/tar_format.h"
#include "media/untar_core.h"
#include "media/untar_writer.h"

namespace {

// zlib's own input buffer; larger than its 8 KiB default, so that fewer,
// larger reads reach the file system.
constexpr unsigned GZ_BUFFER = 256 * 1024;
constexpr DWORD PROGRESS_INTERVAL_MS = 200;
// A file's data goes to the writer in pieces of at most this size.
constexpr size_t WRITE_PIECE = 256 * 1024;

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

// The archive's tar bytes through zlib's gz file interface.
class GzSource : public UntarSource {
public:
    explicit GzSource(gzFile gz) : gz_(gz) {}
    int read(char* data, unsigned size) override { return gzread(gz_, data, size); }
    bool endedWell() override {
        int error = Z_OK;
        gzerror(gz_, &error);
        return error == Z_OK;
    }
    std::string errorText() override {
        int error = Z_OK;
        const char* text = gzerror(gz_, &error);
        return text ? text : "";
    }

private:
    gzFile gz_;
};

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

// The archive cannot be used: logged with its reason, shown as the
// corrupted-runtime text.
Failure damaged(const wchar_t* reason) {
    nativeLogError(L"%ls", reason);
    return Failure::plainText(CORRUPTED_RUNTIME_TEXT);
}

Failure unsupported(const std::wstring& name, char type) {
    const std::wstring kind = widenBytes(describeTarType(type));
    nativeLogError(L"tar entry %ls is a %ls (type 0x%02X): not supported", name.c_str(), kind.c_str(),
                   static_cast<unsigned char>(type));
    return Failure::plainText(L"The bundled JRE cannot be unpacked: its archive holds " + name + L", a " + kind +
                              L", which this setup does not support.");
}

// The untar's entries as directories and files below the target: logged
// and sent to the progress bar here, on the thread that inflates; created
// and written by the writer's thread.
class DirectorySink : public UntarSink {
public:
    DirectorySink(gzFile gz, const std::wstring& shown, const std::wstring& target, Progress& progress,
                  int totalSize, UntarWriter& writer)
        : gz_(gz), shown_(shown), target_(target), progress_(progress), totalSize_(totalSize), writer_(writer) {}

    bool directory(const UntarEntry& entry) override {
        UntarWrite step;
        step.kind = UntarWrite::Kind::Directory;
        step.path = pathOf(entry);
        step.shown = shownOf(entry);
        return writer_.push(std::move(step));
    }
    bool beginFile(const UntarEntry& entry, int64_t size) override {
        file_ = UntarWrite();
        file_.shown = shownOf(entry);
        file_.path = pathOf(entry);
        file_.first = true;
        file_.data.reserve(static_cast<size_t>(std::min<int64_t>(size, WRITE_PIECE)));
        nativeLog(L"extracting %ls (size %I64d)", file_.shown.c_str(), static_cast<long long>(size));
        sendProgress();
        lastProgress_ = GetTickCount();
        return !writer_.failed();
    }
    bool fileData(const char* data, size_t size) override {
        if (!file_.data.empty() && file_.data.size() + size > WRITE_PIECE) {
            if (!writer_.push(std::move(file_))) return false;
            file_ = UntarWrite();
            file_.data.reserve(WRITE_PIECE);
        }
        file_.data.insert(file_.data.end(), data, data + size);
        if (GetTickCount() - lastProgress_ >= PROGRESS_INTERVAL_MS) {
            sendProgress();
            lastProgress_ = GetTickCount();
        }
        return !writer_.failed();
    }
    bool endFile() override {
        file_.last = true;
        return writer_.push(std::move(file_));
    }
    bool hardLink(const UntarEntry& entry, const UntarEntry& target) override {
        UntarWrite step;
        step.kind = UntarWrite::Kind::Copy;
        step.shown = shownOf(entry);
        step.path = pathOf(entry);
        step.source = pathOf(target);
        nativeLog(L"extracting %ls as a copy of %ls", step.shown.c_str(), entryName(target.name).c_str());
        return writer_.push(std::move(step));
    }
    bool cancelled() override { return progress_.cancelled(); }

    void damage(const std::string& text) override { nativeLogError(L"%ls", widenBytes(text).c_str()); }
    void skipped(const UntarEntry& entry) override {
        nativeLog(L"tar entry %ls is a volume label: skipped", entryName(entry.name).c_str());
    }
    void refused(UntarRefusal why, const UntarEntry& entry, const std::string& link) override {
        if (why == UntarRefusal::LeavesRoot)
            nativeLogError(L"tar entry %ls leaves the target directory: refused", entryName(entry.name).c_str());
        else
            nativeLogError(why == UntarRefusal::LinkLeavesRoot
                               ? L"tar entry %ls links to %ls, which leaves the target directory: refused"
                               : L"tar entry %ls links to %ls, which the archive does not hold before it",
                           shownOf(entry).c_str(), entryName(link).c_str());
    }
    void globalRename() override {
        nativeLogError(L"a global pax header sets the path, link path or size of all entries: not supported");
    }

private:
    // The entry's extended path: the name checked by the untar, below the
    // target's extended path; no other look at the file system.
    std::wstring pathOf(const UntarEntry& entry) const { return target_ + L"\\" + entryName(entry.path); }
    std::wstring shownOf(const UntarEntry& entry) const { return shown_ + L"\\" + entryName(entry.name); }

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
    UntarWriter& writer_;
    UntarWrite file_;  // the file in hand, up to a piece of its data
    DWORD lastProgress_ = 0;
};

// Untars the open archive `gz` into `targetDir`: success when it ended
// well or the run was cancelled.
Status untarInto(gzFile gz, const std::string& targetDir, Progress& progress, int totalSize) {
    const std::wstring shown = fromFileCodePage(targetDir);
    const std::wstring target = extendedPath(shown);
    if (target.empty()) return damaged(L"the target directory has no full path");
    GzSource source(gz);
    UntarWriter writer(target, progress);
    DirectorySink sink(gz, shown, target, progress, totalSize, writer);
    const UntarResult result = untarStream(source, sink);
    if (result.kind == UntarResult::Cancelled || (progress.cancelled() && !writer.failed())) {
        // What is queued is no longer wanted.
        writer.abandon();
        return Status::success();
    }
    // What was read before the end (also before damage) is written first:
    // a failure of the writer came from an earlier entry and is the one
    // that counts.
    if (Status written = writer.finish(); !written) return written;
    switch (result.kind) {
    case UntarResult::Done:
        return Status::success();
    case UntarResult::Unsupported:
        return unsupported(entryName(result.name), result.type);
    case UntarResult::Damaged:
        if (result.reason.empty()) return Failure::plainText(CORRUPTED_RUNTIME_TEXT);
        return damaged(widenBytes(result.reason).c_str());
    case UntarResult::Cancelled:
    case UntarResult::SinkStopped:
        break;
    }
    // The sink stops only for the writer's failure or a cancel, both
    // handled above.
    return damaged(L"the untar stopped without a reason");
}

}  // namespace

Status untar(const std::string& archive, const std::string& targetDir, Progress& progress, int totalSize) {
    ScopedGzFile gz(gzopen(archive.c_str(), "rb"));
    if (!gz.get()) {
        nativeLogError(L"Could not open gz-file");
        nativeLogError(L"untaring JRE was unsuccessful");
        return Failure::plainText(CORRUPTED_RUNTIME_TEXT);
    }
    gzbuffer(gz.get(), GZ_BUFFER);
    const Status untarred = untarInto(gz.get(), targetDir, progress, totalSize);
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
