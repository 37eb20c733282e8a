/*
 * Runs the launcher from its command line. launcherMain reads the settings from the media and sets
 * up the log, the options, the console and the single-instance claim. It then runs the work on
 * this thread or behind the progress dialog. A function-level static RunState is shared by every
 * step and thread. Options are parsed twice, first without settings, so that early failures follow
 * "-q" and "-c", and then with them. Dialogs are prepared only on paths that can show one, and a
 * cancelled run waits for its worker before ending with code 5.
 */
#include "launcher/entry.h"

#include <io.h>

#include <cstring>

#include "host/dll_path.h"
#include "host/dynamic_function.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/placeholders.h"
#include "host/process_end.h"
#include "host/process_windows.h"
#include "launch/vm_arguments.h"
#include "launcher/dialog_look.h"
#include "launcher/exit.h"
#include "launcher/progress_dialog.h"
#include "launcher/work_sequence.h"
#include "media/config_ids.h"
#include "media/media_file.h"
#include "windel/deletion_helper.h"

namespace {

// Attaches the console that "-c" and "-console" ask for; a run with "-c"
// that gets none ends.
void applyConsoleOptions(RunState& state) {
    // Only the first "-c" tries to attach, and only its failure ends the run, with code 1; a "-c"
    // after "-console" does not attach again, and "-console" goes on without a console.
    bool consoleAttached = false;
    for (const std::wstring& argument : state.arguments) {
        if (argument == L"-c") {
            if (!consoleAttached) {
                state.consoleOutput = true;
                if (!attachConsole()) {
                    claimProcessEnd();
                    MessageBoxA(nullptr, "Error: Could not allocate console.", "quillix", MB_OK | MB_ICONERROR);
                    exitLauncher(state, 1);
                }
            }
            consoleAttached = true;
        } else if (argument == L"-console") {
            state.consoleOutput = true;
            attachConsole();
            consoleAttached = true;
        }
    }
}

// Shows where the requested log goes and offers an Explorer window on it.
void promptForLogLocation(const RunState& state) {
    const std::wstring logPath = keepNativeLog();
    const std::wstring text = L"The following log file will be created:\n\n" + logPath +
                              L"\n\nDo you want to open an Explorer window?";
    if (MessageBoxW(nullptr, text.c_str(), state.options.productName.c_str(), MB_YESNO) != IDYES) return;
    std::wstring shortPath = shortPathOf(logPath);
    // A short path of 260 characters or more is dropped, and the command then carries no path.
    if (shortPath.size() >= 260) shortPath.clear();
    wchar_t windows[260] = L"";
    GetWindowsDirectoryW(windows, 260);
    std::wstring command = std::wstring(windows) + L"\\explorer.exe /select," + shortPath;
    nativeLog(L"calling %s", command.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Both returned handles are closed at once; the launcher does not wait for Explorer.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process)) {
        nativeLog(L"could not open explorer window %d", GetLastError());
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TempBaseSettings tempBaseSettings(const Settings& settings) {
    return {settings.flag(cfgTempDirMode), settings.flag(cfgTempDirFlag)};
}

// The messages and the language, "-temp", the product family, PATH, the
// Java option variables, the working directory and the log prompt.
void parseEarlyOptions(RunState& state) {
    // The create-log option is removed only when it is the first argument after the program.
    if (state.arguments.size() > 1 && isCreateLogOption(state.arguments[1]))
        state.arguments.erase(state.arguments.begin() + 1);
    if (std::wstring notice = state.tempBase.applyTempOption(state.arguments); !notice.empty())
        state.notices.push_back(std::move(notice));
    Result<Messages> messages = selectMessages(state.media, state.arguments);
    if (!messages) fail(state, messages.failure());
    state.messages = std::move(*messages);
    // A "-temp" on the command line wins; only without one is the configured extra-arguments text
    // searched, and its "-temp" is applied after placeholders are expanded.
    if (!state.tempBase.hasManual()) {
        std::wstring extra = state.settings.wideText(cfgExtraArguments);
        if (extra.find(L"-temp") != std::wstring::npos || extra.find(L"/temp") != std::wstring::npos) {
            expandPlaceholdersWide(extra, false, {});
            ArgumentList extraList = splitCommandLine(extra, false);
            state.tempBase.applyTempOption(extraList);
        }
    }

    if (state.settings.flag(cfgReducePath)) reducePath();
    if (state.settings.flag(cfgIgnoreJavaOptionsEnv)) {
        nativeLog(L"ignoring java options environment variables");
        clearJavaOptionsEnvironment();
    }
    // A language restart leaves the working directory as it is.
    if (!state.options.languageRestart) {
        std::wstring dir = state.settings.wideText(cfgWorkingDirectory);
        if (!dir.empty()) {
            expandPlaceholdersWide(dir, true, {});
            std::wstring canonical;
            canonicalPathWide(canonical, dir, false, true);
            SetCurrentDirectoryW(canonical.c_str());
            nativeLog(L"change working directory to %ls", canonical.c_str());
        } else {
            nativeLog(L"working directory unchanged");
        }
    }
    if (state.options.createLogRequested) {
        // A quiet run shows no window: the log is created, as asked for.
        if (state.options.quietMode)
            nativeLog(L"create-log prompt not shown in a quiet run: the log is kept at %ls", keepNativeLog().c_str());
        else
            promptForLogLocation(state);
    }
}

// The common controls and the dialog class, for the paths that can show the
// launcher's dialogs. A quiet run never loads comctl32 (nor, under Wine,
// starts the desktop process that its window classes need).
void prepareDialogs(const RunState& state) {
    initCommonControls();
    registerDialogClass(state.instance, state.settings);
}

// A console run says what it ignored and why.
void showNotices(const RunState& state) {
    if (!state.options.consoleRequested) return;
    for (const std::wstring& notice : state.notices) writeConsoleLine(notice);
}

}  // namespace

void applySingleInstance(RunState& state) {
    SingleInstanceSettings settings;
    settings.machineScope = state.settings.flag(cfgGlobalSingleInstance);
    settings.sessionScope = state.settings.flag(cfgSessionSingleInstance);
    settings.singleInstance = state.settings.flag(cfgSingleInstance);
    state.instanceClaim = claimInstance(settings);
    // With no other instance this returns and the claim stays in state; otherwise the other
    // instance may be brought forward, and this run ends with 0.
    if (!state.instanceClaim.anotherInstance) return;
    if (state.instanceClaim.otherPid != 0 && state.settings.flag(cfgActivateOtherInstance))
        activateProcessWindows(state.instanceClaim.otherPid, true);
    nativeLog(L"another instance of this launcher runs (process %d): this one ends with exit code 0",
              static_cast<int>(state.instanceClaim.otherPid));
    nativeLog(L"exiting");
    exitLauncher(state, 0);
}

bool attachConsole() {
    using AttachConsoleFunction = BOOL(WINAPI*)(DWORD);
    bool attached = false;
    if (const auto attach = lookUpFunction<AttachConsoleFunction>(GetModuleHandleW(L"kernel32.dll"), "AttachConsole"))
        attached = attach(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;
    // A new console is made only when none could be attached.
    if (!attached && !AllocConsole()) return false;
    connectStandardStreamsToConsole();
    return true;
}

// The handle lookup and the reopen go through this table, so they can be swapped without changing
// the code below.
ConsoleStreamCalls g_consoleStreams = {_get_osfhandle, _wfreopen};

void connectStandardStreamsToConsole() {
    const struct {
        FILE* stream;
        DWORD standardHandle;
    } streams[] = {{stdout, STD_OUTPUT_HANDLE}, {stderr, STD_ERROR_HANDLE}};
    for (const auto& [stream, standardHandle] : streams) {
        // Only a stream without a usable handle is reopened on the console; one already going to a
        // file or pipe keeps it, and an invalid descriptor counts as no handle.
        const int descriptor = _fileno(stream);
        const intptr_t target = descriptor >= 0 ? g_consoleStreams.osHandle(descriptor) : -1;
        // -1 and -2: no handle; a handle of unknown type leads nowhere either.
        if (target != -1 && target != -2 && target != 0 &&
            GetFileType(reinterpret_cast<HANDLE>(target)) != FILE_TYPE_UNKNOWN)
            continue;
        if (!g_consoleStreams.reopen(L"CONOUT$", L"w", stream)) continue;
        // Java's System.out and System.err write to the standard handles.
        const HANDLE current = GetStdHandle(standardHandle);
        // The standard handle is set only when it is empty, so a redirected one is kept.
        if (!current || current == INVALID_HANDLE_VALUE)
            SetStdHandle(standardHandle, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    }
}

void initCommonControls() {
    using InitCommonControlsFunction = void(WINAPI*)();
    if (const auto init = systemFunction<InitCommonControlsFunction>(L"comctl32.dll", "InitCommonControls")) init();
}

DWORD rebootMachine() {
    Sleep(5000);
    return requestWindowsRestart();
}

DWORD waitForCancelledWorker(HANDLE worker) {
    DWORD code = STILL_ACTIVE;
    // Polls every 100 ms for at most CANCEL_WAIT_STEPS tries; a null worker skips the loop and
    // returns STILL_ACTIVE.
    for (int attempt = 0; attempt < CANCEL_WAIT_STEPS && worker && code == STILL_ACTIVE; ++attempt) {
        if (!GetExitCodeThread(worker, &code)) {
            nativeLog(L"Could not get exit code %d.", GetLastError());
            break;
        }
        if (code == STILL_ACTIVE) Sleep(100);
    }
    nativeLog(L"Cleaning up cancel %p %d.", worker, code);
    return code;
}

void finishCancelledRun(RunState& state, HANDLE worker) {
    // Code 5 ends a cancelled run once the worker has ended or the wait has run out.
    waitForCancelledWorker(worker);
    exitLauncher(state, 5);
}

int launcherMain(HINSTANCE instance, const char* commandLine) {
    // Lives until the process ends: the native log asks it for its
    // directory, and every thread of the run reads it.
    static RunState state;
    // A null command line counts as empty.
    const std::string line = commandLine ? commandLine : "";
    state.instance = instance;
    state.mediaPath = getModulePath();
    // commandLine stays as given; arguments is the copy that option parsing may shorten.
    state.commandLine = splitCommandLine(GetCommandLineW(), true);
    state.arguments = state.commandLine;
    // Until the settings are read, errors follow "-q" and "-c" alone.
    state.options = runOptions(line, state.arguments, nullptr);
    configureNativeLog({state.options.createLogRequested, state.options.deletionHelperMode,
                        [] { return state.tempBase.wide(); }});

    Result<ConfigBlock> media = readConfiguration(state.mediaPath);
    if (!media) fail(state, media.failure());
    state.media = std::move(*media);
    state.settings = Settings(state.media.settings);
    state.tempBase = TempBase(tempBaseSettings(state.settings));
    state.options = runOptions(line, state.arguments, &state.settings);
    state.marker = InstallMarker(state.options.languageRestart);
    state.discovery.languageRestart = state.options.languageRestart;

    restrictDllDirectories();
    LoadLibraryW(L"davhlpr.dll");
    LoadLibraryW(L"fwbase.dll");
    // A reboot run returns 0 after the request, whatever its result.
    if (state.options.reboot) {
        rebootMachine();
        return 0;
    }
    if (state.options.msiWrapperMode) nativeLog(L"msi wrapper %p", state.options.msiWrapperWindow);
    if (state.options.languageRestart) nativeLog(L"language restart");
    if (state.options.extractAndExit) nativeLog(L"extract and exit mode");

    // The deletion helper needs its target as the third argument; with fewer, the run goes on as a
    // normal one.
    if (state.options.deletionHelperMode && state.commandLine.size() >= 3)
        return runDeletionHelper(state.commandLine[2]);
    parseEarlyOptions(state);
    applyConsoleOptions(state);
    if (!state.options.languageRestart) applySingleInstance(state);
    nativeLog(L"Init done");
    // A launcher stored deeper than the narrow file functions reach still
    // runs, but what lies beside it cannot be found: say why.
    if (const size_t length = getModulePath().size(); length >= MAX_PATH) {
        nativeLogError(L"the launcher's path is %Iu characters long: files beside it cannot be reached", length);
        state.notices.push_back(L"The installer's path is " + std::to_wstring(length) +
                                L" characters long: files beside it cannot be used.");
    }
    LaunchInputs inputs(state.settings);
    inputs.arguments = state.arguments;
    inputs.productFamily = state.options.productFamily;
    state.jvmOverride = getJvmOverride(inputs, &state.notices);
    showNotices(state);

    ScopedHandle worker;
    // Quiet without a splash runs the work on this thread with no window and without loading
    // comctl32. Without the progress dialog, it runs here and passes the MSI wrapper window.
    // Otherwise the progress dialog runs it on a worker thread whose handle is kept for a cancel.
    if (state.options.quietMode && !state.options.splash) {
        nativeLog(L"Quiet installer.");
        runWorkSequence(state, nullptr);
    } else if (state.options.noProgressDialog) {
        prepareDialogs(state);
        runWorkSequence(state, state.options.msiWrapperWindow);
    } else {
        prepareDialogs(state);
        worker = showProgressDialog(state, false);
    }
    if (!isCancelled()) return 0;
    finishCancelledRun(state, worker.get());
}
