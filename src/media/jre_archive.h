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

// Untars "jre.tar.gz" (in the current directory, the temporary directory)
// into "jre", unpacks its packed archives and loads it.
void prepareJreArchive(HWND progressWindow);

// Restores the jar `packPath` names without its ".pack" suffix with the
// unpack tool of the runtime at `javaHome`.
void unpackFile(const std::string& javaHome, const std::string& packPath);

// Unpacks the packed archives left in the home's "lib" and "lib\ext"
// directories.
void unpackJre(const std::string& javaHome);

#endif
