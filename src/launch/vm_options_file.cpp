/*
 * Connects the options reader (readVmOptions, addVmOptionText) to Win32 files, placeholder
 * expansion, the file code page and the native log, and supplies it the configured sources.
 * SystemVmOptionsFiles and HandleFile adapt handles and paths, converting between UTF-16 units and
 * wide text. Each public entry point builds a fresh SystemVmOptionsFiles bound to the LaunchInputs
 * and hands the work to the reader, which appends to the caller's VmOptionSink.
 * addConfiguredVmOptions adds the configured option line, then at most one version-specific row,
 * then the locale options, in that order.
 */
#include "launch/vm_options_file.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "discovery/java_probe.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/placeholders.h"
#include "host/text.h"
#include "host/utf16_units.h"
#include "media/config_ids.h"

namespace {

// Each read takes up to 64 KiB into a buffer on the stack.
constexpr DWORD READ_CHUNK = 65536;
constexpr wchar_t FORMAT_AS_DEFAULT[] = L"-Dsun.locale.formatasdefault=";

// Sharing read and write lets the file open while another process holds it for writing. With
// OPEN_EXISTING a missing file gives an invalid handle, and no file is created.
ScopedHandle openSharedForReading(const std::wstring& path) {
    return ScopedHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The directory of `file` with its trailing backslash.
std::wstring directoryOfFile(const std::wstring& file) {
    wchar_t buffer[6000];
    wchar_t* filePart = nullptr;
    // A return of 6000 or more is the size the path needs, so a path that long, or a failed call,
    // gives an empty directory. When filePart is null the whole full path is kept.
    const DWORD n = GetFullPathNameW(file.c_str(), 6000, buffer, &filePart);
    if (n == 0 || n >= 6000) return {};
    return std::wstring(buffer, filePart ? static_cast<size_t>(filePart - buffer) : n);
}

// An options file open in the system; `owned` holds it when the reader
// opened it itself.
class HandleFile : public VmOptionsFile {
public:
    explicit HandleFile(HANDLE file) : file_(file) {}
    // owned_ is declared before file_, so it is initialised first and file_ reads the handle
    // already moved in. Reordering the members would break this.
    explicit HandleFile(ScopedHandle owned) : owned_(std::move(owned)), file_(owned_.get()) {}

    VmOptionsFileId identity() override {
        VmOptionsFileId id;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file_, &info)) return id;
        id.volume = info.dwVolumeSerialNumber;
        id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        // An index of 0 is reported as unknown, even when the call itself succeeded.
        id.known = id.index != 0;
        return id;
    }

    // The size first, then the chunks as they come (the file may grow while
    // it is read).
    Read readAll(int64_t limit, std::string& bytes) override {
        LARGE_INTEGER size{};
        // If the size query fails, this check is skipped and the running total below still bounds
        // the read. For example, with a limit of 1000 and a file growing to 1200 during the read,
        // TooLarge carries 1200.
        if (GetFileSizeEx(file_, &size) && size.QuadPart > limit) return {Read::TooLarge, size.QuadPart, 0};
        char chunk[READ_CHUNK];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file_, chunk, READ_CHUNK, &got, nullptr)) return {Read::Failed, 0, GetLastError()};
            // A zero-byte read marks the end of the file and returns a default Read.
            if (got == 0) return {};
            // The total includes any bytes `bytes` already held when the call began.
            const int64_t total = static_cast<int64_t>(bytes.size()) + got;
            if (total > limit) return {Read::TooLarge, total, 0};
            bytes.append(chunk, got);
        }
    }

private:
    ScopedHandle owned_;
    HANDLE file_;
};

// The reader's files, placeholders, code page and log over Win32.
class SystemVmOptionsFiles : public VmOptionsFiles {
public:
    explicit SystemVmOptionsFiles(const LaunchInputs& inputs) : inputs_(inputs) {}

    std::unique_ptr<VmOptionsFile> open(const std::u16string& path) override {
        ScopedHandle file = openSharedForReading(wideUnits(path));
        if (!file.valid()) return nullptr;
        return std::make_unique<HandleFile>(std::move(file));
    }

