// The Java runtime carried in the media ("jre.tar.gz"): a gzip-compressed
// tar archive, read through zlib's gz file interface and a tar reader of our
// own, and the packed archives ("*.jar.pack") of a runtime.
#ifndef QLX_MEDIA_JRE_ARCHIVE_H
#define QLX_MEDIA_JRE_ARCHIVE_H

#include <windows.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <string>

// How long the extraction of the archive took (milliseconds), and whether
// the packed archives of the runtime are unpacked; read by the progress
// dialog's ticker.
extern std::atomic<DWORD> jreExtractionMillis;
extern std::atomic<bool> jreUnpackFinished;

// Untars "jre.tar.gz" (in the current directory, the temporary directory)
// into "jre", deletes the archive, unpacks the runtime's packed archives and
// loads it. A corrupted archive ends the run with code 1.
void prepareJreArchive(HWND progressWindow);

// Untars `archive` into `targetDir`, sending progress (100 to 200 over
// `totalSize` uncompressed bytes) to control 1001 of `progressWindow` when
// one is given. True when the archive ended well or the run was cancelled.
// Entries whose names would leave `targetDir` fail the archive. The current
// directory is never changed.
bool untar(const std::string& archive, const std::string& targetDir, HWND progressWindow, int totalSize);

// A header block; the reader fills its first 500 bytes.
struct TarHeader {
    char block[512];
};

// What the reader takes from a header.
struct TarEntry {
    std::string name;  // "/" replaced by "\"
    int64_t size = 0;
    char type = 0;     // '0' file, '5' directory, 'L' long name of the next entry
};

// The octal size field (12 characters): leading blanks and zeros skipped,
// ending at a NUL, a blank or the field's end. False when anything else is
// not an octal digit.
bool parseTarSize(const char* field, int64_t& size);
// Name, size and type of a header; false when its size is not valid or
// too large for zlib's 32-bit offsets (2 GiB).
bool parseTarHeader(const TarHeader& header, TarEntry& entry);

// Reads the next header. False at the end of the archive (then `success`
// becomes `anyFile`: an archive that ends before its first regular file
// failed) or on an error, which leaves `success` alone.
bool readTarHeader(gzFile gz, TarHeader& header, bool anyFile, bool& success);

// Writes the next `size` bytes of the archive to `path`. True when all were
// written or the run was cancelled. A file that cannot be created ends the
// run with code 1.
bool extractTarEntry(gzFile gz, const std::string& path, int64_t size, HWND progressWindow, int totalSize);

// Restores the jar `packPath` names without its ".pack" suffix with the
// unpack tool of the runtime at `javaHome`. Ends the run (1021) when the
// tool cannot be started.
void unpackFile(const std::string& javaHome, const std::string& packPath);

// Unpacks the packed archives left in the home's "lib" and "lib\ext"
// directories whose jars are missing.
void unpackJre(const std::string& javaHome);

// The same for one directory below the home; `announced` says whether the
// user was told already ("Preparing JRE ..."). The number of archives
// unpacked.
int unpackDirectory(const std::string& javaHome, const std::string& subdir, bool& announced);

#endif
