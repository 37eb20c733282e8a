/*
 * Writes and reads tab-separated transcript lines: formatLine escapes an event and its fields into
 * one line, appendLine appends it with a single WriteFile, and readTranscript reads a whole file
 * and passes it to parseTranscript, which splits it into lines that parseLine splits at tabs and
 * unescapes. Each readTranscript call also adds that file's violation lines to a process-wide list
 * under a mutex, which takeViolationsRead hands over and empties. The query helpers scan parsed
 * lines by event name, and the text helpers convert UTF-16 to UTF-8 and back keeping lone
 * surrogates, and a code page to UTF-8.
 */
#include "transcript.h"

#include <windows.h>

#include <mutex>
#include <utility>

namespace qlxtranscript {

namespace {

// Encodes one code point as UTF-8 by size: 0xE9 is below 0x800 and becomes 0xC3 0xA9. Surrogate
// values from 0xD800 to 0xDFFF take the three-byte branch like any other BMP value, which gives
// the generalised form.
void appendCodePoint(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Unit is a 16-bit wide character type, each unit read as unsigned 16 bits. A high surrogate
// followed by a low one combines: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
// written as four bytes.
template <typename Unit>
std::string utf8Of(const Unit* units, size_t count) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = static_cast<uint16_t>(units[i]);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < count) {
            const uint32_t low = static_cast<uint16_t>(units[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendCodePoint(out, u);  // lone surrogates too
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole; other control bytes become
// lowercase hex escapes, 0x1F as \x1f. A backslash is always doubled, so no escaped text reads as
// the null marker \N.
void escapeInto(std::string& out, const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += ch;
            }
        }
    }
}

// Only a field that is exactly \N is null; an escaped literal backslash-N arrives as \\N and comes
// back as those two characters. A backslash as the last character is copied as it is.
std::optional<std::string> unescape(const std::string& raw) {
    if (raw == "\\N") return std::nullopt;
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out += raw[i];
            continue;
        }
        const char e = raw[++i];
        switch (e) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x':
            // Needs two hex digits after the x: "\x1f" gives the byte 0x1F, while "\xZ1" keeps
            // "\x" and copies Z and 1 on the next passes.
            if (i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
                out += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        default:  // not an escape this format writes: kept as it stands
            out += '\\';
            out += e;
        }
    }
    return out;
}

}  // namespace

std::string Line::at(size_t i) const { return i < fields.size() && fields[i] ? *fields[i] : std::string(); }

std::vector<std::string> Line::texts(size_t first) const {
    std::vector<std::string> out;
    for (size_t i = first; i < fields.size(); ++i) out.push_back(fields[i] ? *fields[i] : "\\N");
    return out;
}

std::string formatLine(const std::string& event, const std::vector<std::optional<std::string>>& fields) {
    std::string line;
    escapeInto(line, event);
    for (const auto& field : fields) {
        line += '\t';
        if (field) escapeInto(line, *field);
        else line += "\\N";
    }
    return line;
}

bool appendLine(const std::wstring& path, const std::string& event,
                const std::vector<std::optional<std::string>>& fields) {
    if (path.empty()) return false;
    // The line feed is added before writing so the whole line goes out in one WriteFile.
    const std::string line = formatLine(event, fields) + "\n";
    // FILE_APPEND_DATA without general write access makes each write land at the current end of
    // the file; the sharing flags let other processes keep using it, and OPEN_ALWAYS creates a
    // missing file. The handle is closed after each line.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    // A write shorter than the line gives false; the bytes that were written stay in the file.
    return ok && written == line.size();
}

// The text before the first tab is the event and each later piece a field: "a\t" gives event "a"
// and one empty, non-null field. An event of \N has no null form and is kept as the text \N.
Line parseLine(const std::string& text) {
    Line line;
    size_t start = 0;
    bool first = true;
    while (true) {
        const size_t tab = text.find('\t', start);
        const std::string raw = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (first) {
            line.event = unescape(raw).value_or("\\N");
            first = false;
        } else {
            line.fields.push_back(unescape(raw));
        }
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return line;
}

// Splits on line feeds, drops one carriage return before each, and skips empty lines; the last
// line needs no line feed.
std::vector<Line> parseTranscript(const std::string& text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (!raw.empty()) lines.push_back(parseLine(raw));
        start = end + 1;
    }
    return lines;
}

namespace {
std::mutex g_violationsReadLock;
std::vector<std::string> g_violationsRead;
}  // namespace

std::vector<Line> readTranscript(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    std::vector<Line> lines = parseTranscript(text);
    std::lock_guard<std::mutex> hold(g_violationsReadLock);
    for (const Line& line : lines)
        if (line.event == "violation") g_violationsRead.push_back(line.at(0) + ": " + line.at(1));
    return lines;
}

std::vector<std::string> takeViolationsRead() {
    std::lock_guard<std::mutex> hold(g_violationsReadLock);
    // Leaves the list empty, so each recorded violation is returned by only one call.
    return std::exchange(g_violationsRead, {});
}

const Line* findLine(const std::vector<Line>& lines, const std::string& event, size_t from) {
    const size_t i = indexOf(lines, event, from);
    return i == std::string::npos ? nullptr : &lines[i];
}

const Line* findLine(const std::vector<Line>& lines, const std::string& event, const std::string& field0) {
    for (const Line& line : lines)
        if (line.event == event && line.size() > 0 && !line.isNull(0) && line.at(0) == field0) return &line;
    return nullptr;
}

std::vector<Line> linesOf(const std::vector<Line>& lines, const std::string& event) {
    std::vector<Line> out;
    for (const Line& line : lines)
        if (line.event == event) out.push_back(line);
    return out;
}

size_t countLines(const std::vector<Line>& lines, const std::string& event) { return linesOf(lines, event).size(); }

size_t indexOf(const std::vector<Line>& lines, const std::string& event, size_t from) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].event == event) return i;
    return std::string::npos;
}

std::string utf8(const std::wstring& wide) { return utf8Of(wide.data(), wide.size()); }
std::string utf8(const std::u16string& units) { return utf8Of(units.data(), units.size()); }

// Decodes UTF-8 into UTF-16; a byte that starts no valid sequence, or whose continuation bytes are
// short or wrong, becomes U+FFFD and advances one byte. The generalised form comes back whole:
// 0xED 0xA0 0xBD decodes to the lone unit 0xD83D.
std::wstring widen(const std::string& text) {
    std::wstring out;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        uint32_t cp = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            const size_t need = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            bool valid = need > 0 && i + need <= text.size();
            for (size_t k = 1; valid && k < need; ++k) valid = (byte(i + k) & 0xC0) == 0x80;
            if (valid) {
                cp = need == 2 ? c & 0x1F : need == 3 ? c & 0x0F : c & 0x07;
                for (size_t k = 1; k < need; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
                length = need;
            }
        }
        // Code points above 0xFFFF split into a surrogate pair, the inverse of the combination in
        // utf8Of.
        if (cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += length;
    }
    return out;
}

// Asks MultiByteToWideChar for the UTF-16 length first, converts into a string of that size, then
// encodes it as UTF-8; empty input returns at once without a call.
std::string fromCodePage(const std::string& narrow, unsigned codePage) {
    if (narrow.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), n);
    return utf8(wide);
}

}  // namespace qlxtranscript
