// Native tests of the registry value conversion: data of every type as the
// Java side gets it (terminators, odd lengths, cut lists, short numbers)
// and the data written for Java values (truncation, refused lists).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/natives/registry_values.h"

namespace {

// Encodes each UTF-16 unit little-endian, low byte first, so u'C' (0x43) becomes 0x43, 0x00, the
// byte layout the converters are fed and expected to write.
std::vector<uint8_t> units(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

using Kind = RegistryJavaValue::Kind;

TEST(RegistryValues, DataAsTheJavaSideSeesIt) {
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> data;
        Kind kind;
        std::u16string text;
        std::vector<std::u16string> items;
        int64_t number;
    };
    // Five bytes, 'a',0,'b',0,'c': the lone trailing 'c' cannot form a unit, so the case below
    // expects only "ab".
    std::vector<uint8_t> odd = units(u"ab");
    odd.push_back('c');
    // Each case states every field of the result, so a field that a kind does not use must stay
    // empty or zero; a DWORD of FE FF FF FF is read as signed -2, and a DWORD or QWORD of the
    // wrong length gives Kind::None rather than a partial number.
    const Case cases[] = {
        {"a string loses its terminator", REGISTRY_STRING, units(std::u16string(u"C:\\x\0", 5)), Kind::String, u"C:\\x", {}, 0},
        {"a string without one keeps all", REGISTRY_STRING, units(u"C:\\x"), Kind::String, u"C:\\x", {}, 0},
        {"only one terminator goes", REGISTRY_EXPAND_STRING, units(std::u16string(u"%A%\0\0", 5)), Kind::ExpandString,
         std::u16string(u"%A%\0", 4), {}, 0},
        {"an odd last byte is no unit", REGISTRY_STRING, odd, Kind::String, u"ab", {}, 0},
        {"empty string data", REGISTRY_STRING, {}, Kind::String, u"", {}, 0},
        {"a list with its terminators", REGISTRY_MULTI_STRING, units(std::u16string(u"one\0two\0\0", 9)),
         Kind::Strings, u"", {u"one", u"two"}, 0},
        {"a list cut inside a string", REGISTRY_MULTI_STRING, units(std::u16string(u"one\0tw", 6)), Kind::Strings, u"",
         {u"one", u"tw"}, 0},
        {"an empty string inside a list stays", REGISTRY_MULTI_STRING, units(std::u16string(u"a\0\0b\0\0", 6)),
         Kind::Strings, u"", {u"a", u"", u"b"}, 0},
        {"a lone terminator is an empty list", REGISTRY_MULTI_STRING, units(std::u16string(u"\0", 1)), Kind::Strings,
         u"", {}, 0},
        {"a DWORD", REGISTRY_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}, Kind::Integer, u"", {}, -2},
        {"a DWORD of three bytes", REGISTRY_DWORD, {1, 2, 3}, Kind::None, u"", {}, 0},
        {"a QWORD", REGISTRY_QWORD, {0, 0, 0, 0, 0, 1, 0, 0}, Kind::Long, u"", {}, int64_t{1} << 40},
        {"a QWORD of seven bytes", REGISTRY_QWORD, {1, 2, 3, 4, 5, 6, 7}, Kind::None, u"", {}, 0},
        {"an unknown type", 8, {1, 2}, Kind::None, u"", {}, 0},
    };
    // SCOPED_TRACE attaches the case's description to any failed expectation, since all cases
    // share the same EXPECT lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RegistryJavaValue value = registryDataToJava(c.type, c.data.data(), c.data.size());
        EXPECT_EQ(value.kind, c.kind);
        EXPECT_EQ(value.text, c.text);
        EXPECT_EQ(value.items, c.items);
        EXPECT_EQ(value.number, c.number);
    }
    // Binary data is expected back byte for byte, including 0 and 0xFF.
    const std::vector<uint8_t> bytes = {0, 1, 0xFF};
    EXPECT_EQ(registryDataToJava(REGISTRY_BINARY, bytes.data(), bytes.size()).bytes, bytes);
}

TEST(RegistryValues, JavaValuesAsData) {
    // Written strings carry a NUL unit, so "ab" becomes six bytes; the flag only selects the
    // expand-string type.
    EXPECT_EQ(stringToRegistryData(u"ab", false).bytes, units(std::u16string(u"ab\0", 3)));
    EXPECT_EQ(stringToRegistryData(u"ab", true).type, REGISTRY_EXPAND_STRING);
    // A string longer than the buffer keeps its first units and its NUL.
    EXPECT_EQ(stringToRegistryData(std::u16string(MAX_STRING_UNITS + 10, u'x'), false).bytes.size(),
              VALUE_BUFFER_SIZE);

    // One RegistryData is reused across calls, and each result is checked before the next call
    // overwrites it.
    RegistryData data;
    ASSERT_TRUE(stringsToRegistryData({u"one", u"two"}, data));
    EXPECT_EQ(data.bytes, units(std::u16string(u"one\0two\0\0", 9)));
    // An empty list is written as a single NUL unit, two bytes.
    ASSERT_TRUE(stringsToRegistryData({}, data));
    EXPECT_EQ(data.bytes, units(std::u16string(u"\0", 1)));
    // An empty item inside a list is refused on writing, although reading keeps such items.
    EXPECT_FALSE(stringsToRegistryData({u"a", u"", u"b"}, data));
    // The whole list with every NUL: exactly the limit fits, one more does not.
    EXPECT_TRUE(stringsToRegistryData({std::u16string(MAX_MULTI_STRING_UNITS - 2, u'x')}, data));
    // With N = MAX_MULTI_STRING_UNITS, N-2 units plus the item's NUL plus the list's NUL makes
    // exactly N; N-1 units makes N+1.
    EXPECT_FALSE(stringsToRegistryData({std::u16string(MAX_MULTI_STRING_UNITS - 1, u'x')}, data));

    // The boolean picks the width: false writes the low four bytes of -2, true writes eight, here
    // with bit 40 landing in byte 5.
    EXPECT_EQ(numberToRegistryData(-2, false).bytes, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(numberToRegistryData(int64_t{1} << 40, true).bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 0}));
    // Byte data longer than the buffer is cut to VALUE_BUFFER_SIZE rather than refused.
    const std::vector<uint8_t> many(VALUE_BUFFER_SIZE + 5, 7);
    EXPECT_EQ(bytesToRegistryData(many.data(), many.size()).bytes.size(), VALUE_BUFFER_SIZE);
}

}  // namespace
