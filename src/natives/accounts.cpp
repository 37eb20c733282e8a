/*
 * Native methods behind the installer's Windows account and permission classes: they add access
 * entries to files or registry keys, test built-in group membership and elevation through the
 * token, start a program elevated, create and delete local users and groups, turn identifier
 * strings into account names, find a user's profile directory and add or remove policy rights.
 * Many system functions are looked up at run time, and the entry points that look them up return a
 * neutral value or an error text when one is missing. Identifiers pass between helpers as owned
 * byte copies (Sid), so each system allocation is freed as soon as it is copied. The token
 * functions live in process-wide pointers that loadTokenFunctions fills, and each token entry
 * point calls it again before use.
 */
#include "natives/accounts.h"

#include <aclapi.h>
#include <lm.h>
#include <ntsecapi.h>

#include <cwchar>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/dynamic_function.h"
#include "host/handles.h"
#include "natives/registration.h"

namespace {

// Big enough that each lookup is made in one call without first asking for the size; a name or
// domain longer than this makes the lookup fail instead.
const DWORD LOOKUP_UNITS = 8192;  // identifier (bytes), name and domain (units) buffers of the lookups
// Wide units for the profile path; GetUserProfileDirectoryW fails when the path does not fit.
const DWORD PROFILE_UNITS = 8192;
// isBuiltinDomain compares only this prefix of the identifier string as the caller passed it.
const wchar_t BUILTIN_DOMAIN_PREFIX[] = L"S-1-5-32-";

// Service accounts named without any lookup.
const struct {
    const wchar_t* sid;
    const wchar_t* name;
} SERVICE_ACCOUNTS[] = {
    {L"S-1-5-18", L"NT AUTHORITY\\System"},
    {L"S-1-5-19", L"NT AUTHORITY\\LocalService"},
    {L"S-1-5-20", L"NT AUTHORITY\\NetworkService"},
};

// The fixed name of a service account's identifier string, else null.
const wchar_t* serviceAccountName(const wchar_t* sid) {
    // A null string, as from a null Java string, names no service account.
    if (!sid) return nullptr;
    for (const auto& account : SERVICE_ACCOUNTS)
        if (wcscmp(sid, account.sid) == 0) return account.name;
    return nullptr;
}

// A plain textual prefix test on the string form; null is never built-in.
bool isBuiltinDomain(const wchar_t* sid) {
    return sid && wcsncmp(sid, BUILTIN_DOMAIN_PREFIX, wcslen(BUILTIN_DOMAIN_PREFIX)) == 0;
}

// A space, then the error as a signed decimal, the form every error text of this file ends with.
std::wstring errorText(DWORD error) { return L" " + std::to_wstring(static_cast<int>(error)); }

// ---- Functions resolved at run time ------------------------------------

using ConvertStringSidToSidFunction = BOOL(WINAPI*)(LPCWSTR, PSID*);
using ConvertSidToStringSidFunction = BOOL(WINAPI*)(PSID, LPWSTR*);
using LogonUserFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE);
using GetUserProfileDirectoryFunction = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);

// The token functions, resolved into process-wide pointers.
using AllocateAndInitializeSidFunction = BOOL(WINAPI*)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD,
                                                       DWORD, DWORD, DWORD, DWORD, PSID*);
using EqualSidFunction = BOOL(WINAPI*)(PSID, PSID);
using GetTokenInformationFunction = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using OpenProcessTokenFunction = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using OpenThreadTokenFunction = BOOL(WINAPI*)(HANDLE, DWORD, BOOL, PHANDLE);
AllocateAndInitializeSidFunction g_allocateAndInitializeSid = nullptr;
EqualSidFunction g_equalSid = nullptr;
GetTokenInformationFunction g_getTokenInformation = nullptr;
OpenProcessTokenFunction g_openProcessToken = nullptr;
OpenThreadTokenFunction g_openThreadToken = nullptr;

