// The included files: stored one after another behind the configuration
// block (an int64 size, then the scrambled bytes), named by settings 2002
// (count) and 2003 (names separated by ";"), and extracted into the private
// extraction directory before a runtime is looked for.
#ifndef QLX_MEDIA_INCLUDED_FILES_H
#define QLX_MEDIA_INCLUDED_FILES_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/failure.h"
#include "host/progress.h"
#include "media/media_parser.h"
#include "media/settings.h"

struct ExtractionOutcome {
    // 0 when done or cancelled, 1 when a read failed or a name would leave
    // the directory, 2 when a write failed.
    int code = 0;
    // The media position behind the last record extracted (where the data
    // for the Java side begin).
    int64_t afterIncludedFilesOffset = 0;
};

// Extracts the included files of the media in `mediaPath`, whose area
// begins at `includedFilesOffset`, into `directory`. A file that cannot be
// created gives failure 1009 "11"; a record whose size cannot be read the
// media's read failure.
Result<ExtractionOutcome> extractIncludedFiles(const std::wstring& mediaPath, int64_t includedFilesOffset,
                                               const Settings& settings, const std::string& directory,
                                               const Progress& progress);

// The record at the reader's position, written to `target` (the extended
// form of `path`, which the log shows): the same codes.
Result<int> extractOneFile(MediaReader& reader, HANDLE media, const std::string& path, const std::wstring& target,
                           const Progress& progress);

// The names of the included files (settings 2003 and 2002): at most the
// configured count, separators in a row giving no name.
std::vector<std::string> includedFileNames(const Settings& settings);

#endif
