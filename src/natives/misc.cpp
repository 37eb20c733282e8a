/*
 * Implements the Java natives of Misc, Win32Exec and Win32Handle on Win32 and ntdll calls, most of
 * them looked up at run time and checked for null, so a missing function gives an empty, null or
 * failing result. Running programs are listed as "pid path" strings, first through process
 * enumeration and, only when that yields nothing, through Toolhelp snapshots. A gentle close posts
 * WM_CLOSE to the visible windows of the listed processes and then waits for all of them, while a
 * forced one tries TerminateProcess on each. The handle listing reads the system handle table,
 * keeps this process's File handles and names each on a timed worker thread; g_handleListing can
 * replace the ntdll query functions and the source of the process id.
 */
#include "natives/misc.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "host/bounded_call.h"
#include "host/dynamic_function.h"
#include "host/handles.h"
#include "natives/registration.h"

namespace {

// Size in wchar_t units of every fixed name buffer here; longer titles, class names or paths are
// cut to fit.
const size_t ENTRY_UNITS = 4096;  // running-program entries, titles, class names

// The pid stays 0 when the window cannot be read, so it never equals a real listed id.
DWORD windowProcessId(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// ---- Running programs ----------------------------------------------------

using EnumProcessesFunction = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using GetModuleFileNameExFunction = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);
using QueryFullProcessImageNameFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using CreateSnapshotFunction = HANDLE(WINAPI*)(DWORD, DWORD);
using Process32Function = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);
using Module32FirstFunction = BOOL(WINAPI*)(HANDLE, MODULEENTRY32W*);

// Case-sensitive: "setup.tmp" matches, "setup.TMP" does not, and ".tmp" alone is too short to
// count.
bool endsWithTmp(const wchar_t* text) {
    const size_t length = wcslen(text);
    return length > 4 && wcscmp(text + length - 4, L".tmp") == 0;
}

// ---- Windows -------------------------------------------------------------

// What a close request found: which of the listed processes showed a visible
// window, and whether every request could be posted.
struct CloseRequest {
    // Borrowed from the Java array for the length of one close request.
    const jint* pids;
    jsize count;
    // One flag per index of pids; a pid listed twice is marked at both indexes by the same window.
    std::vector<bool> found;
    // 1 while every WM_CLOSE was posted; a failed post sets 0, and later steps may set 2 or 3.
    jint status = 1;
};

// Invisible windows are passed over; returning TRUE keeps EnumWindows going so every window of
// every listed process gets its own WM_CLOSE.
BOOL CALLBACK postCloseToListedProcesses(HWND window, LPARAM parameter) {
    auto& request = *reinterpret_cast<CloseRequest*>(parameter);
    if (!IsWindowVisible(window)) return TRUE;
    const DWORD pid = windowProcessId(window);
    for (jsize i = 0; i < request.count; ++i) {
        if (static_cast<DWORD>(request.pids[i]) != pid) continue;
        request.found[static_cast<size_t>(i)] = true;
        if (!PostMessageW(window, WM_CLOSE, 0, 0)) request.status = 0;
    }
    return TRUE;
}

// Result codes: 1 all listed processes exited within the timeout, 0 a process showed no visible
// window or a post failed, 2 a process could not be opened or the wait failed, 3 the timeout ran
// out.
jint closeProcesses(const jint* pids, jsize count, DWORD timeoutMillis) {
    CloseRequest request{pids, count, std::vector<bool>(static_cast<size_t>(count), false)};
    EnumWindows(postCloseToListedProcesses, reinterpret_cast<LPARAM>(&request));
    // Returning here skips the wait, though WM_CLOSE has already gone to the windows that were
    // found.
    for (const bool found : request.found)
        if (!found) return 0;
    // Nothing listed: nothing to wait for.
    if (count == 0) return request.status;
    // The ScopedHandles own the process handles and close them on return; the raw copies in
    // handles are what the wait needs.
    std::vector<ScopedHandle> processes(static_cast<size_t>(count));
    std::vector<HANDLE> handles;
    for (jsize i = 0; i < count; ++i) {
        ScopedHandle& process = processes[static_cast<size_t>(i)];
        // SYNCHRONIZE is the only right a wait needs; a process that already exited and is gone
        // makes OpenProcess fail and the status 2.
        process.reset(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pids[i])));
        if (process.get()) handles.push_back(process.get());
        else request.status = 2;
    }
    // Waits only when every post succeeded and every process was opened. With bWaitAll TRUE, pids
    // {10, 20} and 5000 ms: both exit after 3 s gives WAIT_OBJECT_0 and 1; one still running at 5
    // s gives WAIT_TIMEOUT and 3.
    if (request.status == 1) {
        const DWORD waited =
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, timeoutMillis);
        if (waited == WAIT_TIMEOUT) request.status = 3;
        else if (waited != WAIT_OBJECT_0) request.status = 2;
    }
    return request.status;
}

