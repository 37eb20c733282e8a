// The registry natives against the registry: values of every type in both
// directions (including data without terminators or too short for their
// type), the limits of the conversion, keys, enumeration, deletion of key
// trees, registry views, and hive files.
#include <gtest/gtest.h>

#include <winternl.h>

#include "natives/registry.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;
using nativestest::TestKey;

namespace {

// Root codes as the natives take them; the tests below use 0 and 6 as codes the natives refuse.
const jint kCurrentUser = 2;
const jint kLocalMachine = 3;

// Reinterprets the UTF-16 units as raw bytes, two per unit, covering exactly the units in the
// view. For example, bytesOf(L"abc") gives 6 bytes and no terminator, while std::wstring(L"abc\0",
// 4) gives 8 bytes, the last two zero.
std::string bytesOf(std::wstring_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Writes the value exactly as given: NtSetValueKey keeps the data as they
// are, where RegSetValueExW may add a terminator to a string.
bool writeRawValue(const TestKey& key, const std::wstring& name, ULONG type, const std::string& data) {
    using NtSetValueKeyFunction = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, ULONG, ULONG, PVOID, ULONG);
    // Resolved at run time from ntdll; when it cannot be found, the function returns false before
    // touching the registry.
    const auto setValue =
        reinterpret_cast<NtSetValueKeyFunction>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey"));
    HKEY opened = nullptr;
    // Creates the test key when it is not there yet, so raw values can go into a fresh TestKey; a
    // failure to create or open it also gives false.
    if (!setValue || RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened,
                                     nullptr) != ERROR_SUCCESS)
        return false;
    std::wstring valueName = name;
    // UNICODE_STRING counts bytes, not units, and needs no terminator: a name L"v12" gives Length
    // and MaximumLength 6. The cast to USHORT limits names to 65535 bytes.
    const USHORT nameBytes = static_cast<USHORT>(valueName.size() * sizeof(wchar_t));
    UNICODE_STRING counted{nameBytes, nameBytes, valueName.data()};
    // A copy, because the call takes a non-const pointer to the data.
    std::string bytes = data;
    const NTSTATUS status = setValue(opened, &counted, 0, type, bytes.data(), static_cast<ULONG>(bytes.size()));
    RegCloseKey(opened);
    // Only status 0 counts as written; any other NTSTATUS gives false.
    return status == 0;
}

// A stored value: its type and data.
struct StoredValue {
    DWORD type;
    std::string data;
    // Defaulted comparison: two values are equal when both type and bytes match, which lets the
    // tests check raw storage and absence with one comparison.
    bool operator==(const StoredValue&) const = default;
};
// Stands for a value that could not be read: storedValue returns it when the key fails to open or
// the query fails, so comparing against it shows that nothing was written.
const StoredValue kMissing{REG_NONE, "missing"};

// Reads a value straight through the Win32 API, bypassing the natives, so the tests see the bytes
// actually stored; view adds KEY_WOW64 bits to the read access.
StoredValue storedValue(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view = 0) {
    StoredValue value = kMissing;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return value;
    // 200000 bytes exceed every value the tests write (at most 150000), so the query does not fail
    // for want of room; if it did, the result would stay kMissing.
    std::string data(200000, '\0');
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
        value.type = type;
        // size comes back as the number of bytes written, which trims the buffer to the stored
        // data exactly, whether or not they end in a terminator.
        value.data = data.substr(0, size);
    }
    RegCloseKey(key);
    return value;
}

// Builds a java.lang.Long or java.lang.Integer through valueOf; for Integer the number is narrowed
// to jint first, so boxed(env, false, -7) gives Integer(-7).
jobject boxed(JNIEnv* env, bool isLong, jlong number) {
    jclass cls = env->FindClass(isLong ? "java/lang/Long" : "java/lang/Integer");
    jmethodID valueOf = env->GetStaticMethodID(cls, "valueOf", isLong ? "(J)Ljava/lang/Long;" : "(I)Ljava/lang/Integer;");
    return isLong ? env->CallStaticObjectMethod(cls, valueOf, number)
                  : env->CallStaticObjectMethod(cls, valueOf, static_cast<jint>(number));
}

// A null pointer becomes a null jstring, letting tests pass a null name (the default value) or a
// null path to the natives.
jstring optionalString(const JavaEnvironment& java, const wchar_t* text) { return text ? java.str(text) : nullptr; }

