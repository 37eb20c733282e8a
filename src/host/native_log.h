// The native log: one UTF-8 text file per process in which every native part
// records what it does. A flight recorder, deleted at exit unless logging was
// asked for or the file was shown to the user.
#ifndef QLX_HOST_NATIVE_LOG_H
#define QLX_HOST_NATIVE_LOG_H

#include <jni.h>

#include <cstdint>
#include <functional>
#include <string>

// What the log needs to know of the run before its first entry, which takes
// the decision whether and where to log.
struct NativeLogSetup {
    // The user asked for the log ("-create-qlx-log"): it stays after the run.
    bool requested = false;
    // The deletion helper keeps no flight recorder.
    bool deletionHelper = false;
    // The directory of the file (the temporary base); asked once, by the
    // first entry. None, or an empty answer: "c:\".
    std::function<std::wstring()> directory;
};
// Takes effect when called before the first entry.
void configureNativeLog(NativeLogSetup setup);

// Appends one entry. `format` follows the platform's wide formatted output:
// "%s" and "%ls" take wide strings, "%hs" and "%S" narrow ones. The log has
// no narrow entry point; its wide formats are beyond the compiler's format
// check (host/format_check.h), so sizes go as "%I64d" and "%Iu" by review.
void nativeLog(const wchar_t* format, ...);
// The same, with "ERROR: " between the time prefix and the message.
void nativeLogError(const wchar_t* format, ...);

// The system's text for a Win32 error code, for log entries: "error 112:
// There is not enough space on the disk." ("error 112" alone when the
// system has no text).
std::wstring systemErrorText(unsigned long error);

// Keeps the file on disk after the run; returns its path (empty when no log
// was ever opened). The next entry reopens the file in append mode.
std::wstring keepNativeLog();

// From now on the file is closed after every entry.
void setNativeLogSafeMode();

// Closes the file and, for a flight-recorder log that nobody asked to keep,
// deletes it. Registered as exit handler; also the Java side's "cleanup0".
void cleanupNativeLog();

// Binds NativeLogger.cleanup0 to cleanupNativeLog.
void registerNativeLogger(JNIEnv* env);

// The "[s:ms] " prefix of an entry written `elapsedMs` after the log began.
std::wstring nativeLogTimePrefix(int32_t elapsedMs);

#endif
