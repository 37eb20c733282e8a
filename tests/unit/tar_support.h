// Tar archives written by Windows tests: the entries of tar_builder.h, a
// directory tree, and gzip through zlib.
#ifndef QLX_TESTS_TAR_SUPPORT_H
#define QLX_TESTS_TAR_SUPPORT_H

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tar_builder.h"
#include "test_support.h"

namespace qlxtest {

inline bool writeGz(const std::wstring& path, const std::string& bytes) {
    gzFile gz = gzopen(narrow(path).c_str(), "wb");
    if (!gz) return false;
    const bool ok = bytes.empty() || gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                                         static_cast<int>(bytes.size());
    return gzclose(gz) == Z_OK && ok;
}

// The files and directories below `root` as tar entries named relative to
// it, directories first.
inline void addTree(Tar& tar, const std::wstring& root, const std::string& prefix = "") {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string entry = prefix + narrow(name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tar.dir(entry + "/");
            addTree(tar, root + L"\\" + name, entry + "/");
        } else {
            tar.file(entry, readFile(root + L"\\" + name));
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

}  // namespace qlxtest

#endif
