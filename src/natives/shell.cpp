/*
 * Provides the natives of the Java classes ShellLink, FolderInfo and FileVersion. Shortcuts come
 * from the shell link COM object in its wide or narrow interface, filled from Java strings or byte
 * arrays and written by saveShellLink through IPersistFile; COM has to be initialized on the
 * calling thread first, which initialize0 does. Folder lookups choose between the known-folder and
 * the older special-folder functions by id, and the other natives wrap single system calls for
 * directories, drive types, short and universal names and file versions. Optional system functions
 * are resolved at run time and kept in statics, and a native falls back or returns null when one
 * is absent.
 */
#include "natives/shell.h"

#include <shlobj.h>
#include <winnetwk.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/dynamic_function.h"
#include "host/handles.h"
#include "host/paths.h"
#include "natives/registration.h"

namespace {

// The directory natives take a reported length of this or more as failure.
const DWORD PATH_UNITS = 32767;
const DWORD REGISTRY_VALUE_BYTES = 32767;
const DWORD UNIVERSAL_NAME_BYTES = 65534;
// Ids from 1001 go to the known-folder lookup, lower ones to the special-folder table.
const int FIRST_KNOWN_FOLDER_ID = 1001;

const CLSID SHELL_LINK_CLASS = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID SHELL_LINK_W = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID SHELL_LINK_A = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID PERSIST_FILE = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID SHELL_LINK_DATA_LIST = {0x45E2B4AE, 0xB1C3, 0x11D0, {0xB9, 0x2F, 0x00, 0xA0, 0xC9, 0x03, 0x12, 0xE1}};

template <class Interface>
ComPointer<Interface> createShellLink(REFIID iid) {
    ComPointer<Interface> link;
    // A failed creation gives an empty pointer, which each caller tests before use.
    if (FAILED(CoCreateInstance(SHELL_LINK_CLASS, nullptr, CLSCTX_INPROC_SERVER, iid, link.receiveVoid()))) return {};
    return link;
}

// Marks the link to run as administrator (when asked) and saves it to
// `linkPath`; nothing is saved when the mark cannot be set.
bool saveShellLink(IUnknown* link, const wchar_t* linkPath, bool runAsAdministrator) {
    ComPointer<IPersistFile> file;
    if (FAILED(link->QueryInterface(PERSIST_FILE, file.receiveVoid())) || !file) return false;
    if (runAsAdministrator) {
        ComPointer<IShellLinkDataList> data;
        DWORD flags = 0;
        // SLDF_RUNAS_USER is added to the flags already set, keeping the others.
        if (FAILED(link->QueryInterface(SHELL_LINK_DATA_LIST, data.receiveVoid())) || !data ||
            FAILED(data->GetFlags(&flags)) || FAILED(data->SetFlags(flags | SLDF_RUNAS_USER)))
            return false;
    }
    return SUCCEEDED(file->Save(linkPath, TRUE));
}

// The narrow text of a byte array: up to its first NUL, and never past its
// end. None for a null array.
std::optional<std::string> narrowText(JNIEnv* env, jbyteArray bytes) {
    if (!bytes) return std::nullopt;
    const jsize length = env->GetArrayLength(bytes);
    jbyte* elements = env->GetByteArrayElements(bytes, nullptr);
    if (!elements) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(elements);
    // strnlen stops at the array's length, so an array without a NUL gives all its bytes;
    // {'a','b',0,'c'} gives "ab".
    std::string text(begin, strnlen(begin, static_cast<size_t>(length)));
    // JNI_ABORT frees any copy without writing it back, since nothing was changed.
    env->ReleaseByteArrayElements(bytes, elements, JNI_ABORT);
    return text;
}

// ---- Folders -------------------------------------------------------------

using SHGetFolderPathFunction = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
using SHGetKnownFolderPathFunction = HRESULT(WINAPI*)(REFGUID, DWORD, HANDLE, PWSTR*);

// Shell folder codes of the special folder ids, for the user and for all
// users; any other id is the desktop.
struct SpecialFolder {
    jint id;
    int user;
    int common;
};
// Folders without a common variant repeat the user code, so common has no effect on them.
const SpecialFolder SPECIAL_FOLDERS[] = {
    {1, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY},
    {2, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU},
    {3, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS},
    {4, CSIDL_STARTUP, CSIDL_COMMON_STARTUP},
    {5, CSIDL_SENDTO, CSIDL_SENDTO},
    {6, CSIDL_FONTS, CSIDL_FONTS},
    {7, CSIDL_APPDATA, CSIDL_COMMON_APPDATA},
    {8, CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS},
    {9, CSIDL_TEMPLATES, CSIDL_COMMON_TEMPLATES},
    {10, CSIDL_FAVORITES, CSIDL_COMMON_FAVORITES},
    {11, CSIDL_LOCAL_APPDATA, CSIDL_LOCAL_APPDATA},
};

const GUID DOWNLOADS_FOLDER = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
const GUID USER_PROGRAM_FILES_FOLDER = {0x5CD7AEE2, 0x2219, 0x4A67, {0xB8, 0x5D, 0x6C, 0x9C, 0xE1, 0x56, 0x60, 0xCB}};
const GUID USER_PROGRAM_FILES_COMMON_FOLDER = {0xBCBD3057, 0xCA5C, 0x4622,
                                               {0xB4, 0x2D, 0xBC, 0x56, 0xDB, 0x0A, 0xE5, 0x16}};
const GUID LOCAL_APP_DATA_LOW_FOLDER = {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};
const GUID PROFILE_FOLDER = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};

