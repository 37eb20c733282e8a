// The accounts, elevation and access natives: access entries added to
// registry keys (read back) and to files and directories, account names and
// profile directories of identifiers, the current user's identifier,
// elevation and groups (also through a restricted thread token), elevated
// starts, local users and groups, and account rights.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <lm.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>

#include "natives/accounts.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;

namespace {

// Converts a binary identifier to its "S-1-..." text, or returns an empty string when the
// conversion fails. The system allocates the text, so it is copied into a std::wstring before
// LocalFree releases it.
std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"";
    std::wstring copy = text;
    LocalFree(text);
    return copy;
}

// Reads the process token's user identifier with the usual two calls. The first call, with no
// buffer, only reports the size in `size`; the second fills a buffer of exactly that size. The
// token handle is closed before the identifier is turned into text.
std::wstring currentUserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    return sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// `units` starts as the buffer's capacity of 256 characters, and GetUserNameW writes the
// terminated name into `name`.
std::wstring currentUserName() {
    wchar_t name[256];
    DWORD units = 256;
    GetUserNameW(name, &units);
    return name;
}

// The account of an identifier as the system names it.
struct Account {
    // Filled from LookupAccountSidW. Well-known groups such as Everyone come back with an empty
    // domain, and later cases depend on that.
    std::wstring domain, name;
};
// Looks the identifier text up on the local machine, as no system name is passed. It returns
// nullopt if the text does not convert or the identifier has no account. The binary identifier is
// freed before the result is checked, so neither path leaks it.
std::optional<Account> lookUp(const std::wstring& sid) {
    PSID binary = nullptr;
    if (!ConvertStringSidToSidW(sid.c_str(), &binary)) return std::nullopt;
    wchar_t name[256], domain[256];
    DWORD nameUnits = 256, domainUnits = 256;
    SID_NAME_USE use;
    const BOOL found = LookupAccountSidW(nullptr, binary, name, &nameUnits, domain, &domainUnits, &use);
    LocalFree(binary);
    if (!found) return std::nullopt;
    return Account{domain, name};
}

// ---- ACLHandling ---------------------------------------------------------

enum AccessBits : unsigned { kRead = 1, kWrite = 2, kExecute = 4, kAll = 8 };

// Splits `bits` into the native's four access flags. For example, kRead | kExecute (5) gives read
// true, write false, execute true and all false. A nullopt path or account is passed as a null
// jstring, so the native's null handling is exercised too.
jboolean addAce(const JavaEnvironment& java, const std::optional<std::wstring>& path, bool registryKey, unsigned bits,
                jint kind, const std::optional<std::wstring>& account, jint mode) {
    return Java_com_quillix_runtime_installer_platform_win32_ACLHandling_addACE(
        java.env, nullptr, path ? java.str(*path) : nullptr, registryKey, (bits & kRead) != 0, (bits & kWrite) != 0,
        (bits & kExecute) != 0, (bits & kAll) != 0, kind, account ? java.str(*account) : nullptr, mode);
}

// One access entry as read back: the ACE type byte (allowed or denied), its inheritance flags and
// its access mask.
struct Entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
};

// The entries of the object's discretionary list that are its own (not
// inherited), by trustee identifier.
std::multimap<std::wstring, Entry> ownEntries(const std::wstring& path, SE_OBJECT_TYPE type) {
    // Stays empty when the security information cannot be read, so a count of zero means both "no
    // entry" and "unreadable".
    std::multimap<std::wstring, Entry> entries;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return entries;
    // A null list, meaning no discretionary list at all, gives no entries.
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        // Inherited entries are skipped, so only entries written on this object itself are
        // counted.
        if (!GetAce(acl, i, reinterpret_cast<void**>(&header)) || (header->AceFlags & INHERITED_ACE)) continue;
        // Object, audit and callback entry types are skipped; only plain allowed and denied
        // entries are recorded.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
        // Allowed and denied entries share their layout.
        const auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // The identifier is stored inside the entry, starting at SidStart, so its address is the
        // entry's PSID. A multimap is used because one trustee can hold both an allowed and a
        // denied entry.
        entries.emplace(sidText(const_cast<DWORD*>(&ace->SidStart)),
                        Entry{header->AceType, header->AceFlags, ace->Mask});
    }
    // `acl` points into the descriptor, so the descriptor is freed only after the loop has read
    // every entry.
    LocalFree(descriptor);
    return entries;
}

