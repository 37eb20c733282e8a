#include "launcher/work_sequence.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "discovery/jvm_loader.h"
#include "discovery/registry_scan.h"
#include "host/dll_path.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/scoped_handle.h"
#include "host/temp_dir.h"
#include "launch/java_vm_launcher.h"
#include "launcher/exit.h"
#include "launcher/progress_dialog.h"
#include "launcher/run_flags.h"
#include "media/config.h"
#include "media/config_ids.h"
#include "media/included_files.h"
#include "media/jre_archive.h"
#include "media/media_reader.h"
#include "resources/resource_ids.h"

int progressBase = 100;
HWND chooserHostDialog = nullptr;

namespace {

std::string installStartedKey = "SOFTWARE\\brelmont\\vantor";

std::string perProcessValueName() { return "InstallStarted_" + std::to_string(GetCurrentProcessId()); }

void changeToTempDir() {
    if (!SetCurrentDirectoryA(tempDir.c_str()))
        nativeLogError(L"Could not change working dir to %S (%d)", tempDir.c_str(), GetLastError());
}

// Step 3: a language restart runs from the current directory when the
// files of the first run are there.
void checkRestartFiles() {
    char current[6000] = "";
    const DWORD n = GetCurrentDirectoryA(sizeof current, current);
    tempDir = n > 0 && n < sizeof current ? current : "";
    if (!fileExists(tempDir + "\\qlxruntime.jar")) {
        nativeLog(L"could not find qlxruntime.jar");
        restartFilesMissing = true;
    } else if (!fileExists(tempDir + "\\qlxparams.conf")) {
        nativeLog(L"could not find qlxparams.conf");
        restartFilesMissing = true;
    }
    if (restartFilesMissing) tempDir.clear();
}

// Steps 4 to 7: the extraction directory and the included files.
void extractIntoNewDirectory(HWND progressWindow) {
    if (extractAndExit) {
        tempDir = getModulePathNarrow() + ".test";
        nativeLog(L"Extracted dir: %S", tempDir.c_str());
        const DWORD error = CreateDirectoryA(tempDir.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
        if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
            nativeLog(L"Could not create dir %S (%d)", tempDir.c_str(), error);
            fatalErrorById(1009, "70");
        }
    } else {
        createTempDir();
    }
    setNativeLibraryPath();
    changeToTempDir();
    if (const int result = extractIncludedFiles(); result != 0) {
        // A quiet run ends at once; no box waits where nobody sees it.
        const std::wstring text = getMessage(result == 2 ? 20018 : 20016);
        if (!quietMode && showErrorDialogs)
            MessageBoxW(progressWindow, text.c_str(), getMessage(20013).c_str(), MB_OK | MB_ICONERROR);
        else if (!quietMode)
            writeConsoleText(text);
        exitLauncher(1);
    }
}

// Step 9: whether a runtime comes with the installer.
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

// Step 11: a runtime from the override or the search, else the chooser.
void findOrChooseJvm(HWND progressWindow) {
    markInstallStarted(true, progressWindow != nullptr, true);
    if (!manualJvmSelection && LoadDLL(false, jvmOverride.empty() ? nullptr : jvmOverride.c_str(), false)) return;
    if (quietMode) {
        // Ends at once, without the exit routine.
        nativeLogError(L"No JRE found");
        printConsoleText("No JRE found. Aborting.\n");
        markInstallStarted(false, true, true);
        std::exit(83);
    }
    if (progressWindow) {
        showJreChooser(progressWindow);
    } else {
        // A dialog of its own hosts the chooser (its thread runs it).
        DialogBoxParamA(instanceHandle, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, progressDialogProc, 0);
    }
}

// Step 14: included files stored packed, restored with the runtime's tool.
void unpackIncludedPackFiles() {
    for (const std::string& name : includedFileNames()) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".pack") != 0) continue;
        nativeLog(L"unpacking %S", name.c_str());
        unpackFile(loadedJvm.javaHome, tempDir + "\\" + name);
        if (isCancelled()) return;
    }
}

// Step 15: the position behind the included files, for the caller of the
// extract-and-exit mode; the process ends with 0 and keeps the files.
[[noreturn]] void writeUnextractedPositionAndExit() {
    FILE* file = std::fopen("unextracted.txt", "w");
    if (!file) {
        nativeLogError(L"Could not write file with unextracted position");
        fatalErrorById(1009, "71");
    }
    std::fprintf(file, "%d", static_cast<int>(getAfterIncludedFilesOffset()));
    std::fclose(file);
    std::exit(0);
}

}  // namespace