// Goes on through every pid after a failure; 1 only when all were terminated (exit code 0), so an
// empty list gives 1.
jint terminateProcesses(const jint* pids, jsize count) {
    jint status = 1;
    for (jsize i = 0; i < count; ++i) {
        ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pids[i])));
        if (!process.get() || !TerminateProcess(process.get(), 0)) status = 0;
    }
    return status;
}

struct TitleSearch {
    DWORD pid;
    std::wstring title;
};

// The first visible titled window of the process wins; until one is found,
// the last invisible titled one stands in.
BOOL CALLBACK findWindowTitle(HWND window, LPARAM parameter) {
    // Each titled window of the process overwrites the title, so the last invisible one stands
    // until a visible one stops the enumeration.
    auto& search = *reinterpret_cast<TitleSearch*>(parameter);
    if (windowProcessId(window) != search.pid) return TRUE;
    wchar_t text[ENTRY_UNITS];
    // Windows with no title, or whose text cannot be read, are skipped.
    if (GetWindowTextW(window, text, static_cast<int>(ENTRY_UNITS)) <= 0) return TRUE;
    search.title = text;
    // FALSE ends EnumWindows at the first visible titled window.
    return IsWindowVisible(window) ? FALSE : TRUE;
}

struct WindowCollection {
    DWORD pid;
    std::vector<HWND> windows;
};

BOOL CALLBACK collectUnownedVisibleWindows(HWND window, LPARAM parameter) {
    auto& collection = *reinterpret_cast<WindowCollection*>(parameter);
    // Owned windows such as dialogs are left out, so only windows without an owner that are
    // visible are collected.
    if (windowProcessId(window) == collection.pid && !GetWindow(window, GW_OWNER) && IsWindowVisible(window))
        collection.windows.push_back(window);
    return TRUE;
}

// Runs for every visible window of this process; raising the last active popup after its owner
// brings an open dialog above the window that owns it.
BOOL CALLBACK bringOwnWindowToFront(HWND window, LPARAM) {
    if (IsWindowVisible(window) && windowProcessId(window) == GetCurrentProcessId()) {
        SetForegroundWindow(window);
        SetForegroundWindow(GetLastActivePopup(window));
    }
    return TRUE;
}

// ---- Object namespace ----------------------------------------------------

// The handle table of the system as NtQuerySystemInformation's extended
// class (64) returns it: a count, a reserved word, then the entries. The
// short class (16) has 16-bit process ids and handle values on Windows,
// which miss processes above 65535 and cut large handle values.
struct ExtendedHandleEntry {
    PVOID object;
    ULONG_PTR ownerProcessId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};
struct ExtendedHandleTable {
    // Can exceed what the buffer holds; list0 clamps it before reading entries.
    ULONG_PTR count;
    ULONG_PTR reserved;
    // Declared with one element; the real entries follow in the same buffer and are indexed past
    // it.
    ExtendedHandleEntry entries[1];
};
// On 64-bit targets the entry is 8+8+8+4+2+2+4+4 = 40 bytes; with 4-byte pointers these asserts do
// not hold and the file does not compile.
static_assert(sizeof(ExtendedHandleEntry) == 40, "extended handle entries are 40 bytes");
static_assert(offsetof(ExtendedHandleTable, entries) == 16, "extended handle entries start at offset 16");

const ULONG EXTENDED_HANDLE_INFORMATION_CLASS = 64;
const ULONG OBJECT_NAME_INFORMATION_CLASS = 1;
const ULONG OBJECT_TYPE_INFORMATION_CLASS = 2;
// Tells that the handle table did not fit; drives the doubling loop in list0.
const NTSTATUS INFO_LENGTH_MISMATCH_STATUS = static_cast<NTSTATUS>(0xC0000004);
// The status the first symbolic link query, given an empty buffer, is expected to return along
// with the needed length.
const NTSTATUS BUFFER_TOO_SMALL_STATUS = static_cast<NTSTATUS>(0xC0000023);
// Used in place of a real open when a link name is too long, so the same diagnostic path reports
// it.
const NTSTATUS NAME_TOO_LONG_STATUS = static_cast<NTSTATUS>(0xC0000106);
// Synchronous pipe ends (0x0012019F read and write, 0x00120189 the read end
// of an anonymous pipe such as a Java process's streams) and consoles: their
// name query waits for the I/O another thread has pending on them, so it is
// not even tried.
const ULONG SKIPPED_ACCESS_MASKS[] = {0x0012019F, 0x00120189};
// Starting at 65536 and doubling, the largest buffer tried is 2^30 bytes; a mismatch there ends
// the loop as a failure.
const size_t MAX_HANDLE_TABLE_BYTES = size_t(1) << 30;

using NtDuplicateObjectFunction = NTSTATUS(NTAPI*)(HANDLE, HANDLE, HANDLE, PHANDLE, ACCESS_MASK, ULONG, ULONG);
using NtOpenSymbolicLinkObjectFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using NtQuerySymbolicLinkObjectFunction = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, PULONG);