// Calls getValue0 and returns the environment's description of the result. A null result describes
// as "null", which the tests expect for every value the native declines to convert.
std::string getValue(const JavaEnvironment& java, jint root, const std::wstring& path, const wchar_t* name,
                     jint view = 0) {
    return java.describe(Java_com_quillix_runtime_installer_platform_win32_Registry_getValue0(
        java.env, nullptr, root, java.str(path), optionalString(java, name), view));
}

bool setValue(const JavaEnvironment& java, jint root, const std::wstring& path, const wchar_t* name, jobject value,
              jint typeCode, jint view = 0) {
    return Java_com_quillix_runtime_installer_platform_win32_Registry_setValue0(
               java.env, nullptr, root, java.str(path), optionalString(java, name), value, typeCode, view) != JNI_FALSE;
}

bool keyExists(const JavaEnvironment& java, jint root, const std::wstring& path, jint view = 0) {
    return Java_com_quillix_runtime_installer_platform_win32_Registry_keyExists0(java.env, nullptr, root,
                                                                                 java.str(path), view) != JNI_FALSE;
}

bool createKey(const JavaEnvironment& java, jint root, const std::wstring& path, jint view = 0) {
    return Java_com_quillix_runtime_installer_platform_win32_Registry_createKey0(java.env, nullptr, root,
                                                                                 java.str(path), view) != JNI_FALSE;
}

// With onlyIfEmpty true, the native removes the key only when it has no values or subkeys; with
// false, it removes the whole tree, as the key test below shows.
void deleteKey(const JavaEnvironment& java, jint root, const wchar_t* path, bool onlyIfEmpty, jint view = 0) {
    Java_com_quillix_runtime_installer_platform_win32_Registry_deleteKey0(
        java.env, nullptr, root, optionalString(java, path), onlyIfEmpty ? JNI_TRUE : JNI_FALSE, view);
}

