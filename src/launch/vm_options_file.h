// Virtual-machine options from the ".vmoptions" file beside the executable,
// from the files it includes and from the configuration: the configured
// option line, the version-specific rows and the locale options.
#ifndef QLX_LAUNCH_VM_OPTIONS_FILE_H
#define QLX_LAUNCH_VM_OPTIONS_FILE_H

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/handles.h"
#include "launch/launch_inputs.h"

// A file by its volume and index (not by name, which may differ for one
// file); `known` is false when the system cannot tell.
struct VmOptionsFileId {
    uint32_t volume = 0;
    uint64_t index = 0;
    bool known = false;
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
    // What the files of one assembly have cost so far, across all includes.
    size_t filesRead = 0;
    int64_t bytesRead = 0;
    // What a console run tells the user about options files it did not read.
    std::vector<std::wstring> notices;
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

// The default options file: the executable's long path less its last four
// characters plus ".vmoptions", then the path plus ".vmoptions", then both
// for the executable's final path. `file` is not valid when none opens.
struct DefaultVmOptionsFile {
    ScopedHandle file;
    std::wstring path;
};
DefaultVmOptionsFile openDefaultVmOptionsFile();
// Opens it and reads it into `sink` (its includes resolved against the
// executable's directory); logs whether there was one.
void readDefaultVmOptionsFile(const LaunchInputs& inputs, VmOptionSink& sink);

// Reads `stream` line by line into `sink` (nothing when it is not open).
// `baseFile` is the path of the file (relative includes are resolved
// against its directory), or null for the default file; the log and the
// notices name the file `shown`, else `baseFile`.
void readVmOptionsStream(const LaunchInputs& inputs, const std::wstring* baseFile, HANDLE stream,
                         VmOptionSink& sink, const std::wstring& shown = {});

// One option: "-include-options PATH", "-classpath CP", "-classpath/p CP",
// "-classpath/a CP", or an option for the virtual machine.
void addVmOption(const LaunchInputs& inputs, const std::wstring* baseFile, const std::wstring& option,
                 VmOptionSink& sink);

// The tokens of a configured option line; "-include-options" joins with the
// token that follows it.
void addVmOptionTokens(const LaunchInputs& inputs, const ArgumentList& tokens, VmOptionSink& sink);

// The configured option line (setting 123) alone.
void addConfiguredOptionLine(const LaunchInputs& inputs, VmOptionSink& sink);

// The configured option line, the first matching version-specific row (for
// the loaded runtime's version) and the locale options of the arguments.
void addConfiguredVmOptions(const LaunchInputs& inputs, VmOptionSink& sink);

// Whether `text` matches `pattern` as a whole ("*" any run, "?" any one
// character, everything else itself, case-sensitively).
bool matchesVersionPattern(const std::string& pattern, const std::string& text);

// The major version of a version text: the first number, or the second
// when the first is 1; -1 without numbers.
int majorJavaVersion(const std::string& versionText);

#endif