int runWorkSequence(HWND progressWindow) {
    nativeLog(L"Starting work");
    if (progressWindow) {
        SendDlgItemMessageA(progressWindow, 1001, PBM_SETPOS, 1, 0);
        SendDlgItemMessageA(progressWindow, 1001, PBM_SETRANGE, 0, 0x01900000);
    }
    bool restartWithFiles = false;
    if (languageRestart) {
        checkRestartFiles();
        restartWithFiles = !restartFilesMissing;
    } else {
        verifyMedia(progressWindow);
    }
    if (!restartWithFiles) extractIntoNewDirectory(progressWindow);

    if (isCancelled()) return 1;
    char current[6000] = "";
    GetCurrentDirectoryA(sizeof current, current);
    nativeLog(L"Current working dir: %S", current);

    bool jreIncluded = findIncludedJre(restartWithFiles);
    if (manualJvmSelection && jreIncluded) {
        nativeLog(L"Included JRE not used because of manual switch");
        jreIncluded = false;
    }
    if (!jvmOverride.empty() && jreIncluded) {
        nativeLog(L"Included JRE not used because of command line override %S", jvmOverride.c_str());
        jreIncluded = false;
    }
    if (!jvmOverride.empty() || !jreIncluded) findOrChooseJvm(progressWindow);

    if (isCancelled()) return 1;
    changeToTempDir();
    if (!restartWithFiles) {
        progressBase = !jreIncluded ? 100 : getConfigInt(cfgJrePacked) != 0 ? 300 : 200;
        if (jreIncluded) prepareJreArchive(progressWindow);
    } else if (jreIncluded) {
        useExtractedJre();
    }

    if (isCancelled()) return 1;
    if (!restartWithFiles) unpackIncludedPackFiles();
    if (extractAndExit) writeUnextractedPositionAndExit();

    if (isCancelled()) return 1;
    if (progressWindow) {
        EnableWindow(GetDlgItem(progressWindow, 2), FALSE);
        if (HANDLE wait = CreateThread(nullptr, 0, waitForJavaWindow, progressWindow, 0, nullptr)) {
            SetThreadPriority(wait, THREAD_PRIORITY_ABOVE_NORMAL);
            CloseHandle(wait);
        }
    }

    if (isCancelled()) return 1;
    markInstallStarted(true, progressWindow != nullptr, true);
    ArgumentList arguments;
    tokenizeCommandLine(GetCommandLineW(), arguments, true);
    if (!launchProgram(arguments)) {
        nativeLogError(L"Could not start JVM");
        fatalErrorById(1005);
    }
    return 0;
}

bool useExtractedJre() {
    const std::string jreDir = fullPathName("jre", 6000);
    nativeLog(L"JRE dir: %S", jreDir.c_str());
    if (LoadDLL(false, jreDir.c_str(), false)) return true;
    nativeLogError(L"Could not load bundled JRE. Trying to find another JRE.");
    if (LoadDLL(false, jvmOverride.empty() ? nullptr : jvmOverride.c_str(), false)) return true;
    nativeLogError(L"Could not find another JRE.");
    if (tempBaseFirstPassFailed) fatalErrorById(1015);
    fatalError(L"Could not use bundled JRE. Please send this log file to your software vendor:");
}

void setInstallStartedKey(const std::string& key) { installStartedKey = key; }

void markInstallStarted(bool set, bool perProcess, bool global) {
    if (languageRestart) return;
    std::vector<std::string> names;
    if (perProcess) names.push_back(perProcessValueName());
    if (global) names.push_back("InstallStarted");
    ScopedRegKey key;
    if (set) {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, installStartedKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.out(), nullptr) != ERROR_SUCCESS)
            return;
        const DWORD one = 1;
        for (const std::string& name : names)
            RegSetValueExA(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else {
        if (RegOpenKeyExA(HKEY_CURRENT_USER, installStartedKey.c_str(), 0, KEY_SET_VALUE, key.out()) !=
            ERROR_SUCCESS)
            return;
        for (const std::string& name : names) RegDeleteValueA(key.get(), name.c_str());
    }
}

DWORD readInstallStarted(bool perProcess) {
    DWORD value = 0, size = sizeof value;
    const std::string name = perProcess ? perProcessValueName() : "InstallStarted";
    if (RegGetValueA(HKEY_CURRENT_USER, installStartedKey.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return 0;
    return value;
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

HBRUSH chooserBrush = nullptr;

INT_PTR CALLBACK chooserDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        applyDialogLook(dialog);
        SetWindowTextW(dialog, getMessage(20013).c_str());
        SetDlgItemTextW(dialog, 2, getMessage(20012).c_str());
        SetDlgItemTextW(dialog, 1005, getMessage(20011).c_str());
        SetDlgItemTextW(dialog, 1003,
                        jreChooserText(getMessage(20006), getMessage(20019), getConfigStringCopy(cfgMinJavaVersion),
                                       getMessage(20020), getConfigStringCopy(cfgMaxJavaVersion))
                            .c_str());
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == 1005) {
            if (chooseJavaExe(dialog)) EndDialog(dialog, 1005);
        } else if (id == 2) {
            markInstallStarted(false, true, true);
            exitLauncher(1);
        } else {
            EndDialog(dialog, id);
        }
        return TRUE;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        return darkControlColour(reinterpret_cast<HDC>(wParam), chooserBrush);
    case WM_DESTROY:
        if (chooserBrush) DeleteObject(chooserBrush);
        chooserBrush = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

void showJreChooser(HWND parent) {
    if (!manualJvmSelection && getConfigInt(cfgAllowJreChooser) == 0) {
        // The run ends without a JVM: the marker set before the search goes.
        markInstallStarted(false, true, true);
        fatalErrorById(20021);
    }
    DialogBoxParamW(instanceHandle, MAKEINTRESOURCEW(IDD_JRE_CHOOSER), parent, chooserDialogProc, 0);
    // The dialog that only hosts the chooser ends with it. A window of the
    // MSI wrapper is not the launcher's to end.
    if (parent && parent == chooserHostDialog) PostMessageW(parent, kEndDialogMessage, 0, 0);
}

bool chooseJavaExe(HWND owner) {
    using GetOpenFileNameFunction = BOOL(WINAPI*)(LPOPENFILENAMEA);
    static const GetOpenFileNameFunction getOpenFileName = [] {
        HMODULE comdlg = LoadLibraryA("Comdlg32.dll");
        return comdlg ? reinterpret_cast<GetOpenFileNameFunction>(
                            reinterpret_cast<void*>(GetProcAddress(comdlg, "GetOpenFileNameA")))
                      : nullptr;
    }();
    if (!getOpenFileName) return false;
    std::vector<char> file(6000, '\0');
    const std::string title = toNarrowText(getMessage(20004));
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
    if (!LoadDLL(true, file.data(), true)) return false;
    rememberLocatedRuntime(file.data());
    return true;
}
