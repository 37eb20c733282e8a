// The host probe, started by the tests:
//
//   hold FILE EVENT        opens FILE without sharing and keeps it open
//                          until the named event is set (at most 120 s)
//   exit DIR CODE [restart] takes DIR as the extraction directory, creates
//                          its instance semaphore like a launcher and
//                          leaves through the exit routine with CODE
//                          (restart: as a language restart)
//   __qlx_windel LIST      the deletion helper, as the launcher's entry
//                          runs it; first it keeps what it was given:
//                          LIST.seen (a copy of the list) and LIST.launch
//                          (its command line, then "show <flags> <state>")
//   jre DIR                reads its own media (the probe packed as an
//                          installer), takes DIR as the extraction
//                          directory and current directory and prepares
//                          the runtime archive "jre.tar.gz" in it quietly;
//                          prints "loaded " and the runtime's bin
//                          directory when it is loaded
//   instance [minimized]   reads its own media (the probe packed as an
//                          installer), runs single-instance control and
//                          shows a window titled "qlx probe " and the
//                          semaphore name until it is closed (at most 120 s)
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/native_log.h"
#include "host/process_end.h"
#include "host/paths.h"
#include "launcher/entry.h"
#include "launcher/exit.h"
#include "launcher/progress_dialog.h"
#include "launcher/run_state.h"
#include "launcher/work_sequence.h"
#include "media/media_file.h"
#include "windel/deletion_helper.h"

namespace {

std::vector<std::wstring> arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out(list, list + count);
    LocalFree(list);
    return out;
}

void writeBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

int hold(const std::wstring& file, const std::wstring& event) {
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    WaitForSingleObject(release, 120000);
    CloseHandle(held);
    CloseHandle(release);
    return 0;
}

int deletionHelper(const std::wstring& list) {
    CopyFileW(list.c_str(), (list + L".seen").c_str(), FALSE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    writeBytes(list + L".launch", utf8(GetCommandLineW()) + "\nshow " + std::to_string(startup.dwFlags) + " " +
                                      std::to_string(startup.wShowWindow) + "\n");
    configureNativeLog({false, true, {}});
    return runDeletionHelper(list);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) DestroyWindow(window);
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The probe's state as the launcher's: its own settings read (when
// `withMedia`), and the messages (when `withMessages`), the temporary base
// as the launcher chooses it.
RunState& probeState(bool withMedia, bool withMessages = false) {
    static RunState state;
    state.mediaPath = getModulePath();
    configureNativeLog({false, false, [] { return state.tempBase.wide(); }});
    if (!withMedia) return state;
    Result<ConfigBlock> media = readConfiguration(state.mediaPath);
    if (!media) fail(state, media.failure());
    state.media = *media;
    state.settings = Settings(media->settings);
    if (!withMessages) return state;
    Result<Messages> messages = selectMessages(state.media, {getModulePath()});
    if (!messages) fail(state, messages.failure());
    state.messages = *messages;
    return state;
}

int instance(HINSTANCE module, bool minimized) {
    RunState& state = probeState(true);
    applySingleInstance(state);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = L"QlxHostProbe";
    RegisterClassW(&windowClass);
    const std::wstring title = L"qlx probe " + fromFileCodePage(state.instanceClaim.semaphoreName);
    HWND window = CreateWindowExW(0, L"QlxHostProbe", title.c_str(), WS_OVERLAPPEDWINDOW, 100, 100, 300, 200,
                                  nullptr, nullptr, module, nullptr);
    if (!window) return 3;
    ShowWindow(window, minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
    SetTimer(window, 1, 120000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE module, HINSTANCE, LPSTR, int) {
    const std::vector<std::wstring> args = arguments();
    const std::wstring mode = args.size() > 1 ? args[1] : L"";
    if (mode == L"hold" && args.size() > 3) return hold(args[2], args[3]);
    if (mode == L"__qlx_windel" && args.size() > 2) return deletionHelper(args[2]);
    if (mode == L"jre" && args.size() > 2) {
        RunState& state = probeState(true, true);
        state.options.quietMode = true;
        state.options.showErrorDialogs = false;
        state.extractionDir = toFileCodePage(args[2], nullptr);
        state.extractionDirCreated = true;
        state.discovery.extractionDir = state.extractionDir;
        SetCurrentDirectoryW(args[2].c_str());
        WindowProgress progress(nullptr, false);
        prepareIncludedJre(state, progress, nullptr);
        std::printf("loaded %s\n", state.jvm ? state.jvm->libraryDirectory.c_str() : "");
        std::fflush(stdout);
        endProcess(0);
    }
    if (mode == L"instance") endProcess(instance(module, args.size() > 2 && args[2] == L"minimized"));
    if (mode == L"exit" && args.size() > 3) {
        RunState& state = probeState(false);
        state.extractionDir = toFileCodePage(args[2], nullptr);
        state.extractionDirCreated = true;  // as the launcher's own
        state.options.languageRestart = args.size() > 4 && args[4] == L"restart";
        state.instanceClaim = claimInstance(SingleInstanceSettings());
        exitLauncher(state, _wtoi(args[3].c_str()));
    }
    return 100;
}
