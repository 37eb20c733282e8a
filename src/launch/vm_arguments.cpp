#include "launch/vm_arguments.h"

// Stands in until the argument assembly is built: no override.
std::string getJvmOverride(const ArgumentList&) { return {}; }
