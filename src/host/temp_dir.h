// The temporary base directory and the launcher's private temporary
// directory below it.
#ifndef QLX_HOST_TEMP_DIR_H
#define QLX_HOST_TEMP_DIR_H

#include <string>

#include "launcher/entry.h"

// The private extraction directory (narrow); empty until it is created.
extern std::string tempDir;

// The manual base given with "-temp", else the chosen base. Empty when there
// is neither; with `fatalIfNone` that ends the run instead.
std::wstring getTempBaseWide(bool fatalIfNone);

// Handles "-temp" / "/temp" followed by a directory in `list`.
void applyTempOption(ArgumentList& list);

// Whether "-temp" gave a usable directory.
bool hasManualTempBase();

#endif
