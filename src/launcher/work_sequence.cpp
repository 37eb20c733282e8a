#include "launcher/work_sequence.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <vector>

#include "discovery/registry_scan.h"
#include "discovery/runtime_account.h"
#include "host/dll_path.h"
#include "host/dynamic_function.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/process_end.h"
#include "host/process_windows.h"
#include "host/text.h"
#include "launch/java_vm_launcher.h"
#include "launcher/dialog_look.h"
#include "launcher/exit.h"
#include "launcher/java_window_wait.h"
#include "launcher/progress_dialog.h"
#include "media/config_ids.h"
#include "media/included_files.h"
#include "media/jre_archive.h"
#include "media/media_file.h"
#include "resources/resource_ids.h"

namespace {

void changeToExtractionDir(const RunState& state) {
    if (!SetCurrentDirectoryA(state.extractionDir.c_str()))
        nativeLogError(L"Could not change working dir to %S (%d)", state.extractionDir.c_str(), GetLastError());
}

void setExtractionDir(RunState& state, const std::string& dir) {
    state.extractionDir = dir;
    state.discovery.extractionDir = dir;
}

// A language restart runs from the current directory when the files of
// the first run are there.
void checkRestartFiles(RunState& state) {
    char current[6000] = "";
    const DWORD n = GetCurrentDirectoryA(sizeof current, current);
    const std::string dir = n > 0 && n < sizeof current ? current : "";
    if (!fileExists(dir + "\\qlxruntime.jar")) {
        nativeLog(L"could not find qlxruntime.jar");
        state.restartFilesMissing = true;
    } else if (!fileExists(dir + "\\qlxparams.conf")) {
        nativeLog(L"could not find qlxparams.conf");
        state.restartFilesMissing = true;
    }
    setExtractionDir(state, state.restartFilesMissing ? std::string() : dir);
}

// The extraction directory and the included files.
void extractIntoNewDirectory(RunState& state, Progress& progress, HWND progressWindow) {
    if (state.options.extractAndExit) {
        const std::string executable = getModulePathNarrow();
        if (executable.empty()) {
            // Without a form in the code page, ".test" alone would land in
            // the current directory. (Under Wine every path has an 8.3
            // form, so only Windows with 8.3 names off gets here.)
            nativeLog(L"Could not create dir beside %ls: it has no form in the code page", getModulePath().c_str());
            fail(state, Failure::message(1009, L"70"));
        }
        const std::string dir = executable + ".test";
        nativeLog(L"Extracted dir: %S", dir.c_str());
        const DWORD error = CreateDirectoryA(dir.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
        if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
            nativeLog(L"Could not create dir %S (%d)", dir.c_str(), error);
            fail(state, Failure::message(1009, L"70"));
        }
        setExtractionDir(state, dir);
        // A directory that was there before (the user's, or a link) is not
        // this run's to empty when the run fails.
        state.extractionDirCreated = error == ERROR_SUCCESS;
    } else {
        const Result<std::string> dir = createTempDir(state.tempBase);
        if (!dir) fail(state, dir.failure());
        setExtractionDir(state, *dir);
        state.extractionDirCreated = true;
    }
    setNativeLibraryPath(state.settings.text(cfgNativeLibDirs), state.discovery.placeholders());
    changeToExtractionDir(state);
    const Result<ExtractionOutcome> extracted = extractIncludedFiles(
        state.mediaPath, static_cast<int64_t>(state.media.includedFilesOffset), state.settings, state.extractionDir,
        progress);
    if (!extracted) fail(state, extracted.failure(), progressWindow);
    state.afterIncludedFilesOffset = extracted->afterIncludedFilesOffset;
    // 1: a read failed, 2: a write.
    if (extracted->code != 0) fail(state, Failure::mediaBox(extracted->code == 2 ? 20018 : 20016), progressWindow);
}

// Whether a runtime comes with the installer.
bool findIncludedJre(bool restartWithFiles) {
    const std::string archive = fullPathName("jre.tar.gz", 2000);
    nativeLog(L"Full JRE path: %S", archive.c_str());
    bool included = !archive.empty() && fileExists(archive);
    if (!included && restartWithFiles) {
        nativeLog(L"Checking restart JRE: %S", archive.c_str());
        const std::string extracted = fullPathName("jre", 2000);
        nativeLog(L"Checking extracted JRE: %S", extracted.c_str());
        included = !extracted.empty() && fileExists(extracted);
    }
    nativeLog(included ? L"JRE included" : L"No JRE included");
    return included;
}

// LoadDLL with the run's discovery context; a failure that ends the run
// ends it here.
Result<LoadedJvm> loadJvm(RunState& state, bool showErrors, const char* location, bool locationIsJavaExe) {
    Result<LoadedJvm> loaded = LoadDLL(state.discovery, showErrors, location, locationIsJavaExe);
    if (state.discovery.failure) fail(state, *state.discovery.failure);
    if (loaded) state.jvm = *loaded;
    return loaded;
}

// A console run shows why no runtime was taken, as the log has it.
void showRuntimeAccount(const RunState& state) {
    if (!state.options.consoleRequested) return;
    for (const std::string& line : runtimeAccount(state.discovery)) writeConsoleLine(fromFileCodePage(line));
}

const char* overrideLocation(const RunState& state) {
    return state.jvmOverride.empty() ? nullptr : state.jvmOverride.c_str();
}

// The runtime unpacked into "jre" in the current directory; when it does
// not load, another one from the search; when none is found the run ends.
void useExtractedJre(RunState& state) {
    const std::string jreDir = fullPathName("jre", 6000);
    nativeLog(L"JRE dir: %S", jreDir.c_str());
    if (loadJvm(state, false, jreDir.c_str(), false)) return;
    nativeLogError(L"Could not load bundled JRE. Trying to find another JRE.");
    if (loadJvm(state, false, overrideLocation(state), false)) return;
    nativeLogError(L"Could not find another JRE.");
    showRuntimeAccount(state);
    if (state.tempBase.firstPassFailed()) fail(state, Failure::message(1015));
    fail(state, Failure::plainText(L"Could not use bundled JRE. Please send this log file to your software vendor:"));
}

// A runtime from the override or the search, else the chooser.
void findOrChooseJvm(RunState& state, Progress& progress, HWND progressWindow) {
    state.marker.mark(true, progressWindow != nullptr, true);
    if (!state.options.manualJvmSelection && loadJvm(state, false, overrideLocation(state), false)) return;
    if (progress.cancelled()) return;
    if (!state.options.manualJvmSelection) showRuntimeAccount(state);
    if (state.options.quietMode) {
        // Ends at once, without the exit routine.
        claimProcessEnd();
        nativeLogError(L"No JRE found");
        printConsoleText(state.consoleOutput, "No JRE found. Aborting.\n");
        state.marker.mark(false, true, true);
        endProcess(83);
    }
    if (progressWindow) {
        showJreChooser(state, progressWindow);
    } else {
        // A dialog of its own hosts the chooser (its thread runs it).
        const ScopedHandle worker = showProgressDialog(state, true);
        if (worker.valid()) WaitForSingleObject(worker.get(), INFINITE);
    }
}

// Included files stored packed, restored with the runtime's tool.
void unpackIncludedPackFiles(RunState& state, Progress& progress) {
    for (const std::string& name : includedFileNames(state.settings)) {
        if (!endsWith(name, ".pack")) continue;
        nativeLog(L"unpacking %S", name.c_str());
        const std::string javaHome = state.jvm ? state.jvm->javaHome : std::string();
        if (Status unpacked = unpackFile(javaHome, state.extractionDir + "\\" + name, progress); !unpacked)
            fail(state, unpacked.failure());
        if (progress.cancelled()) return;
    }
}

// The position behind the included files, for the caller of the
// extract-and-exit mode; the process ends with 0 and keeps the files.
[[noreturn]] void writeUnextractedPositionAndExit(RunState& state) {
    const ScopedFile file(std::fopen("unextracted.txt", "w"));
    if (!file) {
        nativeLogError(L"Could not write file with unextracted position");
        fail(state, Failure::message(1009, L"71"));
    }
    std::fprintf(file.get(), "%d", static_cast<int>(state.afterIncludedFilesOffset));
    std::fflush(file.get());
    endProcess(0);
}

// What the launch takes from the run.
LaunchInputs launchInputs(const RunState& state, HANDLE abandon) {
    LaunchInputs inputs(state.settings);
    inputs.languageCode = state.messages.languageCode();
    inputs.countryCode = state.messages.countryCode();
    inputs.arguments = state.commandLine;
    inputs.jvm = *state.jvm;
    inputs.extractionDir = state.extractionDir;
    inputs.semaphoreName = state.instanceClaim.semaphoreName;
    inputs.manualJvmSelection = state.options.manualJvmSelection;
    inputs.unextractedPosition =
        state.options.languageRestart && !state.restartFilesMissing ? -1 : state.afterIncludedFilesOffset;
    inputs.productFamily = state.options.productFamily;
    inputs.abandon = abandon;
    return inputs;
}

// The progress of the run while the work sequence runs; the discovery
// context asks it whether the user cancelled.
class SequenceProgress {
public:
    SequenceProgress(RunState& state, HWND window) : state_(state), progress_(window, state.consoleOutput) {
        state_.discovery.progress = &progress_;
    }
    ~SequenceProgress() { state_.discovery.progress = &noProgress(); }
    SequenceProgress(const SequenceProgress&) = delete;
    SequenceProgress& operator=(const SequenceProgress&) = delete;
    WindowProgress& get() { return progress_; }

private:
    RunState& state_;
    WindowProgress progress_;
};

}  // namespace

