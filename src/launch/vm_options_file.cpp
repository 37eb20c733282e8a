#include "launch/vm_options_file.h"

#include <algorithm>
#include <climits>

#include "discovery/java_probe.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/placeholders.h"
#include "host/text.h"
#include "media/config_ids.h"

namespace {

constexpr DWORD READ_CHUNK = 65536;
constexpr wchar_t INCLUDE_OPTIONS[] = L"-include-options ";
constexpr wchar_t CLASS_PATH[] = L"-classpath ";
constexpr wchar_t CLASS_PATH_PREFIX[] = L"-classpath/p ";
constexpr wchar_t CLASS_PATH_SUFFIX[] = L"-classpath/a ";
constexpr wchar_t FORMAT_AS_DEFAULT[] = L"-Dsun.locale.formatasdefault=";

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string narrowText(const std::wstring& text) { return toFileCodePage(text, nullptr); }

ScopedHandle openSharedForReading(const std::wstring& path) {
    return ScopedHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

VmOptionsFileId fileIdentity(HANDLE file) {
    VmOptionsFileId id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return id;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.known = id.index != 0;
    return id;
}

bool sameFile(const VmOptionsFileId& a, const VmOptionsFileId& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// An options file that is not read: an error entry, and the notice a
// console run shows.
// `hint` goes to the notice only.
void refuse(VmOptionSink& sink, const std::wstring& shown, const std::wstring& why,
            const std::wstring& outcome = L"not read", const std::wstring& hint = {}) {
    nativeLogError(L"vmoptions file %ls %ls: %ls", shown.c_str(), why.c_str(), outcome.c_str());
    sink.notices.push_back(L"The options file " + shown + L" is not read: it " + why + hint + L".");
}

// The whole file, refused when it is larger than what may still be read or
// cannot be read to its end: an options file is used completely or not at
// all.
bool readWholeFile(HANDLE file, const std::wstring& shown, int64_t limit, VmOptionSink& sink, std::string& bytes) {
    const auto tooLarge = [&](int64_t size) {
        refuse(sink, shown,
               limit < MAX_VM_OPTIONS_FILE_BYTES
                   ? L"would take the options files of this run past " +
                         std::to_wstring(MAX_VM_OPTIONS_TOTAL_BYTES) + L" bytes"
                   : L"has " + std::to_wstring(size) + L" bytes, more than " + std::to_wstring(limit));
        return false;
    };
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > limit) return tooLarge(size.QuadPart);
    char chunk[READ_CHUNK];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, READ_CHUNK, &got, nullptr)) {
            refuse(sink, shown, L"could not be read (" + std::to_wstring(GetLastError()) + L")");
            return false;
        }
        if (got == 0) return true;
        if (static_cast<int64_t>(bytes.size()) + got > limit) return tooLarge(static_cast<int64_t>(bytes.size()) + got);
        bytes.append(chunk, got);
    }
}

// The directory of `file` with its trailing backslash.
std::wstring directoryOfFile(const std::wstring& file) {
    wchar_t buffer[6000];
    wchar_t* filePart = nullptr;
    const DWORD n = GetFullPathNameW(file.c_str(), 6000, buffer, &filePart);
    if (n == 0 || n >= 6000) return {};
    return std::wstring(buffer, filePart ? static_cast<size_t>(filePart - buffer) : n);
}

