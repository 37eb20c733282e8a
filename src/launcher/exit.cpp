/*
 * Ends the launcher and reports its failures. fail shows a Failure through showFailure and then
 * hands over to exitLauncher, which claims the process end, empties the extraction directory and
 * calls endProcess. What stays locked is turned into list lines by deletionListLines.
 * scheduleDeletion writes those lines to a temporary file and hands the file to a hidden copy of
 * the executable started with "__qlx_windel". Message texts come from the media's messages, then
 * the settings, then the built-in English text. They go to a message box or, when dialogs are off,
 * to the console or standard error.
 */
#include "launcher/exit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/process_end.h"
#include "windel/deletion_helper.h"

namespace {

// The first call only measures the UTF-8 length and the second fills a buffer of exactly that
// size; empty text or a failed conversion gives n <= 0, and then nothing is written.
void writeUtf8(HANDLE handle, const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return;
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// A narrow path of the file code page as a line of the deletion list.
bool encodeNarrowLine(const std::string& text, std::string& bytes) {
    // Decodes the path from the file code page to wide text, then lets encodeListLine produce the
    // list's bytes; false when the path has no form in the list's encoding.
    return encodeListLine(fromFileCodePage(text), bytes);
}

// Hands what could not be deleted to the deletion helper: a list file in
// the temporary base and a hidden helper process that is not waited for.
std::wstring scheduleDeletion(const ExtractionCleanup& cleanup, const std::vector<std::string>& failedFiles,
                              const std::vector<std::string>& failedDirs) {
    nativeLog(L"schedule deletion %d %d", static_cast<int>(failedFiles.size()), static_cast<int>(failedDirs.size()));
    const std::wstring executable = getModulePath();
    // Without the executable's own path no helper could be started, so no list is written.
    if (executable.empty()) return {};
    const std::vector<std::string> lines = deletionListLines(cleanup.semaphoreName, failedFiles, failedDirs);
    if (lines.empty()) return {};
    wchar_t listFile[MAX_PATH];
    // GetTempFileNameW with unique 0 creates the file itself under a "qld" name. An empty list
    // directory (a language restart or no extraction) stops here with nothing scheduled.
    if (cleanup.listDirectory.empty() || !GetTempFileNameW(cleanup.listDirectory.c_str(), L"qld", 0, listFile))
        return {};
    nativeLog(L"deletion file name %s", listFile);
    ScopedHandle file(
        CreateFileW(listFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return {};
    for (const std::string& line : lines) {
        const std::string bytes = line + "\r\n";
        DWORD written = 0;
        // A failed or short write abandons the list, and the empty result tells the caller that
        // nothing was scheduled.
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size())
            return {};
    }
    // Closes the list before the helper starts, because the unshared write handle would keep the
    // helper from reading it.
    file.reset();

    // With the helper turned off, the written list's path is the whole result.
    if (!cleanup.startHelper) return listFile;
    std::wstring command = L"\"" + executable + L"\" __qlx_windel \"" + listFile + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process)) {
        nativeLog(L"could not create windel process");
        // The list stays written and its path is still returned; only the helper is missing.
        return listFile;
    }
    // The helper is not waited for, so both of its handles are closed at once.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return listFile;
}

}  // namespace

std::vector<std::string> deletionListLines(const std::string& semaphoreName,
                                           const std::vector<std::string>& failedFiles,
                                           const std::vector<std::string>& failedDirs) {
    // "(null)" fills the semaphore line when there is no name to wait for.
    std::string semaphore = "(null)";
    if (!semaphoreName.empty() && !encodeNarrowLine(semaphoreName, semaphore)) {
        // Without the name the helper starts at once and relies on its retries.
        nativeLog(L"semaphore name %S does not fit the deletion list", semaphoreName.c_str());
        // encodeNarrowLine may have left part of the name in the string, so the placeholder is set
        // again.
        semaphore = "(null)";
    }
    // Example: one file "a" and one directory "d" give these six fixed lines, then "a", an empty
    // line and "d", nine lines in all.
    std::vector<std::string> lines = {semaphore, "no_reboot_deletion", "", "EOSMARKER", "", "EOSMARKER"};
    std::string bytes;
    for (const std::vector<std::string>* paths : {&failedFiles, &failedDirs}) {
        // The empty separator line comes before the directories even when there are no failed
        // files.
        if (paths == &failedDirs) lines.emplace_back();
        for (const std::string& path : *paths) {
            if (!encodeNarrowLine(path, bytes)) {
                nativeLogError(L"deletion list abandoned: %ls cannot be written in it", fromFileCodePage(path).c_str());
                // One path that cannot be encoded drops the whole list rather than leaving that
                // path out.
                return {};
            }
            lines.push_back(bytes);
        }
    }
    return lines;
}

