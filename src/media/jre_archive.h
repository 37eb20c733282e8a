// The Java runtime carried in the media ("jre.tar.gz") and the packed
// archives of a runtime.
#ifndef QLX_MEDIA_JRE_ARCHIVE_H
#define QLX_MEDIA_JRE_ARCHIVE_H

#include <string>

// Unpacks the packed archives left in the home's "lib" and "lib\ext"
// directories.
void unpackJre(const std::string& javaHome);

#endif
