// Creating the virtual machine on a thread of its own, the set-up the Java
// side expects after creation, and the call of the launcher class's main.
#ifndef QLX_LAUNCH_JAVA_VM_LAUNCHER_H
#define QLX_LAUNCH_JAVA_VM_LAUNCHER_H

#include <windows.h>
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/failure.h"
#include "launch/launch_inputs.h"
#include "launch/vm_arguments.h"

// Builds the launcher properties and the options, creates the virtual
// machine on a thread with the stack size of the last "-Xss" option and
// runs main; returns when main has returned. Failures: 1005 when the
// virtual machine did not start or main did not complete (logged "Could not
// start JVM"), 1010 or 1011 when the launcher class or its main method is
// missing, and those of the option assembly. After a failure the virtual
// machine, when it was created, stays alive: the launcher ends the process.
Status launchProgram(const LaunchInputs& inputs);

// The body of the launch thread: creation, set-up, main, destruction.
Status createVmAndRunMain(const LaunchInputs& inputs, VmInitArgs& initArgs);

// Calls main of the launcher class; a missing class or main method gives
// failure 1010 or 1011, a main that throws failure 1005.
Status invokeLauncherMain(JNIEnv* env, const LaunchInputs& inputs);

// Binds the natives of this executable (product family i only).
void registerHelperNatives(JNIEnv* env, char productFamily);

// "-Dname=value" for each launcher property that applies, in order.
std::vector<std::string> buildLauncherProperties(const LaunchInputs& inputs);

// The five leading parameters of main.
std::vector<std::wstring> buildLauncherMainHead(const LaunchInputs& inputs);

// The whole parameter list of main.
std::vector<std::wstring> buildLauncherMainParameters(const LaunchInputs& inputs);

// A memory size: decimal digits and at most one of k, m, g, t (either
// case); -1 for anything else or a size beyond 64 bits.
int64_t parseMemorySize(const std::string& text);

// The stack reservation of the launch thread: the last positive "-Xss"
// value (32 bits), at least 65536; 0 for the default.
DWORD launchStackSize(const std::vector<std::string>& options);

#endif
