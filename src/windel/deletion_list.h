// The deletion list's format over plain bytes and UTF-16 text: the file's
// lines, the sections they form and the encoding of one line.
//
// The list file holds one byte per character (bytes 0 to 255 stand for
// U+0000 to U+00FF), lines ending in CR LF: the semaphore name of the
// launcher (or "(null)"); the mode ("force_reboot", "reboot_deletion" or
// anything else); the reboot question and the failure message, each ended
// by a line beginning with "EOSMARKER"; the files; an empty line; the
// directories, inner before outer.
#ifndef QLX_WINDEL_DELETION_LIST_H
#define QLX_WINDEL_DELETION_LIST_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Lines longer than this are not paths the helper acts on.
constexpr size_t LIST_LINE_LIMIT = 8191;
// A larger list file is refused whole.
constexpr size_t LIST_FILE_LIMIT = 64u << 20;

struct DeletionListLine {
    std::u16string text;  // trailing CR and LF removed
    // False for a last line that no line feed ends (a cut file).
    bool intact = true;
};

struct DeletionList {
    std::u16string semaphore;  // empty: none
    bool forceReboot = false;     // "force_reboot"
    bool rebootDeletion = false;  // deletion at restart allowed: either mode
    std::u16string question;
    std::u16string failureMessage;
    std::vector<std::u16string> files;
    std::vector<std::u16string> directories;
};

// `text` as one list line (without its line end); false when a character
// lies beyond U+00FF.
bool encodeListLine(std::u16string_view text, std::string& bytes);

// The lines of a list file's bytes in order, empty ones included.
std::vector<DeletionListLine> splitDeletionList(std::string_view bytes);

// The sections of a list. Path lines that are cut, longer than
// LIST_LINE_LIMIT, not absolute or hold control characters are left out
// and handed to `ignored` with their line number (from 1).
DeletionList parseDeletionList(const std::vector<DeletionListLine>& lines,
                               const std::function<void(size_t line)>& ignored = {});

#endif
