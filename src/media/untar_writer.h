// The writing half of the runtime's untar: a thread of its own creates the
// directories and files that the reading half (inflate and tar headers)
// queues, so that files are created and written while the next entries
// inflate. The queue is bounded (count and bytes): memory stays fixed
// whatever the archive holds.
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
    std::wstring path;    // extended full path
    std::wstring shown;   // the name the log gives it
    std::wstring source;  // Copy: the file copied
    bool first = false;   // File: the file's first piece: it is created
    bool last = false;    // File: its last piece: it is closed
    std::vector<char> data;
};

// At most this many bytes of file data wait for the writer.
constexpr size_t UNTAR_QUEUE_BYTES = 8 << 20;
constexpr size_t UNTAR_QUEUE_STEPS = 1024;

class UntarWriter {
public:
    // Writes below `root` (an extended full path); `progress` tells a
    // producer that waits for room whether the user has cancelled.
    UntarWriter(const std::wstring& root, const Progress& progress);
    ~UntarWriter();
    UntarWriter(const UntarWriter&) = delete;
    UntarWriter& operator=(const UntarWriter&) = delete;

    // Queues `step`, waiting while the queue is full. False when a step
    // failed already (nothing more is written) or the user cancelled
    // while the queue was full.
    bool push(UntarWrite&& step);
    // Whether a step failed: its failure was logged, finish() returns it.
    bool failed() const { return failed_.load(); }
    // Waits until every queued step is done: the first failure, if any.
    Status finish();
    // Drops what is queued and waits for the step in hand.
    void abandon();

private:
    static DWORD WINAPI run(void* self);
    void drain();
    void execute(UntarWrite& step);
    void createParents(const std::wstring& path) const;
    void fail(const wchar_t* what, const std::wstring& shown, const std::wstring& path, DWORD error);
    void stop(bool dropQueued);

    std::wstring root_;
    const Progress& progress_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE queued_ = CONDITION_VARIABLE_INIT;  // a step or the end is there
    CONDITION_VARIABLE taken_ = CONDITION_VARIABLE_INIT;   // room is there
    std::deque<UntarWrite> steps_;
    size_t bytes_ = 0;
    bool closed_ = false;     // no more steps come
    bool abandoned_ = false;  // queued steps are dropped
    std::atomic<bool> failed_{false};
    Failure failure_;
    ScopedHandle thread_;  // empty: the steps run on the caller's thread
    ScopedHandle file_;    // the file being written
    std::wstring fileShown_, filePath_;
};

#endif
