#include "media/jre_archive.h"

std::atomic<DWORD> jreExtractionMillis{0};
std::atomic<bool> jreUnpackFinished{false};

// Stand in until the runtime archive unit is built: nothing is untarred or
// unpacked.
void prepareJreArchive(HWND) {}
void unpackFile(const std::string&, const std::string&) {}
void unpackJre(const std::string&) {}