// Length counts bytes without a terminator: a Length of 8 gives 4 characters; a null Buffer gives
// "".
std::wstring countedText(const UNICODE_STRING& text) {
    return text.Buffer ? std::wstring(text.Buffer, text.Length / sizeof(wchar_t)) : std::wstring();
}

// The object name behind a handle; "" when it has none or the query fails.
std::wstring objectName(NtQueryObjectFunction queryObject, HANDLE handle) {
    // First tries 4096 bytes, then retries once with exactly the size the query asked for.
    std::vector<BYTE> nameInfo(4096);
    ULONG needed = 0;
    if (!NT_SUCCESS(queryObject(handle, OBJECT_NAME_INFORMATION_CLASS, nameInfo.data(),
                                static_cast<ULONG>(nameInfo.size()), &needed))) {
        // A failure that did not ask for more room is a real failure; a request above a full 64
        // KiB counted string plus its header is refused.
        if (needed <= nameInfo.size() || needed > 0x10000 + sizeof(UNICODE_STRING)) return {};
        nameInfo.assign(needed, 0);
        if (!NT_SUCCESS(queryObject(handle, OBJECT_NAME_INFORMATION_CLASS, nameInfo.data(), needed, &needed)))
            return {};
    }
    // The returned UNICODE_STRING sits at the start of the buffer and points into it, so the text
    // is copied out before nameInfo is freed.
    return countedText(*reinterpret_cast<const UNICODE_STRING*>(nameInfo.data()));
}

// What a listing needs for each of its own handles.
struct HandleNaming {
    NtDuplicateObjectFunction duplicate;
    NtQueryObjectFunction queryObject;
    // Once this reaches MAX_ABANDONED_NAME_QUERIES, File handles are left out without a name
    // query.
    int abandoned = 0;  // name queries that did not return in time
};

// The name of a File object behind a handle of this process, or "" when it
// is no file, has no name, or may not be queried. The name query runs on a
// thread of its own that owns a copy of the handle: a query that blocks is
// left behind (it ends with the process) and the handle is left out.
std::wstring fileObjectName(HandleNaming& naming, const ExtendedHandleEntry& entry) {
    // Checked before duplicating, so these handles are never touched.
    for (const ULONG skipped : SKIPPED_ACCESS_MASKS)
        if (entry.grantedAccess == skipped) return {};
    ScopedHandle copy;
    // The duplicate gives the worker thread a handle of its own, closed with its ScopedHandle even
    // when the query is abandoned.
    if (!NT_SUCCESS(naming.duplicate(GetCurrentProcess(), reinterpret_cast<HANDLE>(entry.handleValue),
                                     GetCurrentProcess(), copy.out(), 0, 0, 0)))
        return {};
    // Aligned for the pointer inside the UNICODE_STRING that starts the type information.
    alignas(8) BYTE typeInfo[4096];
    if (!NT_SUCCESS(naming.queryObject(copy.get(), OBJECT_TYPE_INFORMATION_CLASS, typeInfo, sizeof typeInfo, nullptr)))
        return {};
    // Only objects whose type name is exactly "File" are named.
    if (countedText(*reinterpret_cast<const UNICODE_STRING*>(typeInfo)) != L"File") return {};
    if (naming.abandoned >= MAX_ABANDONED_NAME_QUERIES) return {};

    struct NameQuery {
        ScopedHandle handle;
        std::wstring name;
    };
    // Shared between this call and the worker, so a worker still blocked after this returns writes
    // into memory that stays alive.
    const auto query = std::make_shared<NameQuery>();
    query->handle = std::move(copy);
    // Copied out of naming, which belongs to list0's frame and is gone when an abandoned worker
    // finishes.
    const NtQueryObjectFunction queryObject = naming.queryObject;
    // The name is returned only when the query finished within HANDLE_NAME_QUERY_MILLIS.
    if (callWithTimeout([query, queryObject] { query->name = objectName(queryObject, query->handle.get()); },
                        HANDLE_NAME_QUERY_MILLIS))
        return query->name;
    // The diagnostic prints once, when the count first reaches the limit.
    if (++naming.abandoned == MAX_ABANDONED_NAME_QUERIES)
        printDiagnostic("%d handle name queries did not return; no more names are asked for\n",
                        MAX_ABANDONED_NAME_QUERIES);
    return {};
}

}  // namespace

// Overrides for list0; a null member means the ntdll function or GetCurrentProcessId is used.
HandleListingCalls g_handleListing;

