/*
 * Runs the fills on a thread of its own over a ring of depth_ slots. filled_ and taken_ only grow,
 * their difference is the number of filled pieces not yet released, and slot n % depth_ holds
 * piece n. The filler waits while that difference reaches depth_, and the taker waits while it is
 * zero. Both wait on one condition variable under one lock. Without a thread, next() fills slot 0
 * itself and release() does nothing.
 */
#include "host/read_ahead.h"

#include <new>

bool ReadAhead::start(Fill fill, DWORD chunkSize, int depth) {
    stop();
    fill_ = std::move(fill);
    chunkSize_ = chunkSize;
    depth_ = depth < 1 ? 1 : static_cast<size_t>(depth);
    memory_.reset(new (std::nothrow) unsigned char[depth_ * chunkSize_]);
    slots_.reset(new (std::nothrow) Chunk[depth_]);
    if (!memory_ || !slots_) return false;
    for (size_t i = 0; i < depth_; ++i) slots_[i].data = memory_.get() + i * chunkSize_;
    filled_ = taken_ = 0;
    stopping_ = ended_ = false;
    // One buffer leaves nothing to overlap: no thread for it.
    if (depth_ > 1) thread_.reset(CreateThread(nullptr, 0, &ReadAhead::run, this, 0, nullptr));
    // When the thread could not be started, setting depth_ to 1 sends next() down the inline path
    // on slot 0.
    if (!thread_.valid()) depth_ = 1;
    return true;
}

DWORD WINAPI ReadAhead::run(void* self) {
    static_cast<ReadAhead*>(self)->fillLoop();
    return 0;
}

bool ReadAhead::fillSlot(size_t slot) {
    Chunk& chunk = slots_[slot];
    chunk.size = 0;
    chunk.error = 0;
    chunk.failed = !fill_(chunk.data, chunkSize_, chunk.size, chunk.error);
    return chunk.failed || chunk.size == 0;
}

void ReadAhead::fillLoop() {
    for (;;) {
        // With depth 3, filled_ 5 and taken_ 2, the filler waits. One release makes taken_ 3, and
        // it then fills slot 5 % 3 = 2.
        AcquireSRWLockExclusive(&lock_);
        while (!stopping_ && filled_ - taken_ >= depth_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        const bool stop = stopping_;
        const size_t slot = filled_ % depth_;
        ReleaseSRWLockExclusive(&lock_);
        if (stop) return;
        // The slot is free: the taker is at least depth_ pieces behind no more.
        const bool last = fillSlot(slot);
        AcquireSRWLockExclusive(&lock_);
        ++filled_;
        // A failed or empty fill is the last one. ended_ lets next() stop waiting once every
        // filled piece has been taken.
        ended_ = last;
        ReleaseSRWLockExclusive(&lock_);
        WakeAllConditionVariable(&changed_);
        if (last) return;
    }
}

ReadAhead::Chunk ReadAhead::next() {
    if (!thread_.valid()) {
        // No thread: fill the one piece in hand now.
        if (!ended_) ended_ = fillSlot(0);
        // Once ended, slot 0 keeps the final piece and is handed out again unchanged.
        return slots_[0];
    }
    AcquireSRWLockExclusive(&lock_);
    while (filled_ == taken_ && !ended_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    const bool more = filled_ != taken_;
    const size_t slot = taken_ % depth_;
    ReleaseSRWLockExclusive(&lock_);
    if (!more) return Chunk{};  // asked again after the end
    return slots_[slot];
}

void ReadAhead::release() {
    if (!thread_.valid()) return;
    AcquireSRWLockExclusive(&lock_);
    ++taken_;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
}

void ReadAhead::stop() {
    if (thread_.valid()) {
        AcquireSRWLockExclusive(&lock_);
        stopping_ = true;
        ReleaseSRWLockExclusive(&lock_);
        WakeAllConditionVariable(&changed_);
        WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
    }
    fill_ = nullptr;
}
