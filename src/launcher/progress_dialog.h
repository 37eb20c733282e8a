// The progress dialog (resource 103): it runs the work sequence on a worker
// thread, owns the Cancel button, and reports the steps' progress on its
// bar. Also the progress of a run without the dialog (the MSI wrapper's
// window, or none) and the ticker of a packed runtime.
#ifndef QLX_LAUNCHER_PROGRESS_DIALOG_H
#define QLX_LAUNCHER_PROGRESS_DIALOG_H

#include <windows.h>

#include "host/handles.h"
#include "host/progress.h"
#include "host/stoppable_thread.h"
#include "launcher/run_state.h"

// Progress on control 1001 of a window (none: no progress shown); cancel
// is the process's cancel state; announcements go to the console.
class WindowProgress : public Progress {
public:
    WindowProgress(HWND window, bool consoleOutput) : window_(window), consoleOutput_(consoleOutput) {}
    void setRange(int low, int high) override;
    void setPosition(int position) override;
    void announce(const char* text) override;
    bool cancelled() const override { return isCancelled(); }
    HWND window() const { return window_; }

private:
    HWND window_;
    bool consoleOutput_;
};

// Shows dialog 103 modally. Its worker thread runs the work sequence, or
// with `chooserOnly` only the runtime chooser (dialog 104), which ends the
// dialog when it has done. Returns when the dialog has ended, with the
// worker thread (which may still run after a cancel).
ScopedHandle showProgressDialog(RunState& state, bool chooserOnly);

// The launcher's own dialogs, made by the calling thread from here on,
// follow the DPI of their monitor and are resized by Windows when it
// changes (per-monitor v2 for this thread only; Windows 10 1607 and later).
// The process stays per-monitor v1 for the Java toolkit (launcher.manifest).
// False where the system lacks that awareness (the dialogs then keep the
// process's).
bool useMonitorDpiForOwnDialogs();

// Advances the bar of `window` from 200 towards 300 (10 a step, a tenth of
// `extractionMillis` apart) while the packed archives of the runtime are
// unpacked.
class PackedRuntimeTicker {
public:
    void start(HWND window, DWORD extractionMillis);
    void stop() { thread_.stop(); }

private:
    static DWORD WINAPI run(void* self);
    HWND window_ = nullptr;
    DWORD stepMillis_ = 0;
    StoppableThread thread_;  // last: stopped before the rest goes
};

#endif
