// Environment variables of the process, read whole (no fixed buffer).
#ifndef QLX_HOST_ENVIRONMENT_H
#define QLX_HOST_ENVIRONMENT_H

#include <string>

// The whole value of a variable; false when it is not set.
bool readVariable(const wchar_t* name, std::wstring& value);
bool readVariable(const char* name, std::string& value);

// The value, or empty when the variable is not set.
std::wstring variableWide(const wchar_t* name);
std::string variableNarrow(const char* name);

#endif
