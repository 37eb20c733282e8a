// Assembly of the virtual machine's arguments: launcher properties,
// configured options and options files, "-J" arguments, class path and
// module path, module options and argument files; the runtime location
// forced with "-jvm=", and the removal of the Java option variables.
#ifndef QLX_LAUNCH_VM_ARGUMENTS_H
#define QLX_LAUNCH_VM_ARGUMENTS_H

#include <jni.h>

#include <string>
#include <vector>

#include "launcher/entry.h"

// The initialisation arguments of JNI_CreateJavaVM with the option texts
// they point into. `setOptions` copies the texts and points `args` at them.
struct VmInitArgs {
    std::vector<std::string> texts;
    std::vector<JavaVMOption> options;
    JavaVMInitArgs args{};
    VmInitArgs() = default;
    VmInitArgs(const VmInitArgs&) = delete;
    VmInitArgs& operator=(const VmInitArgs&) = delete;
    void setOptions(std::vector<std::string> optionTexts);
};

// The final option list for one launch, in `initArgs` (version 1.2,
// unrecognised options ignored).
void assembleVmOptions(const std::vector<std::string>& launcherProperties, const ArgumentList& programArguments,
                       VmInitArgs& initArgs);

// Appends the resolved entries of setting 121 (class path) or 132 (module
// path) to `target`, each followed by ";". A required entry that is missing
// ends the run (message 1006, or 1008 for a variable).
void appendPathEntries(int entryId, std::string& target);

// Joins each module option name ("--add-opens", ...) with the option that
// follows it: "name=value".
void joinModuleOptions(std::vector<std::string>& options);

// The runtime location given with "-J-jvm=" (setting 125) or "-jvm=" in the
// configured option line or the default options file; empty when none.
std::string getJvmOverride(const ArgumentList& programArguments);

// Removes _JAVA_OPTIONS, JDK_JAVA_OPTIONS and JAVA_TOOL_OPTIONS from the
// process environment, from the launcher's C runtime and from a loaded
// ucrtbase.dll.
void clearJavaOptionsEnvironment();

#endif