// Resolves all five on each call; true only when every one was found, and callers take false as
// "the question cannot be asked".
bool loadTokenFunctions() {
    g_allocateAndInitializeSid =
        systemFunction<AllocateAndInitializeSidFunction>(L"advapi32.dll", "AllocateAndInitializeSid");
    g_equalSid = systemFunction<EqualSidFunction>(L"advapi32.dll", "EqualSid");
    g_getTokenInformation = systemFunction<GetTokenInformationFunction>(L"advapi32.dll", "GetTokenInformation");
    g_openProcessToken = systemFunction<OpenProcessTokenFunction>(L"advapi32.dll", "OpenProcessToken");
    g_openThreadToken = systemFunction<OpenThreadTokenFunction>(L"advapi32.dll", "OpenThreadToken");
    return g_allocateAndInitializeSid && g_equalSid && g_getTokenInformation && g_openProcessToken &&
           g_openThreadToken;
}

// The calling thread's token (opened as the process itself), else the
// process token; none when neither opens.
ScopedHandle openTokenForQuery() {
    ScopedHandle token;
    // TRUE opens the thread token under the process's own security context, so an impersonating
    // thread can read its token even when the impersonated user could not; a thread that is not
    // impersonating has no token and falls through to the process token.
    if (g_openThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.out())) return token;
    if (g_openProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return token;
    return {};
}

// A token information record; empty when it cannot be read.
std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    // The sizing call must fail with ERROR_INSUFFICIENT_BUFFER; success with no buffer, or any
    // other error, gives an empty record.
    if (g_getTokenInformation(token, kind, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::vector<BYTE> record(size + 1);
    if (!g_getTokenInformation(token, kind, record.data(), size, &size)) return {};
    return record;
}

// ---- Security identifiers ------------------------------------------------

// Identifiers are kept as copies of their own; empty means none.
using Sid = std::vector<BYTE>;

// Copies exactly GetLengthSid bytes, so the copy stands alone once the system allocation is freed;
// sid must point at a valid identifier.
Sid copySid(PSID sid) {
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + GetLengthSid(sid));
}

// Builds an identifier from an authority and up to eight relative identifiers: unused slots pass
// as zero and count says how many are real, e.g. {SECURITY_AUTHENTICATED_USER_RID} gives count 1
// with only sub[0] set.
Sid authoritySid(SID_IDENTIFIER_AUTHORITY authority, std::initializer_list<DWORD> subAuthorities) {
    DWORD sub[8] = {};
    BYTE count = 0;
    for (const DWORD value : subAuthorities) sub[count++] = value;
    PSID allocated = nullptr;
    if (!AllocateAndInitializeSid(&authority, count, sub[0], sub[1], sub[2], sub[3], sub[4], sub[5], sub[6], sub[7],
                                  &allocated))
        return {};
    // Frees the system allocation on return, after copySid has taken its bytes.
    const SidMemory sid(allocated);
    return copySid(sid.get());
}

// The identifier of an account named on the local system; empty when the
// name does not resolve.
Sid lookUpAccountName(const wchar_t* name) {
    // The identifier buffer is sized in bytes, the domain buffer in wide units.
    Sid sid(LOOKUP_UNITS);
    DWORD sidSize = LOOKUP_UNITS;
    std::vector<wchar_t> domain(LOOKUP_UNITS);
    DWORD domainUnits = LOOKUP_UNITS;
    SID_NAME_USE use;
    if (!name || !LookupAccountNameW(nullptr, name, sid.data(), &sidSize, domain.data(), &domainUnits, &use))
        return {};
    // Shrinks the vector to the identifier's real length, so its size alone tells later code how
    // many bytes it holds.
    sid.resize(GetLengthSid(sid.data()));
    return sid;
}

