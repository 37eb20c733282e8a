/*
 * Records native entries in one UTF-8 text file per process, created by the first entry rather
 * than at start. Every entry goes through writeEntry, which creates the recursive lock once, takes
 * it and calls openLog. openLog reopens a file closed earlier, in append mode, or on the very
 * first entry runs decide, which reads two environment variables and the setup from
 * configureNativeLog to choose whether, where and how long to log. The Logger record and the setup
 * are the shared state, so configureNativeLog matters only before the first entry. Safe mode,
 * keepNativeLog and setNativeLogSafeMode close the stream, and the next entry reopens it.
 */
#include "host/native_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iterator>

#include "host/paths.h"

namespace {

// One logger per process. Everything below is guarded by `logLock`, except
// in cleanupNativeLog, which runs at exit or from a Java thread.
struct Logger {
    // While this is set and the stream is closed, the next entry reopens the file for appending.
    std::wstring path;  // set when the log is first opened, never cleared
    HANDLE stream = INVALID_HANDLE_VALUE;
    // Set at the start of decide, so a nested entry made while deciding does not decide again;
    // that entry finds no open stream and is dropped.
    bool decided = false;
    // Turned on by "safe" in either environment variable or by setNativeLogSafeMode.
    bool safeMode = false;
    // Set only together with the exit handler; `keep` overrides it.
    bool deleteOnExit = false;
    bool keep = false;
    uint64_t startMs = 0;
};
Logger logger;
NativeLogSetup setup;

// Recursive: opening the log asks for the temporary base, which may log.
CRITICAL_SECTION* logLock = nullptr;
INIT_ONCE logLockOnce = INIT_ONCE_STATIC_INIT;

// Runs once through logLockOnce; the function-local static lives for the whole process, and
// logLock stays null until the first entry.
BOOL CALLBACK createLock(INIT_ONCE*, void*, void**) {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    logLock = &section;
    return TRUE;
}

constexpr unsigned char UTF8_BOM[] = {0xEF, 0xBB, 0xBF};
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

uint64_t nowMs() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // FILETIME counts 100-nanosecond steps since 1601, so dividing by 10000 gives milliseconds.
    return ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000;
}

std::wstring formatWide(const wchar_t* format, va_list args) {
    va_list count;
    // The argument list is walked twice, once to count and once to write, so the count walks a
    // copy.
    va_copy(count, args);
    const int n = _vscwprintf(format, count);
    va_end(count);
    // A failed or empty formatting gives an empty text; the count leaves out the terminating NUL,
    // hence the extra unit.
    if (n <= 0) return {};
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    const int written = _vsnwprintf(text.data(), text.size(), format, args);
    text.resize(written < 0 ? 0 : static_cast<size_t>(written));
    return text;
}

std::wstring formatWide(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = formatWide(format, args);
    va_end(args);
    return text;
}

