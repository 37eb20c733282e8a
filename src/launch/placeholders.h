// Placeholder expansion in settings, option lines and option files: the
// launcher's directory, the private temporary directory, the path-list
// separator, the runtime's home, the system's temporary directory, the
// user's home and every environment variable.
#ifndef QLX_LAUNCH_PLACEHOLDERS_H
#define QLX_LAUNCH_PLACEHOLDERS_H

#include <string>

// Expands the placeholders of `text` in place, row by row, and logs each
// replacement. With `ansiSafe`, the launcher's directory and the system's
// temporary directory take their narrow forms (widened byte by byte), so
// that the result survives the conversion to the ANSI code page.
void expandPlaceholdersWide(std::wstring& text, bool ansiSafe);
// The same for narrow text (file code page), with the narrow values.
void expandPlaceholdersNarrow(std::string& text);

// Narrow text in a wide string: every byte becomes the character of the
// same value (U+0000 to U+00FF).
std::wstring widenBytes(const std::string& text);

// A whole environment variable as narrow text; false when it is not set.
bool readVariableNarrow(const char* name, std::string& value);

#endif
