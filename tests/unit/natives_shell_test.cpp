// The shell natives: shortcuts written to disk and read back through the
// shell's own link object (wide and narrow), change notification, special
// and known folders compared with what the shell reports, values of the
// Windows "CurrentVersion" key of every type, the Windows and system
// directories, drive types, short and universal path names, and file
// versions of the test libraries built with version resources
// (tests/version_dlls).
#include <gtest/gtest.h>

#include <shlobj.h>

#include "natives/shell.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;

namespace {

// ---- Shortcuts ---------------------------------------------------------------

// COM on the calling thread through the natives, for the life of the holder.
struct ShellLinkThread {
    // The holder must be constructed before any shell-link call and outlive all of them:
    // readShortcut's CoCreateInstance relies on the COM set up here, and the destructor's
    // uninitialize call is checked to succeed too.
    explicit ShellLinkThread(JNIEnv* env) : env(env) {
        EXPECT_TRUE(Java_com_quillix_runtime_installer_platform_win32_ShellLink_initialize0(env, nullptr));
    }
    ~ShellLinkThread() {
        EXPECT_TRUE(Java_com_quillix_runtime_installer_platform_win32_ShellLink_uninitialize(env, nullptr));
    }
    JNIEnv* env;
};

// Expected or read-back fields of one shortcut; absent optional inputs are expected as empty
// strings, and iconIndex stays -1 unless the shell reports an icon location.
struct Shortcut {
    std::wstring target, arguments, directory, icon, description;
    int iconIndex = -1;
    // Raw four bytes from the file, compared with the show command passed to the native without
    // translation.
    DWORD showCommand = 0;  // as the file stores it
};

// A shortcut file as the shell's link object loads it; the show command
// from the file itself (offset 0x3C of the header).
std::optional<Shortcut> readShortcut(const std::wstring& path) {
    // Yields nullopt when the link object cannot be created or the file cannot be loaded; a single
    // getter that fails leaves only that field empty.
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return std::nullopt;
    IPersistFile* file = nullptr;
    std::optional<Shortcut> shortcut;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
        // One buffer reused for every getter; each call is given the full array length in wide
        // characters, so a getter cannot write past it.
        wchar_t text[MAX_PATH * 2];
        Shortcut read;
        // SLGP_RAWPATH asks for the target as stored rather than resolved, so it can be compared
        // with the exact text passed to the native.
        if (SUCCEEDED(link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) read.target = text;
        if (SUCCEEDED(link->GetArguments(text, MAX_PATH * 2))) read.arguments = text;
        if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH * 2))) read.directory = text;
        if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH * 2, &read.iconIndex))) read.icon = text;
        if (SUCCEEDED(link->GetDescription(text, MAX_PATH * 2))) read.description = text;
        // The header must span at least 0x40 bytes so that the four bytes starting at 0x3C (0x3C +
        // 4 = 0x40) are all inside the file.
        const std::string bytes = qlxtest::readFile(path);
        if (bytes.size() >= 0x40) memcpy(&read.showCommand, bytes.data() + 0x3C, sizeof read.showCommand);
        // Set only after Load succeeds, so a link that exists but cannot be parsed also yields
        // nullopt.
        shortcut = read;
    }
    // file stays null when QueryInterface fails, while link is non-null past the first check,
    // hence the asymmetric releases.
    if (file) file->Release();
    link->Release();
    return shortcut;
}

// A failed ASSERT here returns only from this helper, so the calling test goes on with its next
// case.
void expectShortcut(const std::wstring& path, const Shortcut& expected) {
    const std::optional<Shortcut> read = readShortcut(path);
    ASSERT_TRUE(read) << "the shortcut cannot be loaded";
    EXPECT_EQ(read->target, expected.target);
    EXPECT_EQ(read->arguments, expected.arguments);
    EXPECT_EQ(read->directory, expected.directory);
    EXPECT_EQ(read->icon, expected.icon);
    // The index is compared only when an icon is expected, and the natives must then store index
    // 0; with no icon the read-back index is not checked.
    if (!expected.icon.empty()) {
        EXPECT_EQ(read->iconIndex, 0);
    }
    EXPECT_EQ(read->description, expected.description);
    EXPECT_EQ(read->showCommand, expected.showCommand);
}

