/*
 * Converts registry value data to the values the Java side sees and back, with no system calls.
 * Reading goes through registryDataToJava, which forms little-endian UTF-16 units, splits
 * multi-strings and assembles numbers. The four builders each give a type and little-endian bytes,
 * cutting strings and binary data to fit the value buffer.
 */
#include "natives/registry_values.h"

#include <algorithm>

namespace {

// The UTF-16 units of the data, little-endian; an odd last byte is no unit.
std::u16string dataUnits(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    // Unit i is bytes 2i and 2i+1: bytes 41 00 42 give the one unit 0x0041, and the odd 42 is
    // dropped.
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return units;
}

// The strings of multi-string data. Each string ends at its NUL or at the
// end of the data, whichever comes first; an empty string in the last unit
// is the list's terminator.
std::vector<std::u16string> multiStringItems(const std::u16string& units) {
    std::vector<std::u16string> items;
    size_t at = 0;
    while (at < units.size()) {
        size_t end = at;
        while (end < units.size() && units[end] != 0) ++end;
        // For "a\0b\0\0" the items are "a" and "b", and the empty string at the last unit stops
        // the loop; an empty string elsewhere, as in "a\0\0b", is kept as an item.
        if (end == at && at + 1 == units.size()) break;
        items.emplace_back(units, at, end - at);
        at = end + 1;
    }
    return items;
}

uint64_t littleEndian(const uint8_t* data, size_t bytes) {
    uint64_t value = 0;
    // Walks down from the last byte so the first byte ends lowest: 01 02 03 04 gives 0x04030201.
    for (size_t i = bytes; i-- > 0;) value = value << 8 | data[i];
    return value;
}

void appendUnits(std::vector<uint8_t>& bytes, std::u16string_view units) {
    for (char16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

}  // namespace

RegistryJavaValue registryDataToJava(uint32_t type, const uint8_t* data, size_t size) {
    RegistryJavaValue value;
    switch (type) {
    case REGISTRY_STRING:
    case REGISTRY_EXPAND_STRING:
        value.kind = type == REGISTRY_STRING ? RegistryJavaValue::Kind::String : RegistryJavaValue::Kind::ExpandString;
        value.text = dataUnits(data, size);
        if (!value.text.empty() && value.text.back() == 0) value.text.pop_back();
        break;
    case REGISTRY_MULTI_STRING:
        value.kind = RegistryJavaValue::Kind::Strings;
        // Two bytes or fewer hold at most the terminator, so the value stays an empty list.
        if (size > 2) value.items = multiStringItems(dataUnits(data, size));
        break;
    case REGISTRY_DWORD:
        if (size < 4) break;
        value.kind = RegistryJavaValue::Kind::Integer;
        // Passing through int32_t extends the sign: FF FF FF FF becomes -1, not 4294967295.
        value.number = static_cast<int32_t>(static_cast<uint32_t>(littleEndian(data, 4)));
        break;
    case REGISTRY_QWORD:
        if (size < 8) break;
        value.kind = RegistryJavaValue::Kind::Long;
        value.number = static_cast<int64_t>(littleEndian(data, 8));
        break;
    case REGISTRY_BINARY:
        value.kind = RegistryJavaValue::Kind::Bytes;
        value.bytes.assign(data, data + size);
        break;
    default:
        break;
    }
    return value;
}

RegistryData stringToRegistryData(std::u16string_view text, bool expand) {
    RegistryData data;
    data.type = expand ? REGISTRY_EXPAND_STRING : REGISTRY_STRING;
    appendUnits(data.bytes, text.substr(0, MAX_STRING_UNITS));
    appendUnits(data.bytes, std::u16string_view(u"\0", 1));
    return data;
}

bool stringsToRegistryData(const std::vector<std::u16string>& items, RegistryData& data) {
    data = {REGISTRY_MULTI_STRING, {}};
    size_t written = 0;
    for (const std::u16string& item : items) {
        // The 2 reserves this item's NUL and the list's final NUL: two items of 3 units reach 8
        // and end as 18 bytes. On false, data keeps the items appended so far.
        if (item.empty() || written + item.size() + 2 > MAX_MULTI_STRING_UNITS) return false;
        appendUnits(data.bytes, item);
        appendUnits(data.bytes, std::u16string_view(u"\0", 1));
        written += item.size() + 1;
    }
    appendUnits(data.bytes, std::u16string_view(u"\0", 1));  // ends the list; alone for an empty one
    return true;
}

RegistryData numberToRegistryData(int64_t number, bool isLong) {
    RegistryData data;
    data.type = isLong ? REGISTRY_QWORD : REGISTRY_DWORD;
    const uint64_t bits = static_cast<uint64_t>(number);
    // For an integer only the low 32 bits are kept: -1 gives FF FF FF FF.
    for (size_t i = 0; i < (isLong ? 8u : 4u); ++i) data.bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return data;
}

RegistryData bytesToRegistryData(const uint8_t* bytes, size_t count) {
    RegistryData data;
    data.type = REGISTRY_BINARY;
    data.bytes.assign(bytes, bytes + std::min(count, VALUE_BUFFER_SIZE));
    return data;
}