void prepareIncludedJre(RunState& state, Progress& progress, HWND progressWindow) {
    const Result<DWORD> untarred = untarRuntime(state.settings.integer(cfgJreArchiveSize), progress);
    if (!untarred) fail(state, untarred.failure(), progressWindow);
    if (progress.cancelled()) return;
    if (state.settings.flag(cfgJrePacked)) {
        PackedRuntimeTicker ticker;
        if (progressWindow) ticker.start(progressWindow, *untarred);
        const Status unpacked = unpackRuntime(progress);
        ticker.stop();
        if (!unpacked) fail(state, unpacked.failure(), progressWindow);
    }
    if (!progress.cancelled()) useExtractedJre(state);
}

int runWorkSequence(RunState& state, HWND progressWindow) {
    SequenceProgress sequenceProgress(state, progressWindow);
    WindowProgress& progress = sequenceProgress.get();
    nativeLog(L"Starting work");
    if (progressWindow) {
        progress.setPosition(1);
        progress.setRange(0, 400);
    }
    bool restartWithFiles = false;
    if (state.options.languageRestart) {
        checkRestartFiles(state);
        restartWithFiles = !state.restartFilesMissing;
    } else if (const Status verified =
                   verifyMedia(state.mediaPath, state.options.integrityCheckEnabled, progress);
               !verified) {
        fail(state, verified.failure(), progressWindow);
    }
    if (progress.cancelled()) return 1;
    if (!restartWithFiles) extractIntoNewDirectory(state, progress, progressWindow);

    if (progress.cancelled()) return 1;
    char current[6000] = "";
    GetCurrentDirectoryA(sizeof current, current);
    nativeLog(L"Current working dir: %S", current);

    bool jreIncluded = findIncludedJre(restartWithFiles);
    if (state.options.manualJvmSelection && jreIncluded) {
        nativeLog(L"Included JRE not used because of manual switch");
        jreIncluded = false;
    }
    if (!state.jvmOverride.empty() && jreIncluded) {
        nativeLog(L"Included JRE not used because of command line override %S", state.jvmOverride.c_str());
        jreIncluded = false;
    }
    if (!state.jvmOverride.empty() || !jreIncluded) findOrChooseJvm(state, progress, progressWindow);

    if (progress.cancelled()) return 1;
    changeToExtractionDir(state);
    if (!restartWithFiles) {
        state.progressBase = !jreIncluded ? 100 : state.settings.flag(cfgJrePacked) ? 300 : 200;
        if (jreIncluded) prepareIncludedJre(state, progress, progressWindow);
    } else if (jreIncluded) {
        useExtractedJre(state);
    }

    if (progress.cancelled()) return 1;
    if (!restartWithFiles) unpackIncludedPackFiles(state, progress);
    if (state.options.extractAndExit) writeUnextractedPositionAndExit(state);

    if (progress.cancelled()) return 1;
    JavaWindowWait wait;
    if (progressWindow) {
        EnableWindow(GetDlgItem(progressWindow, 2), FALSE);
        JavaWindowWait::Setup setup;
        setup.window = progressWindow;
        setup.progressBase = state.progressBase;
        setup.msiWrapperMode = state.options.msiWrapperMode;
        setup.noTimeout = state.settings.flag(cfgNoJavaWindowTimeout);
        // The console window of an application that is not a windowed one
        // is not the Java window.
        if (state.settings.integer(cfgApplicationType) != 1) setup.console = findOwnConsoleWindow();
        setup.marker = state.marker;
        wait.start(setup);
    }

    if (progress.cancelled()) return 1;
    state.marker.mark(true, progressWindow != nullptr, true);
    if (!state.jvm) fail(state, Failure::message(1005));
    const Status launched = launchProgram(launchInputs(state, progressWindow ? wait.timedOutEvent() : nullptr));
    // The Java window did not come in time: the launch stopped waiting for
    // the Java program, which runs on until the process ends.
    if (!launched) fail(state, wait.timedOut() ? Failure::message(20014) : launched.failure(), progressWindow);
    return 0;
}

