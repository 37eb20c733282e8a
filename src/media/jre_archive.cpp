#include "media/jre_archive.h"

// Stands in until the runtime archive unit is built: nothing is unpacked.
void unpackJre(const std::string&) {}
