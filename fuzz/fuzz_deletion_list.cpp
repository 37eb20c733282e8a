// The deletion list over arbitrary bytes: the lines, their sections and
// the encoding of a line. Every path taken is whole, absolute, within the
// line limit and free of control characters; the lines written back one
// byte per character read back the same; a forced restart always allows
// deletion at restart.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windel/deletion_list.h"

namespace {

void checkPath(const std::u16string& path) {
    if (path.size() < 3 || path.size() > LIST_LINE_LIMIT) __builtin_trap();
    const bool drive = path[1] == u':' && path[2] == u'\\';
    const bool quotedDrive = path[0] == u'"' && path.size() > 3 && path[2] == u':' && path[3] == u'\\';
    const bool unc = (path[0] == u'\\' && path[1] == u'\\') || (path[0] == u'"' && path[1] == u'\\' && path[2] == u'\\');
    if (!drive && !quotedDrive && !unc) __builtin_trap();
    for (char16_t c : path)
        if (c < 0x20 || c == 0x7F || c > 0xFF) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<DeletionListLine> lines = splitDeletionList(bytes);
    if (lines.size() > size) __builtin_trap();

    std::string written, line;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].intact && i + 1 != lines.size()) __builtin_trap();  // only the last line may be cut
        if (!encodeListLine(lines[i].text, line)) __builtin_trap();        // read bytes are all encodable
        // A cut last line may be empty (a lone CR): its CR comes back.
        written += line + (lines[i].intact ? "\r\n" : "\r");
    }
    const std::vector<DeletionListLine> again = splitDeletionList(written);
    if (again.size() != lines.size()) __builtin_trap();
    for (size_t i = 0; i < lines.size(); ++i)
        if (again[i].text != lines[i].text || again[i].intact != lines[i].intact) __builtin_trap();

    size_t ignored = 0;
    const DeletionList list = parseDeletionList(lines, [&](size_t number) {
        if (number == 0 || number > lines.size()) __builtin_trap();
        ++ignored;
    });
    if (list.forceReboot && !list.rebootDeletion) __builtin_trap();
    for (const std::u16string& path : list.files) checkPath(path);
    for (const std::u16string& path : list.directories) checkPath(path);
    if (list.files.size() + list.directories.size() + ignored > lines.size()) __builtin_trap();
    return 0;
}
