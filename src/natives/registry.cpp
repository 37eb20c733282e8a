/*
 * Implements the registry natives of the Java Registry class on top of the Win32 registry calls.
 * Each native resolves a root code and sub-key path through openRegistryKey, which also folds the
 * caller's view bits into the access mask, and then works on the opened key. Values cross between
 * Java and the registry in both directions through the RegistryData and RegistryJavaValue helpers,
 * with the JNI boxing and arrays built here. Tree deletion collects subkey names first and
 * recurses, while hive saving writes through a fresh side file. g_regSaveKey is the one piece of
 * shared mutable state, and tests may swap it.
 */
#include "natives/registry.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/dynamic_function.h"
#include "host/handles.h"
#include "host/utf16_units.h"
#include "natives/registration.h"
#include "natives/registry_values.h"

namespace {

// Lets a type read from a query, and the data.type handed to RegSetValueExW in setValue0, pass
// between the shared constants and the Windows calls without translation.
static_assert(REGISTRY_STRING == REG_SZ && REGISTRY_EXPAND_STRING == REG_EXPAND_SZ && REGISTRY_BINARY == REG_BINARY &&
              REGISTRY_DWORD == REG_DWORD && REGISTRY_MULTI_STRING == REG_MULTI_SZ && REGISTRY_QWORD == REG_QWORD);

// Maps the Java root code onto a predefined key: 2 gives HKEY_CURRENT_USER, while 0 or 6 gives
// null, and every caller then stops.
HKEY rootKey(jint rootCode) {
    switch (rootCode) {
    case 1: return HKEY_CLASSES_ROOT;
    case 2: return HKEY_CURRENT_USER;
    case 3: return HKEY_LOCAL_MACHINE;
    case 4: return HKEY_USERS;
    case 5: return HKEY_CURRENT_CONFIG;
    default: return nullptr;
    }
}

// Opens (or with `create` creates) the key; the view bits go into every
// access mask. No key for an unknown root code or a failing call.
ScopedRegKey openRegistryKey(JNIEnv* env, jint rootCode, jstring path, bool create, bool write, jint viewBits) {
    HKEY root = rootKey(rootCode);
    if (!root) return {};
    WideString subKey = javaStringToWide(env, path);
    const REGSAM view = static_cast<REGSAM>(viewBits);
    HKEY key = nullptr;
    LSTATUS status;
    if (create)
        status = RegCreateKeyExW(root, subKey.get(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr);
    else
        status = RegOpenKeyExW(root, subKey.get(), 0, KEY_READ | (write ? KEY_SET_VALUE : 0) | view, &key);
    return status == ERROR_SUCCESS ? ScopedRegKey(key) : ScopedRegKey();
}

// Only ever enables; nothing here disables a privilege again.
bool enablePrivilege(const wchar_t* name) { return setPrivilege(name, true); }

// With nothrow, a failed allocation yields null instead of throwing, and getValue0 turns that null
// into a null result.
std::unique_ptr<BYTE[]> newValueBuffer() { return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[VALUE_BUFFER_SIZE]); }

// A boxed Integer or Long through the class's valueOf; null when the class
// or the method is missing (its exception stays pending).
jobject boxNumber(JNIEnv* env, const char* className, const char* valueOfSignature, jvalue value) {
    // A missing class or method returns null with its exception still pending for the Java caller.
    // The class reference is dropped in both paths, and only the boxed object survives.
    jclass cls = env->FindClass(className);
    if (!cls) return nullptr;
    jmethodID valueOf = env->GetStaticMethodID(cls, "valueOf", valueOfSignature);
    jobject boxed = valueOf ? env->CallStaticObjectMethodA(cls, valueOf, &value) : nullptr;
    env->DeleteLocalRef(cls);
    return boxed;
}

// When the ExpandString class cannot be found, the exception is cleared and the plain String is
// returned, so the caller still gets the text. Otherwise the text's local reference is released
// after construction, and only the new object, or null, comes back.
jobject expandString(JNIEnv* env, jstring text) {
    jclass cls = env->FindClass("com/quillix/api/windows/WinRegistry$ExpandString");
    if (!cls) {
        env->ExceptionClear();
        return text;
    }
    jmethodID constructor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    jobject result = constructor ? env->NewObject(cls, constructor, text) : nullptr;
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(text);
    return result;
}

// The Java object for registry data of `size` bytes (see
// registryDataToJava); null when there is none.
jobject registryValueToJava(JNIEnv* env, DWORD type, const BYTE* data, DWORD size) {
    // Each kind maps to one Java shape: String, ExpandString, String[], Integer, Long or byte[].
    // Kind None falls through to null.
    const RegistryJavaValue value = registryDataToJava(type, data, size);
    switch (value.kind) {
    case RegistryJavaValue::Kind::String:
    case RegistryJavaValue::Kind::ExpandString: {
        jstring text = newJavaString(env, wideUnits(value.text));
        // A failed string creation returns null before any ExpandString is attempted.
        if (!text || value.kind == RegistryJavaValue::Kind::String) return text;
        return expandString(env, text);
    }
    case RegistryJavaValue::Kind::Strings: {
        std::vector<std::wstring> items;
        for (const std::u16string& item : value.items) items.push_back(wideUnits(item));
        return newJavaStringArray(env, items);
    }
    case RegistryJavaValue::Kind::Integer: {
        jvalue number;
        // The number is narrowed to 32 bits for Integer, and kept whole for Long in the next case.
        number.i = static_cast<jint>(value.number);
        return boxNumber(env, "java/lang/Integer", "(I)Ljava/lang/Integer;", number);
    }
    case RegistryJavaValue::Kind::Long: {
        jvalue number;
        number.j = static_cast<jlong>(value.number);
        return boxNumber(env, "java/lang/Long", "(J)Ljava/lang/Long;", number);
    }
    case RegistryJavaValue::Kind::Bytes: {
        const auto count = static_cast<jsize>(value.bytes.size());
        jbyteArray bytes = env->NewByteArray(count);
        // A zero-length value still yields an empty array, because only the copy is skipped.
        if (bytes && count > 0)
            env->SetByteArrayRegion(bytes, 0, count, reinterpret_cast<const jbyte*>(value.bytes.data()));
        return bytes;
    }
    case RegistryJavaValue::Kind::None:
        break;
    }
    return nullptr;
}

// Up to `maxUnits` units of a Java string; false for null.
bool javaStringUnits(JNIEnv* env, jstring text, size_t maxUnits, std::u16string& out) {
    // Longer strings are cut silently: length 10 with maxUnits 4 copies 4 units.
    if (!text) return false;
    const auto units = static_cast<size_t>(std::min<jsize>(env->GetStringLength(text), static_cast<jsize>(maxUnits)));
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (!chars) return false;
    static_assert(sizeof(jchar) == sizeof(char16_t), "a Java char is one UTF-16 unit");
    out.assign(reinterpret_cast<const char16_t*>(chars), units);
    // The characters are copied into `out` before release, so nothing refers to the JVM's buffer
    // afterwards.
    env->ReleaseStringChars(text, chars);
    return true;
}

// The registry form of a Java value of the given type code; false when the
// value cannot be converted.
bool javaValueToRegistry(JNIEnv* env, jobject value, jint typeCode, RegistryData& data) {
    // A null value fails for every type code.
    if (!value) return false;
    switch (typeCode) {
    case 1:
    case 5: {
        std::u16string text;
        if (!javaStringUnits(env, static_cast<jstring>(value), MAX_STRING_UNITS, text)) return false;
        // Codes 1 and 5 take the same path and differ only in the flag passed, which is true for
        // 5.
        data = stringToRegistryData(text, typeCode == 5);
        return true;
    }
    case 2:
    case 6: {
        const bool isLong = typeCode == 6;
        jclass cls = env->FindClass(isLong ? "java/lang/Long" : "java/lang/Integer");
        if (!cls) return false;
        // The class reference is dropped before the call, since only the method ID is needed from
        // here on.
        jmethodID getter = env->GetMethodID(cls, isLong ? "longValue" : "intValue", isLong ? "()J" : "()I");
        env->DeleteLocalRef(cls);
        if (!getter) return false;
        const int64_t number = isLong ? static_cast<int64_t>(env->CallLongMethod(value, getter))
                                      : static_cast<int64_t>(env->CallIntMethod(value, getter));
        data = numberToRegistryData(number, isLong);
        // `data` is already assigned, but a pending exception from the unboxing call still reports
        // failure.
        return !env->ExceptionCheck();
    }
    case 3: {
        auto array = static_cast<jobjectArray>(value);
        const jsize count = env->GetArrayLength(array);
        std::vector<std::u16string> items;
        size_t total = 0;
        // A null item stays empty, which no list may hold; reading stops
        // at the first item that cannot fit any more.
        for (jsize i = 0; i < count && total <= MAX_MULTI_STRING_UNITS; ++i) {
            auto item = static_cast<jstring>(env->GetObjectArrayElement(array, i));
            items.emplace_back();
            if (item) {
                const bool read = javaStringUnits(env, item, MAX_MULTI_STRING_UNITS, items.back());
                env->DeleteLocalRef(item);
                // A string whose characters cannot be read aborts the whole conversion rather than
                // leaving a gap.
                if (!read) return false;
            }
            total += items.back().size() + 1;
            // An empty item, including one from a null element, is kept in the list but ends the
            // reading.
            if (items.back().empty()) break;
        }
        return stringsToRegistryData(items, data);
    }
    case 4: {
        auto array = static_cast<jbyteArray>(value);
        const auto count = static_cast<size_t>(env->GetArrayLength(array));
        jbyte* bytes = env->GetByteArrayElements(array, nullptr);
        if (!bytes) return false;
        data = bytesToRegistryData(reinterpret_cast<const uint8_t*>(bytes), count);
        // JNI_ABORT releases without copying back, since the Java array was only read.
        env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
        return true;
    }
    default:
        return false;
    }
}

// The names of the direct subkeys, in enumeration order.
std::vector<std::wstring> subKeyNames(HKEY key, DWORD nameUnits) {
    std::vector<std::wstring> names;
    // A single size bounds both the name and the class buffers.
    std::vector<wchar_t> name(nameUnits), keyClass(nameUnits);
    for (DWORD index = 0;; ++index) {
        // Both lengths are reset every round, because RegEnumKeyExW overwrites them with the units
        // it wrote.
        DWORD length = nameUnits, classLength = nameUnits;
        FILETIME written;
        // Any status other than success ends the enumeration, so the result holds the names found
        // up to that index.
        if (RegEnumKeyExW(key, index, name.data(), &length, nullptr, keyClass.data(), &classLength, &written) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name.data(), length);
    }
    return names;
}

using RegDeleteKeyExFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

void deleteKey(HKEY parent, const wchar_t* name, REGSAM viewBits) {
    // Resolved once on first use. RegDeleteKeyExW is used only when view bits are set and the
    // export exists, so the deletion targets the same view the key was opened in.
    static const auto deleteKeyEx = systemFunction<RegDeleteKeyExFunction>(L"advapi32.dll", "RegDeleteKeyExW");
    if (viewBits != 0 && deleteKeyEx) deleteKeyEx(parent, name, viewBits, 0);
    else RegDeleteKeyW(parent, name);
}

// Deletes parent\name with everything below it, as far as the rights allow:
// the subkey names are collected first, then deleted from the last to the
// first, then the key itself.
void deleteKeyTree(HKEY parent, const wchar_t* name, REGSAM viewBits) {
    ScopedRegKey key;
    // A key that cannot be opened is left alone, and no failure is reported to the caller.
    if (RegOpenKeyExW(parent, name, 0, KEY_READ | viewBits, key.out()) != ERROR_SUCCESS) return;
    // The names are taken before any deletion, so removing children does not shift the indices
    // being enumerated.
    const std::vector<std::wstring> children = subKeyNames(key.get(), 1024);
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        deleteKeyTree(key.get(), child->c_str(), viewBits);
    deleteKey(parent, name, viewBits);
}

// A path that names no key below the root (null, empty, or backslashes
// only) would make a tree deletion empty the whole root.
bool namesRootItself(const wchar_t* path) {
    // Leading backslashes are skipped: "\\\\" counts as the root itself, while "\\Software" does
    // not.
    if (!path) return true;
    while (*path == L'\\') ++path;
    return *path == 0;
}

// Writes the key to `target` through a fresh file beside it that then
// replaces the target: RegSaveKeyW refuses an existing file, and a failed
// save must not lose the hive that was there before.
bool saveKeyReplacing(HKEY key, const wchar_t* target) {
    if (!target || !*target) return false;
    // The side file name joins the target, process and thread: "C:\h.dat" from process 1200,
    // thread 34 gives "C:\h.dat.qlxsave1200-34". Concurrent savers therefore do not collide.
    std::wstring fresh = std::wstring(target) + L".qlxsave" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(GetCurrentThreadId());
    DeleteFileW(fresh.c_str());  // left over by a run that ended during its save
    if (g_regSaveKey(key, fresh.c_str(), nullptr) != ERROR_SUCCESS) {
        DeleteFileW(fresh.c_str());
        return false;
    }
    // With write-through, the move returns only after reaching the disk. On failure the fresh file
    // is removed and the old target stays as it was.
    if (MoveFileExW(fresh.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(fresh.c_str());
    return false;
}

}  // namespace

// Defaults to the system function; replacing it changes only what saveKeyReplacing calls.
RegSaveKeyFunction g_regSaveKey = RegSaveKeyW;

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_keyExists0(JNIEnv* env, jclass,
                                                                                       jint rootCode, jstring path,
                                                                                       jint viewBits) {
    // Opens for reading only and reports whether that worked. The key object is a temporary that
    // ends with the statement.
    return openRegistryKey(env, rootCode, path, false, false, viewBits) ? JNI_TRUE : JNI_FALSE;
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_createKey0(JNIEnv* env, jclass,
                                                                                       jint rootCode, jstring path,
                                                                                       jint viewBits) {
    // RegCreateKeyExW also opens a key that already exists, so true means the key is present
    // afterwards, not that it is new.
    return openRegistryKey(env, rootCode, path, true, false, viewBits) ? JNI_TRUE : JNI_FALSE;
}

jobject JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_getValue0(JNIEnv* env, jclass,
                                                                                     jint rootCode, jstring path,
                                                                                     jstring name, jint viewBits) {
    ScopedRegKey key = openRegistryKey(env, rootCode, path, false, false, viewBits);
    if (!key) return nullptr;
    std::unique_ptr<BYTE[]> data = newValueBuffer();
    if (!data) return nullptr;
    WideString valueName = javaStringToWide(env, name);
    // `size` goes in as the buffer capacity and comes back as the byte count written. A value
    // larger than the buffer makes the query fail, so the result is null.
    DWORD type = 0, size = static_cast<DWORD>(VALUE_BUFFER_SIZE);
    if (RegQueryValueExW(key.get(), valueName.get(), nullptr, &type, data.get(), &size) != ERROR_SUCCESS)
        return nullptr;
    return registryValueToJava(env, type, data.get(), size);
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_setValue0(JNIEnv* env, jclass,
                                                                                      jint rootCode, jstring path,
                                                                                      jstring name, jobject value,
                                                                                      jint valueTypeCode,
                                                                                      jint viewBits) {
    // Writing a value creates the key path when it is missing.
    ScopedRegKey key = openRegistryKey(env, rootCode, path, true, false, viewBits);
    if (!key) return JNI_FALSE;
    RegistryData data;
    if (!javaValueToRegistry(env, value, valueTypeCode, data)) return JNI_FALSE;
    data.bytes.reserve(1);  // the call gets a buffer even for no bytes
    WideString valueName = javaStringToWide(env, name);
    const LSTATUS status = RegSetValueExW(key.get(), valueName.get(), 0, data.type, data.bytes.data(),
                                          static_cast<DWORD>(data.bytes.size()));
    if (status != ERROR_SUCCESS) {
        // The Windows status code is printed to standard output, while Java sees only false.
        printDiagnostic("no success %d\n", static_cast<int>(status));
        return JNI_FALSE;
    }
    return JNI_TRUE;
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_deleteValue0(JNIEnv* env, jclass,
                                                                                    jint rootCode, jstring path,
                                                                                    jstring name, jint viewBits) {
    // The write flag adds KEY_SET_VALUE, which value deletion needs. Failures are not reported.
    ScopedRegKey key = openRegistryKey(env, rootCode, path, false, true, viewBits);
    if (!key) return;
    WideString valueName = javaStringToWide(env, name);
    RegDeleteValueW(key.get(), valueName.get());
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_deleteKey0(JNIEnv* env, jclass,
                                                                                  jint rootCode, jstring path,
                                                                                  jboolean onlyIfEmpty,
                                                                                  jint viewBits) {
    WideString subKey = javaStringToWide(env, path);
    HKEY root = rootKey(rootCode);
    // The path is checked before any key is opened, so a null, empty or backslash-only path never
    // reaches deleteKeyTree.
    if (!root || namesRootItself(subKey.get())) return;
    if (onlyIfEmpty) {
        ScopedRegKey key = openRegistryKey(env, rootCode, path, false, true, viewBits);
        if (key) {
            // When the key opens, any subkey, any value or a failed query leaves the key in place.
            DWORD subKeys = 0, values = 0;
            if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
                subKeys > 0 || values > 0)
                return;
        }
    }
    // Without onlyIfEmpty, the whole subtree goes, as far as the rights allow.
    deleteKeyTree(root, subKey.get(), static_cast<REGSAM>(viewBits));
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_saveKey0(JNIEnv* env, jclass,
                                                                                     jint rootCode, jstring path,
                                                                                     jstring file, jint viewBits) {
    // Saving a hive requires the backup privilege, so nothing is opened without it.
    if (!enablePrivilege(SE_BACKUP_NAME)) return JNI_FALSE;
    ScopedRegKey key = openRegistryKey(env, rootCode, path, false, true, viewBits);
    if (!key) return JNI_FALSE;
    WideString fileName = javaStringToWide(env, file);
    return saveKeyReplacing(key.get(), fileName.get()) ? JNI_TRUE : JNI_FALSE;
}

jboolean JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_restoreKey0(JNIEnv* env, jclass,
                                                                                        jint rootCode, jstring path,
                                                                                        jstring file, jint viewBits) {
    // Both privileges must be enabled, and the backup check runs first.
    if (!enablePrivilege(SE_BACKUP_NAME) || !enablePrivilege(SE_RESTORE_NAME)) return JNI_FALSE;
    // The target key is created if missing, and the file's contents are then loaded into it with
    // no flags.
    ScopedRegKey key = openRegistryKey(env, rootCode, path, true, false, viewBits);
    if (!key) return JNI_FALSE;
    WideString fileName = javaStringToWide(env, file);
    return RegRestoreKeyW(key.get(), fileName.get(), 0) == ERROR_SUCCESS ? JNI_TRUE : JNI_FALSE;
}

jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_enumSubKeys0(JNIEnv* env, jclass,
                                                                                            jint rootCode,
                                                                                            jstring path,
                                                                                            jint viewBits) {
    std::vector<std::wstring> names;
    {
        ScopedRegKey key = openRegistryKey(env, rootCode, path, false, false, viewBits);
        if (!key) return nullptr;
        // The name buffer here is 4096 units, while deleteKeyTree uses 1024. The block ends the
        // key's lifetime before the Java array is built.
        names = subKeyNames(key.get(), 4096);
    }
    return newJavaStringArray(env, names);
}

jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_enumValues0(JNIEnv* env, jclass,
                                                                                           jint rootCode,
                                                                                           jstring path,
                                                                                           jint viewBits) {
    std::vector<std::wstring> names;
    {
        ScopedRegKey key = openRegistryKey(env, rootCode, path, false, false, viewBits);
        if (!key) return nullptr;
        std::vector<wchar_t> name(4096);
        for (DWORD index = 0;; ++index) {
            // Reset every round, because RegEnumValueW writes the copied length back.
            DWORD length = static_cast<DWORD>(name.size());
            if (RegEnumValueW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            // Only value names are collected, and types and data are not queried.
            names.emplace_back(name.data(), length);
        }
    }
    return newJavaStringArray(env, names);
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Registry_changeNotifyAssociations0(JNIEnv*, jclass) {
    // Announces a change of file associations with no items. Its effect depends on
    // shellChangeNotify having the shell function resolved.
    shellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}
