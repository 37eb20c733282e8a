/*
 * Turns a deletion list's bytes into lines and those lines into a DeletionList. splitDeletionList
 * maps each byte to the UTF-16 unit of the same value and marks a final line that has no line feed
 * as cut. parseDeletionList walks the lines once through a fixed order of sections, so a list that
 * ends early leaves the later fields at their defaults.
 */
#include "windel/deletion_list.h"

#include "host/path_text.h"

namespace {

enum class Section { Semaphore, Mode, Question, FailureMessage, Files, Directories };

bool beginsWith(const std::u16string& text, std::u16string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix simply fails the
    // comparison.
    return std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

void appendMessageLine(std::u16string& message, const std::u16string& line) {
    if (message.empty()) message = line;
    else message += u"\n" + line;
}

// A path the helper may act on: whole, absolute, no control characters.
bool isUsablePath(const DeletionListLine& line) {
    // A cut line is refused because it may be only the start of the intended path.
    if (!line.intact || line.text.size() > LIST_LINE_LIMIT || !isAbsoluteText(line.text)) return false;
    for (char16_t c : line.text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

bool encodeListLine(std::u16string_view text, std::string& bytes) {
    bytes.clear();
    for (char16_t c : text) {
        if (c > 0xFF) return false;
        // On false, bytes keeps the characters before the refused one: "ab€" leaves "ab".
        bytes += static_cast<char>(c);
    }
    return true;
}

std::vector<DeletionListLine> splitDeletionList(std::string_view bytes) {
    std::vector<DeletionListLine> lines;
    for (size_t start = 0; start < bytes.size();) {
        const size_t feed = bytes.find('\n', start);
        const size_t end = feed == std::string_view::npos ? bytes.size() : feed;
        size_t stop = end;
        while (stop > start && (bytes[stop - 1] == '\r' || bytes[stop - 1] == '\n')) --stop;
        DeletionListLine line;
        // Going through unsigned char keeps byte 0xE9 as U+00E9 instead of sign-extending it.
        for (size_t i = start; i < stop; ++i) line.text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
        line.intact = feed != std::string_view::npos;
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

DeletionList parseDeletionList(const std::vector<DeletionListLine>& lines,
                               const std::function<void(size_t line)>& ignored) {
    DeletionList list;
    Section section = Section::Semaphore;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::u16string& text = lines[i].text;
        switch (section) {
        case Section::Semaphore:
            list.semaphore = text;
            section = Section::Mode;
            break;
        case Section::Mode:
            list.forceReboot = text == u"force_reboot";
            list.rebootDeletion = list.forceReboot || text == u"reboot_deletion";
            section = Section::Question;
            break;
        case Section::Question:
        case Section::FailureMessage: {
            std::u16string& message = section == Section::Question ? list.question : list.failureMessage;
            // Only the start of the line is compared, so "EOSMARKER" followed by anything ends the
            // message.
            if (beginsWith(text, u"EOSMARKER")) section = section == Section::Question ? Section::FailureMessage
                                                                                      : Section::Files;
            else appendMessageLine(message, text);
            break;
        }
        case Section::Files:
        case Section::Directories:
            // The first empty line switches to directories; later empty lines are just skipped.
            if (text.empty()) {
                section = Section::Directories;
            } else if (!isUsablePath(lines[i])) {
                // Line numbers handed to the callback count from 1.
                if (ignored) ignored(i + 1);
            } else {
                (section == Section::Files ? list.files : list.directories).push_back(text);
            }
            break;
        }
    }
    return list;
}
