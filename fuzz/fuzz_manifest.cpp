// The builder's manifest over arbitrary text: JSON of any shape, settings
// by id or name in both code pages, messages, language blocks, included
// files (paths below a directory that holds nothing, so no file is read).
// A manifest is accepted or refused with an error text, never more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qlxpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qlxpack::Manifest manifest;
    std::string error;
    const bool parsed = qlxpack::parseManifest(std::string(reinterpret_cast<const char*>(data), size),
                                               "/nonexistent/qlx-fuzz", manifest, error);
    if (!parsed && error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
}
