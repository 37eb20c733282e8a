// Registry value data and the values the Java side sees, in both
// directions, without the system: strings without their terminator, lists
// of strings, numbers of short data, bytes. natives/registry.cpp makes the
// Java objects and calls the registry.
#ifndef QLX_NATIVES_REGISTRY_VALUES_H
#define QLX_NATIVES_REGISTRY_VALUES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The registry's value types (REG_SZ, ...), by their numbers.
constexpr uint32_t REGISTRY_STRING = 1;
constexpr uint32_t REGISTRY_EXPAND_STRING = 2;
constexpr uint32_t REGISTRY_BINARY = 3;
constexpr uint32_t REGISTRY_DWORD = 4;
constexpr uint32_t REGISTRY_MULTI_STRING = 7;
constexpr uint32_t REGISTRY_QWORD = 11;

// Value data are read and written through a buffer of this size.
constexpr size_t VALUE_BUFFER_SIZE = 100000;
constexpr size_t MAX_STRING_UNITS = 49999;        // a string value with its NUL fills the buffer
constexpr size_t MAX_MULTI_STRING_UNITS = 50000;  // the whole list with its final NUL

// What registry data become on the Java side.
struct RegistryJavaValue {
    enum class Kind { None, String, ExpandString, Strings, Integer, Long, Bytes };
    Kind kind = Kind::None;
    std::u16string text;                // String, ExpandString
    std::vector<std::u16string> items;  // Strings
    int64_t number = 0;                 // Integer (32 bits), Long
    std::vector<uint8_t> bytes;         // Bytes
};

// The value of registry data of `size` bytes. Reads nothing beyond the
// data: an odd last byte of a string is ignored, a multi-string without its
// terminators ends with the data, a number too short for its type and an
// unknown type give None.
RegistryJavaValue registryDataToJava(uint32_t type, const uint8_t* data, size_t size);

// The registry form of a value from the Java side.
struct RegistryData {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;  // at most VALUE_BUFFER_SIZE
};
// Its first MAX_STRING_UNITS units and a NUL.
RegistryData stringToRegistryData(std::u16string_view text, bool expand);
// Each string and its NUL, then the list's NUL; false for an empty string
// (a list cannot hold one) or a list longer than MAX_MULTI_STRING_UNITS.
bool stringsToRegistryData(const std::vector<std::u16string>& items, RegistryData& data);
// Four bytes for an integer, eight for a long, little-endian.
RegistryData numberToRegistryData(int64_t number, bool isLong);
// The first VALUE_BUFFER_SIZE bytes.
RegistryData bytesToRegistryData(const uint8_t* bytes, size_t count);

#endif