std::wstring removeExtractionDirectory(const ExtractionCleanup& cleanup) {
    // A language restart leaves the directory to the restarted launcher.
    if (cleanup.languageRestart || cleanup.extractionDir.empty()) return {};
    const std::string& dir = cleanup.extractionDir;
    if (!cleanup.createdByThisRun) {
        nativeLog(L"leaving %S as it is: this run did not create it", dir.c_str());
        return {};
    }
    const DWORD attributes = GetFileAttributesA(dir.c_str());
    // Only a directory that exists and carries the reparse-point attribute takes this branch; a
    // missing one falls through to the normal removal.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // What the link points to is not ours.
        nativeLog(L"%S is a link: only the link is removed", dir.c_str());
        RemoveDirectoryA(dir.c_str());
        return {};
    }
    std::vector<std::string> failedFiles, failedDirs;
    const std::string jre = dir + "\\jre";
    if (fileExists(jre)) {
        nativeLog(L"deleting bundled jre %S", jre.c_str());
        // The bundled runtime is emptied first, with its own deeper limit, before the pass over
        // the whole directory.
        emptyDirectory(jre, failedFiles, failedDirs, 5);
    }
    emptyDirectory(dir, failedFiles, failedDirs, 1);
    // RemoveDirectoryA fails while anything is left inside, so the directory itself joins the list
    // as well.
    if (!RemoveDirectoryA(dir.c_str())) failedDirs.push_back(dir);
    if (failedFiles.empty() && failedDirs.empty()) return {};
    return scheduleDeletion(cleanup, failedFiles, failedDirs);
}

namespace {

bool standardOutputIsConsole() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A null or invalid handle, a file or a pipe all count as no console.
    return out && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR;
}

}  // namespace

void writeConsoleLine(const std::wstring& text) {
    // On a console the line end is added here; the standard-error path adds its own "\n", so
    // either way the text ends a line.
    writeConsoleText(standardOutputIsConsole() ? text + L"\r\n" : text);
}

void writeConsoleText(const std::wstring& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (standardOutputIsConsole()) {
        DWORD written = 0;
        // WriteConsoleW fails on a character device that is not a console; the text then goes to
        // the same handle as UTF-8 bytes.
        if (WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
        writeUtf8(out, text);
        return;
    }
    // Redirected standard output gets no messages: they go to standard error instead.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) writeUtf8(err, text + L"\n");
}

void printConsoleText(bool consoleOutput, const char* text) {
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    if (consoleOutput && console && console != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        // The narrow bytes are written unconverted, exactly as given.
        WriteFile(console, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
        return;
    }
    std::fputs(text, stdout);
    // Flushed so that the text is out even if the process ends right after.
    std::fflush(stdout);
}

std::wstring shownText(const RunState& state, int id) {
    const std::wstring text = state.messages.textOrSetting(id, state.settings);
    // When both the media and the settings give empty text, the built-in English text is used.
    return text.empty() ? builtInMessage(id) : text;
}

std::wstring messageText(const RunState& state, int id, const std::wstring* detail) {
    std::wstring text = shownText(state, id);
    const size_t at = text.find(L"{0}");
    // Only the first "{0}" is replaced. For example, "Cannot read {0}" with detail "a.jar" gives
    // "Cannot read a.jar". Without a detail the placeholder stays in the text.
    if (detail && at != std::wstring::npos) text.replace(at, 3, *detail);
    return text;
}

std::wstring withLogPath(const std::wstring& text) {
    const std::wstring log = keepNativeLog();
    const std::wstring longForm = log.empty() ? std::wstring() : longPathOf(log);
    // The long form of the log path is used when it can be had, else the path as keepNativeLog
    // gave it.
    return log.empty() ? text : text + L"\n\nLog: " + (longForm.empty() ? log : longForm);
}

void showMessage(const RunState& state, const std::wstring& text) {
    const std::wstring shown = withLogPath(text);
    if (!state.options.showErrorDialogs) {
        writeConsoleText(shown);
        return;
    }
    // Caption is message 1000. The owner is the progress dialog, or none once that dialog has been
    // destroyed.
    MessageBoxW(state.dialogWindow, shown.c_str(), messageText(state, 1000, nullptr).c_str(), MB_OK | MB_ICONERROR);
}

void showFailure(const RunState& state, const Failure& failure, HWND owner) {
    const std::wstring text =
        failure.messageId == 0 ? failure.text
                               : messageText(state, failure.messageId, failure.hasDetail ? &failure.text : nullptr);
    switch (failure.display) {
    case Failure::Display::Message:
        showMessage(state, text);
        break;
    case Failure::Display::MediaBox:
        // A quiet run never waits on a box that nobody sees: it leaves the
        // text and the kept log's path on the console or standard error.
        if (state.options.showErrorDialogs && !state.options.quietMode)
            MessageBoxW(owner, text.c_str(), shownText(state, 20013).c_str(), MB_OK | MB_ICONERROR);
        else
            writeConsoleText(withLogPath(text));
        break;
    case Failure::Display::Silent:
        break;
    }
}

void fail(RunState& state, const Failure& failure, HWND owner) {
    // Claimed before anything is shown, so that no other thread can end the process while the
    // message waits on the user.
    claimProcessEnd();
    showFailure(state, failure, owner);
    exitLauncher(state, failure.exitCode);
}

void exitLauncher(RunState& state, int code) {
    claimProcessEnd();
    ExtractionCleanup cleanup;
    cleanup.extractionDir = state.extractionDir;
    cleanup.createdByThisRun = state.extractionDirCreated;
    cleanup.languageRestart = state.options.languageRestart;
    cleanup.semaphoreName = state.instanceClaim.semaphoreName;
    // Needed only when the directory may be removed; for a language restart or an empty directory,
    // removeExtractionDirectory returns before it reads this.
    if (!cleanup.languageRestart && !cleanup.extractionDir.empty()) cleanup.listDirectory = state.tempBase.wide();
    removeExtractionDirectory(cleanup);
    endProcess(code);
}
