// The Java runtime carried in the media ("jre.tar.gz"): a gzip-compressed
// tar archive, read through zlib's gz file interface and a tar reader of our
// own, and the packed archives ("*.jar.pack") of a runtime.
#ifndef QLX_MEDIA_JRE_ARCHIVE_H
#define QLX_MEDIA_JRE_ARCHIVE_H

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "host/failure.h"
#include "host/progress.h"

// The text shown when the carried runtime cannot be untarred.
constexpr wchar_t CORRUPTED_RUNTIME_TEXT[] =
    L"The bundled JRE is corrupted. If you downloaded the setup file please download it again.";

// Untars "jre.tar.gz" (in the current directory, the extraction directory)
// into "jre" and deletes the archive; `totalSize` is the archive's
// uncompressed size (setting 151), 100 % of its progress. Returns how long
// it took (milliseconds), also when cancelled. A damaged archive gives the
// corrupted-runtime failure.
Result<DWORD> untarRuntime(int totalSize, Progress& progress);

// Unpacks the packed archives of the runtime untarred into "jre" (and of
// its private runtime "jre\jre"). Failure 1021 when the unpack tool cannot
// be started.
Status unpackRuntime(Progress& progress);

// Untars `archive` into `targetDir`, sending progress (100 to 200 over
// `totalSize` uncompressed bytes). Succeeds when the archive ended well or
// the run was cancelled; a damaged archive gives the corrupted-runtime
// failure, a file that cannot be created "Could not open file ...".
// Entries whose names would leave `targetDir` damage the archive. The
// current directory is never changed.
Status untar(const std::string& archive, const std::string& targetDir, Progress& progress, int totalSize);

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
// written or the run was cancelled, false when the data end early; a file
// that cannot be created gives the "Could not open file" failure.
Result<bool> extractTarEntry(gzFile gz, const std::string& path, int64_t size, Progress& progress, int totalSize);

// How long the unpack tool may run for one archive before it is ended.
constexpr DWORD UNPACK_TIMEOUT_MS = 10 * 60 * 1000;

// Restores the jar `packPath` names without its ".pack" suffix with the
// unpack tool of the runtime at `javaHome`, waiting at most
// UNPACK_TIMEOUT_MS and ending it on a cancel. Failure 1021 when the tool
// cannot be started.
Status unpackFile(const std::string& javaHome, const std::string& packPath, const Progress& progress);

// Unpacks the packed archives left in the home's "lib" and "lib\ext"
// directories whose jars are missing.
Status unpackJre(const std::string& javaHome, Progress& progress);

// The same for one directory below the home; `announced` says whether the
// user was told already ("Preparing JRE ..."). The number of archives
// unpacked.
Result<int> unpackDirectory(const std::string& javaHome, const std::string& subdir, bool& announced,
                            Progress& progress);

#endif