const GUID& knownFolder(jint id) {
    switch (id) {
    case 1001: return DOWNLOADS_FOLDER;
    case 1002: return USER_PROGRAM_FILES_FOLDER;
    case 1003: return USER_PROGRAM_FILES_COMMON_FOLDER;
    case 1004: return LOCAL_APP_DATA_LOW_FOLDER;
    // Every id from 1005 up gives the profile folder.
    default: return PROFILE_FOLDER;
    }
}

jstring knownFolderPath(JNIEnv* env, jint id) {
    // Resolved again on each call until found.
    static SHGetKnownFolderPathFunction getKnownFolderPath = nullptr;
    if (!getKnownFolderPath)
        getKnownFolderPath = systemFunction<SHGetKnownFolderPathFunction>(L"shell32.dll", "SHGetKnownFolderPath");
    if (!getKnownFolderPath) return nullptr;
    PWSTR raw = nullptr;
    const HRESULT result = getKnownFolderPath(knownFolder(id), 0, nullptr, &raw);
    // The path is in task memory, owned here and freed on failure too.
    const CoTaskMemory<wchar_t> path(raw);
    return SUCCEEDED(result) && path ? newJavaString(env, path.get()) : nullptr;
}

jstring specialFolderPath(JNIEnv* env, jint id, bool common) {
    // Resolved once, found or not.
    static const auto getFolderPath = systemFunction<SHGetFolderPathFunction>(L"shell32.dll", "SHGetFolderPathW");
    if (!getFolderPath) return nullptr;
    // Ids not in the table, 0 and negatives included, keep this code.
    int code = CSIDL_DESKTOP;
    for (const SpecialFolder& folder : SPECIAL_FOLDERS)
        if (folder.id == id) code = common ? folder.common : folder.user;
    std::vector<wchar_t> path(PATH_UNITS, 0);
    // CSIDL_FLAG_CREATE creates the folder when it is missing.
    if (FAILED(getFolderPath(nullptr, code | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path.data())))
        return nullptr;
    return newJavaString(env, path.data());
}

// ---- File versions -------------------------------------------------------

using GetFileVersionInfoSizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// The file version of the fixed version record (high part, low part).
std::optional<std::uint64_t> fileVersion(const wchar_t* file) {
    // Resolved once, from the system directory only.
    static const HMODULE version = systemLibrary(L"version.dll");
    static const auto infoSize = lookUpFunction<GetFileVersionInfoSizeFunction>(version, "GetFileVersionInfoSizeW");
    static const auto info = lookUpFunction<GetFileVersionInfoFunction>(version, "GetFileVersionInfoW");
    static const auto queryValue = lookUpFunction<VerQueryValueFunction>(version, "VerQueryValueW");
    // Any function not found, or a null file name, gives no version.
    if (!infoSize || !info || !queryValue || !file) return std::nullopt;
    DWORD unused = 0;
    const DWORD size = infoSize(file, &unused);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> resource(static_cast<size_t>(size) * 2);
    if (!info(file, 0, static_cast<DWORD>(resource.size()), resource.data())) return std::nullopt;
    void* fixed = nullptr;
    UINT length = 0;
    // "\\" asks for the root block, the fixed record; a shorter block is refused.
    if (!queryValue(resource.data(), L"\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    VS_FIXEDFILEINFO record;
    // Copied out so the record is read from a local of its own type, whatever its alignment within
    // the resource.
    memcpy(&record, fixed, sizeof record);
    return static_cast<std::uint64_t>(record.dwFileVersionMS) << 32 | record.dwFileVersionLS;
}

}  // namespace

extern "C" {

// ---- ShellLink -------------------------------------------------------------

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_initialize0(JNIEnv*, jclass) {
    // The result is true whatever CoInitialize returns.
    CoInitialize(nullptr);
    return JNI_TRUE;
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_uninitialize(JNIEnv*, jclass) {
    // In COM each successful initialization on a thread is balanced by one CoUninitialize on that
    // thread.
    CoUninitialize();
    return JNI_TRUE;
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_createWide0(
    JNIEnv* env, jclass, jstring linkPath, jstring target, jstring workingDirectory, jstring iconPath,
    jstring arguments, jboolean runAsAdministrator, jstring description, jint showCommand) {
    ComPointer<IShellLinkW> link = createShellLink<IShellLinkW>(SHELL_LINK_W);
    if (!link) return JNI_FALSE;
    WideString targetPath = javaStringToWide(env, target);
    WideString directory = javaStringToWide(env, workingDirectory);
    WideString icon = javaStringToWide(env, iconPath);
    WideString argumentText = javaStringToWide(env, arguments);
    WideString descriptionText = javaStringToWide(env, description);
    // Target and working directory are always set; a missing one as empty.
    link->SetPath(targetPath ? targetPath.get() : L"");
    link->SetWorkingDirectory(directory ? directory.get() : L"");
    // Icon, arguments and description are set only when given, and no setter's result is checked,
    // so only creation and saving decide the outcome.
    if (icon) link->SetIconLocation(icon.get(), 0);
    if (argumentText) link->SetArguments(argumentText.get());
    if (descriptionText) link->SetDescription(descriptionText.get());
    // The show command goes on as passed.
    link->SetShowCmd(showCommand);
    WideString path = javaStringToWide(env, linkPath);
    // The link path is converted last; a null one fails before anything is saved.
    return path && saveShellLink(link.get(), path.get(), runAsAdministrator) ? JNI_TRUE : JNI_FALSE;
}

// The same with narrow texts, through the narrow interface; the show command
// stays at its default.
jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_create0(
    JNIEnv* env, jclass, jstring linkPath, jbyteArray target, jbyteArray workingDirectory, jbyteArray iconPath,
    jbyteArray arguments, jboolean runAsAdministrator, jbyteArray description) {
    ComPointer<IShellLinkA> link = createShellLink<IShellLinkA>(SHELL_LINK_A);
    if (!link) return JNI_FALSE;
    const std::optional<std::string> targetPath = narrowText(env, target);
    const std::optional<std::string> directory = narrowText(env, workingDirectory);
    const std::optional<std::string> icon = narrowText(env, iconPath);
    const std::optional<std::string> argumentText = narrowText(env, arguments);
    const std::optional<std::string> descriptionText = narrowText(env, description);
    // The working directory is set before the path here, the reverse of the wide version.
    link->SetWorkingDirectory(directory ? directory->c_str() : "");
    link->SetPath(targetPath ? targetPath->c_str() : "");
    if (icon) link->SetIconLocation(icon->c_str(), 0);
    if (argumentText) link->SetArguments(argumentText->c_str());
    if (descriptionText) link->SetDescription(descriptionText->c_str());
    // The link file's own path stays wide, whatever the texts.
    WideString path = javaStringToWide(env, linkPath);
    return path && saveShellLink(link.get(), path.get(), runAsAdministrator) ? JNI_TRUE : JNI_FALSE;
}

// Tells the shell that a path went and a directory changed. Always true.
jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ShellLink_changeNotifyString0(
    JNIEnv* env, jclass, jstring removedPath, jstring changedDirectory) {
    WideString removed = javaStringToWide(env, removedPath);
    WideString changed = javaStringToWide(env, changedDirectory);
    // Null texts are passed on as null pointers.
    shellChangeNotify(SHCNE_DELETE, SHCNF_PATHW, removed.get(), nullptr);
    shellChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSH, changed.get(), nullptr);
    return JNI_TRUE;
}

// ---- FolderInfo ------------------------------------------------------------

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getSpecialFolder0(JNIEnv* env, jclass,
                                                                                              jint id,
                                                                                              jboolean common) {
    // Id 7 with common gives CSIDL_COMMON_APPDATA and id 1001 the downloads folder; from 1001 up
    // common has no effect.
    return id >= FIRST_KNOWN_FOLDER_ID ? knownFolderPath(env, id) : specialFolderPath(env, id, common);
}

// A value of the Windows "CurrentVersion" key as text up to its first NUL,
// whatever its type; expandable values stay unexpanded.
jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getPathFromRegistry0(JNIEnv* env, jclass,
                                                                                                 jstring valueName) {
    ScopedRegKey key;
    // Opened for querying only; a key that cannot be opened gives null.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      key.out()) != ERROR_SUCCESS)
        return nullptr;
    WideString name = javaStringToWide(env, valueName);
    // Zero-filled beyond the largest value read, so that the text always ends.
    std::vector<wchar_t> data(REGISTRY_VALUE_BYTES / sizeof(wchar_t) + 2, 0);
    // 32767 bytes at most are read into a vector of 32770, so unit 16384 is never written.
    DWORD size = REGISTRY_VALUE_BYTES;
    const LONG status =
        RegQueryValueExW(key.get(), name.get(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
    return status == ERROR_SUCCESS ? newJavaString(env, data.data()) : nullptr;
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getWindowsDirectory0(JNIEnv* env, jclass) {
    using GetSystemWindowsDirectoryFunction = UINT(WINAPI*)(LPWSTR, UINT);
    // Looked up on each call; when absent, GetWindowsDirectoryW gives the directory.
    const auto systemWindowsDirectory =
        systemFunction<GetSystemWindowsDirectoryFunction>(L"Kernel32.DLL", "GetSystemWindowsDirectoryW");
    std::vector<wchar_t> path(PATH_UNITS, 0);
    // Windows returns the needed size when the buffer is too small, so a length of PATH_UNITS or
    // more means no path was written.
    const UINT length = systemWindowsDirectory ? systemWindowsDirectory(path.data(), PATH_UNITS)
                                               : GetWindowsDirectoryW(path.data(), PATH_UNITS);
    return length > 0 && length < PATH_UNITS ? newJavaString(env, path.data()) : nullptr;
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getSystemDirectory0(JNIEnv* env, jclass) {
    std::vector<wchar_t> path(PATH_UNITS, 0);
    const UINT length = GetSystemDirectoryW(path.data(), PATH_UNITS);
    return length > 0 && length < PATH_UNITS ? newJavaString(env, path.data()) : nullptr;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getDriveType0(JNIEnv* env, jclass,
                                                                                       jstring rootPath) {
    WideString root = javaStringToWide(env, rootPath);
    // A null root passes a null pointer, which asks for the root of the current directory.
    return static_cast<jint>(GetDriveTypeW(root.get()));
}

// The short form of the path, or the very object passed in.
jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getShortPathName0(JNIEnv* env, jclass,
                                                                                              jstring path) {
    WideString longPath = javaStringToWide(env, path);
    // A string that cannot be converted comes back as the same object.
    if (!longPath) return path;
    const std::wstring shortPath = shortPathOf(std::wstring(longPath.get()));
    // An empty short path gives back the input object.
    return shortPath.empty() ? path : newJavaString(env, shortPath.c_str());
}

// The universal name of a path on a network drive; ";" and the error code
// when there is none, and the very object passed in when the network
// library cannot be had.
jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_FolderInfo_getUniversalPathName0(JNIEnv* env, jclass,
                                                                                                  jstring path) {
    using WNetGetUniversalNameFunction = DWORD(WINAPI*)(LPCWSTR, DWORD, LPVOID, LPDWORD);
    // Resolved again on each call until found.
    static WNetGetUniversalNameFunction getUniversalName = nullptr;
    if (!getUniversalName)
        getUniversalName = systemFunction<WNetGetUniversalNameFunction>(L"mpr.dll", "WNetGetUniversalNameW");
    WideString localPath = javaStringToWide(env, path);
    if (!getUniversalName || !localPath) return path;
    // 65534 bytes give 32767 units; the size is passed in bytes, as the call takes it.
    std::vector<wchar_t> buffer(UNIVERSAL_NAME_BYTES / sizeof(wchar_t), 0);
    DWORD size = UNIVERSAL_NAME_BYTES;
    const DWORD status = getUniversalName(localPath.get(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
    // Any status but NO_ERROR comes back as ";" and its decimal value.
    if (status != NO_ERROR) return newJavaString(env, L";" + std::to_wstring(static_cast<int>(status)));
    // The record holding lpUniversalName sits at the start of the buffer, its text after it.
    const wchar_t* name = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data())->lpUniversalName;
    return newJavaString(env, name ? name : L"");
}

// ---- FileVersion -----------------------------------------------------------

// 0 equal, 1 the first file's version is higher, 2 the second's, 3 one of
// them has no readable version.
jint JNICALL Java_com_quillix_runtime_installer_platform_win32_FileVersion_compare0(JNIEnv* env, jclass,
                                                                                   jstring file1, jstring file2) {
    WideString first = javaStringToWide(env, file1);
    WideString second = javaStringToWide(env, file2);
    // A null name gives no version, and so the result 3.
    const std::optional<std::uint64_t> version1 = fileVersion(first.get());
    const std::optional<std::uint64_t> version2 = fileVersion(second.get());
    if (!version1 || !version2) return 3;
    if (*version1 == *version2) return 0;
    // The unsigned comparison orders by major part first, then minor, build and revision.
    return *version1 > *version2 ? 1 : 2;
}

}  // extern "C"