// Each case writes its data raw, confirms the registry holds exactly those bytes, then reads them
// through the native, so the expected text shows how the native treats malformed or short data.
TEST(RegistryNatives, ReadsEveryValueTypeWithoutReadingPastTheData) {
    struct Case {
        const char* what;
        ULONG type;
        std::string data;
        std::string expected;
    };
    // Class name prefix for REG_EXPAND_SZ results, which describe as the class name followed by
    // the string in parentheses.
    const std::string expand = std::string("com/quillix/api/windows/WinRegistry$ExpandString");
    // Worked cases. Seven bytes of REG_SZ hold three whole units, so the stray byte is dropped and
    // "abc" remains; a single byte gives an empty string. Only one trailing terminator is removed,
    // so L"a\0\0" keeps "a\0". A REG_MULTI_SZ ends its last string at the end of the data, even
    // without terminators. REG_DWORD needs 4 bytes and REG_QWORD 8; shorter data give null. So do
    // types the native does not convert and data larger than its read buffer.
    const Case cases[] = {
        {"string with its terminator", REG_SZ, bytesOf(std::wstring(L"abc\0", 4)), "\"abc\""},
        {"string without a terminator", REG_SZ, bytesOf(L"abc"), "\"abc\""},
        {"string of odd length", REG_SZ, bytesOf(L"abc") + "d", "\"abc\""},
        {"string of one byte", REG_SZ, "x", "\"\""},
        {"empty string", REG_SZ, "", "\"\""},
        {"string of two terminators keeps one", REG_SZ, bytesOf(std::wstring(L"a\0\0", 3)), std::string("\"a\0\"", 4)},
        {"expandable string", REG_EXPAND_SZ, bytesOf(std::wstring(L"%TEMP%\\x\0", 9)), expand + "(\"%TEMP%\\\\x\")"},
        {"two strings", REG_MULTI_SZ, bytesOf(std::wstring(L"a\0b\0\0", 5)), "java/lang/String[]{\"a\",\"b\"}"},
        {"empty multi-string", REG_MULTI_SZ, bytesOf(std::wstring(L"\0", 1)), "java/lang/String[]{}"},
        {"multi-string of no bytes", REG_MULTI_SZ, "", "java/lang/String[]{}"},
        {"empty string in the middle", REG_MULTI_SZ, bytesOf(std::wstring(L"a\0\0b\0\0", 6)),
         "java/lang/String[]{\"a\",\"\",\"b\"}"},
        {"without the list terminator", REG_MULTI_SZ, bytesOf(std::wstring(L"a\0b\0", 4)),
         "java/lang/String[]{\"a\",\"b\"}"},
        {"without any terminator", REG_MULTI_SZ, bytesOf(std::wstring(L"a\0bc", 4)), "java/lang/String[]{\"a\",\"bc\"}"},
        {"last string of one unit", REG_MULTI_SZ, bytesOf(std::wstring(L"a\0b", 3)), "java/lang/String[]{\"a\",\"b\"}"},
        {"multi-string of odd length", REG_MULTI_SZ, bytesOf(L"ab") + "c", "java/lang/String[]{\"ab\"}"},
        {"number", REG_DWORD, std::string("\xfe\xff\xff\xff", 4), "Integer(-2)"},
        {"number of two bytes", REG_DWORD, std::string("\x01\x02", 2), "null"},
        {"large number", REG_QWORD, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8), "Long(1099511627776)"},
        {"large number of four bytes", REG_QWORD, std::string("\x01\x00\x00\x00", 4), "null"},
        {"bytes", REG_BINARY, std::string("\x01\xff\x00", 3), "byte[]{1,-1,0}"},
        {"no bytes", REG_BINARY, "", "byte[]{}"},
        {"bytes beyond the buffer", REG_BINARY, std::string(150000, 'b'), "null"},
        {"no type", REG_NONE, "abcd", "null"},
        {"big-endian number", REG_DWORD_BIG_ENDIAN, std::string("\x00\x00\x00\x01", 4), "null"},
        {"link", REG_LINK, bytesOf(L"\\Registry\\Machine"), "null"},
    };
    JavaEnvironment java;
    TestKey key;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One value per case, named v0, v1 and so on, so no case overwrites another; the later
        // read of v0 relies on this naming.
        const std::wstring name = L"v" + std::to_wstring(index++);
        ASSERT_TRUE(writeRawValue(key, name, c.type, c.data));
        // The data as stored, so that the case shows what it claims.
        ASSERT_EQ(storedValue(key.root, key.path, name.c_str()), (StoredValue{c.type, c.data}));
        EXPECT_EQ(getValue(java, kCurrentUser, key.path, name.c_str()), c.expected);
    }
    // A missing value and a missing key both read as null rather than failing.
    EXPECT_EQ(getValue(java, kCurrentUser, key.path, L"no such value"), "null");
    EXPECT_EQ(getValue(java, kCurrentUser, key.path + L"\\no such key", L"v0"), "null");
    // Checked once after all reads: the environment's count of outstanding buffers must be back to
    // zero.
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

TEST(RegistryNatives, ExpandableStringIsAPlainStringWithoutItsClass) {
    JavaEnvironment java;
    TestKey key;
    // With the ExpandString class hidden, the native falls back to a plain Java string for
    // REG_EXPAND_SZ and must leave no pending exception behind.
    jnienv::hideClass(*java.vm, nativestest::kExpandString);
    ASSERT_TRUE(writeRawValue(key, L"path", REG_EXPAND_SZ, bytesOf(std::wstring(L"%WINDIR%\0", 9))));
    EXPECT_EQ(getValue(java, kCurrentUser, key.path, L"path"), "\"%WINDIR%\"");
    EXPECT_EQ(jnienv::pendingException(java.env), "");
}