// A decimal number as the runtime library's atoi reads it (leading blanks,
// sign, digits), held within the range of int.
int decimalValue(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && isLineSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
    value = negative ? -value : value;
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

// A configured option line, expanded and split without backslash rules.
ArgumentList configuredTokens(const LaunchInputs& inputs, std::wstring line) {
    expandPlaceholdersWide(line, true, inputs.placeholders());
    return splitCommandLine(line, false);
}

// The first row of the version-specific table (settings 10200 to 10202 +
// 2i) whose condition the loaded runtime's version meets.
void addVersionSpecificOptions(const LaunchInputs& inputs, VmOptionSink& sink) {
    const Settings& settings = inputs.settings;
    const int count = settings.integer(cfgVersionOptionCount);
    if (count <= 0) return;
    const std::string& version = inputs.jvm.version;
    nativeLog(L"check %d version specific vm option lines for %hs", count, version.c_str());
    if (version.empty()) return;
    const int major = majorJavaVersion(version);
    const int lastRow = (INT_MAX - cfgVersionOptionLine) / 2;
    for (int row = 0; row < count && row <= lastRow; ++row) {
        const std::string condition = settings.text(cfgVersionOptionSpec + 2 * row);
        const std::wstring line = settings.wideText(cfgVersionOptionLine + 2 * row);
        if (condition.empty() && line.empty()) {
            // A count beyond the rows written: the table ends here.
            nativeLog(L"no version specific vm option line %d, the table ends", row);
            return;
        }
        bool matched = false;
        if (!condition.empty() && condition[0] == '*') {
            matched = matchesVersionPattern(condition.substr(1), version);
        } else if (const size_t dash = condition.find('-'); dash != std::string::npos) {
            const int minimum = decimalValue(condition.substr(0, dash));
            const int maximum = decimalValue(condition.substr(dash + 1));
            nativeLog(L"checking min %d max %d with %d", minimum, maximum, major);
            matched = minimum <= major && major <= maximum;
        } else {
            nativeLog(L"ERROR: expected dash");
        }
        nativeLog(L"checking version %hs %d", condition.c_str(), matched ? 1 : 0);
        if (!matched) continue;
        nativeLog(L"adding specific %ls", line.c_str());
        addVmOptionTokens(inputs, configuredTokens(inputs, line), sink);
        return;
    }
}

// The last "-Dsun.locale.formatasdefault=" argument, and with "true" the
// selected language and country.
void addLocaleOptions(const LaunchInputs& inputs, VmOptionSink& sink) {
    const std::wstring* last = nullptr;
    for (const std::wstring& argument : inputs.arguments)
        if (startsWith(argument, FORMAT_AS_DEFAULT)) last = &argument;
    if (!last) return;
    addVmOption(inputs, nullptr, *last, sink);
    if (*last != std::wstring(FORMAT_AS_DEFAULT) + L"true") return;
    if (!inputs.languageCode.empty())
        addVmOption(inputs, nullptr, L"-Duser.language=" + widenBytes(inputs.languageCode), sink);
    if (!inputs.countryCode.empty())
        addVmOption(inputs, nullptr, L"-Duser.country=" + widenBytes(inputs.countryCode), sink);
}

}  // namespace

DefaultVmOptionsFile openDefaultVmOptionsFile() {
    for (const std::wstring& executable : {getModulePath(), moduleFileNameWide(nullptr)}) {
        if (executable.size() > 4) {
            const std::wstring name = executable.substr(0, executable.size() - 4) + L".vmoptions";
            ScopedHandle file = openSharedForReading(name);
            nativeLog(L"vmoptions2: exe %ls file: %ls, file: %d", executable.c_str(), name.c_str(),
                      file.valid() ? 1 : 0);
            if (file.valid()) return {std::move(file), name};
        }
        const std::wstring name = executable + L".vmoptions";
        ScopedHandle file = openSharedForReading(name);
        nativeLog(L"vmoptions: opts2: %ls, file: %d", name.c_str(), file.valid() ? 1 : 0);
        if (file.valid()) return {std::move(file), name};
    }
    return {};
}

void readDefaultVmOptionsFile(const LaunchInputs& inputs, VmOptionSink& sink) {
    const DefaultVmOptionsFile options = openDefaultVmOptionsFile();
    nativeLog(L"default vmoptions file: %d", options.file.valid() ? 1 : 0);
    readVmOptionsStream(inputs, nullptr, options.file.get(), sink, options.path);
}

