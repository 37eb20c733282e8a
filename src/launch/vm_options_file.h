// Virtual-machine options from the ".vmoptions" file beside the executable,
// from the files it includes and from the configuration: the configured
// option line, the version-specific rows and the locale options.
#ifndef QLX_LAUNCH_VM_OPTIONS_FILE_H
#define QLX_LAUNCH_VM_OPTIONS_FILE_H

#include <windows.h>

#include <string>

#include "host/command_line.h"
#include "host/handles.h"
#include "launch/launch_inputs.h"
#include "launch/vm_options_reader.h"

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

#endif
