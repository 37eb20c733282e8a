// The framing of data blocks between runtime processes, over any byte
// stream: a 4-byte little-endian signed length, then that many bytes.
// natives/pipes.cpp runs it on a pipe and a Java byte array.
#ifndef QLX_NATIVES_PIPE_FRAME_H
#define QLX_NATIVES_PIPE_FRAME_H

#include <cstdint>
#include <functional>

// The largest payload a data block may announce. A peer that announces more
// (or a negative length) gets no allocation: the block is refused. Real
// blocks are far smaller.
inline constexpr std::int32_t MAX_DATA_BLOCK_BYTES = 256 * 1024 * 1024;

// One call of the stream: up to `size` bytes into `buffer`, `done` set to
// how many came; false when the call failed.
using StreamTransfer = std::function<bool(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& done)>;
using StreamSend = std::function<bool(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t& done)>;

// Exactly `size` bytes, over as many calls as it takes; a failed call, one
// that delivers nothing (the peer closed) or claims more than asked ends it.
bool readFully(const StreamTransfer& read, std::uint8_t* buffer, std::uint32_t size);
bool writeFully(const StreamSend& write, const std::uint8_t* buffer, std::uint32_t size);

// The prefix of a block of `length` bytes.
void encodeBlockLength(std::uint32_t length, std::uint8_t prefix[4]);
// The length a prefix announces; -1 when it is negative or more than
// MAX_DATA_BLOCK_BYTES.
std::int32_t decodeBlockLength(const std::uint8_t prefix[4]);

// Where a block's payload goes.
class BlockStorage {
public:
    virtual ~BlockStorage() = default;
    // Room for `length` bytes (0 included); false when there is none.
    virtual bool reserve(std::int32_t length) = 0;
    // The room, asked for only when the length is not 0.
    virtual std::uint8_t* data() = 0;
};

// One block: its prefix, room for what it announces, its payload. False
// when the stream ends or fails first, the length is refused or there is
// no room; the storage then holds nothing usable.
bool readBlock(const StreamTransfer& read, BlockStorage& storage);

#endif
