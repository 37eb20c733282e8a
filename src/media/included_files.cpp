/*
 * Extracts the media's included files into a directory, one record after another from a given
 * offset. The count setting decides whether the media is opened at all. Each configured name is
 * checked against the directory, its first-level subdirectory is created, and extractOneFile reads
 * the record's int64 size and copies that many bytes into a new file. The result carries a status
 * code and the media position behind the last record.
 */
#include "media/included_files.h"

#include <algorithm>

#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "media/config_ids.h"
#include "media/media_file.h"

Result<ExtractionOutcome> extractIncludedFiles(const std::wstring& mediaPath, int64_t includedFilesOffset,
                                               const Settings& settings, const std::string& directory,
                                               const Progress& progress) {
    nativeLog(L"extracting files");
    const int count = settings.integer(cfgIncludedFileCount);
    nativeLog(L"Included files: %d", count);
    ExtractionOutcome outcome;
    // A zero or negative count opens nothing, and the Java-side data are taken to start at the
    // offset itself.
    if (count <= 0) {
        // Nothing included: the data for the Java side begin right here.
        outcome.afterIncludedFilesOffset = includedFilesOffset;
        return outcome;
    }
    Result<ScopedHandle> media = openMediaFile(mediaPath);
    if (!media) return media.failure();
    FileSource source(media->get());
    MediaReader reader(source);
    // Records lie back to back, so every later read continues from wherever the previous record
    // ended.
    reader.seek(static_cast<uint64_t>(includedFilesOffset));

    const std::wstring wideDirectory = fromFileCodePage(directory);
    for (const std::string& name : includedFileNames(settings)) {
        const std::string path = directory + "\\" + name;
        const std::wstring target = pathBelow(wideDirectory, fromFileCodePage(name));
        // An empty result from pathBelow counts as a name that leaves the extraction directory,
        // which is reported as code 1.
        if (target.empty()) {
            nativeLogError(L"included file name %hs leaves the extraction directory: refused", name.c_str());
            nativeLogError(L"Failed to extract %hs", path.c_str());
            outcome.code = 1;
            return outcome;
        }
        // Only the part before the first backslash is created here, e.g. "lib\\a.jar" creates
        // directory\\lib.
        if (const size_t separator = name.find('\\'); separator != std::string::npos) {
            const std::string subdirectory = directory + "\\" + name.substr(0, separator);
            nativeLog(L"creating directory %hs", subdirectory.c_str());
            const std::wstring extended = extendedPath(fromFileCodePage(subdirectory));
            // An existing directory is normal when several names share it; any other failure is
            // only logged.
            if (!CreateDirectoryW(extended.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                nativeLogError(L"failed to create directory %hs", subdirectory.c_str());
        }
        const Result<int> result = extractOneFile(reader, media->get(), path, target, progress);
        if (!result) return result.failure();
        if (*result != 0) {
            nativeLogError(L"Failed to extract %hs", path.c_str());
            outcome.code = *result;
            return outcome;
        }
        // A cancel returns code 0 with afterIncludedFilesOffset still 0.
        if (progress.cancelled()) return outcome;
    }
    outcome.afterIncludedFilesOffset = static_cast<int64_t>(reader.position());
    nativeLog(L"extracting files done");
    return outcome;
}

Result<int> extractOneFile(MediaReader& reader, HANDLE media, const std::string& path, const std::wstring& target,
                           const Progress& progress) {
    int64_t size = 0;
    if (!reader.readLong(size)) return mediaReadFailure(reader.error());
    nativeLog(L"extracting %hs (size: %I64d)", path.c_str(), static_cast<long long>(size));
    // A size of zero or less creates no file and yields code 0.
    if (size < 1) return 0;
    const ScopedHandle file(
        CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        nativeLogError(L"could not create %hs (%ls)", path.c_str(), systemErrorText(error).c_str());
        return Failure::message(1009, L"11");
    }
    return copyMediaBlock(media, file.get(), size, true, progress);
}

std::vector<std::string> includedFileNames(const Settings& settings) {
    // Delegates to the overload that takes the names text and the configured count.
    return includedFileNames(settings.text(cfgIncludedFileNames), settings.integer(cfgIncludedFileCount));
}