// The account of an identifier on the local system, or the error of the
// lookup.
struct AccountName {
    DWORD error = ERROR_SUCCESS;
    std::wstring name, domain;
};
// Both strings come back in fixed buffers; one that does not fit makes the lookup fail with its
// error, which is returned rather than retried.
AccountName lookUpAccountSid(PSID sid) {
    std::vector<wchar_t> name(LOOKUP_UNITS), domain(LOOKUP_UNITS);
    DWORD nameUnits = LOOKUP_UNITS, domainUnits = LOOKUP_UNITS;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name.data(), &nameUnits, domain.data(), &domainUnits, &use))
        return {GetLastError(), {}, {}};
    // The lookup terminates both buffers, so each string takes everything up to its first null.
    return {ERROR_SUCCESS, name.data(), domain.data()};
}

// An account given as an identifier string or, failing that, as a name;
// empty when the conversion function is missing or neither resolves.
Sid accountSid(const wchar_t* account) {
    // The string form is tried first, so an account name that parses as an identifier string is
    // taken as one; only a failed conversion falls back to a name lookup.
    const auto convert = systemFunction<ConvertStringSidToSidFunction>(L"advapi32.dll", "ConvertStringSidToSidW");
    if (!convert || !account) return {};
    PSID converted = nullptr;
    if (convert(account, &converted)) {
        // Frees the converted identifier on return, after copySid has copied it.
        const LocalMemory<void> owned(converted);
        return copySid(converted);
    }
    return lookUpAccountName(account);
}

// The trustee of an access entry by its kind.
Sid trusteeSid(jint kind, const wchar_t* account) {
    // Any kind not named below yields the world identifier.
    switch (kind) {
    case TRUSTEE_AUTHENTICATED_USERS: return authoritySid(SECURITY_NT_AUTHORITY, {SECURITY_AUTHENTICATED_USER_RID});
    case TRUSTEE_ACCOUNT: return accountSid(account);
    // The built-in power users group: its relative identifier stands below
    // the built-in domain of the NT authority.
    case TRUSTEE_POWER_USERS:
        return authoritySid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_POWER_USERS});
    default: return authoritySid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
    }
}

// Empty when the conversion function is missing or the conversion fails; the system's string is
// freed once copied.
std::wstring sidText(PSID sid) {
    const auto convert = systemFunction<ConvertSidToStringSidFunction>(L"advapi32.dll", "ConvertSidToStringSidW");
    LPWSTR raw = nullptr;
    if (!convert || !convert(sid, &raw)) return {};
    const LocalMemory<wchar_t> text(raw);
    return text ? std::wstring(text.get()) : std::wstring();
}

// ---- Network management --------------------------------------------------

using NetLocalGroupAddFunction = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
using NetLocalGroupGetInfoFunction = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*);
using NetApiBufferFreeFunction = NET_API_STATUS(WINAPI*)(LPVOID);
using NetUserAddFunction = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
using NetUserGetInfoFunction = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*);
using NetLocalGroupAddMembersFunction = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE, DWORD);
using NetDeleteFunction = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR);  // NetUserDel, NetLocalGroupDel

// Shared by the two delete entry points: function names the netapi32 export, which takes a server
// and an object name. Returns -1 when the export is missing, else the network status, 0 on
// success.
jint netDelete(JNIEnv* env, const char* function, jstring server, jstring name) {
    const auto remove = systemFunction<NetDeleteFunction>(L"netapi32.dll", function);
    if (!remove) return -1;
    WideString serverName = javaStringToWide(env, server);
    WideString objectName = javaStringToWide(env, name);
    return static_cast<jint>(remove(serverName.get(), objectName.get()));
}

// ---- Local security policy -----------------------------------------------

