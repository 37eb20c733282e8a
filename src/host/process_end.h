// The end of the process. Whichever thread ends the process does so once:
// a second thread that tries at the same time waits until the process is
// gone. The end closes the native log (deleting a flight recorder that
// nobody asked to keep), flushes the C runtime's streams and ends the
// process without running static destructors, which other threads of the
// process (a worker, the Java threads) may still be using.
#ifndef QLX_HOST_PROCESS_END_H
#define QLX_HOST_PROCESS_END_H

// Claims the end for the calling thread. Returns at once for the first
// caller (and again for that thread); any other thread never returns from
// it (the process ends under it).
void claimProcessEnd();

// Claims the end and ends the process with `code`.
[[noreturn]] void endProcess(int code);

// From now on an exception that nobody handles (a crash) is logged and ends
// the process with the exception's code (0xC0000005 and the like), so that
// a crash never looks like an end the launcher chose (0, 1, 5, 83). The
// calling thread keeps stack in reserve for it (a stack overflow too).
void installCrashHandler();

#endif
