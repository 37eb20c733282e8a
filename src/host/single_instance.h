// Single-instance control: a named semaphore derived from the executable's
// canonical path, held for the life of the process.
#ifndef QLX_HOST_SINGLE_INSTANCE_H
#define QLX_HOST_SINGLE_INSTANCE_H

#include <windows.h>

#include <string>

#include "host/handles.h"

// The settings of single-instance control.
struct SingleInstanceSettings {
    bool machineScope = false;    // one instance per machine ("Global\")
    bool sessionScope = false;    // one instance per session ("Local\")
    bool singleInstance = false;  // a second start ends; otherwise every instance is numbered
};

// This process's place among the instances of the executable. The
// semaphore is held as long as the claim (for the process: until it ends).
struct InstanceClaim {
    std::string semaphoreName;  // the name handed to the Java side and the deletion helper
    ScopedHandle semaphore;
    // Single-instance mode and another instance holds the name: this one
    // is to end. `otherPid` is that instance's process id (0: unknown).
    bool anotherInstance = false;
    DWORD otherPid = 0;
};

// Creates this process's semaphore. In single-instance mode a second
// instance reports the first one's process id (waiting up to five seconds
// for it to be registered); otherwise every instance gets a numbered
// semaphore of its own.
InstanceClaim claimInstance(const SingleInstanceSettings& settings);

// The process id stored for this executable, or 0.
DWORD readInstancePid();
// Stores the current process id for this executable.
void writeInstancePid();

#endif
