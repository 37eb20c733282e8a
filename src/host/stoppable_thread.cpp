#include "host/stoppable_thread.h"

bool StoppableThread::start(LPTHREAD_START_ROUTINE routine, void* parameter, int priority) {
    stop();
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_.valid()) return false;
    thread_.reset(CreateThread(nullptr, 0, routine, parameter, 0, nullptr));
    if (!thread_.valid()) return false;
    SetThreadPriority(thread_.get(), priority);
    return true;
}

void StoppableThread::stop() {
    if (!thread_.valid()) return;
    SetEvent(stop_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}