// Text mode: every line feed becomes carriage return and line feed.
void writeText(const std::wstring& text) {
    std::wstring crlf;
    crlf.reserve(text.size() + 8);
    for (wchar_t c : text) {
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    // The whole entry is converted at once and written with one WriteFile; callers write only
    // while the stream is open.
    const int n = WideCharToMultiByte(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return;
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(logger.stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void closeStream() {
    if (logger.stream != INVALID_HANDLE_VALUE) CloseHandle(logger.stream);
    logger.stream = INVALID_HANDLE_VALUE;
}

void writeBom() {
    DWORD written = 0;
    WriteFile(logger.stream, UTF8_BOM, sizeof UTF8_BOM, &written, nullptr);
}

// Mode "w": a new, empty file that begins with the byte-order mark.
bool createLogFile(const std::wstring& path) {
    logger.stream = CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (logger.stream == INVALID_HANDLE_VALUE) return false;
    writeBom();
    return true;
}

// Mode "a": appends; a file that is new or empty gets the byte-order mark.
void reopenLogFile() {
    // FILE_APPEND_DATA puts every write at the current end, and OPEN_ALWAYS recreates a file
    // deleted meanwhile; only a zero-length file gets the mark, so a reopened file gets no second
    // one.
    logger.stream = CreateFileW(logger.path.c_str(), FILE_APPEND_DATA, SHARE_ALL, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size{};
    if (logger.stream != INVALID_HANDLE_VALUE && GetFileSizeEx(logger.stream, &size) && size.QuadPart == 0)
        writeBom();
}

bool logRequestedBy(const char* variable) {
    char value[6000];
    const DWORD n = GetEnvironmentVariableA(variable, value, sizeof value);
    // A missing value, or one too long for the buffer, counts as no request; "safe" asks for the
    // log and turns on safe mode, "yes" only asks, and any other value asks for nothing.
    if (n == 0 || n >= sizeof value) return false;
    if (std::strcmp(value, "safe") == 0) {
        logger.safeMode = true;
        return true;
    }
    return std::strcmp(value, "yes") == 0;
}

// The decision, taken by the first entry: whether to log, where, and
// whether the file goes away at exit.
void decide() {
    logger.decided = true;
    // Both variables are always read, so "safe" in either one turns on safe mode even when the
    // other says "yes".
    const bool vantor = logRequestedBy("VANTOR_LOG");
    const bool quillix = logRequestedBy("QUILLIX_LOG");
    if (!vantor && !quillix && !setup.requested) {
        // The deletion helper without a request returns before a path is set: no file is made and
        // every entry of the process is dropped.
        if (setup.deletionHelper) return;
        logger.deleteOnExit = true;
        std::atexit(cleanupNativeLog);
    }

    std::wstring dir = setup.directory ? setup.directory() : std::wstring();
    // An empty directory falls back to the root of drive C, and a missing separator is added, so
    // "d:\tmp" gives "d:\tmp\qlx_nlog_1.log".
    if (dir.empty()) dir = L"c:\\";
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    std::wstring path;
    // The first number whose file does not exist is used; when all 1000 exist the loop ends on
    // 1000, and CREATE_ALWAYS then truncates that file.
    for (int number = 1; number <= 1000; ++number) {
        path = formatWide(L"%sqlx_nlog_%d.log", dir.c_str(), number);
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    logger.path = path;
    // If the fixed name cannot be created either, the path stays set, so later entries try to open
    // it for appending.
    if (!createLogFile(logger.path)) {
        logger.path = L"c:\\qlx_nlog";
        if (!createLogFile(logger.path)) return;
    }

    const time_t now = std::time(nullptr);
    const char* started = std::ctime(&now);
    writeText(formatWide(L"Started executable %s (%d) at %S\n", getModulePath().c_str(), logger.deleteOnExit ? 1 : 0,
                         started ? started : "\n"));
    logger.startMs = nowMs();
}

// Called with the lock held.
void openLog() {
    if (!logger.path.empty() && logger.stream == INVALID_HANDLE_VALUE) reopenLogFile();
    if (!logger.decided) decide();
}

void writeEntry(bool error, const wchar_t* format, va_list args) {
    InitOnceExecuteOnce(&logLockOnce, createLock, nullptr, nullptr);
    EnterCriticalSection(logLock);
    openLog();
    if (logger.stream != INVALID_HANDLE_VALUE) {
        // Only the low 32 bits are subtracted, unsigned, so their wrap still gives the right
        // difference: start 0xFFFFFF00 and now 0x00000100 give 0x200, shown as "[0:512] ".
        const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(nowMs()) -
                                                     static_cast<uint32_t>(logger.startMs));
        writeText(nativeLogTimePrefix(elapsed) + (error ? L"ERROR: " : L"") + formatWide(format, args) + L"\n");
        // In safe mode no handle stays open between entries; openLog reopens the file for the next
        // one.
        if (logger.safeMode) closeStream();
    }
    LeaveCriticalSection(logLock);
}

// Static native cleanup0()V of NativeLogger; the environment and class arguments are unused.
void JNICALL nativeLoggerCleanup(JNIEnv*, jclass) { cleanupNativeLog(); }

}  // namespace

void configureNativeLog(NativeLogSetup newSetup) { setup = std::move(newSetup); }

std::wstring nativeLogTimePrefix(int32_t elapsedMs) {
    // Milliseconds are not zero-padded: 5005 gives "[5:5] ".
    return formatWide(L"[%d:%d] ", elapsedMs / 1000, elapsedMs % 1000);
}

void nativeLog(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writeEntry(false, format, args);
    va_end(args);
}

void nativeLogError(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writeEntry(true, format, args);
    va_end(args);
}

std::wstring systemErrorText(unsigned long error) {
    wchar_t text[512] = L"";
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             static_cast<DWORD>(std::size(text)), nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
    std::wstring result = L"error " + std::to_wstring(error);
    if (n > 0) result += L": " + std::wstring(text, n);
    return result;
}

std::wstring keepNativeLog() {
    // Before the first entry there is neither lock nor open stream, so skipping the lock changes
    // nothing.
    if (logLock) EnterCriticalSection(logLock);
    closeStream();
    if (logLock) LeaveCriticalSection(logLock);
    // `keep` only stops the deletion in cleanupNativeLog; the returned path is empty when no file
    // was ever chosen.
    logger.keep = true;
    return logger.path;
}

void setNativeLogSafeMode() {
    if (logLock) EnterCriticalSection(logLock);
    logger.safeMode = true;
    closeStream();
    if (logLock) LeaveCriticalSection(logLock);
}

void cleanupNativeLog() {
    // Takes no lock; a second call, from Java and then at exit, finds the stream closed and its
    // delete simply fails.
    closeStream();
    if (logger.deleteOnExit && !logger.keep && !logger.path.empty()) DeleteFileW(logger.path.c_str());
}

void registerNativeLogger(JNIEnv* env) {
    jclass loggerClass = env->FindClass("com/quillix/runtime/installer/helper/NativeLogger");
    if (!loggerClass) {
        nativeLogError(L"did not find NativeLogger class");
    } else {
        JNINativeMethod method{const_cast<char*>("cleanup0"), const_cast<char*>("()V"),
                               reinterpret_cast<void*>(&nativeLoggerCleanup)};
        const jint result = env->RegisterNatives(loggerClass, &method, 1);
        if (result != 0) nativeLogError(L"could not register NativeLogger class %d", result);
    }
    // FindClass and RegisterNatives leave an exception pending on failure; it is cleared so the
    // caller's next JNI calls do not run with it pending.
    env->ExceptionClear();
}
