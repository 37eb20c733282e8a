// The reading of options files over plain text: lines, comments, the
// class-path lines, "-include-options" and the run's budget of files,
// depth and bytes. What touches the system (opening and reading a file,
// resolving an include's path, placeholders, the file code page, the log)
// is behind VmOptionsFiles: launch/vm_options_file.cpp implements it over
// Win32, the fuzzer and the host tests over files in memory.
#ifndef QLX_LAUNCH_VM_OPTIONS_READER_H
#define QLX_LAUNCH_VM_OPTIONS_READER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A file by its volume and index (not by name, which may differ for one
// file); `known` is false when the system cannot tell.
struct VmOptionsFileId {
    uint32_t volume = 0;
    uint64_t index = 0;
    bool known = false;
};

// Files larger than this are not read (an error entry says so).
constexpr int64_t MAX_VM_OPTIONS_FILE_BYTES = 16 << 20;
// Includes nested deeper than this are not followed.
constexpr size_t MAX_VM_OPTIONS_DEPTH = 32;
// The options files of one assembly, all includes counted, are read up to
// this many files and bytes; the rest is refused (once in the log) and what
// was read stays.
constexpr size_t MAX_VM_OPTIONS_FILES = 256;
constexpr int64_t MAX_VM_OPTIONS_TOTAL_BYTES = 16 << 20;

// The budget of one assembly. The launcher keeps these bounds; a fuzzer
// sets smaller ones, so that its inputs reach them sooner.
struct VmOptionsBudget {
    int64_t fileBytes = MAX_VM_OPTIONS_FILE_BYTES;
    size_t depth = MAX_VM_OPTIONS_DEPTH;
    size_t files = MAX_VM_OPTIONS_FILES;
    int64_t totalBytes = MAX_VM_OPTIONS_TOTAL_BYTES;
};

// Where the options of one assembly go. Every value is narrow text of the
// file code page. A later class-path replacement, prefix or suffix replaces
// an earlier one of the same kind.
struct VmOptionSink {
    std::vector<std::string> options;
    std::optional<std::string> classPath;        // "-classpath "
    std::optional<std::string> classPathSuffix;  // "-classpath/a "
    std::optional<std::string> classPathPrefix;  // "-classpath/p "
    // The files being read, outermost first, so that a file that includes
    // itself, directly or through others, is not read again inside itself.
    std::vector<VmOptionsFileId> reading;
    // What the files of one assembly may cost, and have cost so far, across
    // all includes.
    VmOptionsBudget budget;
    size_t filesRead = 0;
    int64_t bytesRead = 0;
    // What a console run tells the user about options files it did not read
    // (UTF-16 text).
    std::vector<std::u16string> notices;
};

// One open options file.
class VmOptionsFile {
public:
    // How reading the whole file ended.
    struct Read {
        enum Outcome { Complete, TooLarge, Failed } outcome = Complete;
        int64_t size = 0;     // TooLarge: the size that passed the limit
        uint32_t error = 0;   // Failed: the system's error code
    };
    virtual ~VmOptionsFile() = default;
    virtual VmOptionsFileId identity() = 0;
    // Appends the whole file to `bytes`; TooLarge as soon as it is seen to
    // hold more than `limit` bytes.
    virtual Read readAll(int64_t limit, std::string& bytes) = 0;
};

// What the reading needs from the system. Paths and options are UTF-16.
class VmOptionsFiles {
public:
    virtual ~VmOptionsFiles() = default;
    // The file at a resolved path; null when it does not open.
    virtual std::unique_ptr<VmOptionsFile> open(const std::u16string& path) = 0;
    // The path an include names: `written` with its placeholders expanded
    // (`expanded`), made absolute against the directory of `baseFile`
    // (against the working directory without one).
    virtual std::u16string resolveInclude(const std::u16string* baseFile, const std::u16string& written,
                                          std::u16string& expanded) = 0;
    // The placeholders of one option line.
    virtual void expandLine(std::u16string& line) = 0;
    // Text in the file code page.
    virtual std::string narrow(const std::u16string& text) = 0;
    virtual void log(const std::u16string& entry) = 0;
    virtual void logError(const std::u16string& entry) = 0;
};

// The blanks an option line is trimmed of (the C locale's white space).
bool isLineSpace(char c);

// Reads `file` line by line into `sink` (nothing without a file).
// `baseFile` is its path (relative includes are resolved against its
// directory), or null for the default file; the log and the notices name
// the file `shown`, else `baseFile`, else "(default)".
void readVmOptions(VmOptionsFiles& files, const std::u16string* baseFile, VmOptionsFile* file, VmOptionSink& sink,
                   const std::u16string& shown = {});

// One option: "-include-options PATH", "-classpath CP", "-classpath/p CP",
// "-classpath/a CP", or an option for the virtual machine.
void addVmOptionText(VmOptionsFiles& files, const std::u16string* baseFile, const std::u16string& option,
                     VmOptionSink& sink);

#endif
