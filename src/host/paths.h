// The launcher's own location and path building.
#ifndef QLX_HOST_PATHS_H
#define QLX_HOST_PATHS_H

#include <string>

// The wide path of the launcher file.
std::wstring getModulePath();

// `path` as an absolute, normalised path; a relative path is taken relative
// to the launcher's directory.
std::wstring canonicalPathWide(const std::wstring& path);

#endif
