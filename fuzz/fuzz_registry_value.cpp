// Registry value data of every type and length (the first byte picks the
// type, the rest is the data), to the Java side's value and back. What is
// read never goes beyond the data, numbers need their full width, and the
// value written back reads as the same value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "natives/registry_values.h"

namespace {

const uint32_t TYPES[] = {0, REGISTRY_STRING, REGISTRY_EXPAND_STRING, REGISTRY_BINARY, REGISTRY_DWORD, 5, 6,
                          REGISTRY_MULTI_STRING, 8, REGISTRY_QWORD};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0) return 0;
    const uint32_t type = TYPES[input[0] % (sizeof TYPES / sizeof TYPES[0])];
    // A copy of exactly the data, so that a read beyond it is seen.
    const std::vector<uint8_t> data(input + 1, input + size);
    const RegistryJavaValue value = registryDataToJava(type, data.data(), data.size());

    RegistryData back;
    using Kind = RegistryJavaValue::Kind;
    switch (value.kind) {
    case Kind::String:
    case Kind::ExpandString:
        if (value.text.size() > data.size() / 2) __builtin_trap();
        back = stringToRegistryData(value.text, value.kind == Kind::ExpandString);
        break;
    case Kind::Strings: {
        size_t units = 0;
        for (const std::u16string& item : value.items) units += item.size();
        if (units > data.size() / 2) __builtin_trap();
        bool hasEmpty = false;
        for (const std::u16string& item : value.items) hasEmpty |= item.empty();
        // A list with an empty string cannot be written; any other that
        // fits can.
        if (!stringsToRegistryData(value.items, back)) {
            if (!hasEmpty && units + value.items.size() + 1 <= MAX_MULTI_STRING_UNITS) __builtin_trap();
            return 0;
        }
        if (hasEmpty) __builtin_trap();
        break;
    }
    case Kind::Integer:
    case Kind::Long:
        if (data.size() < (value.kind == Kind::Long ? 8u : 4u)) __builtin_trap();
        back = numberToRegistryData(value.number, value.kind == Kind::Long);
        break;
    case Kind::Bytes:
        if (value.bytes != data) __builtin_trap();
        back = bytesToRegistryData(value.bytes.data(), value.bytes.size());
        break;
    case Kind::None:
        return 0;
    }
    if (back.bytes.size() > VALUE_BUFFER_SIZE) __builtin_trap();
    if (back.type != type) __builtin_trap();
    const RegistryJavaValue again = registryDataToJava(back.type, back.bytes.data(), back.bytes.size());
    if (again.kind != value.kind || again.number != value.number || again.bytes != value.bytes ||
        again.items != value.items)
        __builtin_trap();
    // A string keeps everything but a final NUL of its own (the writer adds
    // one, the reader takes one).
    if (again.text != value.text && value.text.size() <= MAX_STRING_UNITS) __builtin_trap();
    return 0;
}
