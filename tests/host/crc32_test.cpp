// The folding CRC-32 against zlib's crc32, which the launcher's integrity
// check and older installers agree with: every short length at every
// alignment, long buffers, continuation across splits, each with the
// folding path on (where the processor has it) and forced off.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "../../src/media/crc32.h"

namespace {

std::vector<unsigned char> randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(generator());
    return bytes;
}

uint32_t zlibCrc(uint32_t crc, const unsigned char* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(crc, data, size));
}

// Runs each test once with folding allowed and once with it switched off.
class Crc32 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { crc32AllowFastPath(GetParam()); }
    void TearDown() override { crc32AllowFastPath(true); }
};

TEST_P(Crc32, MatchesZlibForEveryLengthUpTo4096AtEveryAlignment) {
    const std::vector<unsigned char> bytes = randomBytes(4096 + 16, 1);
    int mismatches = 0;
    for (size_t alignment = 0; alignment < 16; ++alignment)
        for (size_t length = 0; length <= 4096; ++length) {
            const unsigned char* data = bytes.data() + alignment;
            if (crc32Update(0, data, length) != zlibCrc(0, data, length)) {
                if (++mismatches <= 5) ADD_FAILURE() << "length " << length << " alignment " << alignment;
            }
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(Crc32, MatchesZlibOnLargeBuffersAndContinuedChecksums) {
    const std::vector<unsigned char> bytes = randomBytes((8 << 20) + 13, 2);
    EXPECT_EQ(crc32Update(0, bytes.data(), bytes.size()), zlibCrc(0, bytes.data(), bytes.size()));
    // Any start value: the checksum of a prefix continued over the rest.
    const uint32_t start = 0x9E3779B9u;
    EXPECT_EQ(crc32Update(start, bytes.data() + 5, bytes.size() - 5), zlibCrc(start, bytes.data() + 5, bytes.size() - 5));
}

TEST_P(Crc32, ChecksumOfAJoinIsTheFirstPartsChecksumContinued) {
    const std::vector<unsigned char> bytes = randomBytes(70000, 3);
    const uint32_t whole = zlibCrc(0, bytes.data(), bytes.size());
    for (size_t split : {size_t{0}, size_t{1}, size_t{15}, size_t{63}, size_t{64}, size_t{65}, size_t{4097},
                         size_t{65536}, bytes.size()}) {
        const uint32_t first = crc32Update(0, bytes.data(), split);
        EXPECT_EQ(crc32Update(first, bytes.data() + split, bytes.size() - split), whole) << "split at " << split;
    }
}

TEST_P(Crc32, KnownValuesAndEmptyInput) {
    // "123456789" is the polynomial's published check value.
    const unsigned char digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32Update(0, digits, sizeof digits), 0xCBF43926u);
    EXPECT_EQ(crc32Update(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32Update(0x12345678u, nullptr, 0), 0x12345678u);
    const std::vector<unsigned char> zeros(1 << 16, 0);
    EXPECT_EQ(crc32Update(0, zeros.data(), zeros.size()), zlibCrc(0, zeros.data(), zeros.size()));
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FoldingWhereAvailable") : std::string("ZlibOnly");
                         });

TEST(Crc32Switch, ForcingTheFastPathOffIsSeenAndUndone) {
    const bool available = crc32FastPathActive();
    crc32AllowFastPath(false);
    EXPECT_FALSE(crc32FastPathActive());
    crc32AllowFastPath(true);
    EXPECT_EQ(crc32FastPathActive(), available);
}

}  // namespace