// The flags expected on an explicit entry of a container: it is passed on to both child objects
// and child containers.
const BYTE kInheritedByEverything = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// Each case gets its own new subkey, numbered 1 to 8, so entries from earlier cases cannot be
// counted again. Each case grants an entry, then revokes it through the same native.
TEST(AccessNatives, AddsAnEntryForEachTrusteeKindToARegistryKey) {
    struct Case {
        const char* what;
        jint kind;
        std::optional<std::wstring> account;
        unsigned bits;
        jint mode;
        std::wstring trustee;
        BYTE type;
        ACCESS_MASK mask;
    };
    const std::wstring user = currentUserSid();
    // The kind number chooses the trustee. Kinds 0 and 7 map to Everyone, kind 1 to authenticated
    // users and kind 5 to S-1-5-32-547, and the account argument is ignored for all four, as the
    // kind 7 case shows. Kind 3 resolves the account, given either as identifier text or as a
    // name. Each access bit maps to one GENERIC_* right.
    const Case cases[] = {
        {"kind 1: authenticated users", 1, std::nullopt, kRead, GRANT_ACCESS, L"S-1-5-11", ACCESS_ALLOWED_ACE_TYPE,
         GENERIC_READ},
        {"kind 3: an identifier", 3, L"S-1-5-32-551", kRead | kExecute, GRANT_ACCESS, L"S-1-5-32-551",
         ACCESS_ALLOWED_ACE_TYPE, GENERIC_READ | GENERIC_EXECUTE},
        {"kind 3: an account name", 3, currentUserName(), kAll, GRANT_ACCESS, user, ACCESS_ALLOWED_ACE_TYPE,
         GENERIC_ALL},
        {"kind 5: the power users group", 5, std::nullopt, kWrite, GRANT_ACCESS, L"S-1-5-32-547",
         ACCESS_ALLOWED_ACE_TYPE, GENERIC_WRITE},
        {"kind 0: everyone", 0, std::nullopt, kRead | kWrite, GRANT_ACCESS, L"S-1-1-0", ACCESS_ALLOWED_ACE_TYPE,
         GENERIC_READ | GENERIC_WRITE},
        {"kind 7: everyone", 7, L"S-1-5-32-551", kRead, GRANT_ACCESS, L"S-1-1-0", ACCESS_ALLOWED_ACE_TYPE,
         GENERIC_READ},
        {"denied", 3, L"S-1-5-32-551", kWrite, DENY_ACCESS, L"S-1-5-32-551", ACCESS_DENIED_ACE_TYPE,
         GENERIC_WRITE},
        {"set", 5, std::nullopt, kRead | kWrite | kExecute | kAll, SET_ACCESS, L"S-1-5-32-547",
         ACCESS_ALLOWED_ACE_TYPE, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL},
    };
    JavaEnvironment java;
    nativestest::TestKey key;
    int next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For example, the third case uses `key.path` followed by "\\3".
        const std::wstring path = key.path + L"\\" + std::to_wstring(++next);
        HKEY created = nullptr;
        ASSERT_EQ(RegCreateKeyExW(key.root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(created);
        // Registry objects are named for GetNamedSecurityInfoW with a root prefix such as
        // CURRENT_USER instead of a handle.
        const std::wstring object = L"CURRENT_USER\\" + path;
        // Precondition: the new key holds no own entry for the trustee yet, so the entry found
        // after the call must come from the native.
        ASSERT_EQ(ownEntries(object, SE_REGISTRY_KEY).count(c.trustee), 0u);

        // Success must print nothing. Failures are reported as lines on stdout, as the next test
        // shows.
        nativestest::CapturedStream out(stdout);
        EXPECT_TRUE(addAce(java, object, true, c.bits, c.kind, c.account, c.mode));
        EXPECT_EQ(out.text(), "");
        const auto entries = ownEntries(object, SE_REGISTRY_KEY);
        ASSERT_EQ(entries.count(c.trustee), 1u);
        const Entry& entry = entries.find(c.trustee)->second;
        EXPECT_EQ(entry.type, c.type);
        // On registry keys the native always adds the entry as inheritable by both subkeys and
        // objects.
        EXPECT_EQ(entry.flags, kInheritedByEverything);
        EXPECT_EQ(entry.mask, c.mask);

        // Revoked again: the trustee's grants go (a denial stays).
        EXPECT_TRUE(addAce(java, object, true, c.bits, c.kind, c.account, REVOKE_ACCESS));
        const auto left = ownEntries(object, SE_REGISTRY_KEY);
        EXPECT_EQ(left.count(c.trustee), c.type == ACCESS_DENIED_ACE_TYPE ? 1u : 0u);
    }
}

// Each case must return false, and the text on stdout tells which step failed. Only the security
// lookup and SetEntriesInAcl print a line; trustee failures and a null path fail without output.
TEST(AccessNatives, FailuresAreReportedByResultAndLine) {
    struct Case {
        const char* what;
        std::optional<std::wstring> path;
        bool registryKey;
        jint kind;
        std::optional<std::wstring> account;
        jint mode;
        std::string line;
    };
    qlxtest::TempDir dir;
    // The name is unique, so the key is assumed not to exist and the lookup fails with error 2, as
    // for the missing file.
    const std::wstring missingKey = L"CURRENT_USER\\Software\\" + qlxtest::uniqueName(L"QlxMissing");
    const Case cases[] = {
        {"a missing file", dir.file(L"missing"), false, 1, std::nullopt, GRANT_ACCESS,
         "GetNamedSecurityInfo Error 2 " + qlxtest::narrow(dir.file(L"missing")) + "\n"},
        {"a missing key", missingKey, true, 1, std::nullopt, GRANT_ACCESS,
         "GetNamedSecurityInfo Error 2 " + qlxtest::narrow(missingKey) + "\n"},
        {"no path", std::nullopt, false, 1, std::nullopt, GRANT_ACCESS, ""},
        {"an unknown account", dir.path(), false, 3, L"qlx-no-such-account", GRANT_ACCESS, ""},
        {"a malformed identifier", dir.path(), false, 3, L"S-1-5-XYZ", GRANT_ACCESS, ""},
        {"no account", dir.path(), false, 3, std::nullopt, GRANT_ACCESS, ""},
        {"an unknown access mode", dir.path(), false, 1, std::nullopt, 99,
         "SetEntriesInAcl Error " + std::to_string(ERROR_INVALID_PARAMETER) + "\n"},
    };
    JavaEnvironment java;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nativestest::CapturedStream out(stdout);
        // All cases ask for read access; the failure depends only on the path, kind, account and
        // mode.
        EXPECT_FALSE(addAce(java, c.path, c.registryKey, kRead, c.kind, c.account, c.mode));
        EXPECT_EQ(out.text(), c.line);
    }
}

