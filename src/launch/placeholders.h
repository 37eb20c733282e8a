// Placeholder expansion in settings and option lines.
#ifndef QLX_LAUNCH_PLACEHOLDERS_H
#define QLX_LAUNCH_PLACEHOLDERS_H

#include <string>

// Expands the placeholders of `text` in place. With `ansiSafe`, directories
// take the forms that survive a conversion to the ANSI code page.
void expandPlaceholdersWide(std::wstring& text, bool ansiSafe);
// The same for narrow text (file code page), with the narrow values.
void expandPlaceholdersNarrow(std::string& text);

#endif
