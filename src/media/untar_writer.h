// The writing half of the runtime's untar: threads of their own create the
// directories and files that the reading half (inflate and tar headers)
// queues, so that files are created and written while the next entries
// inflate. Each writer (a lane) takes the entries of the directories that
// fall to it, so one directory's entries stay in archive order and several
// directories fill at once. The queue is bounded (count and bytes, over
// all lanes): memory stays fixed whatever the archive holds.
#ifndef QLX_MEDIA_UNTAR_WRITER_H
#define QLX_MEDIA_UNTAR_WRITER_H

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/failure.h"
#include "host/handles.h"
#include "host/progress.h"

// Seam: the writer's WriteFile; a test sets it to hold a write or to fail
// it as a full disk does.
extern BOOL(WINAPI* untarWriteFileSeam)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

// One step for the writer.
struct UntarWrite {
    enum class Kind { Directory, File, Copy } kind = Kind::File;
    std::wstring path;    // extended full path (a file's later pieces: none)
    std::wstring shown;   // the name the log gives it
    std::wstring source;  // Copy: the file copied
    bool first = false;   // File: the file's first piece: it is created
    bool last = false;    // File: its last piece: it is closed
    std::vector<char> data;
};

// At most this many bytes of file data wait for the writer.
constexpr size_t UNTAR_QUEUE_BYTES = 8 << 20;
constexpr size_t UNTAR_QUEUE_STEPS = 1024;
// At most this many writers, one per processor.
constexpr unsigned UNTAR_LANES_MAX = 4;

class UntarWriter {
public:
    // Writes below `root` (an extended full path); `progress` tells a
    // producer that waits for room whether the user has cancelled.
    UntarWriter(const std::wstring& root, const Progress& progress);
    ~UntarWriter();
    UntarWriter(const UntarWriter&) = delete;
    UntarWriter& operator=(const UntarWriter&) = delete;

    // Queues `step`, waiting while the queue is full; a copy, and the step
    // after it, first wait until everything before them is written. False
    // when a step failed already (nothing more is written) or the user
    // cancelled while it waited.
    bool push(UntarWrite&& step);
    // Whether a step failed: its failure was logged, finish() returns it.
    bool failed() const { return failed_.load(); }
    // Waits until every queued step is done: the write failure, if a step
    // failed.
    Status finish();
    // Drops what is queued and waits for the step in hand.
    void abandon();
    // Whether abandon() has begun: from then on nothing queued is written.
    bool abandoned() const { return abandoned_.load(); }

    // The writers working for this untar; 0: the steps run on the
    // caller's thread.
    unsigned lanes() const { return laneCount_; }

private:
    // One writer: its steps, its thread, the file it has open.
    struct Lane {
        UntarWriter* owner = nullptr;
        CONDITION_VARIABLE queued = CONDITION_VARIABLE_INIT;  // a step or the end is there
        std::deque<UntarWrite> steps;
        bool busy = false;  // a step is in hand
        ScopedHandle thread;
        ScopedHandle file;
        std::wstring fileShown, filePath;
    };

    static DWORD WINAPI run(void* lane);
    void drain(Lane& lane);
    bool roomFor(const UntarWrite& step) const;
    bool everythingWritten() const;
    Lane& laneFor(const std::wstring& path);
    void execute(Lane& lane, UntarWrite& step);
    bool makeDirectory(const std::wstring& path) const;
    void createParents(const std::wstring& path) const;
    void fail(Lane& lane, const wchar_t* what, const std::wstring& shown, const std::wstring& path, DWORD error);
    void stop(bool dropQueued);

    std::wstring root_;
    const Progress& progress_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;  // a step was taken or done: room, or the lanes idle
    Lane lanes_[UNTAR_LANES_MAX];
    unsigned laneCount_ = 0;
    Lane* fileLane_ = nullptr;  // the lane of the file whose pieces come
    bool afterCopy_ = false;    // the step before was a copy
    size_t steps_ = 0;          // queued, over all lanes
    size_t bytes_ = 0;          // their data
    bool closed_ = false;     // no more steps come
    std::atomic<bool> abandoned_{false};  // queued steps are dropped
    std::atomic<bool> failed_{false};
    Lane inline_;  // the caller's own lane when no thread could start
};

#endif