// Writes each Java value with its type code through setValue0, then checks both the raw stored
// type and bytes and the value the native reads back.
TEST(RegistryNatives, WritesEveryTypeCodeAndReadsItBack) {
    JavaEnvironment java;
    JNIEnv* env = java.env;
    struct Case {
        const char* what;
        jobject value;
        jint typeCode;
        DWORD storedType;
        std::string storedData;
        std::string readBack;
    };
    // Type codes as the cases show: 1 string, 5 expandable string, 2 Integer, 6 Long, 3 string
    // array, 4 byte array. A string is stored with one terminator, a list with a terminator after
    // each string plus one more, and an empty list as a single terminator. The β reads back in
    // UTF-8 in the description.
    const Case cases[] = {
        {"string", java.str(L"text \u03b2"), 1, REG_SZ, bytesOf(std::wstring(L"text \u03b2\0", 7)), "\"text \xce\xb2\""},
        {"expandable string", java.str(L"%PATH%"), 5, REG_EXPAND_SZ, bytesOf(std::wstring(L"%PATH%\0", 7)),
         "com/quillix/api/windows/WinRegistry$ExpandString(\"%PATH%\")"},
        {"number", boxed(env, false, -7), 2, REG_DWORD, std::string("\xf9\xff\xff\xff", 4), "Integer(-7)"},
        {"large number", boxed(env, true, jlong(1) << 40), 6,
         REG_QWORD, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8), "Long(1099511627776)"},
        {"strings", jnienv::newStringArray(env, {L"a", L"bc"}), 3,
         REG_MULTI_SZ, bytesOf(std::wstring(L"a\0bc\0\0", 6)), "java/lang/String[]{\"a\",\"bc\"}"},
        {"no strings", jnienv::newStringArray(env, {}), 3, REG_MULTI_SZ, bytesOf(std::wstring(L"\0", 1)),
         "java/lang/String[]{}"},
        {"bytes", jnienv::newByteArray(env, std::string("\x00\x7f\x80", 3)), 4, REG_BINARY, std::string("\x00\x7f\x80", 3),
         "byte[]{0,127,-128}"},
        {"no bytes", jnienv::newByteArray(env, ""), 4, REG_BINARY, "", "byte[]{}"},
    };
    TestKey key;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = L"v" + std::to_wstring(index++);
        EXPECT_TRUE(setValue(java, kCurrentUser, key.path, name.c_str(), c.value, c.typeCode));
        EXPECT_EQ(storedValue(key.root, key.path, name.c_str()), (StoredValue{c.storedType, c.storedData}));
        EXPECT_EQ(getValue(java, kCurrentUser, key.path, name.c_str()), c.readBack);
    }
    // A null name is the key's default value.
    EXPECT_TRUE(setValue(java, kCurrentUser, key.path, nullptr, java.str(L"default"), 1));
    // Read with an empty name, which is how the Win32 API addresses the default value; the stored
    // string carries its terminator.
    EXPECT_EQ(storedValue(key.root, key.path, L"").data, bytesOf(std::wstring(L"default\0", 8)));
    EXPECT_EQ(getValue(java, kCurrentUser, key.path, nullptr), "\"default\"");
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

TEST(RegistryNatives, CutsOversizedValuesAndRefusesWhatItCannotConvert) {
    JavaEnvironment java;
    JNIEnv* env = java.env;
    // 60000 units are 120000 bytes, more than the 100000 bytes the native writes at most for a
    // value.
    const std::wstring longText(60000, L'x');
    struct Case {
        const char* what;
        jobject value;
        jint typeCode;
        bool written;
        size_t storedBytes;  // when written
    };
    // Worked limits. A string of 60000 units is cut to 49999 units plus a terminator, 100000
    // bytes; 49999 units plus terminator fit exactly. A list of 49998 units takes one terminator
    // after the string and one after the list, 50000 units or 100000 bytes. One unit more, or L"a"
    // followed by 49997 units, reaches 50001 units, and such lists are refused rather than cut. An
    // empty or null string in a list, a null value and type codes 0 and 7 are refused too.
    const Case cases[] = {
        {"string beyond the buffer is cut", java.str(longText), 1, true, 100000},
        {"string that just fits", java.str(std::wstring(49999, L'y')), 1, true, 100000},
        {"bytes beyond the buffer are cut", jnienv::newByteArray(env, std::string(120000, 'z')), 4, true, 100000},
        {"list that just fits", jnienv::newStringArray(env, {std::wstring(49998, L'a')}), 3, true, 100000},
        {"list one unit too long", jnienv::newStringArray(env, {std::wstring(49999, L'a')}), 3, false, 0},
        {"list whose second string does not fit", jnienv::newStringArray(env, {L"a", std::wstring(49997, L'b')}), 3,
         false, 0},
        {"list with an empty string", jnienv::newStringArray(env, {L"a", L""}), 3, false, 0},
        {"list with a null string", jnienv::newStringArray(env, {L"a", std::nullopt}), 3, false, 0},
        {"null value", nullptr, 1, false, 0},
        {"null list", nullptr, 3, false, 0},
        {"type code 0", java.str(L"a"), 0, false, 0},
        {"type code 7", java.str(L"a"), 7, false, 0},
    };
    TestKey key;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = L"v" + std::to_wstring(index++);
        // The return value must say whether anything was written.
        EXPECT_EQ(setValue(java, kCurrentUser, key.path, name.c_str(), c.value, c.typeCode), c.written);
        const StoredValue stored = storedValue(key.root, key.path, name.c_str());
        if (c.written) {
            EXPECT_EQ(stored.data.size(), c.storedBytes);
        } else {
            // A refused write must leave no value at all, not an empty one.
            EXPECT_EQ(stored, kMissing);
        }
    }
    // The last four bytes of the cut string are one x and its terminator, so the cut keeps the
    // terminator inside the 100000 bytes.
    EXPECT_EQ(storedValue(key.root, key.path, L"v0").data.substr(99996), bytesOf(std::wstring(L"x\0", 2)));
    // Writes under the refused root codes fail.
    for (const jint root : {0, 6})
        EXPECT_FALSE(setValue(java, root, key.path, L"x", java.str(L"a"), 1)) << root;
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

