// Placeholder expansion in settings, option lines and option files: the
// launcher's directory, the private temporary directory, the path-list
// separator, the runtime's home, the system's temporary directory, the
// user's home and every environment variable.
#ifndef QLX_HOST_PLACEHOLDERS_H
#define QLX_HOST_PLACEHOLDERS_H

#include <cstddef>
#include <string>

#include "host/placeholder_expansion.h"

// The values of the run that the placeholders stand for; the rest (the
// launcher's directory, the system's temporary directory, the user's home,
// the environment) are read at each expansion.
struct PlaceholderValues {
    std::string extractionDir;  // the private temporary directory; empty before it exists
    std::string javaHome;       // the loaded runtime's home; empty before one is loaded
};

// A text that would grow beyond MAX_EXPANDED_UNITS stays as it was when the
// bound was reached, and an error entry says so.

// Expands the placeholders of `text` in place, row by row, and logs each
// replacement. With `ansiSafe`, the launcher's directory and the system's
// temporary directory take their narrow forms (widened byte by byte), so
// that the result survives the conversion to the ANSI code page.
void expandPlaceholdersWide(std::wstring& text, bool ansiSafe, const PlaceholderValues& values);
// The same for narrow text (file code page), with the narrow values.
void expandPlaceholdersNarrow(std::string& text, const PlaceholderValues& values);

#endif