void readVmOptionsStream(const LaunchInputs& inputs, const std::wstring* baseFile, HANDLE stream,
                         VmOptionSink& sink, const std::wstring& shownName) {
    if (!stream || stream == INVALID_HANDLE_VALUE) return;
    const std::wstring shown = !shownName.empty() ? shownName : baseFile ? *baseFile : L"(default)";
    const VmOptionsFileId id = fileIdentity(stream);
    for (const VmOptionsFileId& open : sink.reading) {
        if (sameFile(open, id)) {
            refuse(sink, shown, L"includes itself", L"not read again");
            return;
        }
    }
    if (sink.reading.size() >= MAX_VM_OPTIONS_DEPTH) {
        refuse(sink, shown, L"is included more than " + std::to_wstring(MAX_VM_OPTIONS_DEPTH) + L" levels deep");
        return;
    }
    if (sink.filesRead >= MAX_VM_OPTIONS_FILES) {
        // Said once: a fan-out of includes would say it for every include.
        if (sink.filesRead++ == MAX_VM_OPTIONS_FILES)
            refuse(sink, shown,
                   L"and every further one would take this run past " + std::to_wstring(MAX_VM_OPTIONS_FILES) +
                       L" options files");
        return;
    }
    std::string bytes;
    const int64_t limit = std::min(MAX_VM_OPTIONS_FILE_BYTES, MAX_VM_OPTIONS_TOTAL_BYTES - sink.bytesRead);
    if (!readWholeFile(stream, shown, limit, sink, bytes)) return;
    ++sink.filesRead;
    sink.bytesRead += static_cast<int64_t>(bytes.size());
    if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
        const bool utf16 = bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
        refuse(sink, shown, L"holds a NUL byte at " + std::to_wstring(nul) + L", no narrow text", L"not read",
               utf16 ? L" (it is saved as UTF-16; an options file is ANSI or UTF-8 text)" : L"");
        return;
    }
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark is no option

    sink.reading.push_back(id);
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        size_t first = start, last = end;
        start = end + 1;
        while (first < last && isLineSpace(bytes[first])) ++first;
        while (last > first && isLineSpace(bytes[last - 1])) --last;
        if (first == last || bytes[first] == '#') continue;
        std::wstring option = widenBytes(std::string_view(bytes).substr(first, last - first));
        expandPlaceholdersWide(option, true, inputs.placeholders());
        addVmOption(inputs, baseFile, option, sink);
    }
    sink.reading.pop_back();
}

void addVmOption(const LaunchInputs& inputs, const std::wstring* baseFile, const std::wstring& option,
                 VmOptionSink& sink) {
    if (startsWith(option, INCLUDE_OPTIONS)) {
        const std::wstring written = option.substr(std::size(INCLUDE_OPTIONS) - 1);
        std::wstring expanded = written;
        expandPlaceholdersWide(expanded, false, inputs.placeholders());
        nativeLog(L"after exp from %ls %ls", expanded.c_str(), written.c_str());
        std::wstring resolved;
        if (isAbsolutePath(expanded))
            resolved = expanded;
        else if (baseFile)
            resolved = directoryOfFile(*baseFile) + expanded;
        else
            makeAbsoluteWide(resolved, expanded, false);
        collapseBackslashes(resolved, 0);
        const ScopedHandle file = openSharedForReading(resolved);
        nativeLog(L"adding vmoptions from (%d) <%ls> (%ls)", file.valid() ? 1 : 0, resolved.c_str(),
                  expanded.c_str());
        readVmOptionsStream(inputs, &resolved, file.get(), sink);
        nativeLog(L"adding vmoptions 2");
        nativeLog(L"adding vmoptions 3");
    } else if (startsWith(option, CLASS_PATH)) {
        sink.classPath = narrowText(option.substr(std::size(CLASS_PATH) - 1));
    } else if (startsWith(option, CLASS_PATH_PREFIX)) {
        sink.classPathPrefix = narrowText(option.substr(std::size(CLASS_PATH_PREFIX) - 1));
    } else if (startsWith(option, CLASS_PATH_SUFFIX)) {
        sink.classPathSuffix = narrowText(option.substr(std::size(CLASS_PATH_SUFFIX) - 1));
    } else {
        sink.options.push_back(narrowText(option));
    }
}

void addVmOptionTokens(const LaunchInputs& inputs, const ArgumentList& tokens, VmOptionSink& sink) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == L"-include-options" && i + 1 < tokens.size()) {
            addVmOption(inputs, nullptr, tokens[i] + L" " + tokens[i + 1], sink);
            ++i;
        } else {
            addVmOption(inputs, nullptr, tokens[i], sink);
        }
    }
}

void addConfiguredOptionLine(const LaunchInputs& inputs, VmOptionSink& sink) {
    const ArgumentList tokens = configuredTokens(inputs, inputs.settings.wideText(cfgVmOptionLine));
    nativeLog(L"adding options");
    addVmOptionTokens(inputs, tokens, sink);
}

void addConfiguredVmOptions(const LaunchInputs& inputs, VmOptionSink& sink) {
    addConfiguredOptionLine(inputs, sink);
    addVersionSpecificOptions(inputs, sink);
    addLocaleOptions(inputs, sink);
}

bool matchesVersionPattern(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0;
    size_t star = std::string::npos, resume = 0;  // the last "*" and where its run ends
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

int majorJavaVersion(const std::string& versionText) {
    const VersionList numbers = parseVersion(versionText);
    if (numbers.empty()) return -1;
    return numbers[0] == 1 && numbers.size() > 1 ? numbers[1] : numbers[0];
}
