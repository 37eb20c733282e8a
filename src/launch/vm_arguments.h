// Assembly of the virtual machine's arguments: launcher properties,
// configured options and options files, "-J" arguments, class path and
// module path, module options and argument files; the runtime location
// forced with "-jvm=", and the removal of the Java option variables.
#ifndef QLX_LAUNCH_VM_ARGUMENTS_H
#define QLX_LAUNCH_VM_ARGUMENTS_H

#include <jni.h>

#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/failure.h"
#include "launch/launch_inputs.h"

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
// unrecognised options ignored). Fails as appendPathEntries does.
Status assembleVmOptions(const LaunchInputs& inputs, const std::vector<std::string>& launcherProperties,
                         VmInitArgs& initArgs);

// Appends the resolved entries of setting 121 (class path) or 132 (module
// path) to `target`, each followed by ";". A required entry that is missing
// gives failure 1006 (1008 for a variable) naming it.
Status appendPathEntries(const LaunchInputs& inputs, int entryId, std::string& target);

// Joins each module option name ("--add-opens", ...) with the option that
// follows it: "name=value".
void joinModuleOptions(std::vector<std::string>& options);

// The runtime location given with "-J-jvm=" (setting 125) or "-jvm=" in the
// configured option line or the default options file; empty when none.
// What the options files it read refused goes to `notices` when given.
std::string getJvmOverride(const LaunchInputs& inputs, std::vector<std::wstring>* notices = nullptr);

#endif
