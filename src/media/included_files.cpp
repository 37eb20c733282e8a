#include "media/included_files.h"

#include <algorithm>
#include <vector>

#include "host/native_log.h"
#include "host/paths.h"
#include "host/scoped_handle.h"
#include "host/temp_dir.h"
#include "launcher/exit.h"
#include "launcher/run_flags.h"
#include "media/config.h"
#include "media/config_ids.h"
#include "media/media_reader.h"

namespace {

int64_t afterIncludedFilesOffset = 0;

}  // namespace

bool isIncludedFileNameSafe(const std::string& directory, const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/') return false;  // rooted or UNC
    if (name.size() >= 2 && name[1] == ':') return false;                 // a drive
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find_first_of("\\/", start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    // What the file system makes of the path (trailing dots and blanks of a
    // segment go, for one) must still lie below the directory.
    const std::string base = fullPathName(directory);
    const std::string target = fullPathName(directory + "\\" + name);
    return !base.empty() && target.size() > base.size() + 1 &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, target.c_str(), static_cast<int>(base.size()),
                          base.c_str(), static_cast<int>(base.size())) == CSTR_EQUAL &&
           (base.back() == '\\' || target[base.size()] == '\\');
}

int extractIncludedFiles() {
    nativeLog(L"extracting files");
    const int count = getConfigInt(cfgIncludedFileCount);
    nativeLog(L"Included files: %d", count);
    if (count <= 0) {
        // Nothing included: the data for the Java side begins right here.
        afterIncludedFilesOffset = includedFilesOffset;
        return 0;
    }
    ScopedHandle media(openMedia());
    LARGE_INTEGER start;
    start.QuadPart = includedFilesOffset;
    SetFilePointerEx(media.get(), start, nullptr, FILE_BEGIN);

    for (const std::string& name : includedFileNames()) {
        const std::string path = tempDir + "\\" + name;
        if (!isIncludedFileNameSafe(tempDir, name)) {
            nativeLogError(L"included file name %hs leaves the extraction directory: refused", name.c_str());
            nativeLogError(L"Failed to extract %hs", path.c_str());
            return 1;
        }
        if (const size_t separator = name.find('\\'); separator != std::string::npos) {
            const std::string directory = tempDir + "\\" + name.substr(0, separator);
            nativeLog(L"creating directory %hs", directory.c_str());
            if (!CreateDirectoryA(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                nativeLogError(L"failed to create directory %hs", directory.c_str());
        }
        const int result = extractOneFile(media.get(), path);
        if (result != 0) {
            nativeLogError(L"Failed to extract %hs", path.c_str());
            return result;
        }
        if (isCancelled()) return 0;
    }
    afterIncludedFilesOffset = filePosition(media.get());
    media.reset();
    nativeLog(L"extracting files done");
    return 0;
}

int extractOneFile(HANDLE media, const std::string& path) {
    const int64_t size = readLong(media);
    nativeLog(L"extracting %hs (size: %I64d)", path.c_str(), static_cast<long long>(size));
    if (size < 1) return 0;
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file.valid()) {
        nativeLogError(L"could not create %hs (%d)", path.c_str(), GetLastError());
        fatalErrorById(1009, "11");
    }
    return copyMediaBlock(media, file.get(), size, true);
}

std::vector<std::string> includedFileNames() {
    std::vector<std::string> names = splitSettingList(getConfigStringCopy(cfgIncludedFileNames));
    names.resize(std::min(names.size(), static_cast<size_t>(std::max(getConfigInt(cfgIncludedFileCount), 0))));
    return names;
}

int64_t getAfterIncludedFilesOffset() { return afterIncludedFilesOffset; }