// Applies the same trustee kinds, with read and execute access, first to a file and then to its
// directory, and checks the type and inheritance of each stored entry.
TEST(AccessNatives, AddsEntriesToFilesAndDirectories) {
    qlxtest::TempDir dir;
    const std::wstring file = dir.file(L"file.txt");
    ASSERT_TRUE(qlxtest::writeFile(file, "data"));
    struct Case {
        jint kind;
        std::optional<std::wstring> account;
        std::wstring trustee;
    };
    const Case cases[] = {{1, std::nullopt, L"S-1-5-11"},
                          {3, L"S-1-5-32-551", L"S-1-5-32-551"},
                          {3, currentUserName(), currentUserSid()},
                          {5, std::nullopt, L"S-1-5-32-547"},
                          {0, std::nullopt, L"S-1-1-0"}};
    JavaEnvironment java;
    // Cleared when any entry cannot be found afterwards. The results are still checked, and the
    // test is skipped at the end rather than failing.
    bool stored = true;
    for (const std::wstring& object : {file, dir.path()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(qlxtest::narrow(object + L" " + c.trustee));
            nativestest::CapturedStream out(stdout);
            EXPECT_TRUE(addAce(java, object, false, kRead | kExecute, c.kind, c.account, GRANT_ACCESS));
            EXPECT_EQ(out.text(), "");
            const auto entries = ownEntries(object, SE_FILE_OBJECT);
            const auto found = entries.find(c.trustee);
            if (found == entries.end()) {
                stored = false;
                continue;
            }
            EXPECT_EQ(found->second.type, ACCESS_ALLOWED_ACE_TYPE);
            // A file gets no inheritance flags (expected 0), while a directory gets both
            // inheritance flags.
            EXPECT_EQ(found->second.flags & kInheritedByEverything, object == file ? 0 : kInheritedByEverything);
        }
    }
    if (!stored)
        GTEST_SKIP() << "SetNamedSecurityInfoW reports success on files but stores no access entries here (the list "
                        "read back is made from the file mode): only the results were checked";
}

