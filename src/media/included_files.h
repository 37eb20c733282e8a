// The included files: stored one after another behind the configuration
// block (an int64 size, then the scrambled bytes), named by settings 2002
// (count) and 2003 (names separated by ";"), and extracted into the private
// temporary directory before a runtime is looked for.
#ifndef QLX_MEDIA_INCLUDED_FILES_H
#define QLX_MEDIA_INCLUDED_FILES_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Extracts the files into tempDir. 0 when done or cancelled, 1 when a read
// failed or a name would leave tempDir, 2 when a write failed. A file that
// cannot be created ends the run (1009, "11").
int extractIncludedFiles();

// The record at the current position of `media`, written to `path`; the
// same codes.
int extractOneFile(HANDLE media, const std::string& path);

// Whether the name of an included file stays inside `directory`: not
// absolute, no drive, no ".." segment, and its full path below the
// directory's.
bool isIncludedFileNameSafe(const std::string& directory, const std::string& name);

// The names of the included files (settings 2003 and 2002): at most the
// configured count, separators in a row giving no name.
std::vector<std::string> includedFileNames();

// The media position behind the last record extracted (where the data for
// the Java side begins).
int64_t getAfterIncludedFilesOffset();

#endif
