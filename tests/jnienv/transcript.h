// Transcripts of the test stand-ins: what a stand-in was asked to do, one
// event per line, written by the stand-ins and read back by the tests.
//
// Format (UTF-8, one line per event, appended as it happens):
//
//     event<TAB>field<TAB>field...<LF>
//
// Inside the event name and the fields a backslash escapes: "\\" backslash,
// "\t" tab, "\n" line feed, "\r" carriage return, "\xHH" any other control
// byte (embedded NUL of a Java string: "\x00"), and "\N" on its own is a
// null field (a Java null). Every other byte is written as it is. Java text
// (UTF-16) is written as UTF-8; a lone surrogate becomes its 3-byte
// generalised UTF-8 form, so nothing is lost.
#ifndef QLX_TEST_TRANSCRIPT_H
#define QLX_TEST_TRANSCRIPT_H

#include <optional>
#include <string>
#include <vector>

namespace qlxtranscript {

struct Line {
    std::string event;
    std::vector<std::optional<std::string>> fields;  // nullopt: null field

    size_t size() const { return fields.size(); }
    // Field i, or "" when it is null or missing.
    std::string at(size_t i) const;
    bool isNull(size_t i) const { return i < fields.size() && !fields[i]; }
    // Fields from `first` on, null fields as "\N".
    std::vector<std::string> texts(size_t first = 0) const;
};

// One line in the format above, without the line feed.
std::string formatLine(const std::string& event, const std::vector<std::optional<std::string>>& fields);
// Appends one line to the file (created when missing); false when it cannot
// be written. Each line is one write, so lines of several writers never mix.
bool appendLine(const std::wstring& path, const std::string& event,
                const std::vector<std::optional<std::string>>& fields);

Line parseLine(const std::string& text);
std::vector<Line> parseTranscript(const std::string& text);
// The lines of a transcript file; empty when it does not exist.
std::vector<Line> readTranscript(const std::wstring& path);
// The "violation" lines (JNI misuse the stand-in's environment saw) of every
// transcript that readTranscript read in this process since the last call,
// taken, as "function: what was wrong". The test program fails a test that
// leaves any, so every test that reads a stand-in's transcript checks them.
std::vector<std::string> takeViolationsRead();

// Queries over a transcript.
const Line* findLine(const std::vector<Line>& lines, const std::string& event, size_t from = 0);
// The first line of `event` whose first field is `field0`.
const Line* findLine(const std::vector<Line>& lines, const std::string& event, const std::string& field0);
// Not on a temporary: the result would point into it.
const Line* findLine(std::vector<Line>&&, const std::string&, size_t = 0) = delete;
const Line* findLine(std::vector<Line>&&, const std::string&, const std::string&) = delete;
std::vector<Line> linesOf(const std::vector<Line>& lines, const std::string& event);
size_t countLines(const std::vector<Line>& lines, const std::string& event);
// The index of the first line of `event` at or after `from`, or npos.
size_t indexOf(const std::vector<Line>& lines, const std::string& event, size_t from = 0);

// Text conversions shared by the stand-ins.
std::string utf8(const std::wstring& wide);          // lone surrogates kept (generalised UTF-8)
std::string utf8(const std::u16string& units);
std::wstring widen(const std::string& utf8Text);     // inverse of utf8()
std::string fromCodePage(const std::string& narrow, unsigned codePage);  // e.g. CP_ACP -> UTF-8

}  // namespace qlxtranscript

#endif