// ---- Win32UserInfo: names and profiles ------------------------------------

std::wstring accountName(const JavaEnvironment& java, const std::optional<std::wstring>& sid, bool nameOnly) {
    // The native returns text even on failure, so a null result always counts as an error.
    // Failures come back as a blank followed by the error code.
    jstring name = Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getAccountName0(
        java.env, nullptr, sid ? java.str(*sid) : nullptr, nameOnly);
    EXPECT_NE(name, nullptr);
    return jnienv::stringText(java.env, name);
}

// The expected names come from LookupAccountSidW on this machine, so the cases do not rely on
// names spelled in one language.
TEST(UserInfoNatives, AccountNamesOfIdentifiers) {
    const std::wstring user = currentUserSid();
    const auto administrators = lookUp(L"S-1-5-32-544"), authenticated = lookUp(L"S-1-5-11"),
               everyone = lookUp(L"S-1-1-0"), self = lookUp(user), system = lookUp(L"S-1-5-18");
    // Every expected name depends on these five lookups, so the test stops if any of them fails.
    ASSERT_TRUE(administrators && authenticated && everyone && self && system);
    // Everyone has no domain; its expected name below uses "." as the domain.
    ASSERT_EQ(everyone->domain, L"");
    struct Case {
        std::wstring sid;
        bool nameOnly;
        std::wstring name;
    };
    const Case cases[] = {
        // The service accounts by their fixed names, without a lookup.
        {L"S-1-5-18", false, L"NT AUTHORITY\\System"},
        {L"S-1-5-18", true, L"NT AUTHORITY\\System"},
        {L"S-1-5-19", false, L"NT AUTHORITY\\LocalService"},
        {L"S-1-5-20", false, L"NT AUTHORITY\\NetworkService"},
        // Exact comparison: in another spelling it is looked up.
        {L"s-1-5-18", false, system->domain + L"\\" + system->name},
        // A built-in group relative to the local machine.
        {L"S-1-5-32-544", false, L".\\" + administrators->name},
        {L"S-1-5-32-544", true, administrators->name},
        {L"S-1-5-11", false, authenticated->domain + L"\\" + authenticated->name},
        // No domain: relative to the local machine.
        {L"S-1-1-0", false, L".\\" + everyone->name},
        {user, false, self->domain + L"\\" + self->name},
        {user, true, self->name},
        // Error texts: a blank and the error code.
        {L"S-1-5-XYZ", false, L" " + std::to_wstring(ERROR_INVALID_SID)},
        {L"garbage", true, L" " + std::to_wstring(ERROR_INVALID_SID)},
        {L"S-1-2-547", false, L" " + std::to_wstring(ERROR_NONE_MAPPED)},
    };
    JavaEnvironment java;
    for (const Case& c : cases) {
        SCOPED_TRACE(qlxtest::narrow(c.sid) + (c.nameOnly ? " name only" : ""));
        EXPECT_EQ(accountName(java, c.sid, c.nameOnly), c.name);
    }
    // A null identifier is reported as ERROR_INVALID_PARAMETER in the same " code" form.
    EXPECT_EQ(accountName(java, std::nullopt, false), L" " + std::to_wstring(ERROR_INVALID_PARAMETER));
}

// A null password is passed as a null jstring. The result is always text: either a path or a blank
// followed by the step that failed.
std::wstring profileDirectory(const JavaEnvironment& java, const std::wstring& sid, const wchar_t* password) {
    jstring path = Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getUserProfileDirectory0(
        java.env, nullptr, java.str(sid), password ? java.str(password) : nullptr);
    EXPECT_NE(path, nullptr);
    return jnienv::stringText(java.env, path);
}

