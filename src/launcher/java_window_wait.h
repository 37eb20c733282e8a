// The wait for the Java application's first window: a thread that advances
// the progress bar while it watches the process's visible windows, then
// hides the progress window. A Java application whose window does not come
// within about four minutes times the wait out; the thread only signals
// that, and the thread that runs the work sequence ends the run.
#ifndef QLX_LAUNCHER_JAVA_WINDOW_WAIT_H
#define QLX_LAUNCHER_JAVA_WINDOW_WAIT_H

#include <windows.h>

#include "host/handles.h"
#include "host/stoppable_thread.h"
#include "launcher/install_marker.h"

// The bar position at every 5th iteration of the wait: a quarter of the
// way from `base` to 400 further than `pos`, at most 390.
int javaWindowWaitPosition(int pos, int base);
// Whether iteration `iteration` times the wait out.
bool javaWindowWaitTimedOut(int iteration, DWORD perProcessMarker, bool noTimeoutSetting);

class JavaWindowWait {
public:
    struct Setup {
        HWND window = nullptr;         // its control 1001 gets the progress; hidden when the wait ends
        int progressBase = 100;        // where the bar starts
        bool msiWrapperMode = false;   // one visible window suffices (no dialog of the launcher's own)
        bool noTimeout = false;        // setting 159
        HWND console = nullptr;        // the process's console window, not counted
        InstallMarker marker;
    };

    JavaWindowWait() = default;
    JavaWindowWait(const JavaWindowWait&) = delete;
    JavaWindowWait& operator=(const JavaWindowWait&) = delete;
    // Starts the thread (at a priority above normal); false when it could
    // not be started. The holder stops it (if it still runs) when it goes.
    bool start(const Setup& setup);
    // Ends the wait early and waits for the thread.
    void stop() { thread_.stop(); }
    // Signalled when the wait timed out.
    HANDLE timedOutEvent() const { return timedOut_.get(); }
    bool timedOut() const { return WaitForSingleObject(timedOut_.get(), 0) == WAIT_OBJECT_0; }
    // Whether the thread has ended (the window came, the marker said 2, it
    // timed out or was stopped).
    bool finished() const { return thread_.finished(); }

private:
    static DWORD WINAPI run(void* self);

    Setup setup_;
    ScopedHandle timedOut_;
    StoppableThread thread_;  // last: stopped before the rest goes
};

#endif
