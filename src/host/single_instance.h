// Single-instance control: a named semaphore derived from the executable's
// canonical path, held for the life of the process.
#ifndef QLX_HOST_SINGLE_INSTANCE_H
#define QLX_HOST_SINGLE_INSTANCE_H

#include <windows.h>

#include <string>

// Creates this process's semaphore. In single-instance mode a second
// instance brings the first one's windows to the front and ends with exit
// code 0; otherwise every instance gets a numbered semaphore of its own.
// Returns only when this process may go on.
void applySingleInstance();

// The semaphore name; empty when applySingleInstance has not run.
std::string getSemaphoreName();

// The process id stored for this executable, or 0.
DWORD readInstancePid();
// Stores the current process id for this executable.
void writeInstancePid();

#endif