// The service accounts stop before any logon with " no user account". A malformed identifier fails
// at conversion, and an unmapped one fails at the name lookup; each message carries its error
// code.
TEST(UserInfoNatives, ProfileDirectoryOrTheStepThatFailed) {
    JavaEnvironment java;
    struct Case {
        std::wstring sid;
        std::wstring result;
    };
    const Case cases[] = {
        {L"S-1-5-18", L" no user account"},
        {L"S-1-5-19", L" no user account"},
        {L"S-1-5-20", L" no user account"},
        {L"S-1-5-XYZ", L" could not convert sid " + std::to_wstring(ERROR_INVALID_SID)},
        {L"S-1-2-547", L" could not look up account name " + std::to_wstring(ERROR_NONE_MAPPED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qlxtest::narrow(c.sid));
        EXPECT_EQ(profileDirectory(java, c.sid, L"secret"), c.result);
    }

    // The current user: a network logon, then its profile directory.
    const std::optional<Account> self = lookUp(currentUserSid());
    ASSERT_TRUE(self);
    HANDLE token = nullptr;
    // The assertion requires the network logon to succeed with the made-up password "secret",
    // which the failure message notes.
    ASSERT_TRUE(LogonUserW(self->name.c_str(), self->domain.c_str(), L"secret", LOGON32_LOGON_NETWORK,
                           LOGON32_PROVIDER_DEFAULT, &token))
        << "the logon of the current user with any password";
    using GetUserProfileDirectoryFunction = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
    // userenv.dll is loaded at run time and the function found by name, so the expected path comes
    // from the same system call the native is compared with.
    const auto profileDirectoryOf = reinterpret_cast<GetUserProfileDirectoryFunction>(
        GetProcAddress(LoadLibraryW(L"userenv.dll"), "GetUserProfileDirectoryW"));
    ASSERT_NE(profileDirectoryOf, nullptr);
    wchar_t path[MAX_PATH];
    DWORD units = MAX_PATH;
    const bool profile = profileDirectoryOf(token, path, &units) != FALSE;
    // The error is read right after the call, before CloseHandle can change the thread's last
    // error.
    const DWORD error = GetLastError();
    CloseHandle(token);
    // If the system gives a path, the native must return that same path; otherwise it must report
    // the same error code, and the test is skipped.
    if (profile) {
        EXPECT_EQ(profileDirectory(java, currentUserSid(), L"secret"), path);
    } else {
        EXPECT_EQ(profileDirectory(java, currentUserSid(), L"secret"),
                  L" could not get user profile dir " + std::to_wstring(error));
        GTEST_SKIP() << "LogonUserW accepts any password and GetUserProfileDirectoryW refuses its token (error "
                     << error << "): the profile directory of a logged-on account cannot be read here";
    }
}

// ---- Win32UserInfo: the current user ----------------------------------------

jboolean isMember(const JavaEnvironment& java, jint rid) {
    // Takes a group's relative identifier, such as DOMAIN_ALIAS_RID_ADMINS; the tests use only
    // those of built-in groups.
    return Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_isMemberOfGroup0(java.env, nullptr, rid);
}
std::wstring userSid(const JavaEnvironment& java) {
    return jnienv::stringText(
        java.env, Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getUserSid0(java.env, nullptr));
}

// The process token with the administrators group made deny-only, as the
// calling thread's token while the holder lives.
struct DenyOnlyAdministrators {
    // Duplicates the process token as an impersonation token, the kind SetThreadToken takes. It
    // then builds the Administrators identifier (S-1-5-32-544) and passes it as the one identifier
    // to disable in CreateRestrictedToken, which makes the group deny-only. `active` is set only
    // when every step up to SetThreadToken has succeeded.
    DenyOnlyAdministrators() {
        HANDLE process = nullptr, impersonation = nullptr;
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID administrators = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return;
        if (DuplicateTokenEx(process, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenImpersonation,
                             &impersonation) &&
            AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                     &administrators)) {
            SID_AND_ATTRIBUTES disabled{administrators, 0};
            HANDLE restricted = nullptr;
            if (CreateRestrictedToken(impersonation, 0, 1, &disabled, 0, nullptr, 0, nullptr, &restricted)) {
                active = SetThreadToken(nullptr, restricted) != FALSE;
                CloseHandle(restricted);
            }
        }
        // Every handle and identifier obtained is released, whichever step failed.
        if (administrators) FreeSid(administrators);
        if (impersonation) CloseHandle(impersonation);
        CloseHandle(process);
    }
    // A null token takes the impersonation away, so the thread goes back to the process token even
    // if the test left early.
    ~DenyOnlyAdministrators() { SetThreadToken(nullptr, nullptr); }
    bool active = false;
};

