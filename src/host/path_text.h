// Path rules over plain text of any width, shared by the Windows path
// helpers (host/paths.cpp) and the portable readers.
#ifndef QLX_HOST_PATH_TEXT_H
#define QLX_HOST_PATH_TEXT_H

#include <string>

// Drive ("c:\...") or UNC ("\\...") form, an opening quote allowed.
template <class Char>
bool isAbsoluteText(const std::basic_string<Char>& path) {
    const size_t q = !path.empty() && path[0] == Char('"') ? 1 : 0;
    if (path.size() < 3 + q) return false;
    return (path[q + 1] == Char(':') && path[q + 2] == Char('\\')) || (path[q] == Char('\\') && path[q + 1] == Char('\\'));
}

#endif
