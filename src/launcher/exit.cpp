#include "launcher/exit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/native_log.h"
#include "host/paths.h"
#include "host/scoped_handle.h"
#include "host/single_instance.h"
#include "host/temp_dir.h"
#include "launcher/run_flags.h"
#include "media/config.h"
#include "windel/deletion_helper.h"

HWND dialogWindow = nullptr;

namespace {

EndObserver endObserver;

std::wstring longPathOf(const std::wstring& path) {
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    const DWORD got = GetLongPathNameW(path.c_str(), out.data(), n);
    if (got == 0 || got >= n) return path;
    out.resize(got);
    return out;
}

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
    return encodeListLine(fromFileCodePage(text), bytes);
}

// The deletion list: the semaphore the helper waits for, no restart, both
// messages empty, the files, an empty line, the directories. Empty when a
// path cannot be written in the list's one-byte encoding.
std::vector<std::string> deletionListLines(const std::vector<std::string>& failedFiles,
                                           const std::vector<std::string>& failedDirs) {
    std::string semaphore = "(null)";
    const std::string name = getSemaphoreName();
    if (!name.empty() && !encodeNarrowLine(name, semaphore)) {
        // Without the name the helper starts at once and relies on its retries.
        nativeLog(L"semaphore name %S does not fit the deletion list", name.c_str());
        semaphore = "(null)";
    }
    std::vector<std::string> lines = {semaphore, "no_reboot_deletion", "", "EOSMARKER", "", "EOSMARKER"};
    std::string bytes;
    for (const std::vector<std::string>* paths : {&failedFiles, &failedDirs}) {
        if (paths == &failedDirs) lines.emplace_back();
        for (const std::string& path : *paths) {
            if (!encodeNarrowLine(path, bytes)) {
                nativeLogError(L"deletion list abandoned: %ls cannot be written in it", fromFileCodePage(path).c_str());
                return {};
            }
            lines.push_back(bytes);
        }
    }
    return lines;
}

// Hands what could not be deleted to the deletion helper: a list file in
// the temporary base and a hidden helper process that is not waited for.
void scheduleDeletion(const std::vector<std::string>& failedFiles, const std::vector<std::string>& failedDirs) {
    nativeLog(L"schedule deletion %d %d", static_cast<int>(failedFiles.size()), static_cast<int>(failedDirs.size()));
    const std::wstring executable = getModulePath();
    if (executable.empty()) return;
    const std::vector<std::string> lines = deletionListLines(failedFiles, failedDirs);
    if (lines.empty()) return;
    const std::wstring base = getTempBaseWide(false);
    wchar_t listFile[MAX_PATH];
    if (base.empty() || !GetTempFileNameW(base.c_str(), L"qld", 0, listFile)) return;
    nativeLog(L"deletion file name %s", listFile);
    ScopedHandle file(
        CreateFileW(listFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    for (const std::string& line : lines) {
        const std::string bytes = line + "\r\n";
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size())
            return;
    }
    file.reset();

    if (endObserver.onExit) return;
    std::wstring command = L"\"" + executable + L"\" __qlx_windel \"" + listFile + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process)) {
        nativeLog(L"could not create windel process");
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Empties and removes the extraction directory: two levels deep, an
// included runtime six; the rest goes to the deletion helper.
void removeTempDir() {
    std::vector<std::string> failedFiles, failedDirs;
    const std::string jre = tempDir + "\\jre";
    if (fileExists(jre)) {
        nativeLog(L"deleting bundled jre %S", jre.c_str());
        emptyDirectory(jre, failedFiles, failedDirs, 5);
    }
    emptyDirectory(tempDir, failedFiles, failedDirs, 1);
    if (!RemoveDirectoryA(tempDir.c_str())) failedDirs.push_back(tempDir);
    if (!failedFiles.empty() || !failedDirs.empty()) scheduleDeletion(failedFiles, failedDirs);
}

}  // namespace

void setEndObserver(const EndObserver& observer) { endObserver = observer; }

void writeConsoleText(const std::wstring& text) {
    if (endObserver.onText) {
        endObserver.onText(text);
        return;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR) {
        DWORD written = 0;
        if (WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
        writeUtf8(out, text);
        return;
    }
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) writeUtf8(err, text + L"\n");
}

void printConsoleText(const char* text) {
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    if (consoleOutput && console && console != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(console, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void showMessage(const std::wstring& text) {
    const std::wstring log = keepNativeLog();
    const std::wstring shown = log.empty() ? text : text + L"\n\nLog: " + longPathOf(log);
    if (!showErrorDialogs || endObserver.onText) {
        writeConsoleText(shown);
        return;
    }
    MessageBoxW(dialogWindow, shown.c_str(), getMessageOrConfig(1000).c_str(), MB_OK | MB_ICONERROR);
}

void showMessageById(int id, const wchar_t* detail) {
    std::wstring text = getMessageOrConfig(id);
    const size_t at = text.find(L"{0}");
    if (detail && at != std::wstring::npos) text.replace(at, 3, detail);
    showMessage(text);
}

void showMessageById(int id, const char* detail) {
    if (!detail) {
        showMessageById(id, static_cast<const wchar_t*>(nullptr));
        return;
    }
    wchar_t wide[6000];
    const size_t n = std::mbstowcs(wide, detail, 5999);
    wide[n == static_cast<size_t>(-1) ? 0 : n] = L'\0';
    showMessageById(id, wide);
}

void fatalError(const std::wstring& text) {
    showMessage(text);
    exitLauncher(1);
}

void fatalErrorById(int id, const wchar_t* detail) {
    showMessageById(id, detail);
    exitLauncher(1);
}

void fatalErrorById(int id, const char* detail) {
    showMessageById(id, detail);
    exitLauncher(1);
}

void exitLauncher(int code) {
    // A language restart leaves the directory to the restarted launcher.
    if (!languageRestart && !tempDir.empty()) {
        removeTempDir();
        tempDir.clear();
    }
    if (endObserver.onExit) endObserver.onExit(code);
    std::exit(code);
}

bool describeJavaException(JNIEnv* env, bool describe) {
    if (!env->ExceptionCheck()) return true;
    nativeLogError(L"an exception occurred");
    jthrowable exception = env->ExceptionOccurred();
    // Nothing but these calls is allowed while an exception is pending:
    // the exception is printed or cleared before its text is asked for.
    if (describe) env->ExceptionDescribe();
    env->ExceptionClear();
    if (!exception) return false;
    // The exception's own toString, found through Object.
    jclass object = env->FindClass("java/lang/Object");
    jmethodID toString = object ? env->GetMethodID(object, "toString", "()Ljava/lang/String;") : nullptr;
    auto text = static_cast<jstring>(toString ? env->CallObjectMethod(exception, toString) : nullptr);
    if (text && !env->ExceptionCheck()) {
        if (const jchar* chars = env->GetStringChars(text, nullptr)) {
            const std::wstring wide(chars, chars + env->GetStringLength(text));
            env->ReleaseStringChars(text, chars);
            nativeLogError(L"%ls", wide.c_str());
        }
    }
    env->ExceptionClear();
    if (text) env->DeleteLocalRef(text);
    if (object) env->DeleteLocalRef(object);
    env->DeleteLocalRef(exception);
    return false;
}
