#include "launcher/entry.h"

#include <cstring>

#include "host/dll_path.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/single_instance.h"
#include "host/temp_dir.h"
#include "launch/placeholders.h"
#include "launch/vm_arguments.h"
#include "launcher/exit.h"
#include "launcher/progress_dialog.h"
#include "launcher/run_flags.h"
#include "launcher/work_sequence.h"
#include "media/config.h"
#include "media/config_ids.h"
#include "windel/deletion_helper.h"

ArgumentList launcherArguments;

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool isCreateLogOption(const std::wstring& argument) {
    return argument == L"-create-qlx-log" || argument == L"-create-vtr-log" || argument == L"/create-qlx-log" ||
           argument == L"/create-vtr-log";
}

// Error reporting follows "-q" and "-c" from the very start: errors in the
// first pass over the media, before the options are applied, must not wait
// on a box in a quiet run.
void applyQuietOptionsToErrorReporting() {
    ArgumentList list;
    tokenizeCommandLine(GetCommandLineW(), list, true);
    for (const std::wstring& argument : list)
        if (argument == L"-q" || argument == L"-c") showErrorDialogs = false;
}

// The window handle behind "__qlx_msi": the decimal digits that follow, or
// null when there are none.
HWND msiWindowHandle(const char* digits) {
    unsigned long long value = 0;
    bool any = false;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        any = true;
        const unsigned digit = static_cast<unsigned>(*digits - '0');
        value = value > (~0ull - digit) / 10 ? ~0ull : value * 10 + digit;
    }
    return any ? reinterpret_cast<HWND>(static_cast<uintptr_t>(value)) : nullptr;
}

// Applies the launcher's own options; returns whether "-splash" was given.
bool applyOptions(const ArgumentList& list) {
    bool consoleAttached = false;
    bool splash = false;
    for (const std::wstring& argument : list) {
        if (argument == L"-q") {
            quietMode = true;
            showErrorDialogs = false;
        } else if (argument == L"-c") {
            quietMode = true;
            showErrorDialogs = false;
            if (!consoleAttached && !attachConsole()) {
                MessageBoxA(nullptr, "Error: Could not allocate console.", "quillix", MB_OK | MB_ICONERROR);
                exitLauncher(1);
            }
            consoleAttached = true;
        } else if (argument == L"-console") {
            attachConsole();
            consoleAttached = true;
        } else if (argument == L"-splash") {
            splash = true;
        } else if (argument == L"-nocheck") {
            integrityCheckEnabled = false;
        } else if (argument == L"-manual" || argument == L"/manual") {
            manualJvmSelection = true;
        }
    }
    return splash;
}

// Shows where the requested log goes and offers an Explorer window on it.
void promptForLogLocation() {
    const std::wstring logPath = keepNativeLog();
    const std::wstring text = L"The following log file will be created:\n\n" + logPath +
                              L"\n\nDo you want to open an Explorer window?";
    if (MessageBoxW(nullptr, text.c_str(), productName.c_str(), MB_YESNO) != IDYES) return;
    wchar_t shortPath[260] = L"";
    if (GetShortPathNameW(logPath.c_str(), shortPath, 260) == 0 || shortPath[259]) shortPath[0] = L'\0';
    wchar_t windows[260] = L"";
    GetWindowsDirectoryW(windows, 260);
    std::wstring command = std::wstring(windows) + L"\\explorer.exe /select," + shortPath;
    nativeLog(L"calling %s", command.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process)) {
        nativeLog(L"could not open explorer window %d", GetLastError());
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace

void tokenizeCommandLine(const wchar_t* line, ArgumentList& list, bool backslashRules) {
    if (!line || !*line) return;
    const wchar_t* p = line;
    if (isBlank(*p)) {
        list.emplace_back();
        while (isBlank(*p)) ++p;
    }
    while (*p) {
        std::wstring token;
        bool quoted = false;
        bool closedJustBefore = false;  // the previous character closed a quoted section
        size_t backslashes = 0;
        for (; *p; ++p) {
            const wchar_t c = *p;
            if (backslashRules && c == L'\\') {
                ++backslashes;
                closedJustBefore = false;
                continue;
            }
            if (c == L'"') {
                token.append(backslashes / 2, L'\\');
                const bool escaped = backslashes % 2 == 1;
                backslashes = 0;
                if (escaped) {
                    token += L'"';
                } else if (closedJustBefore) {
                    token += L'"';
                    quoted = true;
                    closedJustBefore = false;
                } else {
                    closedJustBefore = quoted;
                    quoted = !quoted;
                }
                continue;
            }
            token.append(backslashes, L'\\');
            backslashes = 0;
            if (!quoted && isBlank(c)) break;
            token += c;
            closedJustBefore = false;
        }
        token.append(backslashes, L'\\');
        list.push_back(std::move(token));
        while (isBlank(*p)) ++p;
    }
}

bool attachConsole() {
    consoleOutput = true;
    using AttachConsoleFunction = BOOL(WINAPI*)(DWORD);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (auto attach = reinterpret_cast<AttachConsoleFunction>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "AttachConsole")))) {
            if (attach(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED) return true;
        }
    }
    return AllocConsole() != 0;
}

