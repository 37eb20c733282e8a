/*
 * Runs the helper process that deletes a list of files and directories once the launcher is gone.
 * runDeletionHelper moves to its own directory, reads the list file, deletes it and parses it. It
 * then makes up to 60 passes; each waits while the launcher's named semaphore exists and then
 * sweeps the files before the directories. Paths that still resist on the last pass may be
 * scheduled for removal at the next restart through g_moveFileEx. If a file was deferred that way,
 * the user may be asked to restart, and a refusal records a marker file in the registry; the
 * force_reboot mode restarts Windows without asking.
 */
#include "windel/deletion_helper.h"

#include <cstdlib>
#include <ctime>

#include "host/native_log.h"
#include "host/paths.h"
#include "host/handles.h"
#include "host/utf16_units.h"

namespace {

// Up to 60 passes with 59 pauses of 500 ms between them, so about 30 seconds of waiting, not
// counting time spent waiting on the semaphore.
constexpr int PASSES = 60;
constexpr DWORD PASS_INTERVAL_MS = 500;
constexpr DWORD SEMAPHORE_POLL_MS = 200;
// Shorter messages count as absent.
constexpr size_t MESSAGE_MINIMUM = 6;

// Windows deletes the path at its next restart. Only administrators may ask
// for that; in the last pass a refusal is logged.
bool scheduleAtRestart(const std::wstring& path, bool logRefusal) {
    // MOVEFILE_DELAY_UNTIL_REBOOT with a null target records a deletion rather than a move.
    if (g_moveFileEx(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return true;
    if (logRefusal)
        nativeLogError(L"could not schedule %ls for deletion at the next restart (%d)", path.c_str(),
                       static_cast<int>(GetLastError()));
    return false;
}

// The temporary directory of a launcher ("vtr….tmp_dir…") goes at the next
// restart whatever the mode.
bool isLauncherTempPath(const std::wstring& path) {
    return path.find(L"vtr") != std::wstring::npos && path.find(L".tmp_dir") != std::wstring::npos;
}

// One pass over files or directories: deleted (or vanished) paths leave
// the list. Returns how many are still pending.
int sweep(std::vector<std::wstring>& paths, bool directories, bool lastPass, bool rebootAllowed, bool& deferred) {
    int pending = 0;
    for (auto it = paths.begin(); it != paths.end();) {
        const bool removed = directories ? RemoveDirectoryW(it->c_str()) : DeleteFileW(it->c_str());
        const DWORD error = removed ? 0 : GetLastError();
        // A path that is already gone (file or path not found) counts as done, just like one
        // deleted here.
        if (removed || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            it = paths.erase(it);
            continue;
        }
        // A launcher temporary path scheduled for the restart stays in the vector but is not
        // counted as pending, so the loop may end with it; if other paths keep the loop going, the
        // next pass tries to delete it again.
        if (isLauncherTempPath(*it)) {
            // Left to the restart if Windows takes it; otherwise it stays
            // pending and is tried again, or an extracted runtime would stay
            // in the temporary directory for good.
            if (!scheduleAtRestart(*it, lastPass)) ++pending;
        } else {
            ++pending;
            // Only in the last pass and only when the mode allows deletion at restart. A scheduled
            // directory does not set deferred, so only a deferred file can lead to the restart
            // question.
            if (lastPass && rebootAllowed && scheduleAtRestart(*it, true) && !directories) deferred = true;
        }
        ++it;
    }
    return pending;
}

// Leaves the inherited current directory, since Windows will not remove a directory that a process
// holds as its current one.
void changeToOwnDirectory() {
    wchar_t self[6000];
    const DWORD n = GetModuleFileNameW(nullptr, self, 6000);
    // A count equal to the buffer size means the path was cut, so nothing is changed.
    if (n == 0 || n >= 6000) return;
    wchar_t full[6000];
    wchar_t* filePart = nullptr;
    const DWORD length = GetFullPathNameW(self, 6000, full, &filePart);
    if (length == 0 || length >= 6000 || !filePart) return;
    // filePart points at the file name, so the slice before it is the directory with its trailing
    // backslash.
    std::wstring dir(full, static_cast<size_t>(filePart - full));
    // "C:\app\" becomes "C:\app", but a root such as "C:\" (3 characters) keeps its backslash.
    if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
    SetCurrentDirectoryW(dir.c_str());
}

// A marker that no restart would remove is not recorded (it would report a
// restart as due for good) and not left behind either.
void recordRebootCheck() {
    const std::wstring marker = createRebootCheckFile();
    if (scheduleAtRestart(marker, true)) storeRebootCheckFile(marker);
    else DeleteFileW(marker.c_str());
}

}  // namespace

MoveFileExFunction g_moveFileEx = MoveFileExW;

bool encodeListLine(const std::wstring& text, std::string& bytes) { return encodeListLine(utf16Units(text), bytes); }

std::vector<DeletionListLine> readDeletionList(const std::wstring& listFile) {
    ScopedHandle file(CreateFileW(listFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return {};
    LARGE_INTEGER size{};
    // The size is checked before the buffer is allocated, so a file over LIST_FILE_LIMIT is never
    // read. An empty file skips the read and gives no lines.
    if (!GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) > LIST_FILE_LIMIT) {
        nativeLogError(L"deletion list %ls refused: %I64d bytes", listFile.c_str(), size.QuadPart);
        return {};
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // Reading fewer bytes than the size counts as a failure, like an error.
    if (!bytes.empty() && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                           got != bytes.size())) {
        nativeLogError(L"could not read deletion list %ls (%d)", listFile.c_str(), GetLastError());
        return {};
    }
    return splitDeletionList(bytes);
}

void waitForSemaphoreRelease(const std::wstring& name) {
    for (;;) {
        // If the semaphore exists, creating it only opens it and sets ERROR_ALREADY_EXISTS. The
        // handle is closed at once, so this check never keeps the semaphore alive, and one created
        // here because none existed vanishes again.
        HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
        const DWORD error = GetLastError();
        if (semaphore) CloseHandle(semaphore);
        // A failed creation also ends the wait, so a name that cannot be used never blocks the
        // helper.
        if (!semaphore || error != ERROR_ALREADY_EXISTS) return;
        Sleep(SEMAPHORE_POLL_MS);
    }
}

std::wstring createRebootCheckFile() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base;
    // GetTempPathW returns 0 on failure and the needed size when the buffer is too small. Both
    // cases fall back to HOMEDRIVE plus HOMEPATH, with a backslash appended.
    if (n == 0 || n > MAX_PATH) {
        wchar_t drive[MAX_PATH] = L"", path[MAX_PATH] = L"";
        GetEnvironmentVariableW(L"HOMEDRIVE", drive, MAX_PATH);
        GetEnvironmentVariableW(L"HOMEPATH", path, MAX_PATH);
        base = std::wstring(drive) + path;
        if (base.empty() || base.back() != L'\\') base += L'\\';
    } else {
        base.assign(temp, n);
        // The temporary directory may not exist yet; if it does exist, this call just fails.
        CreateDirectoryW(base.c_str(), nullptr);
    }
    wchar_t name[MAX_PATH];
    // With 0 as the unique value, GetTempFileNameW picks a free name and creates the empty file.
    // Only the fallback name, built from a random number seeded with the time, comes without a
    // file.
    if (GetTempFileNameW(base.c_str(), L"ide", 0, name)) return name;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return base + L"vtr" + std::to_wstring(std::rand());
}

void storeRebootCheckFile(const std::wstring& path) {
    // The path is written to the machine hive and then the user hive; a hive whose key cannot be
    // opened with full access is skipped.
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(hive, L"SOFTWARE\\brelmont\\quillix\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            continue;
        RegSetValueExW(key, L"RebootCheckFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
}

DWORD requestWindowsRestart() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &rawToken))
        return GetLastError();
    ScopedHandle token(rawToken);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges can succeed without granting the privilege and then sets
    // ERROR_NOT_ALL_ASSIGNED, so the last error is checked instead of its return value.
    if (const DWORD error = GetLastError()) return error;
    return ExitWindowsEx(EWX_REBOOT, 0) ? 0 : GetLastError();
}

bool restartWindows() { return requestWindowsRestart() == 0; }

int runDeletionHelper(const std::wstring& listFile) {
    changeToOwnDirectory();
    const std::vector<DeletionListLine> lines = readDeletionList(listFile);
    // The list file is deleted as soon as it is read, whether or not its lines parse.
    DeleteFileW(listFile.c_str());
    const DeletionList list = parseDeletionList(lines, [](size_t line) {
        nativeLogError(L"ignoring line %d of the deletion list", static_cast<int>(line));
    });
    const std::wstring semaphore = wideUnits(list.semaphore);
    std::vector<std::wstring> files, directories;
    for (const std::u16string& path : list.files) files.push_back(wideUnits(path));
    for (const std::u16string& path : list.directories) directories.push_back(wideUnits(path));

    bool deferred = false;
    for (int pass = 1; pass <= PASSES; ++pass) {
        // Each pass first waits until no semaphore of the list's name exists; an empty name skips
        // the wait.
        if (!semaphore.empty()) waitForSemaphoreRelease(semaphore);
        const bool lastPass = pass == PASSES;
        const int pending = sweep(files, false, lastPass, list.rebootDeletion, deferred) +
                            sweep(directories, true, lastPass, list.rebootDeletion, deferred);
        nativeLog(L"deletion pass %d: %d pending", pass, pending);
        // Stops early once nothing is pending; the pause is skipped after the last pass.
        if (pending == 0) break;
        if (!lastPass) Sleep(PASS_INTERVAL_MS);
    }

    // Without force_reboot, a restart is offered only when a file was deferred. A question shorter
    // than MESSAGE_MINIMUM counts as absent and, like a No, leads to recording the marker.
    if (!list.forceReboot) {
        if (!deferred) return 0;
        if (list.question.size() < MESSAGE_MINIMUM ||
            MessageBoxW(nullptr, wideUnits(list.question).c_str(), L"quillix", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            recordRebootCheck();
            return 0;
        }
    }
    // With force_reboot the restart is requested whatever the sweep did. A failure is shown only
    // when a long enough failure message was given, and the exit code is 0 in every case.
    if (restartWindows()) return 0;
    if (list.failureMessage.size() >= MESSAGE_MINIMUM)
        MessageBoxW(nullptr, wideUnits(list.failureMessage).c_str(), L"quillix", MB_OK | MB_ICONEXCLAMATION);
    return 0;
}
