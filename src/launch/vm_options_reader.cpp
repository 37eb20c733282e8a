/*
 * Reads options files into a VmOptionSink. readVmOptions checks a file against the files already
 * open and the run's budget, then reads it whole. It splits the text into trimmed lines and skips
 * blank lines and lines that start with '#'. Each remaining line has its placeholders expanded and
 * goes to addVmOptionText, which sorts it as an include, a class-path value or a plain option. An
 * include calls readVmOptions again with the resolved path as base, so sink.reading and the file
 * and byte counters are shared by the whole recursion.
 */
#include "launch/vm_options_reader.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "host/text.h"

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

namespace {

constexpr std::u16string_view INCLUDE_OPTIONS = u"-include-options ";
constexpr std::u16string_view CLASS_PATH = u"-classpath ";
constexpr std::u16string_view CLASS_PATH_PREFIX = u"-classpath/p ";
constexpr std::u16string_view CLASS_PATH_SUFFIX = u"-classpath/a ";

template <class Integer>
std::u16string decimal(Integer value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

bool sameFile(const VmOptionsFileId& a, const VmOptionsFileId& b) {
    // Two files whose identity is not known never match, so such a file is not caught as a
    // self-include and is stopped only by the depth limit.
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// An options file that is not read: an error entry, and the notice a
// console run shows. `hint` goes to the notice only.
void refuse(VmOptionsFiles& files, VmOptionSink& sink, const std::u16string& shown, const std::u16string& why,
            const std::u16string& outcome = u"not read", const std::u16string& hint = {}) {
    files.logError(u"vmoptions file " + shown + u" " + why + u": " + outcome);
    sink.notices.push_back(u"The options file " + shown + u" is not read: it " + why + hint + u".");
}

// The whole file, refused when it is larger than what may still be read or
// cannot be read to its end: an options file is used completely or not at
// all.
bool readWholeFile(VmOptionsFiles& files, VmOptionsFile& file, const std::u16string& shown, int64_t limit,
                   VmOptionSink& sink, std::string& bytes) {
    const VmOptionsFile::Read read = file.readAll(limit, bytes);
    if (read.outcome == VmOptionsFile::Read::TooLarge) {
        // A limit below the per-file cap means the run's total made it smaller, so the notice
        // names the total; otherwise the file alone is too large.
        refuse(files, sink, shown,
               limit < sink.budget.fileBytes
                   ? u"would take the options files of this run past " + decimal(sink.budget.totalBytes) +
                         u" bytes"
                   : u"has " + decimal(read.size) + u" bytes, more than " + decimal(limit));
        return false;
    }
    if (read.outcome == VmOptionsFile::Read::Failed) {
        refuse(files, sink, shown, u"could not be read (" + decimal(read.error) + u")");
        return false;
    }
    return true;
}

}  // namespace

void readVmOptions(VmOptionsFiles& files, const std::u16string* baseFile, VmOptionsFile* file, VmOptionSink& sink,
                   const std::u16string& shownName) {
    if (!file) return;
    const std::u16string shown = !shownName.empty() ? shownName : baseFile ? *baseFile : u"(default)";
    const VmOptionsFileId id = file->identity();
    for (const VmOptionsFileId& open : sink.reading) {
        if (sameFile(open, id)) {
            refuse(files, sink, shown, u"includes itself", u"not read again");
            return;
        }
    }
    const VmOptionsBudget& budget = sink.budget;
    // reading holds the files already open around this one, so with depth 32 a file is refused
    // once 32 enclosing files are open.
    if (sink.reading.size() >= budget.depth) {
        refuse(files, sink, shown, u"is included more than " + decimal(budget.depth) + u" levels deep");
        return;
    }
    // No file is opened past the count; the increment below lifts filesRead above budget.files, so
    // only the first refused file matches and is reported.
    if (sink.filesRead >= budget.files) {
        // Said once: a fan-out of includes would say it for every include.
        if (sink.filesRead++ == budget.files)
            refuse(files, sink, shown,
                   u"and every further one would take this run past " + decimal(budget.files) + u" options files");
        return;
    }
    std::string bytes;
    // The smaller of the per-file cap and what the total still allows; e.g. with 16 MiB for each
    // and 15 MiB already read, this file may hold at most 1 MiB.
    const int64_t limit = std::min(budget.fileBytes, budget.totalBytes - sink.bytesRead);
    if (!readWholeFile(files, *file, shown, limit, sink, bytes)) return;
    // A file counts against the budget once read, even if the NUL check below then refuses it.
    ++sink.filesRead;
    sink.bytesRead += static_cast<int64_t>(bytes.size());
    if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
        // A UTF-16 byte-order mark only adds a hint to the notice; any NUL refuses the file.
        const bool utf16 = bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
        refuse(files, sink, shown, u"holds a NUL byte at " + decimal(nul) + u", no narrow text",
               u"not read", utf16 ? u" (it is saved as UTF-16; an options file is ANSI or UTF-8 text)" : u"");
        return;
    }
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark is no option

    // Pushed after every refusal above, so an early return leaves reading unchanged; popped after
    // the last line, so later sibling includes don't see this file as open.
    sink.reading.push_back(id);
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        size_t first = start, last = end;
        // A '\r' before the '\n' is trimmed as line space, so CRLF and LF files read the same.
        start = end + 1;
        while (first < last && isLineSpace(bytes[first])) ++first;
        while (last > first && isLineSpace(bytes[last - 1])) --last;
        if (first == last || bytes[first] == '#') continue;
        // Each byte is the character of the same value.
        std::u16string option;
        for (size_t i = first; i < last; ++i) option += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
        // Placeholders are expanded before the line is sorted, so an expanded value can itself
        // form an include or class-path line.
        files.expandLine(option);
        addVmOptionText(files, baseFile, option, sink);
    }
    sink.reading.pop_back();
}

void addVmOptionText(VmOptionsFiles& files, const std::u16string* baseFile, const std::u16string& option,
                     VmOptionSink& sink) {
    // Each prefix ends in a space, so "-classpath/p x" does not match "-classpath " and each kind
    // is told apart exactly.
    if (startsWith(option, INCLUDE_OPTIONS)) {
        std::u16string expanded;
        const std::u16string resolved = files.resolveInclude(baseFile, option.substr(INCLUDE_OPTIONS.size()), expanded);
        // An include that does not open gives null; readVmOptions returns at once for it, so the
        // include is only logged.
        const std::unique_ptr<VmOptionsFile> file = files.open(resolved);
        files.log(u"adding vmoptions from (" + std::u16string(file ? u"1" : u"0") + u") <" + resolved + u"> (" +
                  expanded + u")");
        readVmOptions(files, &resolved, file.get(), sink);
        files.log(u"adding vmoptions 2");
        files.log(u"adding vmoptions 3");
    } else if (startsWith(option, CLASS_PATH)) {
        sink.classPath = files.narrow(option.substr(CLASS_PATH.size()));
    } else if (startsWith(option, CLASS_PATH_PREFIX)) {
        sink.classPathPrefix = files.narrow(option.substr(CLASS_PATH_PREFIX.size()));
    } else if (startsWith(option, CLASS_PATH_SUFFIX)) {
        sink.classPathSuffix = files.narrow(option.substr(CLASS_PATH_SUFFIX.size()));
    } else {
        sink.options.push_back(files.narrow(option));
    }
}