void initCommonControls() {
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    if (!comctl) comctl = LoadLibraryExA("comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!comctl) return;
    using InitCommonControlsFunction = void(WINAPI*)();
    if (auto init = reinterpret_cast<InitCommonControlsFunction>(
            reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControls"))))
        init();
}

DWORD rebootMachine() {
    Sleep(5000);
    return requestWindowsRestart();
}

void parseEarlyOptions(HINSTANCE instance, ArgumentList& list, bool applyTemp) {
    tempDir.clear();
    if (list.size() > 1 && isCreateLogOption(list[1])) {
        list.erase(list.begin() + 1);
        createLogRequested = true;
    }
    if (applyTemp) applyTempOption(list);
    readMessagesAndLanguage(list);
    if (applyTemp && !hasManualTempBase()) {
        std::wstring extra;
        appendConfigWString(cfgExtraArguments, extra);
        if (extra.find(L"-temp") != std::wstring::npos || extra.find(L"/temp") != std::wstring::npos) {
            expandPlaceholdersWide(extra, false);
            ArgumentList extraList;
            tokenizeCommandLine(extra.c_str(), extraList, false);
            applyTempOption(extraList);
        }
    }

    instanceHandle = instance;
    char family[2];
    getConfigString(cfgProductFamily, family, sizeof family);
    productFamily = family[0];
    productNameNarrow = productFamily == 'e' ? "vantor" : "quillix";
    productName = productFamily == 'e' ? L"vantor" : L"quillix";

    reducePath();
    if (getConfigInt(cfgIgnoreJavaOptionsEnv) != 0) {
        nativeLog(L"ignoring java options environment variables");
        clearJavaOptionsEnvironment();
    }
    if (!languageRestart) {
        std::wstring dir;
        appendConfigWString(cfgWorkingDirectory, dir);
        if (!dir.empty()) {
            expandPlaceholdersWide(dir, true);
            std::wstring canonical;
            canonicalPathWide(canonical, dir, false, true);
            dir = canonical;
            SetCurrentDirectoryW(dir.c_str());
            nativeLog(L"change working directory to %ls", dir.c_str());
        } else {
            nativeLog(L"working directory unchanged");
        }
    }
    if (createLogRequested) promptForLogLocation();
}

void finishCancelledRun() {
    DWORD code = STILL_ACTIVE;
    for (int attempt = 0; attempt < 50 && workerThread && code == STILL_ACTIVE; ++attempt) {
        if (!GetExitCodeThread(workerThread, &code)) {
            nativeLog(L"Could not get exit code %d.", GetLastError());
            break;
        }
        if (code == STILL_ACTIVE) Sleep(100);
    }
    nativeLog(L"Cleaning up cancel %p %d.", workerThread, code);
    exitLauncher(5);
}

int launcherMain(HINSTANCE instance, const char* commandLine) {
    const char* line = commandLine ? commandLine : "";
    applyQuietOptionsToErrorReporting();

    readConfigStrings();
    deletionHelperMode = startsWith(line, "__qlx_windel");
    restrictDllDirectories();
    LoadLibraryW(L"davhlpr.dll");
    LoadLibraryW(L"fwbase.dll");
    if (std::strcmp(line, "__qlx_reboot") == 0) {
        rebootMachine();
        return 0;
    }
    if (startsWith(line, "__qlx_msi")) {
        msiWrapperWindow = msiWindowHandle(line + std::strlen("__qlx_msi"));
        nativeLog(L"msi wrapper %p", msiWrapperWindow);
        noProgressDialog = true;
        msiWrapperMode = true;
    }
    quietMode = false;
    if (startsWith(line, "__qlx_lang_restart")) {
        nativeLog(L"language restart");
        languageRestart = true;
        quietMode = true;
    }
    if (startsWith(line, "__qlx_extract_and_exit")) {
        nativeLog(L"extract and exit mode");
        extractAndExit = true;
    }
    initCommonControls();

    launcherArguments.clear();
    tokenizeCommandLine(GetCommandLineW(), launcherArguments, true);
    if (deletionHelperMode && launcherArguments.size() >= 3) return runDeletionHelper(launcherArguments[2]);
    parseEarlyOptions(instance, launcherArguments, true);
    const bool splash = applyOptions(launcherArguments);
    if (!languageRestart) applySingleInstance();

    instanceHandle = instance;
    if (!noProgressDialog && getConfigInt(cfgNoProgressDialog) != 0) noProgressDialog = true;
    nativeLog(L"Init done");
    jvmOverride = getJvmOverride(launcherArguments);

    if (quietMode && !splash) {
        nativeLog(L"Quiet installer.");
        runWorkSequence(nullptr);
    } else if (noProgressDialog) {
        registerDialogClass();
        runWorkSequence(msiWrapperWindow);
    } else {
        registerDialogClass();
        showProgressDialog(instance);
    }
    if (!isCancelled()) return 0;
    finishCancelledRun();
}
