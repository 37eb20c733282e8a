// The read-ahead buffers: pieces arrive whole and in order whatever the
// depth, a failed fill ends the stream after the pieces before it, stopping
// with every buffer full ends the filling thread, and with one buffer the
// fills run on the caller's thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/read_ahead.h"

namespace {

// Fills piece n with bytes of value n, `size` bytes each, `count` pieces,
// then the end (or a failure with `failWith` at piece `failAt`).
struct NumberedPieces {
    NumberedPieces(int pieces, DWORD bytes) : count(pieces), size(bytes) {}
    int count;
    DWORD size;
    int failAt = -1;
    DWORD failWith = 0;
    std::atomic<int> calls{0};
    std::atomic<DWORD> fillingThread{0};

    ReadAhead::Fill fill() {
        return [this](unsigned char* buffer, DWORD capacity, DWORD& filled, DWORD& error) {
            fillingThread = GetCurrentThreadId();
            const int n = calls++;
            if (n == failAt) {
                filled = 3;  // what the failed read got
                error = failWith;
                return false;
            }
            if (n >= count) return true;
            filled = size < capacity ? size : capacity;
            for (DWORD i = 0; i < filled; ++i) buffer[i] = static_cast<unsigned char>(n);
            return true;
        };
    }
};

TEST(ReadAhead, PiecesArriveWholeAndInOrderAtEveryDepth) {
    for (const int depth : {1, 2, 3, 5}) {
        SCOPED_TRACE(depth);
        NumberedPieces pieces(40, 4096);
        ReadAhead reads;
        ASSERT_TRUE(reads.start(pieces.fill(), 4096, depth));
        int received = 0;
        for (;;) {
            const ReadAhead::Chunk chunk = reads.next();
            ASSERT_FALSE(chunk.failed);
            if (chunk.size == 0) break;
            ASSERT_EQ(chunk.size, 4096u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.data), chunk.size),
                      std::string(4096, static_cast<char>(received)))
                << "piece " << received;
            ++received;
            reads.release();
        }
        EXPECT_EQ(received, 40);
        reads.stop();
        EXPECT_EQ(pieces.calls.load(), 41) << "the pieces and the end, nothing after";
    }
}

TEST(ReadAhead, AFailedFillEndsTheStreamAfterThePiecesBeforeIt) {
    for (const int depth : {1, 3}) {
        SCOPED_TRACE(depth);
        NumberedPieces pieces(10, 100);
        pieces.failAt = 4;
        pieces.failWith = ERROR_HANDLE_EOF;
        ReadAhead reads;
        ASSERT_TRUE(reads.start(pieces.fill(), 100, depth));
        for (int n = 0; n < 4; ++n) {
            const ReadAhead::Chunk chunk = reads.next();
            ASSERT_FALSE(chunk.failed) << n;
            EXPECT_EQ(chunk.data[0], n);
            reads.release();
        }
        const ReadAhead::Chunk failed = reads.next();
        EXPECT_TRUE(failed.failed);
        EXPECT_EQ(failed.size, 3u);
        EXPECT_EQ(failed.error, static_cast<DWORD>(ERROR_HANDLE_EOF)) << "the error of the filling thread";
        reads.stop();
        EXPECT_EQ(pieces.calls.load(), 5) << "no fill after the failed one";
    }
}

TEST(ReadAhead, StoppingWithEveryBufferFullEndsTheFilling) {
    // Nothing is taken: the filler fills its three buffers and waits; stop
    // must end it (the test ends at all) and it must never have filled more
    // than it had buffers for.
    NumberedPieces pieces(1000, 64);
    {
        ReadAhead reads;
        ASSERT_TRUE(reads.start(pieces.fill(), 64, 3));
        const ReadAhead::Chunk first = reads.next();  // waits until one is filled
        EXPECT_EQ(first.data[0], 0);
        reads.stop();
        EXPECT_LE(pieces.calls.load(), 3);
    }
    // A holder that goes out of scope mid-stream stops the same way.
    NumberedPieces more(1000, 64);
    {
        ReadAhead reads;
        ASSERT_TRUE(reads.start(more.fill(), 64, 3));
        reads.next();
        reads.release();
    }
    EXPECT_LE(more.calls.load(), 4);
}

TEST(ReadAhead, OneBufferFillsOnTheCallersThreadMoreOnAnother) {
    for (const int depth : {1, 3}) {
        SCOPED_TRACE(depth);
        NumberedPieces pieces(2, 10);
        ReadAhead reads;
        ASSERT_TRUE(reads.start(pieces.fill(), 10, depth));
        EXPECT_EQ(reads.next().size, 10u);
        EXPECT_EQ(pieces.fillingThread.load() == GetCurrentThreadId(), depth == 1);
        reads.release();
    }
}

}  // namespace
