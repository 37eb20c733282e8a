/*
 * Builds fake Java runtime trees on disk from a RuntimeSpec and manages the registry version-cache
 * entries that describe them. layoutRuntime lays out bin, and optionally jre\bin, through
 * layoutBin. layoutBin copies files from the standin directory beside the running program, writes
 * java-standin.cfg and may rewrite the PE machine field of the launchers. The PE helpers find that
 * field by checking the MZ header and PE signature, then read or write two bytes there.
 * Version-cache keys live under HKEY_CURRENT_USER, named by the lower-cased, forward-slashed full
 * path of java.exe.
 */
#include "runtime_layout.h"

#include "transcript.h"

namespace standin {

namespace {

// versionCacheKey appends the normalized java.exe path to this root, and the trailing backslash
// separates the two.
const wchar_t kVersionCacheRoot[] = L"SOFTWARE\\brelmont\\vantor\\jvms2\\";

// If creation fails for a reason other than the directory already existing, the parent is created
// recursively and the directory is tried again. A path with no separator that cannot be created
// fails.
bool makeDirectories(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    const size_t slash = path.find_last_of(L"\\/");
    return slash != std::wstring::npos && makeDirectories(path.substr(0, slash)) &&
           (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

bool writeText(const std::wstring& path, const std::string& text) {
    // CREATE_ALWAYS truncates an existing file, and a short write counts as failure.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(file);
    return ok;
}

// Copies bin\standin\<name> to <dir>\<target name>; "" or what failed.
std::string place(const std::wstring& dir, const wchar_t* name, const wchar_t* targetName = nullptr) {
    // An existing target is overwritten, because CopyFileW's fail-if-exists flag is FALSE.
    const std::wstring source = standinDirectory() + L"\\" + name;
    const std::wstring target = dir + L"\\" + (targetName ? targetName : name);
    if (!makeDirectories(dir)) return "cannot create " + qlxtranscript::utf8(dir);
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE))
        return "cannot copy " + qlxtranscript::utf8(source) + " (error " + std::to_string(GetLastError()) + ")";
    return {};
}

// The programs of one bin directory (the runtime's, or its private jre's).
std::string layoutBin(const std::wstring& bin, const std::vector<std::wstring>& jvmSubdirs, const RuntimeSpec& spec) {
    // Each entry is a directory and a file name; jvm.dll goes into every listed subdirectory, for
    // example bin\server\jvm.dll. The first failed copy ends the layout and is returned.
    std::vector<std::pair<std::wstring, const wchar_t*>> files = {{bin, L"java.exe"}};
    if (spec.javaw) files.push_back({bin, L"javaw.exe"});
    if (spec.jli) files.push_back({bin, L"jli.dll"});
    if (spec.unpack200) files.push_back({bin, L"unpack200.exe"});
    if (spec.jvmDependency) files.push_back({bin, L"jvmdep.dll"});
    if (spec.ucrtbase) files.push_back({bin, L"ucrtbase.dll"});
    for (const std::wstring& sub : jvmSubdirs) files.push_back({bin + L"\\" + sub, L"jvm.dll"});
    for (const auto& [dir, name] : files) {
        const std::string error = place(dir, name);
        if (!error.empty()) return error;
    }
    if (!writeJavaConfig(bin, spec)) return "cannot write the java.exe configuration in " + qlxtranscript::utf8(bin);
    // For any machine other than x64 (0x8664), each launcher present has its PE machine field
    // rewritten. A javaw.exe that was not copied is skipped by the attribute check.
    if (spec.machine != 0x8664)
        for (const wchar_t* exe : {L"java.exe", L"javaw.exe"})
            if (GetFileAttributesW((bin + L"\\" + exe).c_str()) != INVALID_FILE_ATTRIBUTES &&
                !setPeMachine(bin + L"\\" + exe, spec.machine))
                return "cannot set the machine of " + qlxtranscript::utf8(bin + L"\\" + exe);
    return {};
}

// Reads or writes `size` bytes at `offset` of a file.
bool fileBytes(const std::wstring& path, LONG offset, void* data, DWORD size, bool write) {
    // Opens existing files only, and the single read or write must move exactly `size` bytes.
    HANDLE file = CreateFileW(path.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    const bool ok = SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                    (write ? WriteFile(file, data, size, &done, nullptr) : ReadFile(file, data, size, &done, nullptr)) &&
                    done == size;
    CloseHandle(file);
    return ok;
}

// Offset of the PE header's machine field, or 0.
LONG machineOffset(const std::wstring& image) {
    // Checks the MZ magic, then reads the PE header offset stored at byte 60, rejecting 0 or
    // values above 1 MiB. It then requires the PE\0\0 signature at that offset; the machine field
    // follows the 4-byte signature, so a header at 0x80 gives 0x84.
    char mz[2] = {};
    uint32_t pe = 0;
    char signature[4] = {};
    if (!fileBytes(image, 0, mz, 2, false) || mz[0] != 'M' || mz[1] != 'Z') return 0;
    if (!fileBytes(image, 60, &pe, 4, false) || pe == 0 || pe > (1u << 20)) return 0;
    if (!fileBytes(image, static_cast<LONG>(pe), signature, 4, false) || memcmp(signature, "PE\0\0", 4) != 0) return 0;
    return static_cast<LONG>(pe + 4);
}

}  // namespace

// Based on the running executable's location, not the current directory.
std::wstring standinDirectory() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    const std::wstring full(path, n);
    return full.substr(0, full.find_last_of(L"\\/")) + L"\\standin";
}

std::string layoutRuntime(const std::wstring& home, const RuntimeSpec& spec) {
    // Steps run in order and stop at the first error. jre\bin is laid out only when it has jvm
    // subdirectories, and lib\tools.jar, holding just the two bytes PK, only when the spec asks
    // for it.
    std::string error = layoutBin(home + L"\\bin", spec.jvmSubdirs, spec);
    if (error.empty() && !spec.privateJreJvmSubdirs.empty())
        error = layoutBin(home + L"\\jre\\bin", spec.privateJreJvmSubdirs, spec);
    if (error.empty() && spec.toolsJar && !(makeDirectories(home + L"\\lib") && writeText(home + L"\\lib\\tools.jar", "PK")))
        error = "cannot write lib\\tools.jar";
    return error;
}

bool writeJavaConfig(const std::wstring& binDir, const RuntimeSpec& spec) {
    // One key=value line each, with one line= entry per banner line in spec order; two banner
    // lines give version, line, line, exit, delay, verbose.
    std::string text = "version=" + spec.version + "\n";
    for (const std::string& line : spec.bannerLines) text += "line=" + line + "\n";
    text += "exit=" + std::to_string(spec.javaExitCode) + "\n";
    text += "delay=" + std::to_string(spec.javaDelayMs) + "\n";
    text += "verbose=" + std::to_string(spec.verboseBytes) + "\n";
    return writeText(binDir + L"\\java-standin.cfg", text);
}

size_t javaRunCount(const std::wstring& binDir) {
    // Counts "run" entries in java-standin.runs, which sits beside the configuration in the same
    // bin directory.
    return qlxtranscript::countLines(qlxtranscript::readTranscript(binDir + L"\\java-standin.runs"), "run");
}

uint16_t peMachine(const std::wstring& image) {
    const LONG offset = machineOffset(image);
    uint16_t machine = 0;
    // Yields 0 when the header is not found or the read fails.
    return offset && fileBytes(image, offset, &machine, 2, false) ? machine : 0;
}

bool setPeMachine(const std::wstring& image, uint16_t machine) {
    const LONG offset = machineOffset(image);
    // Overwrites the field in place, and leaves the file untouched when the header is not found.
    return offset && fileBytes(image, offset, &machine, 2, true);
}

std::wstring versionCacheKey(const std::wstring& javaExe) {
    wchar_t full[MAX_PATH * 4];
    // Falls back to the given path when GetFullPathNameW fails or reports that a larger buffer is
    // needed.
    const DWORD n = GetFullPathNameW(javaExe.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    std::wstring path = n > 0 && n < std::size(full) ? std::wstring(full, n) : javaExe;
    // Only ASCII A-Z are lowered, so C:\Java\Bin\java.exe becomes c:/java/bin/java.exe.
    for (wchar_t& c : path) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c == L'\\') c = L'/';
    }
    return kVersionCacheRoot + path;
}

bool writeVersionCacheEntry(const std::wstring& javaExe, const std::string& version, DWORD machine) {
    WIN32_FIND_DATAW data;
    // The file must exist, and its last-write time is taken from the find data.
    HANDLE find = FindFirstFileW(javaExe.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    HKEY key = nullptr;
    // Creates the key or opens an existing one, whose values are then overwritten.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, versionCacheKey(javaExe).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok =
        RegSetValueExW(key, L"LastWriteTime", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&data.ftLastWriteTime),
                       sizeof data.ftLastWriteTime) == ERROR_SUCCESS &&
        RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.data()),
                       static_cast<DWORD>(version.size())) == ERROR_SUCCESS &&
        RegSetValueExW(key, L"Machine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&machine), sizeof machine) ==
            ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool removeVersionCacheEntry(const std::wstring& javaExe) {
    // An absent key counts as removed.
    const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, versionCacheKey(javaExe).c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace standin