    // Expands the written path without the ANSI-safe forms. An absolute result is kept as it is,
    // and a relative one is resolved against the including file's directory. With no base, as for
    // the default file or a configured line, it is made absolute from the working context. Both
    // the expanded text and the resolved path are handed back.
    std::u16string resolveInclude(const std::u16string* baseFile, const std::u16string& written16,
                                  std::u16string& expanded16) override {
        const std::wstring written = wideUnits(written16);
        std::wstring expanded = written;
        expandPlaceholdersWide(expanded, false, inputs_.placeholders());
        nativeLog(L"after exp from %ls %ls", expanded.c_str(), written.c_str());
        std::wstring resolved;
        if (isAbsolutePath(expanded))
            resolved = expanded;
        else if (baseFile)
            resolved = directoryOfFile(wideUnits(*baseFile)) + expanded;
        else
            makeAbsoluteWide(resolved, expanded, false);
        collapseBackslashes(resolved, 0);
        expanded16 = utf16Units(expanded);
        return utf16Units(resolved);
    }

    void expandLine(std::u16string& line) override {
        std::wstring wide = wideUnits(line);
        // The ANSI-safe forms are used here because option lines are later narrowed to the code
        // page by `narrow`.
        expandPlaceholdersWide(wide, true, inputs_.placeholders());
        line = utf16Units(wide);
    }

    // Passing null drops the information that characters were lost in the conversion.
    std::string narrow(const std::u16string& text) override { return toFileCodePage(wideUnits(text), nullptr); }
    void log(const std::u16string& entry) override { nativeLog(L"%ls", wideUnits(entry).c_str()); }
    void logError(const std::u16string& entry) override { nativeLogError(L"%ls", wideUnits(entry).c_str()); }

private:
    const LaunchInputs& inputs_;
};

// A decimal number as the runtime library's atoi reads it (leading blanks,
// sign, digits), held within the range of int.
int decimalValue(const std::string& text) {
    // For example, "  -12x" gives -12, "" gives 0, and "99999999999" gives INT_MAX. Accumulation
    // stops at INT_MAX + 1, so "-2147483648" yields INT_MIN without overflow.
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
    // No backslash escapes are applied, so a path such as "C:\\dir\\" keeps its backslashes.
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
    // Without a known runtime version no row is considered.
    if (version.empty()) return;
    const int major = majorJavaVersion(version);
    // Keeps cfgVersionOptionLine + 2 * row within the range of int.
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
        // A condition starting with '*' is matched as a version pattern. Otherwise it is "min-max"
        // over the major version: "9-11" matches 11, and "-11" matches any major up to 11 because
        // the empty minimum is 0. A condition without a dash never matches.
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
        // Only the first matching row is added.
        addVmOptionTokens(inputs, configuredTokens(inputs, line), sink);
        return;
    }
}

// The last "-Dsun.locale.formatasdefault=" argument, and with "true" the
// selected language and country.
void addLocaleOptions(const LaunchInputs& inputs, VmOptionSink& sink) {
    // The last matching argument wins. The comparison with "true" is exact, so "TRUE" adds no
    // language or country.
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
    // For each executable path it tries "app.exe" → "app.vmoptions", then "app.exe.vmoptions".
    // Paths of four characters or fewer skip the first form. The first file that opens wins.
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
    // An invalid handle makes the read do nothing. The null base file makes relative includes
    // resolve through makeAbsoluteWide.
    readVmOptionsStream(inputs, nullptr, options.file.get(), sink, options.path);
}

void readVmOptionsStream(const LaunchInputs& inputs, const std::wstring* baseFile, HANDLE stream,
                         VmOptionSink& sink, const std::wstring& shown) {
    // Both null and INVALID_HANDLE_VALUE count as not open. HandleFile does not own `stream`; the
    // caller keeps and closes it.
    if (!stream || stream == INVALID_HANDLE_VALUE) return;
    SystemVmOptionsFiles files(inputs);
    HandleFile file(stream);
    // `base` lives until the reader returns, so the pointer handed to it stays valid.
    const std::u16string base = baseFile ? utf16Units(*baseFile) : std::u16string();
    readVmOptions(files, baseFile ? &base : nullptr, &file, sink, utf16Units(shown));
}

void addVmOption(const LaunchInputs& inputs, const std::wstring* baseFile, const std::wstring& option,
                 VmOptionSink& sink) {
    SystemVmOptionsFiles files(inputs);
    const std::u16string base = baseFile ? utf16Units(*baseFile) : std::u16string();
    addVmOptionText(files, baseFile ? &base : nullptr, utf16Units(option), sink);
}

void addVmOptionTokens(const LaunchInputs& inputs, const ArgumentList& tokens, VmOptionSink& sink) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        // For example, "-include-options" followed by "x.vmoptions" becomes one option,
        // "-include-options x.vmoptions". A trailing "-include-options" with nothing after it is
        // passed alone.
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
    // The order fixes the sink's option order: the line, then the version row, then the locale
    // options.
    addConfiguredOptionLine(inputs, sink);
    addVersionSpecificOptions(inputs, sink);
    addLocaleOptions(inputs, sink);
}