using LsaOpenPolicyFunction = NTSTATUS(NTAPI*)(PLSA_UNICODE_STRING, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK, PLSA_HANDLE);
using LsaAddAccountRightsFunction = NTSTATUS(NTAPI*)(LSA_HANDLE, PSID, PLSA_UNICODE_STRING, ULONG);
using LsaRemoveAccountRightsFunction = NTSTATUS(NTAPI*)(LSA_HANDLE, PSID, BOOLEAN, PLSA_UNICODE_STRING, ULONG);
using LsaCloseFunction = NTSTATUS(NTAPI*)(LSA_HANDLE);

}  // namespace

extern "C" {

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_ACLHandling_addACE(
    JNIEnv* env, jclass, jstring path, jboolean registryKey, jboolean genericRead, jboolean genericWrite,
    jboolean genericExecute, jboolean genericAll, jint trusteeKind, jstring account, jint accessMode) {
    // The trustee is resolved first, so an account that does not resolve fails the call before the
    // object is read.
    WideString accountName = javaStringToWide(env, account);
    Sid trustee = trusteeSid(trusteeKind, accountName.get());
    if (trustee.empty()) return JNI_FALSE;
    WideString objectName = javaStringToWide(env, path);
    if (!objectName) return JNI_FALSE;

    const SE_OBJECT_TYPE type = registryKey ? SE_REGISTRY_KEY : SE_FILE_OBJECT;
    PACL oldAcl = nullptr;  // inside the descriptor
    PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
    DWORD status = GetNamedSecurityInfoW(objectName.get(), type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldAcl,
                                         nullptr, &rawDescriptor);
    // Owns the descriptor whatever the status; oldAcl points into it, so it must live until
    // SetEntriesInAclW has read the old list.
    const LocalMemory<void> descriptor(rawDescriptor);
    if (status != ERROR_SUCCESS) {
        printDiagnostic("GetNamedSecurityInfo Error %u %ls\n", static_cast<unsigned>(status), objectName.get());
        return JNI_FALSE;
    }

    EXPLICIT_ACCESS_W entry{};
    // Each flag adds its generic right; with none set the mask is zero.
    entry.grfAccessPermissions = (genericRead ? GENERIC_READ : 0) | (genericWrite ? GENERIC_WRITE : 0) |
                                 (genericExecute ? GENERIC_EXECUTE : 0) | (genericAll ? GENERIC_ALL : 0);
    entry.grfAccessMode = static_cast<ACCESS_MODE>(accessMode);  // 1 grant, 2 set, 3 deny, 4 revoke
    // The new entry is inherited by child containers and objects below the path.
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With the SID form, ptstrName carries the identifier's bytes; trustee outlives the call
    // because it is a local of this function.
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(trustee.data());
    PACL rawAcl = nullptr;
    // Merges the one entry with the existing list into a new list owned by newAcl; the object
    // keeps its old list until the set below succeeds.
    status = SetEntriesInAclW(1, &entry, oldAcl, &rawAcl);
    const LocalMemory<ACL> newAcl(rawAcl);
    if (status != ERROR_SUCCESS) {
        printDiagnostic("SetEntriesInAcl Error %u\n", static_cast<unsigned>(status));
        return JNI_FALSE;
    }
    // The discretionary list only: the object goes on inheriting from its
    // parent as before.
    status = SetNamedSecurityInfoW(objectName.get(), type, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   newAcl.get(), nullptr);
    if (status != ERROR_SUCCESS) {
        printDiagnostic("SetNamedSecurityInfo Error %u\n", static_cast<unsigned>(status));
        return JNI_FALSE;
    }
    return JNI_TRUE;
}

// The built-in group S-1-5-32-rid counts when the token holds it enabled; a
// deny-only or disabled group does not. When the question cannot be asked,
// the answer is yes.
jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_isMemberOfGroup0(JNIEnv*, jclass,
                                                                                                jint rid) {
    if (!loadTokenFunctions()) return JNI_TRUE;
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID allocated = nullptr;
    // Two relative identifiers, the built-in domain then rid: rid 544, for example, gives the
    // identifier string S-1-5-32-544.
    if (!g_allocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, static_cast<DWORD>(rid), 0, 0, 0,
                                    0, 0, 0, &allocated))
        return JNI_TRUE;
    Sid group = copySid(SidMemory(allocated).get());  // the allocation goes once copied
    const ScopedHandle token = openTokenForQuery();
    if (!token.valid()) return JNI_TRUE;
    DWORD size = 0;
    // The sizing call: any failure but a short buffer answers yes; a sizing call that succeeds
    // goes on with size as it set it.
    if (!g_getTokenInformation(token.get(), TokenGroups, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return JNI_TRUE;
    std::vector<BYTE> record(size + 1);
    bool member = false;
    // When this read fails, member stays false, so this one failure answers no rather than yes.
    if (g_getTokenInformation(token.get(), TokenGroups, record.data(), size, &size)) {
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(record.data());
        for (DWORD i = 0; i < groups->GroupCount && !member; ++i) {
            const SID_AND_ATTRIBUTES& held = groups->Groups[i];
            // Both bits are masked and the result must equal SE_GROUP_ENABLED: enabled alone
            // matches, enabled and deny-only gives both bits, and disabled gives zero.
            member = g_equalSid(held.Sid, group.data()) &&
                     (held.Attributes & (SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY)) == SE_GROUP_ENABLED;
        }
    }
    return member ? JNI_TRUE : JNI_FALSE;
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_executeElevated0(
    JNIEnv* env, jclass, jstring file, jstring parameters, jstring directory, jint showCommand) {
    // The flag is set before the load, so the library is loaded at most once per process, even
    // when the load fails, and it stays loaded.
    static bool sspicliLoaded = false;
    if (!sspicliLoaded) {
        sspicliLoaded = true;
        LoadLibraryW(L"sspicli.dll");
    }
    WideString fileName = javaStringToWide(env, file);
    WideString parameterText = javaStringToWide(env, parameters);
    WideString directoryName = javaStringToWide(env, directory);
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        shellExecute(nullptr, L"runas", fileName.get(), parameterText.get(), directoryName.get(), showCommand));
    // ShellExecute returns a value above 32 on success; smaller values are error codes.
    return result > 32 ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getElevationType0(JNIEnv*, jclass) {
    // 0 on any failure; the elevation types themselves start at 1, so 0 never stands for one of
    // them.
    if (!loadTokenFunctions()) return 0;
    ScopedHandle token;
    if (!g_openProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return 0;
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    if (!g_getTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size)) return 0;
    return static_cast<jint>(type);
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_addUser0(
    JNIEnv* env, jclass, jstring userName, jstring password, jstring comment, jstring groupName, jstring groupComment,
    jboolean createGroup, jboolean groupMustBeNew) {
    // Every netapi32 export is resolved before any work, so a missing one returns null with
    // nothing created; the identifier-string export is only checked for here, and sidText resolves
    // it again.
    HMODULE netapi = systemLibrary(L"netapi32.dll");
    const auto groupAdd = lookUpFunction<NetLocalGroupAddFunction>(netapi, "NetLocalGroupAdd");
    const auto groupGetInfo = lookUpFunction<NetLocalGroupGetInfoFunction>(netapi, "NetLocalGroupGetInfo");
    const auto bufferFree = lookUpFunction<NetApiBufferFreeFunction>(netapi, "NetApiBufferFree");
    const auto userAdd = lookUpFunction<NetUserAddFunction>(netapi, "NetUserAdd");
    const auto userGetInfo = lookUpFunction<NetUserGetInfoFunction>(netapi, "NetUserGetInfo");
    const auto addMembers = lookUpFunction<NetLocalGroupAddMembersFunction>(netapi, "NetLocalGroupAddMembers");
    if (!groupAdd || !groupGetInfo || !bufferFree || !userAdd || !userGetInfo || !addMembers ||
        !systemFunction<ConvertSidToStringSidFunction>(L"advapi32.dll", "ConvertSidToStringSidW"))
        return nullptr;

    WideString user = javaStringToWide(env, userName);
    WideString userPassword = javaStringToWide(env, password);
    WideString userComment = javaStringToWide(env, comment);
    WideString group = javaStringToWide(env, groupName);
    WideString groupText = javaStringToWide(env, groupComment);
    // A failed step: its number and codes.
    const auto stepError = [](int step, std::initializer_list<DWORD> codes) {
        std::wstring text = std::to_wstring(step);
        for (const DWORD code : codes) text += L" " + std::to_wstring(static_cast<int>(code));
        return text;
    };

    // Empty while every step succeeds; the first failing step sets its error text, and each later
    // step checks result.empty() and is skipped.
    std::wstring result;
    bool groupCreated = false;
    // An existing group is accepted unless groupMustBeNew; groupCreated records only a group this
    // call made, for the final " true" or " false".
    if (group && createGroup) {
        LOCALGROUP_INFO_1 info{group.get(), groupText.get()};
        const NET_API_STATUS status = groupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), nullptr);
        const bool existed = status == NERR_GroupExists || status == ERROR_ALIAS_EXISTS;
        if (status == NERR_Success) groupCreated = true;
        else if (!existed || groupMustBeNew) result = stepError(1, {status});
    } else if (group) {
        NetApiMemory info(bufferFree);
        const NET_API_STATUS status = groupGetInfo(nullptr, group.get(), 1, info.out());
        if (status != NERR_Success) result = stepError(6, {status});
    }
    if (result.empty()) {
        USER_INFO_1 info{};
        info.usri1_name = user.get();
        info.usri1_password = userPassword.get();
        info.usri1_priv = USER_PRIV_USER;
        info.usri1_comment = userComment.get();
        info.usri1_flags = UF_SCRIPT;
        DWORD faultyParameter = 0;
        // faultyParameter receives the index of a rejected field, 0 otherwise, and goes into the
        // error text as a second code.
        const NET_API_STATUS status = userAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &faultyParameter);
        if (status != NERR_Success) result = stepError(2, {status, faultyParameter});
    }
    // Declared outside the blocks so the level-23 buffer, and the identifier inside it, live until
    // the result is built; bufferFree releases it on return.
    NetApiMemory userInfo(bufferFree);
    if (result.empty()) {
        const NET_API_STATUS status = userGetInfo(nullptr, user.get(), 23, userInfo.out());
        if (status != NERR_Success) result = stepError(3, {status});
    }
    // Points into userInfo; null when step 3 failed or never ran.
    PSID userSid = userInfo ? reinterpret_cast<USER_INFO_23*>(userInfo.get())->usri23_user_sid : nullptr;
    if (result.empty() && group) {
        LOCALGROUP_MEMBERS_INFO_0 member{userSid};
        const NET_API_STATUS status = addMembers(nullptr, group.get(), 0, reinterpret_cast<LPBYTE>(&member), 1);
        // A user that is already a member is no failure, so a rerun against the same group passes
        // this step.
        if (status != NERR_Success && status != ERROR_MEMBER_IN_ALIAS) result = stepError(4, {status});
    }
    // On success the text is the user's identifier string, then, when a group is named and its
    // identifier resolves, a space, the group's identifier string and " true" or " false" for
    // whether this call created it.
    if (result.empty()) {
        result = userSid ? sidText(userSid) : L"";
        if (result.empty()) {
            // Step 5: the user exists, but its identifier could not be turned into text.
            result = stepError(5, {});
        } else if (group) {
            const Sid groupSid = lookUpAccountName(group.get());
            // The conversion takes a non-const identifier; the bytes are only read.
            const std::wstring groupSidText = groupSid.empty() ? L"" : sidText(const_cast<BYTE*>(groupSid.data()));
            if (!groupSidText.empty()) result += L" " + groupSidText + (groupCreated ? L" true" : L" false");
        }
    }
    return result.empty() ? nullptr : newJavaString(env, result);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_deleteUser0(JNIEnv* env, jclass,
                                                                                       jstring server,
                                                                                       jstring userName) {
    return netDelete(env, "NetUserDel", server, userName);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_deleteLocalGroup0(JNIEnv* env, jclass,
                                                                                             jstring server,
                                                                                             jstring groupName) {
    return netDelete(env, "NetLocalGroupDel", server, groupName);
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getAccountName0(JNIEnv* env, jclass,
                                                                                              jstring sid,
                                                                                              jboolean nameOnly) {
    // Returns the empty string, not null, when advapi32 is not already loaded; GetModuleHandleW
    // never loads it.
    if (!GetModuleHandleW(L"advapi32.dll")) return newJavaString(env, L"");
    WideString sidString = javaStringToWide(env, sid);
    // The three service identifiers get their fixed names without any conversion or lookup.
    if (const wchar_t* serviceAccount = serviceAccountName(sidString.get())) return newJavaString(env, serviceAccount);
    const auto convert = systemFunction<ConvertStringSidToSidFunction>(L"advapi32.dll", "ConvertStringSidToSidW");
    if (!convert) return newJavaString(env, L"");
    PSID binary = nullptr;
    // An identifier string that does not parse gives the error text.
    if (!convert(sidString.get(), &binary)) return newJavaString(env, errorText(GetLastError()));
    const LocalMemory<void> ownedSid(binary);
    const AccountName account = lookUpAccountSid(binary);
    if (account.error != ERROR_SUCCESS) return newJavaString(env, errorText(account.error));
    // nameOnly drops the domain whatever it is.
    if (nameOnly) return newJavaString(env, account.name);
    // A built-in group, or an account without a domain, is named relative to
    // the local machine.
    if (!isBuiltinDomain(sidString.get()) && !account.domain.empty())
        return newJavaString(env, account.domain + L"\\" + account.name);
    // For example, a built-in group whose lookup gives domain BUILTIN and name Users comes back as
    // ".\Users".
    return newJavaString(env, L".\\" + account.name);
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getUserProfileDirectory0(
    JNIEnv* env, jclass, jstring sid, jstring password) {
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    // Userenv is loaded only when advapi32 is already in the process, and it is freed on return; a
    // null library from either cause gives the same error text.
    ScopedLibrary userenv(advapi ? LoadLibraryW(L"Userenv.dll") : nullptr);
    if (!userenv.get()) return newJavaString(env, L" could not load library" + errorText(GetLastError()));
    WideString sidString = javaStringToWide(env, sid);
    // Service identifiers are refused before any lookup.
    if (serviceAccountName(sidString.get())) return newJavaString(env, L" no user account");

    const auto convert = lookUpFunction<ConvertStringSidToSidFunction>(advapi, "ConvertStringSidToSidW");
    const auto logonUser = lookUpFunction<LogonUserFunction>(advapi, "LogonUserW");
    const auto profileDirectory =
        lookUpFunction<GetUserProfileDirectoryFunction>(userenv.get(), "GetUserProfileDirectoryW");
    if (!convert || !logonUser || !profileDirectory)
        return newJavaString(env, L" could not get functions" + errorText(GetLastError()));

    PSID binary = nullptr;
    if (!convert(sidString.get(), &binary))
        return newJavaString(env, L" could not convert sid" + errorText(GetLastError()));
    const LocalMemory<void> ownedSid(binary);
    const AccountName account = lookUpAccountSid(binary);
    if (account.error != ERROR_SUCCESS)
        return newJavaString(env, L" could not look up account name" + errorText(account.error));
    // The same domain rule as getAccountName0; the pointer into account.domain stays valid because
    // account lives until return.
    const wchar_t* logonDomain =
        isBuiltinDomain(sidString.get()) || account.domain.empty() ? L"." : account.domain.c_str();

    ScopedHandle token;
    WideString secret = javaStringToWide(env, password);
    // A network logon with the given password yields the token the profile lookup needs; the token
    // closes on return.
    if (!logonUser(account.name.c_str(), logonDomain, secret.get(), LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT,
                   token.out()))
        return newJavaString(env, L" could not get token" + errorText(GetLastError()));
    std::vector<wchar_t> path(PROFILE_UNITS);
    DWORD pathUnits = PROFILE_UNITS;
    // pathUnits goes in as the buffer's size in units and comes back as the units the path needs.
    if (!profileDirectory(token.get(), path.data(), &pathUnits))
        return newJavaString(env, L" could not get user profile dir" + errorText(GetLastError()));
    return newJavaString(env, path.data());
}

jstring JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getUserSid0(JNIEnv* env, jclass) {
    if (!loadTokenFunctions()) return nullptr;
    const ScopedHandle token = openTokenForQuery();
    if (!token.get()) return nullptr;
    std::vector<BYTE> user = tokenInformation(token.get(), TokenUser);
    if (user.empty()) return nullptr;
    // The user's identifier points inside the record, so user must live until sidText has copied
    // it.
    const std::wstring text = sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    return text.empty() ? nullptr : newJavaString(env, text);
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_setLsaAccountRight0(JNIEnv* env,
                                                                                                  jclass,
                                                                                                  jstring account,
                                                                                                  jstring right,
                                                                                                  jboolean add) {
    HMODULE advapi = systemLibrary(L"advapi32.dll");
    const auto openPolicy = lookUpFunction<LsaOpenPolicyFunction>(advapi, "LsaOpenPolicy");
    const auto addRights = lookUpFunction<LsaAddAccountRightsFunction>(advapi, "LsaAddAccountRights");
    const auto removeRights = lookUpFunction<LsaRemoveAccountRightsFunction>(advapi, "LsaRemoveAccountRights");
    const auto closePolicy = lookUpFunction<LsaCloseFunction>(advapi, "LsaClose");
    // All four policy functions are resolved before any conversion, so a missing one fails with
    // nothing opened.
    if (!openPolicy || !addRights || !removeRights || !closePolicy) return JNI_FALSE;

    WideString accountName = javaStringToWide(env, account);
    // An identifier string or an account name, as accountSid takes either.
    Sid sid = accountSid(accountName.get());
    if (sid.empty()) return JNI_FALSE;
    WideString rightName = javaStringToWide(env, right);
    // A null right becomes the empty string, whose length of 0 passes the check below.
    const wchar_t* rightText = rightName ? rightName.get() : L"";
    const size_t units = wcslen(rightText);
    // Lengths are bytes in a USHORT: 0x7FFE units give a length of 0xFFFC and a maximum of 0xFFFE,
    // the largest that fits.
    if (units > 0x7FFE) return JNI_FALSE;  // longer than a counted string holds

    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE opened = nullptr;
    // Zeroed attributes and a null system name open the policy of the local machine; any nonzero
    // status fails the call.
    if (openPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &opened) != 0) return JNI_FALSE;
    // Closes the policy through LsaClose on return.
    const LsaPolicyHandle policy(opened, closePolicy);
    // Length leaves out the terminator and MaximumLength counts it: a right of 13 units gives 26
    // and 28.
    LSA_UNICODE_STRING rightString{static_cast<USHORT>(units * 2), static_cast<USHORT>(units * 2 + 2),
                                   const_cast<wchar_t*>(rightText)};
    // Without a right, every right of the account goes.
    const NTSTATUS status = add ? addRights(policy.get(), sid.data(), &rightString, 1)
                                : removeRights(policy.get(), sid.data(), rightName ? FALSE : TRUE, &rightString, 1);
    // Only a zero status counts as success; warning statuses count as failure too.
    return status == 0 ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
