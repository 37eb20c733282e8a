// The Java runtime carried in the media ("jre.tar.gz") and the packed
// archives of a runtime.
#ifndef QLX_MEDIA_JRE_ARCHIVE_H
#define QLX_MEDIA_JRE_ARCHIVE_H

#include <windows.h>

#include <atomic>
#include <string>

// How long the extraction of the archive took (milliseconds), and whether
// the packed archives of the runtime are unpacked; read by the progress
// dialog's ticker.
extern std::atomic<DWORD> jreExtractionMillis;
extern std::atomic<bool> jreUnpackFinished;

// Unpacks the packed archives left in the home's "lib" and "lib\ext"
// directories.
void unpackJre(const std::string& javaHome);

#endif
