#include "media/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QLX_CRC32_FOLDING 1
#endif

namespace {

// zlib's crc32_z over any size_t length.
uint32_t zlibCrc(uint32_t crc, const unsigned char* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(crc, data, size));
}

#ifdef QLX_CRC32_FOLDING

// Folding constants for the bit-reflected polynomial 0xEDB88320: each is
// x^n mod P(x), bit-reflected to 32 bits and moved up by one (the product
// of two reflected values comes out one bit low). scripts/crc32_constants.py
// derives them.
constexpr uint64_t FOLD_BY_4_LOW = 0x154442bd4;   // n = 4 * 128 + 32
constexpr uint64_t FOLD_BY_4_HIGH = 0x1c6e41596;  // n = 4 * 128 - 32
constexpr uint64_t FOLD_BY_1_LOW = 0x1751997d0;   // n = 128 + 32
constexpr uint64_t FOLD_BY_1_HIGH = 0x0ccaa009e;  // n = 128 - 32
constexpr uint64_t FOLD_64_TO_32 = 0x163cd6124;   // n = 64
// Barrett reduction: the reflected polynomial with its x^32 term, and
// mu = floor(x^64 / P(x)), reflected to 33 bits.
constexpr uint64_t POLY_REFLECTED = 0x1db710641;
constexpr uint64_t BARRETT_MU = 0x1f7011641;

// `lane` carried 128 bits forward onto `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i foldInto(__m128i lane, __m128i next, __m128i by1) {
    const __m128i low = _mm_clmulepi64_si128(lane, by1, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, by1, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The CRC register (not inverted here: the caller inverts) over `size`
// bytes, `size` a multiple of 16 and at least 64. Every 128-bit lane is
// multiplied forward by the distance it still has to travel and added to
// the lane that distance ahead, so four independent chains run at once;
// at the end the four lanes fold into one, that one into 64 and then 32
// bits, and Barrett reduction gives the remainder.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldCrc(uint32_t crc, const unsigned char* data, size_t size) {
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    data += 64;
    size -= 64;

    const __m128i by4 = _mm_set_epi64x(static_cast<long long>(FOLD_BY_4_HIGH), static_cast<long long>(FOLD_BY_4_LOW));
    while (size >= 64) {
        const __m128i l1 = _mm_clmulepi64_si128(x1, by4, 0x00);
        const __m128i l2 = _mm_clmulepi64_si128(x2, by4, 0x00);
        const __m128i l3 = _mm_clmulepi64_si128(x3, by4, 0x00);
        const __m128i l4 = _mm_clmulepi64_si128(x4, by4, 0x00);
        x1 = _mm_clmulepi64_si128(x1, by4, 0x11);
        x2 = _mm_clmulepi64_si128(x2, by4, 0x11);
        x3 = _mm_clmulepi64_si128(x3, by4, 0x11);
        x4 = _mm_clmulepi64_si128(x4, by4, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, l1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, l2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, l3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, l4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)));
        data += 64;
        size -= 64;
    }

    // Four lanes into one, then the remaining 16-byte blocks into it.
    const __m128i by1 = _mm_set_epi64x(static_cast<long long>(FOLD_BY_1_HIGH), static_cast<long long>(FOLD_BY_1_LOW));
    x1 = foldInto(x1, x2, by1);
    x1 = foldInto(x1, x3, by1);
    x1 = foldInto(x1, x4, by1);
    while (size >= 16) {
        x1 = foldInto(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), by1);
        data += 16;
        size -= 16;
    }

    // 128 bits to 96: the low half times x^96 onto the high half.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by1, 0x10));
    // 96 bits to 64: the low 32 bits times x^64 onto the rest.
    const __m128i fold64 = _mm_set_epi64x(0, static_cast<long long>(FOLD_64_TO_32));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00));
    // Barrett: q = (low 32 bits * mu) mod x^32, remainder = x1 + q * P.
    const __m128i barrett = _mm_set_epi64x(static_cast<long long>(BARRETT_MU), static_cast<long long>(POLY_REFLECTED));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

bool processorFolds() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}

#else

bool processorFolds() { return false; }

#endif

const bool processorHasFolding = processorFolds();
bool foldingAllowed = true;

// Below this length setting up the lanes costs more than zlib's loop.
constexpr size_t FOLD_MINIMUM = 64;

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
#ifdef QLX_CRC32_FOLDING
    if (size >= FOLD_MINIMUM && crc32FastPathActive()) {
        const size_t folded = size & ~static_cast<size_t>(15);
        crc = ~foldCrc(~crc, bytes, folded);
        bytes += folded;
        size -= folded;
    }
#endif
    return size == 0 ? crc : zlibCrc(crc, bytes, size);
}

bool crc32FastPathActive() { return processorHasFolding && foldingAllowed; }

void crc32AllowFastPath(bool allowed) { foldingAllowed = allowed; }
