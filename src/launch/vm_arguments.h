// Assembly of the virtual machine's arguments.
#ifndef QLX_LAUNCH_VM_ARGUMENTS_H
#define QLX_LAUNCH_VM_ARGUMENTS_H

#include <string>

#include "launcher/entry.h"

// The runtime location given on the command line; empty when none.
std::string getJvmOverride(const ArgumentList& programArguments);

#endif
