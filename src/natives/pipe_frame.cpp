#include "natives/pipe_frame.h"

namespace {

// Calls `transfer` until all `size` bytes are through; a failed call, one
// that moves nothing (the peer closed) or claims more than asked ends it.
template <class Byte, class Transfer>
bool transferFully(const Transfer& transfer, Byte* buffer, std::uint32_t size) {
    while (size > 0) {
        std::uint32_t done = 0;
        if (!transfer(buffer, size, done) || done == 0 || done > size) return false;
        buffer += done;
        size -= done;
    }
    return true;
}

}  // namespace

bool readFully(const StreamTransfer& read, std::uint8_t* buffer, std::uint32_t size) {
    return transferFully(read, buffer, size);
}

bool writeFully(const StreamSend& write, const std::uint8_t* buffer, std::uint32_t size) {
    return transferFully(write, buffer, size);
}

void encodeBlockLength(std::uint32_t length, std::uint8_t prefix[4]) {
    for (int i = 0; i < 4; ++i) prefix[i] = static_cast<std::uint8_t>(length >> (8 * i));
}

std::int32_t decodeBlockLength(const std::uint8_t prefix[4]) {
    const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(prefix[0]) |
                                                  static_cast<std::uint32_t>(prefix[1]) << 8 |
                                                  static_cast<std::uint32_t>(prefix[2]) << 16 |
                                                  static_cast<std::uint32_t>(prefix[3]) << 24);
    // What a broken or hostile peer announces is not allocated.
    return length < 0 || length > MAX_DATA_BLOCK_BYTES ? -1 : length;
}

bool readBlock(const StreamTransfer& read, BlockStorage& storage) {
    std::uint8_t prefix[4];
    if (!readFully(read, prefix, sizeof prefix)) return false;
    const std::int32_t length = decodeBlockLength(prefix);
    if (length < 0 || !storage.reserve(length)) return false;
    return length == 0 || readFully(read, storage.data(), static_cast<std::uint32_t>(length));
}
