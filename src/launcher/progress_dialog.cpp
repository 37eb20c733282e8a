/*
 * Runs dialog 103 modally on the calling thread while a worker thread runs the work sequence or
 * the runtime chooser. The ProgressDialog on showProgressDialog's stack links the dialog
 * procedure, the worker and the RunState. The worker ends the dialog by posting
 * END_DIALOG_MESSAGE. Cancel instead clears the install markers, raises the process cancel flag
 * and ends the dialog itself. WindowProgress and PackedRuntimeTicker move control 1001 on other
 * paths.
 */
#include "launcher/progress_dialog.h"

#include <commctrl.h>

#include "host/dynamic_function.h"
#include "host/native_log.h"
#include "launcher/dialog_look.h"
#include "launcher/exit.h"
#include "launcher/work_sequence.h"
#include "resources/resource_ids.h"

namespace {

constexpr int PROGRESS_CONTROL = 1001;

// What dialog 103 knows while it runs.
struct ProgressDialog {
    RunState& state;
    bool chooserOnly;
    ScopedHandle worker;
    HBRUSH brush = nullptr;
};

DWORD WINAPI sequenceWorker(LPVOID param) {
    auto* dialog = static_cast<ProgressDialog*>(param);
    const HWND window = dialog->state.dialogWindow;
    const int result = runWorkSequence(dialog->state, window);
    // The Java application has ended: so does the (hidden) dialog, and the
    // entry point returns.
    if (!isCancelled()) PostMessageW(window, END_DIALOG_MESSAGE, 0, 0);
    return static_cast<DWORD>(result);
}

DWORD WINAPI chooserWorker(LPVOID param) {
    auto* dialog = static_cast<ProgressDialog*>(param);
    showJreChooser(dialog->state, dialog->state.dialogWindow);
    return 0;
}

INT_PTR CALLBACK progressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG stores the pointer, so messages that arrive before it see no
    // dialog.
    auto* dialog = reinterpret_cast<ProgressDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        dialog = reinterpret_cast<ProgressDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        applyDialogLook(window);
        const RunState& state = dialog->state;
        // Set before the worker is created, because the worker reads the window from the state.
        dialog->state.dialogWindow = window;
        SendDlgItemMessageA(window, PROGRESS_CONTROL, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SetDlgItemTextW(window, 1003, shownText(state, 20007).c_str());
        SetDlgItemTextW(window, 2, shownText(state, 20012).c_str());
        SetWindowTextW(window, shownText(state, 20013).c_str());
        dialog->worker.reset(
            CreateThread(nullptr, 0, dialog->chooserOnly ? chooserWorker : sequenceWorker, dialog, 0, nullptr));
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // Only commands 1 and 2 cancel (Escape and the close box also send 2); any other command
        // is left to the default handling.
        if (id != 1 && id != 2) return FALSE;
        nativeLog(L"Canceled installer");
        // Both the per-process and the global markers are deleted, since no runtime is going to
        // start.
        dialog->state.marker.mark(false, true, true);
        requestCancel();
        EndDialog(window, id);
        return TRUE;
    }
    case END_DIALOG_MESSAGE:
        // The worker posts this with wParam 0, which becomes the dialog's result.
        EndDialog(window, static_cast<INT_PTR>(wParam));
        return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        return dialog ? darkControlColour(reinterpret_cast<HDC>(wParam), dialog->brush) : 0;
    case WM_DESTROY:
        if (dialog) {
            if (dialog->brush) DeleteObject(dialog->brush);
            dialog->brush = nullptr;
            // Message boxes after this have no owner rather than a dead one.
            if (dialog->state.dialogWindow == window) dialog->state.dialogWindow = nullptr;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

void WindowProgress::setRange(int low, int high) {
    // With no window nothing is shown, and the call does nothing.
    if (window_) SendDlgItemMessageA(window_, PROGRESS_CONTROL, PBM_SETRANGE, 0, MAKELPARAM(low, high));
}

void WindowProgress::setPosition(int position) {
    if (window_) SendDlgItemMessageA(window_, PROGRESS_CONTROL, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void WindowProgress::announce(const char* text) { printConsoleText(consoleOutput_, text); }

bool useMonitorDpiForOwnDialogs() {
    using SetThreadDpiAwarenessContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto setContext =
        systemFunction<SetThreadDpiAwarenessContextFunction>(L"user32.dll", "SetThreadDpiAwarenessContext");
    // Looked up at run time so that the launcher still starts where user32 lacks the function; a
    // null result means the context was refused.
    return setContext && setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != nullptr;
}

ScopedHandle showProgressDialog(RunState& state, bool chooserOnly) {
    useMonitorDpiForOwnDialogs();
    ProgressDialog dialog{state, chooserOnly, {}, nullptr};
    // -1 means the dialog could not be created at all.
    if (DialogBoxParamA(state.instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, progressDialogProc,
                        reinterpret_cast<LPARAM>(&dialog)) == -1) {
        // No dialog (no desktop): the work is done all the same, unseen.
        nativeLogError(L"could not show the progress dialog (%d)", GetLastError());
        if (chooserOnly)
            showJreChooser(state, nullptr);
        else
            runWorkSequence(state, nullptr);
    }
    // After a cancel the worker may still be running; the caller gets its handle to wait on.
    return std::move(dialog.worker);
}

void PackedRuntimeTicker::start(HWND window, DWORD extractionMillis) {
    stop();
    window_ = window;
    // Example: 5000 ms gives 500 ms steps, ten of them carrying the bar from 200 to 300.
    stepMillis_ = extractionMillis / 10;
    thread_.start(run, this, THREAD_PRIORITY_ABOVE_NORMAL);
}

DWORD WINAPI PackedRuntimeTicker::run(void* self) {
    const auto* ticker = static_cast<PackedRuntimeTicker*>(self);
    for (int pos = 200; pos < 300;) {
        // A stop request ends the ticking wherever the bar stands.
        if (ticker->thread_.stopRequested(ticker->stepMillis_)) break;
        pos += 10;
        SendDlgItemMessageA(ticker->window_, PROGRESS_CONTROL, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    }
    return 0;
}
