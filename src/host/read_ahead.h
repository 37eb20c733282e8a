// Reading ahead of the work on what was read: a thread of its own fills a
// few fixed buffers, in order, while the caller's thread works on the
// buffer filled before (checks it, writes it elsewhere). Memory stays at
// depth x chunk size however much passes through. The filling thread is
// stopped and waited for when the holder goes, so that it never outlives
// what it reads from; it sends no window messages, so waiting for it is
// safe on any thread.
#ifndef QLX_HOST_READ_AHEAD_H
#define QLX_HOST_READ_AHEAD_H

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "host/handles.h"

class ReadAhead {
public:
    // Fills `buffer` (up to `capacity` bytes) with the next piece: true and
    // the size filled, or true and 0 at the end; false when the read failed
    // (then `filled` and `error` say what it got). Runs on the filling
    // thread, one call after another; the last call is the one that
    // returned false or filled nothing.
    using Fill = std::function<bool(unsigned char* buffer, DWORD capacity, DWORD& filled, DWORD& error)>;

    struct Chunk {
        unsigned char* data = nullptr;  // writable: the caller may transform it in place
        DWORD size = 0;                 // 0 and !failed: the end
        bool failed = false;
        DWORD error = 0;  // the system's error code of a failed fill, taken on the filling thread
    };

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { stop(); }

    // Allocates `depth` buffers of `chunkSize` bytes and starts filling
    // them. False when the buffers cannot be had. With a depth of 1, or
    // when no thread can be started, the fills run in next() instead, one
    // at a time.
    bool start(Fill fill, DWORD chunkSize, int depth = 3);
    // The next piece in order, waiting until it is filled. It stays the
    // caller's until release(); after a failed or final piece nothing more
    // follows.
    Chunk next();
    // Hands the piece of the last next() back for filling.
    void release();
    // Stops filling and waits for the thread; the pieces not yet taken are
    // dropped. next() must not be called afterwards.
    void stop();

private:
    static DWORD WINAPI run(void* self);
    void fillLoop();
    bool fillSlot(size_t slot);

    Fill fill_;
    DWORD chunkSize_ = 0;
    size_t depth_ = 0;
    std::unique_ptr<unsigned char[]> memory_;
    std::unique_ptr<Chunk[]> slots_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    size_t filled_ = 0;    // pieces filled so far (guarded by lock_)
    size_t taken_ = 0;     // pieces handed back by release (guarded by lock_)
    bool stopping_ = false;
    bool ended_ = false;   // the last piece is filled
    ScopedHandle thread_;  // empty: the fills run inline
};

#endif