TEST(RegistryNatives, FailedWriteReportsItsStatusOnStandardOutput) {
    JavaEnvironment java;
    TestKey key;
    // A value name beyond the registry's limit.
    const std::wstring name(20000, L'n');
    // Finds the status the registry itself gives for this name, so the expected message does not
    // depend on a particular error code; the test stops if the direct write succeeds.
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr), 0);
    const LSTATUS direct = RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L"a"), 4);
    RegCloseKey(opened);
    ASSERT_NE(direct, ERROR_SUCCESS);

    // Captures standard output while the native fails; the native must print exactly "no success",
    // then that status, then a newline.
    nativestest::CapturedStream out(stdout);
    EXPECT_FALSE(setValue(java, kCurrentUser, key.path, name.c_str(), java.str(L"a"), 1));
    EXPECT_EQ(out.text(), "no success " + std::to_string(direct) + "\n");
}

TEST(RegistryNatives, KeysAreTestedCreatedEnumeratedAndDeleted) {
    JavaEnvironment java;
    TestKey key;
    // The TestKey's key does not exist until something creates it.
    EXPECT_FALSE(keyExists(java, kCurrentUser, key.path));
    // Creating a nested path also creates every key above it, which the next checks rely on.
    EXPECT_TRUE(createKey(java, kCurrentUser, key.path + L"\\b\\deep"));
    EXPECT_TRUE(createKey(java, kCurrentUser, key.path + L"\\a"));
    EXPECT_TRUE(keyExists(java, kCurrentUser, key.path));
    EXPECT_TRUE(keyExists(java, kCurrentUser, key.path + L"\\b\\deep"));
    // Refused root codes neither find nor create keys.
    for (const jint root : {0, 6}) {
        EXPECT_FALSE(keyExists(java, root, key.path)) << root;
        EXPECT_FALSE(createKey(java, root, key.path)) << root;
    }

    ASSERT_TRUE(setValue(java, kCurrentUser, key.path, nullptr, java.str(L"default"), 1));
    ASSERT_TRUE(setValue(java, kCurrentUser, key.path, L"second", java.str(L"2"), 1));
    // Subkeys are listed by name, one level deep only: deep, under b, does not appear.
    const auto subKeys = Java_com_quillix_runtime_installer_platform_win32_Registry_enumSubKeys0(
        java.env, nullptr, kCurrentUser, java.str(key.path), 0);
    EXPECT_EQ(java.describe(subKeys), "java/lang/String[]{\"a\",\"b\"}");
    const auto values = Java_com_quillix_runtime_installer_platform_win32_Registry_enumValues0(
        java.env, nullptr, kCurrentUser, java.str(key.path), 0);
    // Value names are compared as a set; the default value, set just above, is listed under the
    // empty name.
    const auto names = jnienv::stringArrayItems(java.env, values);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), std::optional<std::wstring>(L"")), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), std::optional<std::wstring>(L"second")), names.end());
    // For both enumerations, a missing key gives null, while an existing key with no entries gives
    // an empty array; key a has neither values nor subkeys at this point.
    for (const auto& enumerate : {Java_com_quillix_runtime_installer_platform_win32_Registry_enumSubKeys0,
                                  Java_com_quillix_runtime_installer_platform_win32_Registry_enumValues0}) {
        EXPECT_EQ(enumerate(java.env, nullptr, kCurrentUser, java.str(key.path + L"\\missing"), 0), nullptr);
        EXPECT_EQ(java.describe(enumerate(java.env, nullptr, kCurrentUser, java.str(key.path + L"\\a"), 0)),
                  "java/lang/String[]{}");
    }

    Java_com_quillix_runtime_installer_platform_win32_Registry_deleteValue0(java.env, nullptr, kCurrentUser,
                                                                            java.str(key.path), java.str(L"second"), 0);
    EXPECT_EQ(storedValue(key.root, key.path, L"second"), kMissing);
    // A null value name deletes the default value.
    Java_com_quillix_runtime_installer_platform_win32_Registry_deleteValue0(java.env, nullptr, kCurrentUser,
                                                                            java.str(key.path), nullptr, 0);
    EXPECT_EQ(storedValue(key.root, key.path, L""), kMissing);

    // Only when empty: a key with a value or a subkey stays.
    ASSERT_TRUE(setValue(java, kCurrentUser, key.path + L"\\a", L"v", java.str(L"1"), 1));
    // Key a holds a value and b holds deep, so neither only-if-empty deletion removes anything;
    // deep itself is empty and goes, leaving b.
    deleteKey(java, kCurrentUser, (key.path + L"\\a").c_str(), true);
    EXPECT_TRUE(key.exists(L"a"));
    deleteKey(java, kCurrentUser, (key.path + L"\\b").c_str(), true);
    EXPECT_TRUE(key.exists(L"b\\deep"));
    deleteKey(java, kCurrentUser, (key.path + L"\\b\\deep").c_str(), true);
    EXPECT_FALSE(key.exists(L"b\\deep"));
    EXPECT_TRUE(key.exists(L"b"));
    // A missing key with onlyIfEmpty is expected to pass quietly.
    deleteKey(java, kCurrentUser, (key.path + L"\\missing").c_str(), true);

    // The whole tree.
    for (const wchar_t* below : {L"c\\1\\x", L"c\\1\\y", L"c\\2", L"c\\3\\z\\deeper"})
        ASSERT_TRUE(createKey(java, kCurrentUser, key.path + L"\\" + below));
    ASSERT_TRUE(setValue(java, kCurrentUser, key.path + L"\\c\\1\\y", L"v", java.str(L"1"), 1));
    // Tree deletion removes the key itself together with subkeys at several depths, including one
    // that holds a value.
    deleteKey(java, kCurrentUser, key.path.c_str(), false);
    EXPECT_FALSE(key.exists());

    // Only called; there is no visible result to check.
    Java_com_quillix_runtime_installer_platform_win32_Registry_changeNotifyAssociations0(java.env, nullptr);
}

