#include "media/untar_writer.h"

#include <algorithm>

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

}  // namespace

UntarWriter::UntarWriter(const std::wstring& root, const Progress& progress) : root_(root), progress_(progress) {
    // Without a thread of its own the writer still works, step by step on
    // the caller's thread.
    thread_.reset(CreateThread(nullptr, 0, run, this, 0, nullptr));
}

UntarWriter::~UntarWriter() { stop(true); }

DWORD WINAPI UntarWriter::run(void* self) {
    static_cast<UntarWriter*>(self)->drain();
    return 0;
}

void UntarWriter::drain() {
    for (;;) {
        UntarWrite step;
        {
            SrwGuard guard(lock_);
            while (steps_.empty() && !closed_ && !abandoned_) SleepConditionVariableSRW(&queued_, &lock_, INFINITE, 0);
            if (abandoned_ || steps_.empty()) break;
            step = std::move(steps_.front());
            steps_.pop_front();
            bytes_ -= step.data.size();
        }
        WakeConditionVariable(&taken_);
        // After a failure the rest is dropped: the untar ends with it.
        if (!failed_.load()) execute(step);
    }
    file_.reset();
}

bool UntarWriter::push(UntarWrite&& step) {
    if (!thread_.valid()) {
        if (!failed_.load()) execute(step);
        return !failed_.load();
    }
    for (;;) {
        {
            SrwGuard guard(lock_);
            if (failed_.load()) return false;
            // A step larger than the bound still goes through an empty queue.
            const bool room = steps_.size() < UNTAR_QUEUE_STEPS &&
                              (steps_.empty() || bytes_ + step.data.size() <= UNTAR_QUEUE_BYTES);
            if (room) {
                bytes_ += step.data.size();
                steps_.push_back(std::move(step));
                WakeConditionVariable(&queued_);
                return true;
            }
            SleepConditionVariableSRW(&taken_, &lock_, ROOM_POLL_MS, 0);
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
    WakeConditionVariable(&queued_);
    if (thread_.valid()) WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    file_.reset();
}

Status UntarWriter::finish() {
    stop(false);
    if (failed_.load()) return failure_;
    return Status::success();
}

void UntarWriter::abandon() { stop(true); }

void UntarWriter::execute(UntarWrite& step) {
    switch (step.kind) {
    case UntarWrite::Kind::Directory:
        if (!CreateDirectoryW(step.path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            fail(L"Could not create directory", step.shown, step.path, GetLastError());
        return;
    case UntarWrite::Kind::Copy:
        if (!CopyFileW(step.source.c_str(), step.path.c_str(), FALSE))
            fail(L"Could not copy to", step.shown, step.path, GetLastError());
        return;
    case UntarWrite::Kind::File:
        break;
    }
    if (step.first) {
        fileShown_ = std::move(step.shown);
        filePath_ = std::move(step.path);
        file_.reset(CreateFileW(filePath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        if (!file_.valid() && GetLastError() == ERROR_PATH_NOT_FOUND) {
            // An archive need not list the directories of its files.
            createParents(filePath_);
            file_.reset(CreateFileW(filePath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        if (!file_.valid()) return fail(L"Could not open file", fileShown_, filePath_, GetLastError());
    }
    if (!step.data.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(step.data.size());
        if (!untarWriteFileSeam(file_.get(), step.data.data(), size, &written, nullptr) || written < size)
            return fail(L"Could not write", fileShown_, filePath_, GetLastError());
    }
    if (step.last) file_.reset();
}

// Creates the directories between the root and `path`'s file.
void UntarWriter::createParents(const std::wstring& path) const {
    for (size_t at = path.find(L'\\', root_.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
}

// A step cannot write: the system's error is logged, the user sees the
// write-failure message of the media.
void UntarWriter::fail(const wchar_t* what, const std::wstring& shown, const std::wstring& path, DWORD error) {
    nativeLogError(L"%ls %ls: %ls%ls", what, shown.c_str(), systemErrorText(error).c_str(), lengthNote(path).c_str());
    file_.reset();
    failure_ = Failure::mediaBox(20018);
    failed_.store(true);
}
