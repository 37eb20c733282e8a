// The DLL search path and PATH.
#ifndef QLX_HOST_DLL_PATH_H
#define QLX_HOST_DLL_PATH_H

#include <string>

#include "host/placeholders.h"

// The version ntdll reports (RtlGetVersion), which a manifest does not
// change; 0.0 when it cannot be read.
void windowsVersion(unsigned long& major, unsigned long& minor);

// Unless the system is Windows 6.0, restricts the default DLL search to
// system32 and the directories added with AddDllDirectory.
void restrictDllDirectories();

// Reduces PATH to the entries under the Windows directory.
void reducePath();

// Removes _JAVA_OPTIONS, JDK_JAVA_OPTIONS and JAVA_TOOL_OPTIONS from the
// process environment, from the launcher's C runtime and from a loaded
// ucrtbase.dll.
void clearJavaOptionsEnvironment();

// Adds the native library directories (`configured`: ";"-separated, with
// placeholders, relative ones below the launcher's directory) to the DLL
// search and puts them in front of PATH.
void setNativeLibraryPath(const std::string& configured, const PlaceholderValues& values);

// Adds a directory (narrow, file code page) to the DLL search; returns its
// cookie, or null when nothing was added.
void* addDllDirectory(const std::string& directory);
// Removes a directory added with addDllDirectory; nothing for null.
void removeDllDirectory(void* cookie);

// LoadLibrary of a narrow path of any length: one of MAX_PATH or more is
// loaded through its extended ("\\?\") wide form.
void* loadLibraryAt(const std::string& path);

// PATH of the process environment and of the launcher's C runtime, kept in
// step. Wide, so that a value the ANSI code page cannot hold comes back
// exactly. `setPath` with `unset` removes the variable; it returns whether
// the process environment took the value, with the system error in `error`.
bool readPath(std::wstring& value);
bool setPath(const std::wstring& value, bool unset, unsigned long* error);

#endif