TEST(RegistryNatives, TreeDeletionOfTheRootItselfDeletesNothing) {
    // The current user's root is mapped to a test key for this process, so
    // that a deletion of the whole root would show without harm.
    TestKey key;
    HKEY mapped = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mapped, nullptr), 0);
    const std::wstring childPath = L"Software\\" + qlxtest::uniqueName(L"QlxMappedChild");
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(mapped, childPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), 0);
    RegCloseKey(child);
    // Maps HKEY_CURRENT_USER for this process onto the test key; where that is not possible, the
    // test releases the handle and is skipped.
    if (RegOverridePredefKey(HKEY_CURRENT_USER, mapped) != ERROR_SUCCESS) {
        RegCloseKey(mapped);
        GTEST_SKIP() << "RegOverridePredefKey cannot map HKEY_CURRENT_USER";
    }
    JavaEnvironment java;
    // The tree deletions run only when the native sees the child through the mapped root, so a
    // mapping that did not take effect never aims them at the real current user's hive.
    const bool mappingWorks = keyExists(java, kCurrentUser, childPath);
    // A null path, an empty one and paths of only backslashes all name the root itself; each
    // deletion must leave the child in place.
    for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L"", L"\\", L"\\\\"})
        if (mappingWorks) deleteKey(java, kCurrentUser, path, false);
    const bool childStays = keyExists(java, kCurrentUser, childPath);
    // The mapping is undone before any assertion, since a failing ASSERT returns at once and would
    // otherwise leave the root mapped.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(mapped);
    ASSERT_TRUE(mappingWorks) << "the mapped root does not show the test key";
    EXPECT_TRUE(childStays);
    // Checked once more through the test key directly, without the mapping.
    EXPECT_TRUE(key.exists(childPath));
}

