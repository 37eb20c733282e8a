// A system call that may block for good (a flush that waits for a peer, a
// name query on a synchronous handle another thread reads from), run on a
// thread of its own so that its caller can stop waiting.
#ifndef QLX_HOST_BOUNDED_CALL_H
#define QLX_HOST_BOUNDED_CALL_H

#include <windows.h>

#include <functional>

// Runs `call` on a new thread and waits up to `timeoutMs` for it to return;
// true when it did. Otherwise its synchronous I/O is cancelled
// (CancelSynchronousIo) and the thread is left to end by itself: `call`
// must own everything it touches (captured by value or shared), because it
// may outlive its caller. Such a thread never holds up the process's end:
// ExitProcess ends it with every other thread. False too when no thread
// could be started (then `call` never runs).
bool callWithTimeout(std::function<void()> call, DWORD timeoutMs);

#endif
