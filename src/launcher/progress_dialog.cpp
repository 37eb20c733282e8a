#include "launcher/progress_dialog.h"

#include <commctrl.h>

#include "host/native_log.h"
#include "launcher/work_sequence.h"
#include "media/jre_archive.h"

// Stands in until the progress dialog is built: there is no class to
// register yet.
void registerDialogClass() {}

// Stands in until the progress dialog is built: runs the work sequence
// directly on the calling thread, without a window.
void showProgressDialog(HINSTANCE) { runWorkSequence(nullptr); }

namespace {

struct Activation {
    DWORD pid;
    bool restore;
};

BOOL CALLBACK activateWindow(HWND window, LPARAM param) {
    const auto* activation = reinterpret_cast<const Activation*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != activation->pid || !IsWindowVisible(window)) return TRUE;
    nativeLog(L"found window %p", window);
    if (activation->restore && IsIconic(window)) {
        nativeLog(L"restore");
        ShowWindow(window, SW_RESTORE);
    }
    nativeLog(L"foreground");
    SetForegroundWindow(window);
    nativeLog(L"popup");
    SetForegroundWindow(GetLastActivePopup(window));
    nativeLog(L"done");
    return TRUE;
}

}  // namespace

void activateProcessWindows(DWORD pid, bool restore) {
    Activation activation{pid, restore};
    EnumWindows(activateWindow, reinterpret_cast<LPARAM>(&activation));
}

DWORD WINAPI packedJreTicker(LPVOID dialog) {
    const HWND window = static_cast<HWND>(dialog);
    for (int pos = 200; pos < 300 && !jreUnpackFinished.load();) {
        Sleep(jreExtractionMillis.load() / 10);
        pos += 10;
        SendDlgItemMessageA(window, 1001, PBM_SETPOS, pos, 0);
    }
    return 0;
}