// Entries are "pid path". QueryFullProcessImageNameW is preferred since it needs only
// PROCESS_QUERY_INFORMATION; without it GetModuleFileNameExW also needs PROCESS_VM_READ.
std::vector<std::wstring> runningProgramsByEnumeration() {
    HMODULE psapi = systemLibrary(L"Psapi.DLL");
    HMODULE kernel32 = systemLibrary(L"Kernel32.DLL");
    if (!psapi || !kernel32) return {};
    const auto enumProcesses = lookUpFunction<EnumProcessesFunction>(psapi, "EnumProcesses");
    const auto moduleFileName = lookUpFunction<GetModuleFileNameExFunction>(psapi, "GetModuleFileNameExW");
    const auto imageName = lookUpFunction<QueryFullProcessImageNameFunction>(kernel32, "QueryFullProcessImageNameW");
    // At least one way to name a process must exist; otherwise the result is empty and the caller
    // falls back to snapshots.
    if (!enumProcesses || (!moduleFileName && !imageName)) return {};

    // Fixed capacity; ids beyond it are not reported by EnumProcesses and are not listed.
    std::vector<DWORD> ids(8196);
    DWORD bytes = 0;
    if (!enumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return {};
    const DWORD queryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
    std::vector<std::wstring> entries;
    // bytes / 4 is the number of ids filled in; the second bound keeps the index inside the
    // vector.
    for (DWORD i = 0; i < bytes / sizeof(DWORD) && i < ids.size(); ++i) {
        const DWORD id = ids[i];
        if (id == 0) continue;
        ScopedHandle process(OpenProcess(imageName ? PROCESS_QUERY_INFORMATION : queryAccess, FALSE, id));
        // Processes that cannot be opened, such as protected ones, are skipped without a
        // diagnostic.
        if (!process.get()) continue;
        wchar_t entry[ENTRY_UNITS];
        // For id 1234 the prefix "1234 " is 5 units, so the path starts at entry + 5 with room
        // 4091.
        const int prefix = swprintf(entry, ENTRY_UNITS, L"%lu ", static_cast<unsigned long>(id));
        wchar_t* path = entry + prefix;
        const DWORD room = static_cast<DWORD>(ENTRY_UNITS) - static_cast<DWORD>(prefix);
        // In-out for QueryFullProcessImageNameW: capacity in, written length out.
        DWORD length = room;
        const bool named = imageName ? imageName(process.get(), 0, path, &length) != FALSE
                                     : moduleFileName(process.get(), nullptr, path, room) != 0;
        if (!named) continue;
        // A program that runs from a ".tmp" image is named by its main module.
        if (imageName && moduleFileName && endsWithTmp(entry)) {
            process.reset(OpenProcess(queryAccess, FALSE, id));
            wchar_t modulePath[ENTRY_UNITS];
            // modulePath holds at most room units, so the copy fits behind the prefix.
            if (process.get() && moduleFileName(process.get(), nullptr, modulePath, room) != 0)
                wcscpy(path, modulePath);
        }
        entries.emplace_back(entry);
    }
    return entries;
}

// Entries are "pid path" with the path of each process's first module; without Module32FirstW
// every process is skipped and the list is empty.
std::vector<std::wstring> runningProgramsBySnapshot() {
    HMODULE kernel32 = systemLibrary(L"Kernel32.DLL");
    const auto createSnapshot = lookUpFunction<CreateSnapshotFunction>(kernel32, "CreateToolhelp32Snapshot");
    const auto processFirst = lookUpFunction<Process32Function>(kernel32, "Process32First");
    const auto processNext = lookUpFunction<Process32Function>(kernel32, "Process32Next");
    const auto moduleFirst = lookUpFunction<Module32FirstFunction>(kernel32, "Module32FirstW");
    if (!createSnapshot || !processFirst || !processNext) {
        // Prints every looked-up pointer, the module and the last error, so the missing function
        // can be seen.
        printDiagnostic("could not load functions %p %p %p %p %p %d\n", reinterpret_cast<void*>(createSnapshot),
                        reinterpret_cast<void*>(processFirst), reinterpret_cast<void*>(processNext),
                        reinterpret_cast<void*>(moduleFirst), static_cast<void*>(kernel32),
                        static_cast<int>(GetLastError()));
        return {};
    }
    std::vector<std::wstring> entries;
    // This snapshot is only walked for processes; modules come from a separate snapshot per
    // process.
    ScopedHandle snapshot(createSnapshot(TH32CS_SNAPALL, 0));
    if (!snapshot.valid()) return entries;
    PROCESSENTRY32 process{};
    process.dwSize = sizeof process;
    for (BOOL more = processFirst(snapshot.get(), &process); more; more = processNext(snapshot.get(), &process)) {
        // Process id 0 has no modules to read.
        if (process.th32ProcessID == 0 || !moduleFirst) continue;
        ScopedHandle modules(createSnapshot(TH32CS_SNAPMODULE, process.th32ProcessID));
        // A module snapshot fails for processes that cannot be read, and those are skipped.
        if (!modules.valid()) continue;
        MODULEENTRY32W module{};
        module.dwSize = sizeof module;
        if (moduleFirst(modules.get(), &module))
            entries.push_back(std::to_wstring(process.th32ProcessID) + L" " + module.szExePath);
    }
    return entries;
}

// Maps a SYSTEM_INFO processor architecture to the matching IMAGE_FILE_MACHINE value, e.g.
// PROCESSOR_ARCHITECTURE_AMD64 to IMAGE_FILE_MACHINE_AMD64; unknown ones give 0.
jint machineForProcessorArchitecture(WORD architecture) {
    switch (architecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return IMAGE_FILE_MACHINE_I386;
    case PROCESSOR_ARCHITECTURE_ARM: return 0x01C0;
    case PROCESSOR_ARCHITECTURE_IA64: return IMAGE_FILE_MACHINE_IA64;
    case PROCESSOR_ARCHITECTURE_AMD64: return IMAGE_FILE_MACHINE_AMD64;
    case 12: return 0xAA64;  // ARM64
    default: return 0;
    }
}

// ---- Misc ------------------------------------------------------------------

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_reboot0(JNIEnv*, jclass) {
    // ExitWindowsEx needs the shutdown privilege enabled; without it nothing is tried, and the
    // reboot's result is not reported.
    if (setPrivilege(SE_SHUTDOWN_NAME, true)) ExitWindowsEx(EWX_REBOOT, 0);
}

jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getRunningModules0(
    JNIEnv* env, jclass, jboolean keepDebugPrivilegeOff) {
    // A false flag enables the debug privilege, letting OpenProcess reach more processes; a true
    // flag disables it.
    setPrivilege(SE_DEBUG_NAME, !keepDebugPrivilegeOff);
    std::vector<std::wstring> entries = runningProgramsByEnumeration();
    // Snapshots are only tried when enumeration returned nothing; both empty gives null.
    if (entries.empty()) entries = runningProgramsBySnapshot();
    return entries.empty() ? nullptr : newJavaStringArray(env, entries);
}

jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getEnvVarPairs0(JNIEnv* env, jclass) {
    std::vector<std::wstring> pairs;
    const EnvironmentStrings<wchar_t> block(GetEnvironmentStringsW());
    // The block is NUL-terminated strings ended by an empty one; each string is kept as stored,
    // usually "NAME=value".
    for (const wchar_t* entry = block.get(); entry && *entry; entry += wcslen(entry) + 1) pairs.emplace_back(entry);
    return newJavaStringArray(env, pairs);
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_broadcastSettingChange0(JNIEnv*, jclass) {
    DWORD_PTR result = 0;
    // Tells top-level windows that the environment changed; SMTO_ABORTIFHUNG and 5000 ms keep a
    // hung window from blocking, and the result is not read.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, &result);
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getPhysicalMemory0(JNIEnv*, jclass) {
    using GlobalMemoryStatusExFunction = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
    // GlobalMemoryStatusEx is preferred; its absence or failure falls back to GlobalMemoryStatus.
    const auto statusEx = systemFunction<GlobalMemoryStatusExFunction>(L"Kernel32.DLL", "GlobalMemoryStatusEx");
    if (statusEx) {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        if (statusEx(&status)) return static_cast<jlong>(status.ullTotalPhys);
        printDiagnostic("error %d\n", static_cast<int>(GetLastError()));
    }
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    return static_cast<jlong>(status.dwTotalPhys);
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getFreeDiskSpace0(JNIEnv* env, jclass,
                                                                                      jstring path) {
    WideString directory = javaStringToWide(env, path);
    ULARGE_INTEGER available{};
    // Gives the bytes free to the calling user, which quotas can make less than the disk's total
    // free space; -1 on failure.
    if (!GetDiskFreeSpaceExW(directory.get(), &available, nullptr, nullptr)) return -1;
    return static_cast<jlong>(available.QuadPart);
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_moveWithDelayUntilReboot0(JNIEnv* env,
                                                                                                jclass,
                                                                                                jstring source,
                                                                                                jstring target) {
    using MoveFileExFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    // Looked up once, on the first call; the move is recorded to happen at the next boot, not now.
    static const auto moveFileEx = systemFunction<MoveFileExFunction>(L"kernel32.dll", "MoveFileExW");
    if (!moveFileEx) return JNI_FALSE;
    WideString from = javaStringToWide(env, source);
    WideString to = javaStringToWide(env, target);
    return moveFileEx(from.get(), to.get(), MOVEFILE_DELAY_UNTIL_REBOOT) ? JNI_TRUE : JNI_FALSE;
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_toFront0(JNIEnv*, jclass) {
    EnumWindows(bringOwnWindowToFront, 0);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_terminateProcesses0(JNIEnv* env, jclass,
                                                                                       jintArray pids,
                                                                                       jboolean force,
                                                                                       jint timeoutMillis) {
    // A null array gives count 0, so both paths report 1 without touching any process.
    const jsize count = pids ? env->GetArrayLength(pids) : 0;
    jint* ids = pids ? env->GetIntArrayElements(pids, nullptr) : nullptr;
    // The array could not be read; 0 without attempting anything.
    if (pids && !ids) return 0;
    const jint status = force ? terminateProcesses(ids, count)
                              : closeProcesses(ids, count, static_cast<DWORD>(timeoutMillis));
    // JNI_ABORT releases without copying back, since the ids are only read.
    if (ids) env->ReleaseIntArrayElements(pids, ids, JNI_ABORT);
    return status;
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getWindowTitle0(JNIEnv* env, jclass,
                                                                                      jint pid) {
    // The title stays "" when the process has no titled window.
    TitleSearch search{static_cast<DWORD>(pid), {}};
    EnumWindows(findWindowTitle, reinterpret_cast<LPARAM>(&search));
    return newJavaString(env, search.title);
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_setForegroundWindow0(JNIEnv*, jclass,
                                                                                        jlong window) {
    // The jlong carries an HWND from getTopLevelWindows0; a minimized window is restored first so
    // it shows when brought forward.
    HWND handle = reinterpret_cast<HWND>(static_cast<LONG_PTR>(window));
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (GetWindowPlacement(handle, &placement) && placement.showCmd == SW_SHOWMINIMIZED)
        ShowWindow(handle, SW_RESTORE);
    SetForegroundWindow(handle);
}

// Builds one WindowInfo per collected window with (handle, style, class name, title); null when
// the pid has no unowned visible window or when any Java object cannot be made.
jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getTopLevelWindows0(JNIEnv* env, jclass,
                                                                                               jclass windowInfoClass,
                                                                                               jint pid) {
    WindowCollection collection{static_cast<DWORD>(pid), {}};
    EnumWindows(collectUnownedVisibleWindows, reinterpret_cast<LPARAM>(&collection));
    if (collection.windows.empty()) return nullptr;
    jmethodID constructor =
        windowInfoClass ? env->GetMethodID(windowInfoClass, "<init>", "(JILjava/lang/String;Ljava/lang/String;)V")
                        : nullptr;
    if (!constructor) {
        fputs("window info constructor not found", stderr);
        fflush(stderr);
        return nullptr;
    }
    // Sized for every collected window; skipped windows leave null slots at the end.
    jobjectArray array =
        env->NewObjectArray(static_cast<jsize>(collection.windows.size()), windowInfoClass, nullptr);
    if (!array) {
        fputs("could not create window info array", stderr);
        fflush(stderr);
        return nullptr;
    }
    jsize next = 0;
    // One buffer for both names, on the heap: a JNI entry point keeps its
    // frame small (the Java thread's stack is not ours to size).
    std::vector<wchar_t> names(2 * ENTRY_UNITS);
    wchar_t* className = names.data();
    wchar_t* title = names.data() + ENTRY_UNITS;
    for (HWND window : collection.windows) {
        const jint style = static_cast<jint>(GetWindowLongPtrW(window, GWL_STYLE));
        const int classLength = GetClassNameW(window, className, static_cast<int>(ENTRY_UNITS));
        const int titleLength = GetWindowTextW(window, title, static_cast<int>(ENTRY_UNITS));
        // Windows with no title, no class name or a zero style are skipped.
        if (titleLength <= 0 || classLength <= 0 || style == 0) continue;
        jstring classText = newJavaString(env, std::wstring_view(className, static_cast<size_t>(classLength)));
        jstring titleText = classText ? newJavaString(env, std::wstring_view(title, static_cast<size_t>(titleLength)))
                                      : nullptr;
        jobject info = titleText ? env->NewObject(windowInfoClass, constructor,
                                                  static_cast<jlong>(reinterpret_cast<LONG_PTR>(window)), style,
                                                  classText, titleText)
                                 : nullptr;
        if (info) env->SetObjectArrayElement(array, next++, info);
        // Each window's local references are freed at once, so a long window list does not fill
        // the local reference table; the array keeps its own reference to info.
        for (jobject local : {static_cast<jobject>(classText), static_cast<jobject>(titleText), info})
            if (local) env->DeleteLocalRef(local);
        // A failed allocation discards the whole array; any exception it raised stays pending.
        if (!info) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
    }
    return array;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getPidFromHandle0(JNIEnv*, jclass,
                                                                                     jlong processHandle) {
    // GetProcessId gives 0 for a handle that is not a process handle.
    return static_cast<jint>(GetProcessId(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(processHandle))));
}

// Finds this library's module from the address of this very function and calls its export named
// exportName, passing Class.forName so the extension can load classes through loader.
jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_registerExtensionFunctions0(
    JNIEnv* env, jclass, jobject loader, jstring exportName, jstring argument) {
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT means the module handle is not to be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&Java_com_quillix_runtime_installer_platform_win32_Misc_registerExtensionFunctions0),
                            &module))
        return JNI_FALSE;
    jclass classClass = env->FindClass("java/lang/Class");
    if (!classClass) return JNI_FALSE;
    jmethodID forName =
        env->GetStaticMethodID(classClass, "forName", "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
    if (!forName || !exportName) return JNI_FALSE;

    const char* name = env->GetStringUTFChars(exportName, nullptr);
    if (!name) return JNI_FALSE;
    const char* argumentText = argument ? env->GetStringUTFChars(argument, nullptr) : nullptr;
    bool registered = false;
    // An argument was given but its copy failed, so nothing is registered and false is returned.
    if (argument && !argumentText) {
        // the copy failed; its exception is pending
    } else if (const auto registrar = lookUpFunction<ExtensionRegistrar>(module, name); !registrar) {
        printExtensionError(L"did not find register natives extension in helper dll (%S)", name);
    } else {
        registered = registrar(env, loader, classClass, forName, argumentText, module, printExtensionError);
        if (!registered) printExtensionError(L"registering helper dll extension failed");
    }
    // Both strings are released on every path after they were obtained.
    if (argumentText) env->ReleaseStringUTFChars(argument, argumentText);
    env->ReleaseStringUTFChars(exportName, name);
    return registered ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getMachine0(JNIEnv*, jclass) {
    using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const auto isWow64Process2 = systemFunction<IsWow64Process2Function>(L"kernel32.dll", "IsWow64Process2");
    USHORT processMachine = 0, nativeMachine = 0;
    // IsWow64Process2 reports the native machine even under emulation; without it
    // GetNativeSystemInfo's architecture is mapped instead.
    if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine)) return nativeMachine;
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return machineForProcessorArchitecture(info.wProcessorArchitecture);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Misc_getOsBuildNumber0(JNIEnv*, jclass) {
    using RtlGetVersionFunction = NTSTATUS(NTAPI*)(OSVERSIONINFOW*);
    // RtlGetVersion reports the real build, unaffected by the compatibility shims of GetVersionEx;
    // 0 when it is missing or fails.
    const auto rtlGetVersion = systemFunction<RtlGetVersionFunction>(L"ntdll.dll", "RtlGetVersion");
    if (!rtlGetVersion) return 0;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;  // 276 bytes
    if (!NT_SUCCESS(rtlGetVersion(&version))) return 0;
    return static_cast<jint>(version.dwBuildNumber);
}

// ---- Win32Exec -------------------------------------------------------------

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Exec_launch0(JNIEnv* env, jclass,
                                                                                jstring application,
                                                                                jstring commandLine) {
    WideString applicationName = javaStringToWide(env, application);
    // CreateProcessW may modify the command line buffer, so it gets this writable copy.
    WideString command = javaStringToWide(env, commandLine);  // a copy CreateProcessW may write to
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The result is 0 on success, else the Windows error code of the failed start.
    if (!CreateProcessW(applicationName.get(), command.get(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process))
        return static_cast<jint>(GetLastError());
    // Nothing waits for the program.
    const ScopedHandle thread(process.hThread), started(process.hProcess);
    // The ScopedHandles close both handles on return; the started program keeps running.
    return 0;
}

// ---- Win32Handle -----------------------------------------------------------

jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Handle_list0(JNIEnv* env, jclass) {
    // An override from g_handleListing wins over the ntdll function.
    const auto querySystem =
        g_handleListing.querySystem
            ? g_handleListing.querySystem
            : systemFunction<NtQuerySystemInformationFunction>(L"ntdll.dll", "NtQuerySystemInformation");
    HandleNaming naming{systemFunction<NtDuplicateObjectFunction>(L"ntdll.dll", "NtDuplicateObject"),
                        g_handleListing.queryObject
                            ? g_handleListing.queryObject
                            : systemFunction<NtQueryObjectFunction>(L"ntdll.dll", "NtQueryObject")};
    // Null when any function is missing, since every step needs all three.
    if (!querySystem || !naming.duplicate || !naming.queryObject) return nullptr;
    const DWORD ownProcessId =
        g_handleListing.currentProcessId ? g_handleListing.currentProcessId() : GetCurrentProcessId();

    // Starts at 64 KiB and doubles on each length mismatch until the cap; a failed allocation
    // gives null.
    size_t size = 65536;
    std::unique_ptr<BYTE[]> table;
    NTSTATUS status;
    ULONG returned = 0;
    do {
        table.reset(new (std::nothrow) BYTE[size]);
        if (!table) return nullptr;
        status = querySystem(EXTENDED_HANDLE_INFORMATION_CLASS, table.get(), static_cast<ULONG>(size), &returned);
        if (status == INFO_LENGTH_MISMATCH_STATUS) size *= 2;
    } while (status == INFO_LENGTH_MISMATCH_STATUS && size <= MAX_HANDLE_TABLE_BYTES);
    // Also reached when the table still did not fit at the cap.
    if (!NT_SUCCESS(status)) {
        printDiagnostic("NtQuerySystemInformation failed!\n");
        return nullptr;
    }

    const auto* info = reinterpret_cast<const ExtendedHandleTable*>(table.get());
    // The count is trusted no further than the buffer reaches.
    const size_t fitting = (size - offsetof(ExtendedHandleTable, entries)) / sizeof(ExtendedHandleEntry);
    const size_t count = std::min<size_t>(info->count, fitting);
    std::vector<jint> handles;
    std::vector<std::wstring> names;
    for (size_t i = 0; i < count; ++i) {
        const ExtendedHandleEntry& entry = info->entries[i];
        // Only this process's handles are kept, since the names are read through duplicates made
        // within this process.
        if (entry.ownerProcessId != ownProcessId) continue;
        std::wstring name = fileObjectName(naming, entry);
        if (name.empty()) continue;
        // Handle values stay far below 2^31 (the table holds at most 2^24).
        handles.push_back(static_cast<jint>(entry.handleValue));
        names.push_back(std::move(name));
    }
    // Flushes diagnostics written during the naming.
    fflush(stdout);

    // The result is Object[2]: an int[] of handle values and a String[] of names, matched by
    // index; null when an array cannot be made.
    jobjectArray nameArray = newJavaStringArray(env, names);
    if (!nameArray) return nullptr;
    jintArray handleArray = env->NewIntArray(static_cast<jsize>(handles.size()));
    if (!handleArray) return nullptr;
    env->SetIntArrayRegion(handleArray, 0, static_cast<jsize>(handles.size()), handles.data());
    jclass objectClass = env->FindClass("java/lang/Object");
    jobjectArray result = objectClass ? env->NewObjectArray(2, objectClass, nullptr) : nullptr;
    if (result) {
        env->SetObjectArrayElement(result, 0, handleArray);
        env->SetObjectArrayElement(result, 1, nameArray);
    }
    return result;
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Handle_close0(JNIEnv*, jclass,
                                                                                     jint handleValue) {
    const auto duplicate = systemFunction<NtDuplicateObjectFunction>(L"ntdll.dll", "NtDuplicateObject");
    if (!duplicate) return JNI_FALSE;
    // The copy is closed as well: the handle is gone for good.
    ScopedHandle copy;
    // DUPLICATE_CLOSE_SOURCE closes handleValue in this process; false when the duplicate fails
    // and the handle stays open.
    if (!NT_SUCCESS(duplicate(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(handleValue)),
                              GetCurrentProcess(), copy.out(), 0, 0, DUPLICATE_CLOSE_SOURCE)))
        return JNI_FALSE;
    return JNI_TRUE;
}

// Resolves an object-manager symbolic link, such as a drive letter link, to the name it points to;
// null with a diagnostic on any failure.
jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Handle_getDeviceName0(JNIEnv* env, jclass,
                                                                                            jstring linkName) {
    if (!linkName) return nullptr;
    const auto openLink =
        systemFunction<NtOpenSymbolicLinkObjectFunction>(L"ntdll.dll", "NtOpenSymbolicLinkObject");
    const auto queryLink =
        systemFunction<NtQuerySymbolicLinkObjectFunction>(L"ntdll.dll", "NtQuerySymbolicLinkObject");
    if (!openLink || !queryLink) {
        printDiagnostic("did not find functions\n");
        return nullptr;
    }
    WideString name = javaStringToWide(env, linkName);
    if (!name) return nullptr;
    // Counted string lengths are 16-bit byte counts, which is why names over 0xFFFE bytes are
    // refused.
    const size_t nameBytes = wcslen(name.get()) * sizeof(wchar_t);
    UNICODE_STRING objectName{static_cast<USHORT>(nameBytes), static_cast<USHORT>(nameBytes), name.get()};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.ObjectName = &objectName;
    ScopedHandle link;
    // A name too long for a counted string would be opened cut short.
    const NTSTATUS openStatus =
        nameBytes > 0xFFFE ? NAME_TOO_LONG_STATUS : openLink(link.out(), GENERIC_READ, &attributes);
    if (!NT_SUCCESS(openStatus)) {
        printDiagnostic("could not open link %ls 0x%08x\n", name.get(), static_cast<unsigned>(openStatus));
        return nullptr;
    }
    UNICODE_STRING target{0, 0, nullptr};
    ULONG length = 0;
    // The first query has no buffer and must answer BUFFER_TOO_SMALL with the needed length; any
    // other status, success included, ends here.
    if (queryLink(link.get(), &target, &length) != BUFFER_TOO_SMALL_STATUS) {
        printDiagnostic("could not query link length %ls\n", name.get());
        return nullptr;
    }
    // One extra character of room, capped to the counted-string limit: a length of 46 gives
    // capacity 48 and a buffer of 25 units.
    const size_t capacity = std::min<size_t>(static_cast<size_t>(length) + sizeof(wchar_t), 0xFFFE);
    std::vector<wchar_t> buffer(capacity / sizeof(wchar_t) + 1);
    target.Buffer = buffer.data();
    target.MaximumLength = static_cast<USHORT>(capacity);
    if (!NT_SUCCESS(queryLink(link.get(), &target, &length))) {
        printDiagnostic("could not query link %ls\n", name.get());
        return nullptr;
    }
    // Length excludes any terminator, so the text is taken by count.
    return newJavaString(env, countedText(target));
}
