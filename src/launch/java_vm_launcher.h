// Creating the virtual machine on a thread of its own, the set-up the Java
// side expects after creation, and the call of the launcher class's main.
#ifndef QLX_LAUNCH_JAVA_VM_LAUNCHER_H
#define QLX_LAUNCH_JAVA_VM_LAUNCHER_H

#include <windows.h>
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launch/vm_arguments.h"
#include "launcher/entry.h"

// One launch: the program arguments (element 0 the program name as
// written) and the initialisation arguments of the virtual machine.
struct LaunchContext {
    ArgumentList programArguments;
    VmInitArgs initArgs;
};

// The virtual machine of the process, once created (null before).
extern JavaVM* launchedVm;
extern JNIEnv* launchEnv;
extern bool vmCreated;

// Builds the launcher properties and the options, creates the virtual
// machine on a thread with the stack size of the last "-Xss" option and
// runs main; returns when main has returned (true) or the launch failed.
bool launchProgram(const ArgumentList& arguments);

// The body of the launch thread: creation, set-up, main, destruction.
bool createVmAndRunMain(LaunchContext& context);

// Calls main of the launcher class; true when it returned without a pending
// exception. A missing class or main method ends the run (1010, 1011).
bool invokeLauncherMain(LaunchContext& context);

// Binds the natives of this executable (product family i only).
void registerHelperNatives();

// "-Dname=value" for each launcher property that applies, in order.
std::vector<std::string> buildLauncherProperties();

// The five leading parameters of main.
std::vector<std::wstring> buildLauncherMainHead();

// The whole parameter list of main.
std::vector<std::wstring> buildLauncherMainParameters(const ArgumentList& programArguments);

// A memory size: decimal digits and at most one of k, m, g, t (either
// case); -1 for anything else or a size beyond 64 bits.
int64_t parseMemorySize(const std::string& text);

// The stack reservation of the launch thread: the last positive "-Xss"
// value (32 bits), at least 65536; 0 for the default.
DWORD launchStackSize(const std::vector<std::string>& options);

#endif