// An absent value becomes a null jstring, the form in which the natives receive "not given".
jstring optionalString(const JavaEnvironment& java, const std::optional<std::wstring>& text) {
    return text ? java.str(*text) : nullptr;
}

TEST(ShellNatives, ShortcutsAreWrittenAndReadBack) {
    JavaEnvironment java;
    ShellLinkThread com(java.env);
    qlxtest::TempDir dir;
    // Only the target is written to disk; the icon path never exists as a file, yet it is stored
    // and read back verbatim.
    const std::wstring target = dir.file(L"program.exe"), icon = dir.file(L"program.ico");
    ASSERT_TRUE(qlxtest::writeFile(target, "MZ"));
    struct Case {
        const char* what;
        std::optional<std::wstring> icon, arguments, description;
        bool runAsAdministrator;
        jint showCommand;
    };
    // The elevation flag is never read back; for the third case only the success result and the
    // other fields are checked.
    const Case cases[] = {
        {"every field", icon, L"/a \"b c\"", L"Quillix \u03a9 shortcut", false, SW_SHOWMINNOACTIVE},
        {"no icon, arguments or description", std::nullopt, std::nullopt, std::nullopt, false, SW_SHOWMAXIMIZED},
        {"run as administrator", icon, L"--elevated", L"elevated", true, SW_SHOWNORMAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file name comes from the case text, e.g. "every field.lnk", which the overwrite step
        // below reuses.
        const std::wstring link = dir.file(qlxtest::widen(c.what) + L".lnk");
        EXPECT_TRUE(Java_com_quillix_runtime_installer_platform_win32_ShellLink_createWide0(
            java.env, nullptr, java.str(link), java.str(target), java.str(dir.path()), optionalString(java, c.icon),
            optionalString(java, c.arguments), c.runAsAdministrator, optionalString(java, c.description),
            c.showCommand));
        // The working directory is always the temp directory, and absent arguments, icon or
        // description read back as empty text.
        expectShortcut(link, {target, c.arguments.value_or(L""), dir.path(), c.icon.value_or(L""),
                              c.description.value_or(L""), -1, static_cast<DWORD>(c.showCommand)});
    }

    // An existing shortcut is overwritten.
    const std::wstring link = dir.file(L"every field.lnk");
    // Rewrites the first case's file with a different target, no icon, no arguments and a new
    // description; every old field must be gone, not merged.
    EXPECT_TRUE(Java_com_quillix_runtime_installer_platform_win32_ShellLink_createWide0(
        java.env, nullptr, java.str(link), java.str(icon), java.str(dir.path()), nullptr, nullptr, false,
        java.str(L"second"), SW_SHOWNORMAL));
    expectShortcut(link, {icon, L"", dir.path(), L"", L"second", -1, SW_SHOWNORMAL});

    // Nothing is written into a missing directory.
    const std::wstring nowhere = dir.file(L"missing\\link.lnk");
    // The native does not create the missing parent directory: it reports failure and leaves no
    // file behind.
    EXPECT_FALSE(Java_com_quillix_runtime_installer_platform_win32_ShellLink_createWide0(
        java.env, nullptr, java.str(nowhere), java.str(target), java.str(dir.path()), nullptr, nullptr, false,
        nullptr, SW_SHOWNORMAL));
    EXPECT_FALSE(qlxtest::fileExists(nowhere));
    // After all calls, including the failing one, no buffer taken through the test environment may
    // still be held.
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

// The narrow variant is reached through GetProcAddress on the test executable, so the symbol must
// be exported under exactly this name; its signature takes byte arrays and has no show-command
// parameter.
TEST(ShellNatives, NarrowShortcutsFromByteArraysThroughTheExportedName) {
    using Create0 = jboolean(JNICALL*)(JNIEnv*, jclass, jstring, jbyteArray, jbyteArray, jbyteArray, jbyteArray,
                                       jboolean, jbyteArray);
    const auto create0 = reinterpret_cast<Create0>(GetProcAddress(
        GetModuleHandleW(nullptr), "Java_com_quillix_runtime_installer_platform_win32_ShellLink_create0"));
    ASSERT_NE(create0, nullptr);
    JavaEnvironment java;
    ShellLinkThread com(java.env);
    qlxtest::TempDir dir;
    const std::wstring target = dir.file(L"program.exe");
    ASSERT_TRUE(qlxtest::writeFile(target, "MZ"));
    // Each array holds the narrow text, a NUL, then "ignored"; the native must stop at the first
    // NUL, so "-x \"y z\"\0ignored" reads back as -x "y z".
    const auto terminated = [&](const std::wstring& text) {
        return jnienv::newByteArray(java.env, qlxtest::narrow(text) + std::string(1, '\0') + "ignored");
    };

    const std::wstring full = dir.file(L"narrow.lnk");
    EXPECT_TRUE(create0(java.env, nullptr, java.str(full), terminated(target), terminated(dir.path()),
                        terminated(target), terminated(L"-x \"y z\""), JNI_FALSE,
                        // No terminating NUL: the text ends with the array.
                        jnienv::newByteArray(java.env, "narrow description")));
    // With no show command passed, the stored value is expected to be SW_SHOWNORMAL; the icon here
    // is the target path itself.
    expectShortcut(full, {target, L"-x \"y z\"", dir.path(), target, L"narrow description", -1, SW_SHOWNORMAL});

    const std::wstring bare = dir.file(L"bare.lnk");
    // Null icon, arguments and description with the elevation flag set still produce a shortcut
    // whose optional fields read back empty.
    EXPECT_TRUE(create0(java.env, nullptr, java.str(bare), terminated(target), terminated(dir.path()), nullptr,
                        nullptr, JNI_TRUE, nullptr));
    expectShortcut(bare, {target, L"", dir.path(), L"", L"", -1, SW_SHOWNORMAL});

    EXPECT_FALSE(create0(java.env, nullptr, java.str(dir.file(L"missing\\link.lnk")), terminated(target),
                         terminated(dir.path()), nullptr, nullptr, JNI_FALSE, nullptr));
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

// Only the return value is checked; the named link file does not exist.
TEST(ShellNatives, ChangeNotificationReturnsTrue) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    EXPECT_TRUE(Java_com_quillix_runtime_installer_platform_win32_ShellLink_changeNotifyString0(
        java.env, nullptr, java.str(dir.file(L"removed.lnk")), java.str(dir.path())));
}

// ---- Folders -------------------------------------------------------------------

std::optional<std::wstring> shellFolder(int code) {
    // CSIDL_FLAG_CREATE has the shell create a missing folder, so every code in the table yields a
    // path instead of failing.
    wchar_t path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, code | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::nullopt;
    return path;
}

// The id text is parsed into a GUID first; CoTaskMemFree runs whether or not the lookup succeeded,
// and is a no-op when path stayed null.
std::optional<std::wstring> knownFolder(const wchar_t* id) {
    GUID folder;
    if (FAILED(IIDFromString(id, &folder))) return std::nullopt;
    PWSTR path = nullptr;
    std::optional<std::wstring> result;
    if (SUCCEEDED(SHGetKnownFolderPath(folder, 0, nullptr, &path))) result = path;
    CoTaskMemFree(path);
    return result;
}

// A null jstring from the native is mapped to nullopt so it compares equal to an unresolved
// expected folder.
std::optional<std::wstring> specialFolder(const JavaEnvironment& java, jint id, bool common) {
    jstring path =
        Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getSpecialFolder0(java.env, nullptr, id, common);
    if (!path) return std::nullopt;
    return jnienv::stringText(java.env, path);
}

TEST(ShellNatives, SpecialFoldersAreTheShellsFolders) {
    struct Folder {
        jint id;
        int user, common;  // shell folder codes
    };
    // Ids 0, 12, 1000 and -3 all map to code 0 for both user and common, so ids outside the table
    // are expected to give the same folder as code 0; ids 5, 6 and 11 share one code for both
    // flags.
    const Folder folders[] = {
        {1, 16, 25}, {2, 11, 22}, {3, 2, 23},  {4, 7, 24},   {5, 9, 9},   {6, 20, 20}, {7, 26, 35},
        {8, 5, 46},  {9, 21, 45}, {10, 6, 31}, {11, 28, 28}, {0, 0, 0},   {12, 0, 0},  {1000, 0, 0},
        {-3, 0, 0},
    };
    JavaEnvironment java;
    for (const Folder& folder : folders) {
        for (const bool common : {false, true}) {
            SCOPED_TRACE(std::to_string(folder.id) + (common ? " common" : " user"));
            const std::optional<std::wstring> expected = shellFolder(common ? folder.common : folder.user);
            // An expected folder the shell cannot resolve stops the whole test rather than
            // comparing against nullopt.
            ASSERT_TRUE(expected);
            EXPECT_EQ(specialFolder(java, folder.id, common), expected);
        }
    }
    // Guards against the common flag being ignored: for id 8 the two codes (5 and 46) must give
    // different paths.
    EXPECT_NE(specialFolder(java, 8, false), specialFolder(java, 8, true));  // own and shared documents

    // Id 5000 reuses the GUID of 1005, so it is expected to resolve to the same folder as 1005.
    const std::pair<jint, const wchar_t*> knownFolders[] = {
        {1001, L"{374DE290-123F-4565-9164-39C4925E467B}"},  // downloads
        {1002, L"{5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}"},  // user program files
        {1003, L"{BCBD3057-CA5C-4622-B42D-BC56DB0AE516}"},  // user program files, common
        {1004, L"{A520A1A4-1780-4FF6-BD18-167343C5AF16}"},  // local application data, low
        {1005, L"{5E6C858F-0E22-4760-9AFE-EA3317B67173}"},  // profile
        {5000, L"{5E6C858F-0E22-4760-9AFE-EA3317B67173}"},
    };
    // Counts GUIDs the shell cannot resolve on this system; for those the native must return null
    // under both flags.
    int unknown = 0;
    for (const auto& [id, folder] : knownFolders) {
        SCOPED_TRACE(id);
        const std::optional<std::wstring> expected = knownFolder(folder);
        if (!expected) ++unknown;  // null when the shell does not know the folder either
        EXPECT_EQ(specialFolder(java, id, false), expected);
        // For these ids the common flag must make no difference.
        EXPECT_EQ(specialFolder(java, id, true), expected);
    }
    EXPECT_LT(unknown, 3) << "most known folders resolve";
}

// A value of the Windows "CurrentVersion" key, removed when the holder goes.
struct CurrentVersionValue {
    // Writes under HKEY_LOCAL_MACHINE, which needs rights to write there; failure leaves stored
    // false, which the test asserts on. A per-process counter suffix keeps the name of each holder
    // created in one run distinct.
    CurrentVersionValue(DWORD type, const std::string& data) : name(qlxtest::uniqueName(L"Qlx")) {
        static int counter = 0;
        name += L"_" + std::to_wstring(++counter);
        // The bytes are stored verbatim under the given type, with the size in bytes and no
        // terminator added, so each case controls exactly where a NUL falls.
        stored = RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, name.c_str(), type, data.data(),
                                 static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
    }
    // If the key cannot be opened for writing the value is left in place; nothing is reported.
    ~CurrentVersionValue() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
        RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
    }
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion";
    std::wstring name;
    bool stored = false;
};

// Reinterprets the wide characters as raw bytes, two per unit on Windows, so L"abc" becomes six
// bytes with no terminator.
std::string utf16(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

TEST(ShellNatives, CurrentVersionValuesAsTextUpToTheirFirstNul) {
    struct Case {
        const char* what;
        DWORD type;
        std::string data;
        std::optional<std::wstring> text;
    };
    // The string cases include their terminating NUL in the count (10 characters + 1 = 11 for the
    // first). The number's four bytes are read as two UTF-16 units: 0x0041 gives "A" and the zero
    // unit ends the text. 32767 bytes give 16383 full units plus an odd last byte returned as its
    // own unit, L"x"; one byte more yields null.
    const Case cases[] = {
        {"a string", REG_SZ, utf16(std::wstring(L"C:\\Quillix\0", 11)), L"C:\\Quillix"},
        {"an expandable string, unexpanded", REG_EXPAND_SZ, utf16(std::wstring(L"%SystemRoot%\\qlx\0", 17)),
         L"%SystemRoot%\\qlx"},
        {"a string list: its first string", REG_MULTI_SZ, utf16(std::wstring(L"first\0second\0\0", 14)), L"first"},
        {"a number", REG_DWORD, std::string("\x41\0\0\0", 4), L"A"},
        {"bytes without a NUL", REG_BINARY, utf16(L"abc"), L"abc"},
        {"the largest value", REG_BINARY, std::string(32767, 'x'), std::wstring(16383, L'\x7878') + L"x"},
        {"a value too large", REG_BINARY, std::string(32768, 'x'), std::nullopt},
    };
    JavaEnvironment java;
    const auto valueText = [&](const std::wstring& name) -> std::optional<std::wstring> {
        jstring text = Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getPathFromRegistry0(
            java.env, nullptr, java.str(name));
        if (!text) return std::nullopt;
        return jnienv::stringText(java.env, text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh value per case, deleted when the iteration ends.
        CurrentVersionValue value(c.type, c.data);
        ASSERT_TRUE(value.stored);
        EXPECT_EQ(valueText(value.name), c.text);
    }
    // A value that does not exist yields null.
    EXPECT_EQ(valueText(qlxtest::uniqueName(L"QlxMissing")), std::nullopt);

    wchar_t programFiles[MAX_PATH];
    DWORD size = sizeof programFiles;
    // The size argument is in bytes, hence sizeof the array rather than MAX_PATH; RRF_RT_REG_SZ
    // restricts the read to a plain string.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, CurrentVersionValue::kKey, L"ProgramFilesDir", RRF_RT_REG_SZ, nullptr,
                           programFiles, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(valueText(L"ProgramFilesDir"), std::wstring(programFiles));
}

TEST(ShellNatives, WindowsAndSystemDirectories) {
    JavaEnvironment java;
    wchar_t windows[MAX_PATH], system[MAX_PATH];
    // GetSystemWindowsDirectoryW gives the shared Windows directory, which the native must match
    // even where a per-user Windows directory exists.
    ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const jstring windowsDirectory =
        Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getWindowsDirectory0(java.env, nullptr);
    const jstring systemDirectory =
        Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getSystemDirectory0(java.env, nullptr);
    EXPECT_EQ(jnienv::stringText(java.env, windowsDirectory), windows);
    EXPECT_EQ(jnienv::stringText(java.env, systemDirectory), system);
}

TEST(ShellNatives, DriveTypes) {
    JavaEnvironment java;
    const auto driveType = [&](const std::wstring& root) {
        return Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getDriveType0(java.env, nullptr,
                                                                                          java.str(root));
    };
    // Assumes drive C: is a fixed disk on the test machine.
    EXPECT_EQ(driveType(L"C:\\"), DRIVE_FIXED);
    // A drive letter that names no drive.
    const DWORD drives = GetLogicalDrives();
    // Finds the first letter from D through Y whose bit is clear in the mask, bit n standing for
    // 'A' + n (D is bit 3, value 8); if all are present the loop stops at 'Z' and the assertion
    // fails.
    wchar_t letter = L'D';
    while (letter <= L'Y' && (drives & (1u << (letter - L'A')))) ++letter;
    ASSERT_LE(letter, L'Y');
    EXPECT_EQ(driveType(std::wstring(1, letter) + L":\\"), DRIVE_NO_ROOT_DIR);
}

TEST(ShellNatives, ShortPathNameOrTheVeryPathPassedIn) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    const std::wstring longPath = dir.file(L"a rather long file name.text");
    ASSERT_TRUE(qlxtest::writeFile(longPath, "x"));
    wchar_t expected[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(longPath.c_str(), expected, MAX_PATH), 0u);
    const auto shortPath = [&](jstring path) {
        return Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getShortPathName0(java.env, nullptr, path);
    };
    EXPECT_EQ(jnienv::stringText(java.env, shortPath(java.str(longPath))), expected);
    // Ensures the check is meaningful: the volume must produce a short form that differs from the
    // long name.
    EXPECT_NE(std::wstring(expected), longPath);

    const jstring missing = java.str(dir.file(L"missing file name.text"));
    // Compared by pointer: for a missing file the native must return the very jstring it received,
    // not a copy.
    EXPECT_EQ(shortPath(missing), missing);  // the same object
    EXPECT_EQ(shortPath(nullptr), nullptr);
    // A path longer than the system's name-form call is safely given is
    // not handed to it (Wine's faults on one of 1024 units and more).
    const jstring overlong = java.str(L"C:\\" + std::wstring(30000, L'x'));
    // Again the same object comes back unchanged, without any conversion being attempted.
    EXPECT_EQ(shortPath(overlong), overlong);
}

TEST(ShellNatives, UniversalNameOfALocalPathIsAnErrorText) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    jstring name = Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getUniversalPathName0(
        java.env, nullptr, java.str(dir.path()));
    // The result is a semicolon followed by the decimal error code, here the one for a path that
    // is not on a network connection.
    EXPECT_EQ(jnienv::stringText(java.env, name), L";" + std::to_wstring(ERROR_NOT_CONNECTED));
}

// ---- File versions ---------------------------------------------------------------

TEST(FileVersionNatives, ComparesTheFixedFileVersions) {
    qlxtest::TempDir dir;
    const std::wstring text = dir.file(L"plain.txt");
    ASSERT_TRUE(qlxtest::writeFile(text, "no version here"));
    // Builds "qlx_version_<name>.dll" and resolves it through the test-program lookup.
    const auto library = [](const wchar_t* name) {
        return nativestest::testProgram((std::wstring(L"qlx_version_") + name + L".dll").c_str());
    };
    // Versions as tests/version_dlls builds them; each library's product
    // version points the other way.
    const std::wstring low = library(L"low"),                // 1.2.3.4
        same = library(L"same"),                              // 1.2.3.4
        lowPart = library(L"lowpart"),                        // 1.2.10.0
        highPart = library(L"highpart"),                      // 1.3.0.0
        topBit = library(L"topbit"),                          // 40000.0.0.1
        noVersion = nativestest::testProgram(L"qlx_test_pipe_peer.exe");
    // Every input must exist, so a result of 3 for these files comes from their content; only
    // missing.dll below is deliberately absent.
    for (const std::wstring& file : {low, same, lowPart, highPart, topBit, noVersion})
        ASSERT_TRUE(qlxtest::fileExists(file)) << qlxtest::narrow(file);
    struct Case {
        std::wstring first, second;
        jint result;
    };
    // Result codes as the cases define them: 0 for equal versions, 1 when the first is newer, 2
    // when the second is, 3 when either file has no readable version or does not exist. lowPart
    // beats low because 10 beats 3 in the third part, whatever the fourth part holds. 40000 sets
    // the top bit of its 16-bit part, and topBit must still rank as newer, so versions are
    // compared as unsigned.
    const Case cases[] = {
        {low, low, 0},          {low, same, 0},         {lowPart, low, 1},       {low, lowPart, 2},
        {highPart, lowPart, 1}, {lowPart, highPart, 2}, {topBit, highPart, 1},   {low, topBit, 2},
        {noVersion, low, 3},    {low, noVersion, 3},    {text, text, 3},         {dir.file(L"missing.dll"), low, 3},
    };
    JavaEnvironment java;
    for (const Case& c : cases) {
        SCOPED_TRACE(qlxtest::narrow(c.first + L" / " + c.second));
        // The result is an int code, not a boolean, and text/text returns 3 even for the same
        // file.
        EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_FileVersion_compare0(
                      java.env, nullptr, java.str(c.first), java.str(c.second)),
                  c.result);
    }
}

}  // namespace
