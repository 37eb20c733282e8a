// Text conversions of the builder: UTF-8 from the manifest to the media's
// UTF-16LE messages and narrow (code page 1252) settings, and back for
// printing.
#include "qlxpack.h"

namespace qlxpack {

namespace {

// Code points of bytes 0x80 to 0x9F in code page 1252; 0 where undefined.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Reads one UTF-8 sequence starting at i, which must be below in.size(). On success it stores the
// code point and moves i past the sequence. On failure it returns false and leaves i unchanged.
bool decodeUtf8(const std::string& in, size_t& i, char32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    const unsigned char b0 = byte(i);
    int extra;
    if (b0 < 0x80) {
        cp = b0;
        extra = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        extra = 3;
    } else {
        return false;
    }
    // Rejects a sequence whose last continuation byte would lie past the end of the string.
    if (i + extra >= in.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 builds cp 0
    // with extra 1, which is below 0x80, so it is refused.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
    return true;
}

// Callers pass only values that are at most U+10FFFF, so the four-byte branch is the last one
// needed.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Stops at the first invalid sequence and returns false, leaving out holding only the part
// converted so far.
bool utf8ToUtf16(const std::string& in, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        char32_t cp;
        if (!decodeUtf8(in, i, cp)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // Splits a supplementary code point into a surrogate pair. For example, U+1F600 minus
            // 0x10000 is 0xF600, which gives D83D and then DE00.
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

// Never fails. Pairs are rejoined into one code point before encoding.
std::string utf16ToUtf8(const std::u16string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // unpaired surrogate
        }
        appendUtf8(out, cp);
    }
    return out;
}

// Like utf8ToUtf16, it returns false on bad UTF-8, leaving a partial result in out. It also
// returns false on any character that code page 1252 cannot hold.
bool utf8ToCp1252(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        char32_t cp;
        if (!decodeUtf8(in, i, cp)) return false;
        // ASCII and U+00A0 to U+00FF are the same bytes in code page 1252, so they are copied
        // directly.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        bool found = false;
        // Linear search of the table. For example, U+20AC matches k=0 and is written as byte 0x80.
        // A zero entry never matches because the non-zero check comes first.
        for (int k = 0; k < 32 && !found; ++k) {
            if (CP1252_HIGH[k] != 0 && CP1252_HIGH[k] == cp) {
                out += static_cast<char>(0x80 + k);
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::string cp1252ToUtf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        char32_t cp = c;
        // A byte whose table entry is zero has no character, so it prints as U+FFFD.
        if (c >= 0x80 && c < 0xA0) cp = CP1252_HIGH[c - 0x80] ? CP1252_HIGH[c - 0x80] : 0xFFFD;
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace qlxpack
