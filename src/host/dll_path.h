// The DLL search path and PATH.
#ifndef QLX_HOST_DLL_PATH_H
#define QLX_HOST_DLL_PATH_H

// Unless the system is Windows 6.0, restricts the default DLL search to
// system32 and the directories added with AddDllDirectory.
void restrictDllDirectories();

// Reduces PATH to the entries under the Windows directory (setting 10010).
void reducePath();

// Removes the Java option variables from the process environment.
void clearJavaOptionVariables();

#endif