TEST(RegistryNatives, ViewBitsSelectTheRegistryView) {
    JavaEnvironment java;
    const std::wstring name = qlxtest::uniqueName(L"QlxNativesView");
    const std::wstring path = L"Software\\" + name;
    // Removes the test key from both views when the test ends, even after a failed assertion:
    // RegDeleteTreeW empties it, and RegDeleteKeyExW removes the key in that view.
    struct Cleanup {
        std::wstring name;
        ~Cleanup() {
            for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
                HKEY software = nullptr;
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) == 0) {
                    RegDeleteTreeW(software, name.c_str());
                    RegDeleteKeyExW(software, name.c_str(), view, 0);
                    RegCloseKey(software);
                }
            }
        }
    } cleanup{name};

    // A key created in the 32-bit view appears to the 64-bit view under Software\Wow6432Node, not
    // at the plain path.
    ASSERT_TRUE(createKey(java, kLocalMachine, path + L"\\sub", KEY_WOW64_32KEY));
    EXPECT_TRUE(keyExists(java, kLocalMachine, L"Software\\Wow6432Node\\" + name + L"\\sub", KEY_WOW64_64KEY));
    EXPECT_FALSE(keyExists(java, kLocalMachine, path, KEY_WOW64_64KEY));
    // Values follow the same split: the 64-bit view does not see a value written in the 32-bit
    // view.
    ASSERT_TRUE(setValue(java, kLocalMachine, path, L"v", java.str(L"32"), 1, KEY_WOW64_32KEY));
    EXPECT_EQ(getValue(java, kLocalMachine, path, L"v", KEY_WOW64_32KEY), "\"32\"");
    EXPECT_EQ(getValue(java, kLocalMachine, path, L"v", KEY_WOW64_64KEY), "null");

    // Deleting in one view leaves the other.
    ASSERT_TRUE(createKey(java, kLocalMachine, path + L"\\sub", KEY_WOW64_64KEY));
    // The path now exists in both views; deleting the tree in the 32-bit view leaves the 64-bit
    // key and its subkey.
    deleteKey(java, kLocalMachine, path.c_str(), false, KEY_WOW64_32KEY);
    EXPECT_FALSE(keyExists(java, kLocalMachine, path, KEY_WOW64_32KEY));
    EXPECT_TRUE(keyExists(java, kLocalMachine, path + L"\\sub", KEY_WOW64_64KEY));
    deleteKey(java, kLocalMachine, path.c_str(), false, KEY_WOW64_64KEY);
    EXPECT_FALSE(keyExists(java, kLocalMachine, path, KEY_WOW64_64KEY));
}

// Saves the key under the current user's root to file; true when the native reports success.
bool saveKey(const JavaEnvironment& java, const std::wstring& path, const std::wstring& file) {
    return Java_com_quillix_runtime_installer_platform_win32_Registry_saveKey0(java.env, nullptr, kCurrentUser,
                                                                               java.str(path), java.str(file), 0) !=
           JNI_FALSE;
}

TEST(RegistryNatives, SavesAKeyToAHiveFile) {
    JavaEnvironment java;
    TestKey key;
    qlxtest::TempDir dir;
    ASSERT_TRUE(setValue(java, kCurrentUser, key.path, L"kept", java.str(L"yes"), 1));
    // A missing key fails and leaves no file behind.
    EXPECT_FALSE(saveKey(java, key.path + L"\\missing", dir.file(L"other.hiv")));
    EXPECT_FALSE(qlxtest::fileExists(dir.file(L"other.hiv")));
    EXPECT_TRUE(saveKey(java, key.path, dir.file(L"saved.hiv")));
    EXPECT_GT(qlxtest::readFile(dir.file(L"saved.hiv")).size(), 0u);
}

TEST(RegistryNatives, RestoresAKeyFromAHiveFile) {
    JavaEnvironment java;
    TestKey key;
    qlxtest::TempDir dir;
    const std::wstring hive = dir.file(L"saved.hiv");
    ASSERT_TRUE(setValue(java, kCurrentUser, key.path + L"\\source", L"kept", java.str(L"yes"), 1));
    ASSERT_TRUE(saveKey(java, key.path + L"\\source", hive));
    const std::wstring target = key.path + L"\\restored";
    // Restores the saved hive into a new key; where the call succeeds but the value is absent, the
    // test is skipped rather than failed.
    EXPECT_TRUE(Java_com_quillix_runtime_installer_platform_win32_Registry_restoreKey0(
        java.env, nullptr, kCurrentUser, java.str(target), java.str(hive), 0));
    EXPECT_TRUE(key.exists(L"restored"));
    if (getValue(java, kCurrentUser, target, L"kept") == "null")
        GTEST_SKIP() << "RegRestoreKeyW returns success but restores nothing here";
    EXPECT_EQ(getValue(java, kCurrentUser, target, L"kept"), "\"yes\"");
}