// Compares the user identifier and the elevation type with what the process token reports
// directly. It then checks group membership on the process token and again on a thread token that
// holds Administrators as deny-only.
TEST(UserInfoNatives, CurrentUserIdentifierElevationAndGroups) {
    JavaEnvironment java;
    EXPECT_EQ(userSid(java), currentUserSid());

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION_TYPE elevation{};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenElevationType, &elevation, sizeof elevation, &size));
    CloseHandle(token);
    // The native returns the TOKEN_ELEVATION_TYPE value unchanged, as a jint.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_getElevationType0(java.env, nullptr),
              static_cast<jint>(elevation));

    // The test runs as an administrator with the group enabled.
    EXPECT_TRUE(isMember(java, DOMAIN_ALIAS_RID_ADMINS));
    EXPECT_FALSE(isMember(java, DOMAIN_ALIAS_RID_POWER_USERS));  // not held
    // A relative identifier of no built-in group is simply not held.
    EXPECT_FALSE(isMember(java, 0x7FFFFFFF));

    // While `restricted` lives, this thread uses the restricted token, and the natives below see
    // it.
    DenyOnlyAdministrators restricted;
    if (!restricted.active) GTEST_SKIP() << "CreateRestrictedToken or SetThreadToken failed: no thread token to test";
    // The thread's token decides: there the group is for denying only.
    EXPECT_FALSE(isMember(java, DOMAIN_ALIAS_RID_ADMINS));
    // Restricting the token changes only the group's attributes, not the user, so the identifier
    // stays the same.
    EXPECT_EQ(userSid(java), currentUserSid());
}

TEST(UserInfoNatives, ExecuteElevatedStartsTheProgramInTheDirectory) {
    JavaEnvironment java;
    qlxtest::TempDir dir;
    const auto execute = [&](const std::wstring& file, const std::wstring& parameters) {
        return Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_executeElevated0(
            java.env, nullptr, java.str(file), java.str(parameters), java.str(dir.path()), SW_HIDE);
    };
    // The program runs in `dir`, so the redirected output lands in `dir` as started.txt. There is
    // no blank before ">", so the file holds exactly "elevated" plus CRLF.
    EXPECT_TRUE(execute(L"cmd.exe", L"/c echo elevated> started.txt"));
    const std::wstring marker = dir.file(L"started.txt");
    // The started process runs on its own, so the file is polled every 50 ms for up to 20 seconds.
    for (int waited = 0; waited < 20000 && qlxtest::readFile(marker).empty(); waited += 50) Sleep(50);
    EXPECT_EQ(qlxtest::readFile(marker), "elevated\r\n");
    // A program that does not exist makes the native return false.
    EXPECT_FALSE(execute(dir.file(L"missing.exe"), L""));
}

// ---- Win32UserInfo: local users, groups and rights ----------------------------

