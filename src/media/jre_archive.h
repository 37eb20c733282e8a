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
// the run was cancelled. Regular files, directories, hard links (copies of
// an earlier member), long names and pax headers are read; an archive that
// is damaged, ends early or names an entry outside `targetDir` gives the
// corrupted-runtime failure; one with an entry it cannot represent
// (symbolic links, devices, sparse files) a failure that names the entry;
// a file that cannot be written failure 20018 of the media, with the
// system's reason in the log. The current directory is never changed.
Status untar(const std::string& archive, const std::string& targetDir, Progress& progress, int totalSize);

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
