/*
 * Runs the Java-window wait on its own thread. run polls the process's visible windows about every
 * 100 ms and advances the bar every fifth pass. It ends on enough windows, a per-process marker of
 * 2, the timeout or a stop request.
 */
#include "launcher/java_window_wait.h"

#include <commctrl.h>

#include <algorithm>

#include "host/native_log.h"
#include "host/process_windows.h"

// From base 100 each step adds 75: 175, 250, 325, then 390 at the cap.
int javaWindowWaitPosition(int pos, int base) { return std::min(pos + (400 - base) / 4, 390); }

bool javaWindowWaitTimedOut(int iteration, DWORD perProcessMarker, bool noTimeoutSetting) {
    // At about 100 ms per pass, pass 2400 comes after roughly 240 seconds. A marker other than 1
    // never times out.
    return iteration == 2400 && perProcessMarker == 1 && !noTimeoutSetting;
}

bool JavaWindowWait::start(const Setup& setup) {
    // Ends any earlier thread before its setup is replaced.
    stop();
    setup_ = setup;
    // A manual-reset event, so timedOut stays true once it is set.
    timedOut_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return timedOut_.valid() && thread_.start(run, this, THREAD_PRIORITY_ABOVE_NORMAL);
}

DWORD WINAPI JavaWindowWait::run(void* self) {
    const JavaWindowWait& wait = *static_cast<JavaWindowWait*>(self);
    const Setup& setup = wait.setup_;
    // Without the MSI wrapper, the launcher's own progress dialog is one of the counted windows.
    const int needed = setup.msiWrapperMode ? 1 : 2;
    int pos = setup.progressBase;
    for (int iteration = 1; countVisibleWindows(GetCurrentProcessId(), setup.console) < needed; ++iteration) {
        const DWORD marker = setup.marker.read(true);
        if (marker == 2) break;
        if (iteration % 5 == 0) {
            pos = javaWindowWaitPosition(pos, setup.progressBase);
            SendDlgItemMessageA(setup.window, 1001, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
        }
        if (javaWindowWaitTimedOut(iteration, marker, setup.noTimeout)) {
            nativeLog(L"timeout");
            SetEvent(wait.timedOut_.get());
            return 1;
        }
        // A stop leaves the marker and the window as they are.
        if (wait.thread_.stopRequested(100)) return 0;
    }
    setup.marker.mark(false, true, false);
    nativeLog(L"Java window visible");
    ShowWindow(setup.window, SW_HIDE);
    return 0;
}
