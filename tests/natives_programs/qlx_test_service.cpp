// A service for the tests of the service natives.
//
//   qlx_test_service.exe LOG [STOP_MS [advance|stall [HINT_MS]]]
//
// Appends "start" and the start arguments to LOG when it starts, and "stop"
// when asked to stop. Stopping takes STOP_MS milliseconds in the stop-pending
// state with the wait hint HINT_MS (default 1000); with "advance" the
// checkpoint grows every 300 milliseconds, with "stall" it stays at 1. A
// service nobody stops stops itself after two minutes.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring g_log;
DWORD g_stopMs = 0;
bool g_advance = true;
DWORD g_hintMs = 1000;

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopRequested = nullptr;

void appendLog(const std::wstring& line) {
    HANDLE file = CreateFileW(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::wstring text = line + L"\n";
    char utf8[4096];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8, sizeof utf8,
                                          nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, utf8, static_cast<DWORD>(bytes), &written, nullptr);
    CloseHandle(file);
}

void report(DWORD state, DWORD checkpoint, DWORD hint) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwCheckPoint = checkpoint;
    status.dwWaitHint = hint;
    SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        SetEvent(g_stopRequested);
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD argc, wchar_t** argv) {
    g_statusHandle = RegisterServiceCtrlHandlerExW(L"", handler, nullptr);
    if (!g_statusHandle) return;
    g_stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring line = L"start";
    for (DWORD i = 1; i < argc; ++i) line += L" " + std::wstring(argv[i]);
    appendLog(line);
    report(SERVICE_RUNNING, 0, 0);
    WaitForSingleObject(g_stopRequested, 120000);
    appendLog(L"stop");
    const DWORD start = GetTickCount();
    DWORD checkpoint = 1;
    report(SERVICE_STOP_PENDING, checkpoint, g_hintMs);
    while (GetTickCount() - start < g_stopMs) {
        Sleep(300);
        if (g_advance) ++checkpoint;
        report(SERVICE_STOP_PENDING, checkpoint, g_hintMs);
    }
    report(SERVICE_STOPPED, 0, 0);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 2;
    g_log = argv[1];
    if (argc > 2) g_stopMs = wcstoul(argv[2], nullptr, 10);
    if (argc > 3) g_advance = std::wstring(argv[3]) != L"stall";
    if (argc > 4) g_hintMs = wcstoul(argv[4], nullptr, 10);
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L""), serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