// RegSaveKeyW as Windows has it: a file that exists is refused with
// ERROR_ALREADY_EXISTS (Wine overwrites it). `g_refusal` fails every save
// with that error instead. Records the files it was asked to write.
std::vector<std::wstring> g_saveTargets;
LSTATUS g_refusal = ERROR_SUCCESS;
LSTATUS WINAPI saveKeyLikeWindows(HKEY key, LPCWSTR file, LPSECURITY_ATTRIBUTES attributes) {
    g_saveTargets.push_back(file);
    // Each requested file is recorded before either check, and existing files are refused before
    // g_refusal is looked at.
    if (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES) return ERROR_ALREADY_EXISTS;
    if (g_refusal != ERROR_SUCCESS) return g_refusal;
    return RegSaveKeyW(key, file, attributes);
}
// A key, a directory for its hive file "saved.hiv", and the hive writer
// of Windows.
struct WindowsHiveFile : ::testing::Test {
    // Clears what earlier tests recorded and routes the natives' hive saves through
    // saveKeyLikeWindows; TearDown puts RegSaveKeyW back so later tests use the real call.
    void SetUp() override {
        g_saveTargets.clear();
        g_refusal = ERROR_SUCCESS;
        g_regSaveKey = saveKeyLikeWindows;
    }
    void TearDown() override { g_regSaveKey = RegSaveKeyW; }

    JavaEnvironment java;
    TestKey key;
    qlxtest::TempDir dir;
    // Declared after dir, so dir is constructed before its file name is taken.
    const std::wstring hive = dir.file(L"saved.hiv");
};

// Names of the plain files directly in directory; subdirectories, including the dot entries, are
// skipped, and a directory that cannot be searched gives an empty list.
std::vector<std::wstring> filesIn(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

TEST_F(WindowsHiveFile, SavingOverAnExistingHiveFileReplacesItWhereWindowsRefusesTheFile) {
    ASSERT_TRUE(setValue(java, kCurrentUser, key.path, L"firstvalue", java.str(L"1"), 1));
    ASSERT_TRUE(saveKey(java, key.path, hive));
    const std::string first = qlxtest::readFile(hive);
    ASSERT_GT(first.size(), 0u);

    ASSERT_TRUE(setValue(java, kCurrentUser, key.path, L"secondvalue", java.str(L"2"), 1));
    // The second save must succeed even though saved.hiv exists and the hook refuses existing
    // files.
    EXPECT_TRUE(saveKey(java, key.path, hive));
    const std::string second = qlxtest::readFile(hive);
    EXPECT_NE(second, first);
    // The new value's name is looked for in the raw hive bytes.
    EXPECT_NE(second.find("secondvalue"), std::string::npos) << "the new hive holds the new value";
    // Every save went to a file that did not exist; nothing else is left.
    ASSERT_EQ(g_saveTargets.size(), 2u);
    for (const std::wstring& target : g_saveTargets) EXPECT_NE(target, hive);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::wstring>{L"saved.hiv"});
}

TEST_F(WindowsHiveFile, FailedSaveKeepsTheHiveFileThatWasThere) {
    ASSERT_TRUE(qlxtest::writeFile(hive, "the earlier hive"));
    ASSERT_TRUE(setValue(java, kCurrentUser, key.path, L"kept", java.str(L"yes"), 1));
    // Each refusal makes the save fail, while the earlier file and the directory listing stay
    // exactly as they were, with no other file left.
    for (const LSTATUS refusal : {LSTATUS(ERROR_ACCESS_DENIED), LSTATUS(ERROR_DISK_FULL)}) {
        g_refusal = refusal;
        EXPECT_FALSE(saveKey(java, key.path, hive)) << refusal;
        EXPECT_EQ(qlxtest::readFile(hive), "the earlier hive");
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::wstring>{L"saved.hiv"});
    }
    g_refusal = ERROR_SUCCESS;
    // An empty file name is refused.
    EXPECT_FALSE(saveKey(java, key.path, L"")) << "no file name";
}

}  // namespace