// ---- The runtime chooser (dialog 104) ----------------------------------------

std::wstring jreChooserText(const std::wstring& message, const std::wstring& minLabel, const std::string& minVersion,
                            const std::wstring& maxLabel, const std::string& maxVersion) {
    // The message is text, never a format: its first "%s" (or "%S", "%ls",
    // "%hs") takes "64", "%%" is a percent sign, anything else stays.
    std::wstring text;
    bool filled = false;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == L'%' && i + 1 < message.size()) {
            const wchar_t next = message[i + 1];
            if (next == L'%') {
                text += L'%';
                ++i;
                continue;
            }
            size_t end = i + 1;
            if ((next == L'l' || next == L'h') && end + 1 < message.size()) ++end;
            if (!filled && (message[end] == L's' || message[end] == L'S')) {
                text += L"64";
                filled = true;
                i = end;
                continue;
            }
        }
        text += message[i];
    }
    if (!minVersion.empty()) text += L" (" + minLabel + L" " + toWideText(minVersion);
    if (!maxVersion.empty()) text += (minVersion.empty() ? L" (" : L", ") + maxLabel + L" " + toWideText(maxVersion);
    if (!minVersion.empty() || !maxVersion.empty()) text += L")";
    return text;
}

namespace {

// Lets the user pick a java.exe and loads its runtime; true when loaded.
bool chooseJavaExe(RunState& state, HWND owner) {
    using GetOpenFileNameFunction = BOOL(WINAPI*)(LPOPENFILENAMEA);
    static const auto getOpenFileName = systemFunction<GetOpenFileNameFunction>(L"comdlg32.dll", "GetOpenFileNameA");
    if (!getOpenFileName) return false;
    std::vector<char> file(6000, '\0');
    const std::string title = toNarrowText(shownText(state, 20004));
    static const char filter[] = "Java EXE\0java.exe\0";
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_FILEMUSTEXIST;
    if (!getOpenFileName(&dialog)) return false;
    const Result<LoadedJvm> loaded = loadJvm(state, true, file.data(), true);
    if (!loaded) {
        showFailure(state, loaded.failure(), owner);
        return false;
    }
    rememberLocatedRuntime(file.data(), state.discovery.registryPrefix);
    return true;
}

// What dialog 104 knows while it runs.
struct ChooserDialog {
    RunState& state;
    HBRUSH brush = nullptr;
};

INT_PTR CALLBACK chooserDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* chooser = reinterpret_cast<ChooserDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        chooser = reinterpret_cast<ChooserDialog*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        applyDialogLook(dialog);
        const RunState& state = chooser->state;
        const Settings& settings = chooser->state.settings;
        SetWindowTextW(dialog, shownText(state, 20013).c_str());
        SetDlgItemTextW(dialog, 2, shownText(state, 20012).c_str());
        SetDlgItemTextW(dialog, 1005, shownText(state, 20011).c_str());
        SetDlgItemTextW(dialog, 1003,
                        jreChooserText(shownText(state, 20006), shownText(state, 20019),
                                       settings.text(cfgMinJavaVersion), shownText(state, 20020),
                                       settings.text(cfgMaxJavaVersion))
                            .c_str());
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == 1005) {
            if (chooseJavaExe(chooser->state, dialog)) EndDialog(dialog, 1005);
        } else if (id == 2) {
            chooser->state.marker.mark(false, true, true);
            exitLauncher(chooser->state, 1);
        } else {
            EndDialog(dialog, id);
        }
        return TRUE;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        return chooser ? darkControlColour(reinterpret_cast<HDC>(wParam), chooser->brush) : 0;
    case WM_DESTROY:
        if (chooser && chooser->brush) DeleteObject(chooser->brush);
        if (chooser) chooser->brush = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

void showJreChooser(RunState& state, HWND parent) {
    if (!state.options.manualJvmSelection && !state.settings.flag(cfgAllowJreChooser)) {
        // The run ends without a JVM: the marker set before the search goes.
        state.marker.mark(false, true, true);
        fail(state, Failure::message(20021));
    }
    ChooserDialog chooser{state};
    DialogBoxParamW(state.instance, MAKEINTRESOURCEW(IDD_JRE_CHOOSER), parent, chooserDialogProc,
                    reinterpret_cast<LPARAM>(&chooser));
    // The dialog that only hosts the chooser ends with it. A window of the
    // MSI wrapper is not the launcher's to end.
    if (parent && state.options.noProgressDialog && !state.options.msiWrapperMode)
        PostMessageW(parent, END_DIALOG_MESSAGE, 0, 0);
}
