// A thread that runs until it returns or is told to stop: the routine waits
// on the stop event between its steps. The holder stops it and waits for it
// when it goes, so that no such thread outlives what it reads.
#ifndef QLX_HOST_STOPPABLE_THREAD_H
#define QLX_HOST_STOPPABLE_THREAD_H

#include <windows.h>

#include "host/handles.h"

class StoppableThread {
public:
    StoppableThread() = default;
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;
    ~StoppableThread() { stop(); }

    // Starts `routine(parameter)` at `priority` (a thread that runs stops
    // first); false when it could not be started.
    bool start(LPTHREAD_START_ROUTINE routine, void* parameter, int priority);
    // Tells the thread to stop and waits until it has, delivering the
    // messages it sends to windows of the calling thread meanwhile.
    void stop();
    // Waits up to `ms` for the stop; true when the thread is to stop.
    bool stopRequested(DWORD ms) const { return WaitForSingleObject(stop_.get(), ms) == WAIT_OBJECT_0; }
    // Whether the thread has ended (or never ran).
    bool finished() const { return !thread_.valid() || WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0; }

private:
    ScopedHandle thread_;
    ScopedHandle stop_;
};

#endif
