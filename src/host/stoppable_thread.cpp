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
    // The thread may be inside SendMessage to a window of this thread (a
    // progress bar, a dialog it hides): such sent messages are delivered
    // while waiting, or both threads would wait for each other.
    const HANDLE thread = thread_.get();
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    thread_.reset();
}