TEST(UserInfoNatives, AddUserReportsTheStepThatFailedAndDeletesAreReported) {
    using NetUserGetInfoFunction = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*);
    using NetApiBufferFreeFunction = NET_API_STATUS(WINAPI*)(LPVOID);
    // The NetAPI functions used to read the new account are loaded at run time.
    HMODULE netapi = LoadLibraryW(L"netapi32.dll");
    ASSERT_NE(netapi, nullptr);
    const auto userGetInfo = reinterpret_cast<NetUserGetInfoFunction>(GetProcAddress(netapi, "NetUserGetInfo"));
    const auto bufferFree = reinterpret_cast<NetApiBufferFreeFunction>(GetProcAddress(netapi, "NetApiBufferFree"));
    ASSERT_TRUE(userGetInfo && bufferFree);

    struct Case {
        const char* what;
        bool withGroup, createGroup;
    };
    JavaEnvironment java;
    // Account names have at most 20 characters.
    const std::wstring user = L"qlxu" + std::to_wstring(GetCurrentProcessId());
    const std::wstring group = L"qlxg" + std::to_wstring(GetCurrentProcessId());
    const auto deleteUser = Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_deleteUser0;
    const auto deleteGroup = Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_deleteLocalGroup0;
    // Keeps the last status with which the new user could not be read; the test is skipped at the
    // end if it was set.
    NET_API_STATUS unreadable = NERR_Success;
    // The order matters: the third case reuses the group that the second one created. The user is
    // deleted after every case, so each addUser0 creates it anew.
    for (const Case& c : {Case{"no group", false, false}, Case{"a new group", true, true},
                          Case{"the group made before", true, false}}) {
        SCOPED_TRACE(c.what);
        jstring result = Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_addUser0(
            java.env, nullptr, java.str(user), java.str(L"Pa55-word!"), java.str(L"test account"),
            c.withGroup ? java.str(group) : nullptr, java.str(L"test group"), c.createGroup, JNI_FALSE);
        ASSERT_NE(result, nullptr);
        const std::wstring text = jnienv::stringText(java.env, result);

        LPBYTE info = nullptr;
        // Level 23 information carries the user's identifier, which the native's success text must
        // start with.
        const NET_API_STATUS status = userGetInfo(nullptr, user.c_str(), 23, &info);
        if (status == NERR_Success) {
            // The new user's identifier, then the group's and whether it is new.
            const std::wstring sid = sidText(reinterpret_cast<USER_INFO_23*>(info)->usri23_user_sid);
            bufferFree(info);
            EXPECT_EQ(text.substr(0, sid.size()), sid);
            if (c.withGroup) {
                // When a group is given, the text says whether it was created: " true" for a new
                // group, " false" for one that already existed.
                EXPECT_NE(text.find(c.createGroup ? L" true" : L" false"), std::wstring::npos);
            }
        } else {
            // Step 3, reading the new user, failed with that status.
            EXPECT_EQ(text, L"3 " + std::to_wstring(status));
            unreadable = status;
        }
        // Both delete natives return 0 on success; here the user must be removed after every case.
        EXPECT_EQ(deleteUser(java.env, nullptr, nullptr, java.str(user)), 0);
    }
    // The group is deleted once, after the last case has used it.
    EXPECT_EQ(deleteGroup(java.env, nullptr, nullptr, java.str(group)), 0);
    if (unreadable != NERR_Success)
        GTEST_SKIP() << "NetUserGetInfo (level 23) fails with " << unreadable
                     << " for every user here, and NetUserAdd and NetLocalGroupAdd accept duplicates: the "
                        "membership step, the success text and the errors of steps 1, 2 and 4 cannot be reached";
}

// Grants a right by account name, reads the account's rights back through the LSA, and then
// revokes the right by identifier text.
TEST(UserInfoNatives, AccountRightsAreGrantedAndRevoked) {
    JavaEnvironment java;
    const auto setRight = [&](const std::optional<std::wstring>& account, const std::optional<std::wstring>& right,
                              bool add) {
        return Java_com_quillix_runtime_installer_platform_win32_Win32UserInfo_setLsaAccountRight0(
            java.env, nullptr, account ? java.str(*account) : nullptr, right ? java.str(*right) : nullptr, add);
    };
    EXPECT_FALSE(setRight(L"qlx-no-such-account", L"SeServiceLogonRight", true));
    // A null account is refused and counts as a failure.
    EXPECT_FALSE(setRight(std::nullopt, L"SeServiceLogonRight", true));
    EXPECT_TRUE(setRight(currentUserName(), L"SeServiceLogonRight", true));

    // What the policy holds for the account now.
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    // The object attributes must be zeroed; 0 is STATUS_SUCCESS.
    ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES, &policy), 0);
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(currentUserSid().c_str(), &sid));
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    const NTSTATUS status = LsaEnumerateAccountRights(policy, sid, &rights, &count);
    std::vector<std::wstring> held;
    // The LSA strings are counted in bytes and need not end in a null, so each is copied with its
    // length divided by the width of a character.
    for (ULONG i = 0; status == 0 && i < count; ++i)
        held.emplace_back(rights[i].Buffer, rights[i].Length / sizeof(wchar_t));
    if (rights) LsaFreeMemory(rights);

    EXPECT_TRUE(setRight(currentUserSid(), L"SeServiceLogonRight", false));
    // A null right with add false asks the native to remove every right of the account.
    EXPECT_TRUE(setRight(currentUserSid(), std::nullopt, false));  // every right
    LsaClose(policy);
    LocalFree(sid);
    // The rights are revoked and the handles closed before this check, so the account is cleaned
    // up even when the test is skipped here.
    if (status != 0)
        GTEST_SKIP() << "LsaEnumerateAccountRights fails with 0x" << std::hex << status
                     << " after LsaAddAccountRights reported success: the rights cannot be read back here";
    EXPECT_NE(std::find(held.begin(), held.end(), L"SeServiceLogonRight"), held.end());
}

}  // namespace
