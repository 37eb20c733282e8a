#include "media/untar_writer.h"

#include <algorithm>
#include <cwctype>

#include "host/native_log.h"
#include "host/text.h"

BOOL(WINAPI* untarWriteFileSeam)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = WriteFile;

namespace {

// How often a producer waiting for room asks whether the user cancelled.
constexpr DWORD ROOM_POLL_MS = 100;
// The longest name of one path segment that file systems take.
constexpr size_t SEGMENT_UNITS_MAX = 255;
// The longest path the wide functions take with the "\\?\" prefix.
constexpr size_t EXTENDED_PATH_UNITS_MAX = 32767;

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

// The lock held for a scope.
class SrwGuard {
public:
    explicit SrwGuard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~SrwGuard() { ReleaseSRWLockExclusive(&lock_); }
    SrwGuard(const SrwGuard&) = delete;
    SrwGuard& operator=(const SrwGuard&) = delete;

private:
    SRWLOCK& lock_;
};

// The lane of an entry: by its directory below the root, folded to one
// case as the file system compares names, so that the entries of one
// directory (and a name given twice) are written in archive order.
uint32_t directoryHash(const std::wstring& path, size_t from) {
    const size_t end = path.rfind(L'\\');
    if (end == std::wstring::npos) return 0;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = from; i < end; ++i) {
        hash ^= static_cast<uint32_t>(towlower(path[i]));
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

UntarWriter::UntarWriter(const std::wstring& root, const Progress& progress) : root_(root), progress_(progress) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const unsigned wanted = std::clamp<unsigned>(system.dwNumberOfProcessors, 1, UNTAR_LANES_MAX);
    // Without a thread of its own the writer still works, step by step on
    // the caller's thread.
    for (; laneCount_ < wanted; ++laneCount_) {
        Lane& lane = lanes_[laneCount_];
        lane.owner = this;
        lane.thread.reset(CreateThread(nullptr, 0, run, &lane, 0, nullptr));
        if (!lane.thread.valid()) break;
    }
}

UntarWriter::~UntarWriter() { stop(true); }

DWORD WINAPI UntarWriter::run(void* lane) {
    Lane& self = *static_cast<Lane*>(lane);
    self.owner->drain(self);
    return 0;
}

void UntarWriter::drain(Lane& lane) {
    for (;;) {
        UntarWrite step;
        {
            SrwGuard guard(lock_);
            lane.busy = false;
            while (lane.steps.empty() && !closed_ && !abandoned_) {
                WakeAllConditionVariable(&changed_);
                SleepConditionVariableSRW(&lane.queued, &lock_, INFINITE, 0);
            }
            if (abandoned_ || lane.steps.empty()) break;
            step = std::move(lane.steps.front());
            lane.steps.pop_front();
            lane.busy = true;
            --steps_;
            bytes_ -= step.data.size();
        }
        WakeAllConditionVariable(&changed_);
        // After a failure the rest is dropped: the untar ends with it.
        if (!failed_.load()) execute(lane, step);
    }
    lane.file.reset();
    WakeAllConditionVariable(&changed_);
}

bool UntarWriter::roomFor(const UntarWrite& step) const {
    // A step larger than the bound still goes through an empty queue.
    return steps_ < UNTAR_QUEUE_STEPS && (steps_ == 0 || bytes_ + step.data.size() <= UNTAR_QUEUE_BYTES);
}

bool UntarWriter::everythingWritten() const {
    if (steps_ != 0) return false;
    for (unsigned i = 0; i < laneCount_; ++i)
        if (lanes_[i].busy) return false;
    return true;
}

UntarWriter::Lane& UntarWriter::laneFor(const std::wstring& path) {
    return lanes_[directoryHash(path, root_.size()) % laneCount_];
}

bool UntarWriter::push(UntarWrite&& step) {
    if (laneCount_ == 0) {
        if (!failed_.load()) execute(inline_, step);
        return !failed_.load();
    }
    // A copy's source may be in another lane's hands, and an entry after
    // the copy may replace its source: both wait until all lanes are done.
    const bool barrier = step.kind == UntarWrite::Kind::Copy || afterCopy_;
    afterCopy_ = step.kind == UntarWrite::Kind::Copy;
    // A file's later pieces carry no path: they follow its first.
    const bool piece = step.kind == UntarWrite::Kind::File && !step.first;
    Lane& lane = piece && fileLane_ ? *fileLane_ : laneFor(step.path);
    if (step.kind == UntarWrite::Kind::File) fileLane_ = &lane;
    for (;;) {
        {
            SrwGuard guard(lock_);
            if (failed_.load()) return false;
            if (barrier ? everythingWritten() : roomFor(step)) {
                ++steps_;
                bytes_ += step.data.size();
                lane.steps.push_back(std::move(step));
                WakeConditionVariable(&lane.queued);
                return true;
            }
            SleepConditionVariableSRW(&changed_, &lock_, ROOM_POLL_MS, 0);
        }
        if (progress_.cancelled()) return false;
    }
}

void UntarWriter::stop(bool dropQueued) {
    {
        SrwGuard guard(lock_);
        closed_ = true;
        if (dropQueued) abandoned_ = true;
    }
    for (unsigned i = 0; i < laneCount_; ++i) {
        Lane& lane = lanes_[i];
        WakeConditionVariable(&lane.queued);
        if (lane.thread.valid()) WaitForSingleObject(lane.thread.get(), INFINITE);
        lane.thread.reset();
        lane.file.reset();
    }
    inline_.file.reset();
}

Status UntarWriter::finish() {
    stop(false);
    if (failed_.load()) return Failure::mediaBox(20018);
    return Status::success();
}

void UntarWriter::abandon() { stop(true); }

void UntarWriter::execute(Lane& lane, UntarWrite& step) {
    switch (step.kind) {
    case UntarWrite::Kind::Directory:
        if (!makeDirectory(step.path))
            fail(lane, L"Could not create directory", step.shown, step.path, GetLastError());
        return;
    case UntarWrite::Kind::Copy:
        if (!CopyFileW(step.source.c_str(), step.path.c_str(), FALSE))
            fail(lane, L"Could not copy to", step.shown, step.path, GetLastError());
        return;
    case UntarWrite::Kind::File:
        break;
    }
    if (step.first) {
        lane.fileShown = std::move(step.shown);
        lane.filePath = std::move(step.path);
        lane.file.reset(CreateFileW(lane.filePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!lane.file.valid() && GetLastError() == ERROR_PATH_NOT_FOUND) {
            // An archive need not list the directories of its files, and
            // another lane may not have come to them yet.
            createParents(lane.filePath);
            lane.file.reset(CreateFileW(lane.filePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        if (!lane.file.valid())
            return fail(lane, L"Could not open file", lane.fileShown, lane.filePath, GetLastError());
    }
    if (!step.data.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(step.data.size());
        if (!untarWriteFileSeam(lane.file.get(), step.data.data(), size, &written, nullptr) || written < size)
            return fail(lane, L"Could not write", lane.fileShown, lane.filePath, GetLastError());
    }
    if (step.last) lane.file.reset();
}

// Creates the directory `path`. Another lane may have made it already, for
// a file inside it, or not yet made its parent.
bool UntarWriter::makeDirectory(const std::wstring& path) const {
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
    createParents(path);
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Creates the directories between the root and `path`'s file.
void UntarWriter::createParents(const std::wstring& path) const {
    for (size_t at = path.find(L'\\', root_.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
}

// A step cannot write: the system's error is logged, the user sees the
// write-failure message of the media.
void UntarWriter::fail(Lane& lane, const wchar_t* what, const std::wstring& shown, const std::wstring& path,
                       DWORD error) {
    nativeLogError(L"%ls %ls: %ls%ls", what, shown.c_str(), systemErrorText(error).c_str(), lengthNote(path).c_str());
    lane.file.reset();
    failed_.store(true);
}
