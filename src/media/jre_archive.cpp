#include "media/jre_archive.h"

std::atomic<DWORD> jreExtractionMillis{0};
std::atomic<bool> jreUnpackFinished{false};

// Stands in until the runtime archive unit is built: nothing is unpacked.
void unpackJre(const std::string&) {}
