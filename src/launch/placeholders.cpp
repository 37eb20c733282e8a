#include "launch/placeholders.h"

// Stands in until placeholder expansion is built: the text stays unchanged.
void expandPlaceholdersWide(std::wstring&, bool) {}
void expandPlaceholdersNarrow(std::string&) {}
