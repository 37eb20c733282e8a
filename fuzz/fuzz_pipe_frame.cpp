// Data blocks read from a pipe that delivers the input in pieces: the first
// byte seeds the sizes of the pieces (each read call gets some, at most
// what it asked for; a piece of 0 is the peer closing), the rest is the
// stream. A block read whole holds exactly what its prefix announced and
// was in the stream; a refused length allocates nothing; written back,
// the block reads back the same.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "natives/pipe_frame.h"

namespace {

class VectorBlock : public BlockStorage {
public:
    bool reserve(std::int32_t length) override {
        if (length < 0 || length > MAX_DATA_BLOCK_BYTES) __builtin_trap();
        // The peer announces more than the stream can hold: no room, as a
        // Java heap of the fuzzer's size would say.
        if (static_cast<std::size_t>(length) > limit) return false;
        bytes.assign(static_cast<std::size_t>(length), 0);
        reserved = true;
        return true;
    }
    std::uint8_t* data() override { return bytes.data(); }
    std::vector<std::uint8_t> bytes;
    std::size_t limit = 0;
    bool reserved = false;
};

// A stream over `data` that delivers at most `piece(i)` bytes per call.
struct PiecedStream {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint32_t seed, calls = 0;
    bool read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& done) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t piece = 1 + (seed >> 16) % 7;
        done = static_cast<std::uint32_t>(std::min<std::size_t>({wanted, piece, size - at}));
        for (std::uint32_t i = 0; i < done; ++i) buffer[i] = data[at + i];
        at += done;
        ++calls;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0) return 0;
    PiecedStream stream{input + 1, size - 1, 0, input[0]};
    const StreamTransfer read = [&stream](std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& done) {
        return stream.read(buffer, wanted, done);
    };
    // Blocks one after the other until one fails.
    for (int blocks = 0; blocks < 64; ++blocks) {
        const std::size_t start = stream.at;
        VectorBlock block;
        block.limit = stream.size - start;
        const bool complete = readBlock(read, block);
        if (!complete) {
            if (stream.at > stream.size) __builtin_trap();
            return 0;
        }
        if (!block.reserved || start + 4 + block.bytes.size() != stream.at) __builtin_trap();
        std::uint8_t announced[4];
        for (int i = 0; i < 4; ++i) announced[i] = input[1 + start + i];
        if (decodeBlockLength(announced) != static_cast<std::int32_t>(block.bytes.size())) __builtin_trap();
        for (std::size_t i = 0; i < block.bytes.size(); ++i)
            if (block.bytes[i] != input[1 + start + 4 + i]) __builtin_trap();

        // Written back through a stream that takes a few bytes per call.
        std::vector<std::uint8_t> written(4);
        encodeBlockLength(static_cast<std::uint32_t>(block.bytes.size()), written.data());
        const StreamSend send = [&written](const std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& done) {
            done = std::min<std::uint32_t>(wanted, 3);
            written.insert(written.end(), buffer, buffer + done);
            return true;
        };
        if (!writeFully(send, block.bytes.data(), static_cast<std::uint32_t>(block.bytes.size()))) __builtin_trap();
        for (std::size_t i = 0; i < written.size(); ++i)
            if (written[i] != input[1 + start + i]) __builtin_trap();
    }
    return 0;
}
