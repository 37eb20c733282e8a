// The in-process JNI environment of the tests: strings, exceptions, arrays,
// references, natives and the faults that show a gap or a misuse.
#include <gtest/gtest.h>

#include "jnienv.h"
#include "test_support.h"

using qlxtranscript::Line;

namespace {

// Each test gets its own VM and an attached main thread. `vm` is declared first because `env` is
// made from it.
struct JniEnvTest : ::testing::Test {
    jnienv::VmPtr vm = jnienv::createVm();
    JNIEnv* env = jnienv::attach(*vm);

    // Returns the pending exception as "class: message" and then clears it. Without the clear, the
    // next JNI call of a case loop would run with an exception pending, which is itself a
    // violation.
    std::string exceptionAndClear() {
        const std::string text = jnienv::pendingException(env);
        env->ExceptionClear();
        return text;
    }
};

// collectFault is a free function without state, so the faults it receives go into this file-level
// vector.
std::vector<std::string> g_faults;
void collectFault(const std::string& message) { g_faults.push_back(message); }

// Faults collected instead of aborting, for the duration of a test.
struct FaultCollector {
    // Clears faults left by earlier tests, then installs the collector and keeps the handler it
    // replaces.
    FaultCollector() {
        g_faults.clear();
        previous = jnienv::setFaultHandler(collectFault);
    }
    // Puts the previous handler back, so the collector stays in force only for the test that made
    // this object.
    ~FaultCollector() { jnienv::setFaultHandler(previous); }
    jnienv::FaultHandler previous;
};

// Every case is checked both ways: UTF-16 units through NewString to modified UTF-8, and modified
// UTF-8 through NewStringUTF back to units. Modified UTF-8 writes NUL as a two-byte form and each
// surrogate as its own three-byte form, so the encoded text never holds a zero byte.
TEST_F(JniEnvTest, StringsRoundTripThroughUtf16AndModifiedUtf8) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string modifiedUtf8;
    };
    const Case cases[] = {
        {"ascii", u"abc", "abc"},
        {"embedded NUL", std::u16string(u"a\0b", 3), "a\xC0\x80" "b"},
        {"two-byte form", u"\u00E9", "\xC3\xA9"},
        {"three-byte form", u"\u4E2D", "\xE4\xB8\xAD"},
        {"surrogate pair", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
        {"lone surrogate", std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
        {"empty", u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // NewString takes an explicit unit count, so the embedded NUL and the empty case pass
        // unchanged.
        jstring fromUnits = env->NewString(reinterpret_cast<const jchar*>(c.units.data()), static_cast<jsize>(c.units.size()));
        ASSERT_NE(fromUnits, nullptr);
        EXPECT_EQ(env->GetStringLength(fromUnits), static_cast<jsize>(c.units.size()));
        const char* utf = env->GetStringUTFChars(fromUnits, nullptr);
        // std::string(utf) stops at the first zero byte, so this check also shows that the result
        // is terminated and has no zero byte inside.
        EXPECT_EQ(std::string(utf), c.modifiedUtf8);
        env->ReleaseStringUTFChars(fromUnits, utf);

        jstring fromUtf = env->NewStringUTF(c.modifiedUtf8.c_str());
        ASSERT_NE(fromUtf, nullptr);
        EXPECT_EQ(env->GetStringLength(fromUtf), static_cast<jsize>(c.units.size()));
        const jchar* chars = env->GetStringChars(fromUtf, nullptr);
        // The characters are not NUL-terminated (see the next test), so the string is built with
        // the known length.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(chars), c.units.size()), c.units);
        env->ReleaseStringChars(fromUtf, chars);
    }
    // Every Get was paired with its Release, and every input was valid modified UTF-8, so neither
    // buffers nor warnings remain.
    EXPECT_EQ(jnienv::outstandingBuffers(*vm), 0u);
    EXPECT_TRUE(jnienv::warnings(*vm).empty());
}

TEST_F(JniEnvTest, StringCharsAreACopyThatIsNotNulTerminated) {
    jstring text = jnienv::newString(env, L"ab");
    jboolean isCopy = JNI_FALSE;
    const jchar* chars = env->GetStringChars(text, &isCopy);
    // GetStringChars always reports a copy here.
    EXPECT_TRUE(isCopy);
    // Code that relies on a terminating NUL reads guard units instead.
    EXPECT_EQ(chars[2], 0xFFFF);
    // The buffer counts as outstanding from Get until its Release.
    EXPECT_EQ(jnienv::outstandingBuffers(*vm), 1u);
    env->ReleaseStringChars(text, chars);
    EXPECT_EQ(jnienv::outstandingBuffers(*vm), 0u);
}

TEST_F(JniEnvTest, NewStringUtfReadsBytesOutsideModifiedUtf8OneByOneWithAWarning) {
    // A 4-byte UTF-8 form and a truncated 2-byte form are not modified UTF-8.
    jstring text = env->NewStringUTF("\xF0\x9F\x98\x80|\xC3");
    ASSERT_NE(text, nullptr);
    // Each byte outside modified UTF-8 becomes one unit of the same value, so six input bytes give
    // six units and the '|' stays as it is.
    EXPECT_EQ(jnienv::stringText(env, text), std::wstring(L"\u00F0\u009F\u0098\u0080|\u00C3"));
    // One warning covers the whole string, not each byte read one by one.
    ASSERT_EQ(jnienv::warnings(*vm).size(), 1u);
    EXPECT_NE(jnienv::warnings(*vm)[0].find("not modified UTF-8"), std::string::npos);
    // A null argument gives null without leaving an exception pending.
    EXPECT_EQ(env->NewStringUTF(nullptr), nullptr);
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JniEnvTest, FailedLookupsLeaveTheJavaExceptionPending) {
    // The `true` marks run and name as static, which is why the case looking run up through
    // GetMethodID fails.
    ASSERT_TRUE(jnienv::defineClass(*vm, {"test/Holder", "java/lang/Object",
                                          {{"run", "()V", true, {}}},
                                          {{"name", "Ljava/lang/String;", true}}}));
    // Hiding before defining shows that a class defined later stays hidden.
    jnienv::hideClass(*vm, "test/Hidden");
    ASSERT_TRUE(jnienv::defineClass(*vm, {"test/Hidden"}));
    // The field is defined but hidden, so the lookup fails as if it were absent.
    jnienv::hideMember(*vm, "test/Holder", "name");
    jclass holder = env->FindClass("test/Holder");
    ASSERT_NE(holder, nullptr);

    struct Case {
        const char* what;
        std::function<bool()> lookup;  // true when it found something
        const char* exception;
    };
    // FindClass wants slashed names, so the dotted form fails like an unknown class.
    const Case cases[] = {
        {"unknown class", [&] { return env->FindClass("test/Unknown") != nullptr; },
         "java.lang.NoClassDefFoundError: test/Unknown"},
        {"hidden class", [&] { return env->FindClass("test/Hidden") != nullptr; },
         "java.lang.NoClassDefFoundError: test/Hidden"},
        {"dotted name", [&] { return env->FindClass("java.lang.String") != nullptr; },
         "java.lang.NoClassDefFoundError: java.lang.String"},
        {"static method with another signature", [&] { return env->GetStaticMethodID(holder, "run", "(I)V") != nullptr; },
         "java.lang.NoSuchMethodError: run"},
        {"static method as instance method", [&] { return env->GetMethodID(holder, "run", "()V") != nullptr; },
         "java.lang.NoSuchMethodError: run"},
        {"hidden field", [&] { return env->GetStaticFieldID(holder, "name", "Ljava/lang/String;") != nullptr; },
         "java.lang.NoSuchFieldError: name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every lookup returns null and leaves its Java error pending. exceptionAndClear then
        // empties it before the next case.
        EXPECT_FALSE(c.lookup());
        EXPECT_TRUE(env->ExceptionCheck());
        EXPECT_EQ(exceptionAndClear(), c.exception);
        EXPECT_FALSE(env->ExceptionCheck());
    }
    const auto lines = jnienv::transcript(*vm);
    // The hidden class's lookup is recorded with "missing" as its second field, even though the
    // class was defined.
    const Line* missing = qlxtranscript::findLine(lines, "findClass", "test/Hidden");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->at(1), "missing");
    // One exceptionClear line for each case, six in all.
    EXPECT_EQ(qlxtranscript::countLines(lines, "exceptionClear"), std::size(cases));
    EXPECT_TRUE(jnienv::warnings(*vm).empty());
}

TEST_F(JniEnvTest, InjectedThrowReplacesTheBodyAndExceptionDescribeClearsIt) {
    int runs = 0;
    // work is static and returns true. `runs` counts how often its body actually ran.
    ASSERT_TRUE(jnienv::defineClass(*vm, {"test/Worker", "java/lang/Object",
                                          {{"work", "(I)Z", true, [&](JNIEnv*, jobject, const jvalue*) {
                                                ++runs;
                                                jvalue v{};
                                                v.z = JNI_TRUE;
                                                return v;
                                            }}}}));
    jclass worker = env->FindClass("test/Worker");
    jmethodID work = env->GetStaticMethodID(worker, "work", "(I)Z");
    EXPECT_TRUE(env->CallStaticBooleanMethod(worker, work, 1));  // through CallStaticBooleanMethodV
    EXPECT_EQ(runs, 1);
    jvalue one{};
    one.i = 1;
    // The C function table's variadic entry and the jvalue-array form reach the same method, so
    // `runs` ends at 3.
    EXPECT_TRUE(env->functions->CallStaticBooleanMethod(env, worker, work, 1));
    EXPECT_TRUE(env->CallStaticBooleanMethodA(worker, work, &one));
    EXPECT_EQ(runs, 3);

    // From here on, work throws IllegalStateException("not now") instead of running its body.
    jnienv::throwFrom(*vm, "test/Worker", "work", "java/lang/IllegalStateException", "not now");
    // The injected throw yields JNI_FALSE with the exception pending, and the body is skipped, so
    // `runs` stays 3.
    EXPECT_FALSE(env->CallStaticBooleanMethod(worker, work, 2));
    EXPECT_EQ(runs, 3);
    jthrowable thrown = env->ExceptionOccurred();
    ASSERT_NE(thrown, nullptr);
    // The exception's text, the way a caller gets it: Object.toString.
    env->ExceptionClear();
    jmethodID toString = env->GetMethodID(env->FindClass("java/lang/Object"), "toString", "()Ljava/lang/String;");
    EXPECT_EQ(jnienv::stringText(env, static_cast<jstring>(env->CallObjectMethod(thrown, toString))),
              L"java.lang.IllegalStateException: not now");

    // The injected throw stays in force, so the third call throws too.
    EXPECT_FALSE(env->CallStaticBooleanMethod(worker, work, 3));
    // ExceptionDescribe records the exception's text and clears it.
    env->ExceptionDescribe();
    EXPECT_FALSE(env->ExceptionCheck());
    const auto lines = jnienv::transcript(*vm);
    const auto calls = qlxtranscript::linesOf(lines, "call");
    ASSERT_GE(calls.size(), 4u);
    // The fourth call line is work with argument 2. The throwing call is recorded with its
    // arguments just like the three that ran.
    EXPECT_EQ(calls[3].texts(), (std::vector<std::string>{"test/Worker", "work", "(I)Z", "2"}));
    const Line* described = qlxtranscript::findLine(lines, "exceptionDescribe");
    ASSERT_NE(described, nullptr);
    EXPECT_EQ(described->at(0), "java.lang.IllegalStateException: not now");
}

TEST_F(JniEnvTest, ArrayFailuresLeaveTheJavaExceptionAndANullResult) {
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray strings = env->NewObjectArray(2, stringClass, nullptr);
    jbyteArray bytes = env->NewByteArray(4);
    ASSERT_NE(strings, nullptr);
    ASSERT_NE(bytes, nullptr);
    jclass integer = env->FindClass("java/lang/Integer");
    // A boxed Integer, used below to store an object of the wrong type into a String array.
    jobject boxed = env->CallStaticObjectMethod(integer, env->GetStaticMethodID(integer, "valueOf", "(I)Ljava/lang/Integer;"), 5);

    struct Case {
        const char* what;
        std::function<bool()> act;  // true when it produced something
        const char* exception;
    };
    // A source of eight zero bytes, of which the region case copies three.
    const jbyte data[8] = {};
    const Case cases[] = {
        {"negative object array", [&] { return env->NewObjectArray(-1, stringClass, nullptr) != nullptr; },
         "java.lang.NegativeArraySizeException: -1"},
        {"negative byte array", [&] { return env->NewByteArray(-5) != nullptr; },
         "java.lang.NegativeArraySizeException: -5"},
        {"element beyond the end", [&] { return env->GetObjectArrayElement(strings, 2) != nullptr; },
         "java.lang.ArrayIndexOutOfBoundsException: Index 2 out of bounds for length 2"},
        {"store of the wrong type", [&] {
             env->SetObjectArrayElement(strings, 0, boxed);
             return false;
         },
         "java.lang.ArrayStoreException: java.lang.Integer"},
        {"region beyond the end", [&] {
             // Offset 2 with length 3 ends at 5, past the length of 4, so nothing is written.
             env->SetByteArrayRegion(bytes, 2, 3, data);
             return false;
         },
         "java.lang.ArrayIndexOutOfBoundsException: Array region 2..5 out of bounds for length 4"},
        {"array allocation failing", [&] {
             // Makes array allocations fail until the flag is reset with 0. The reset keeps later
             // cases from failing too.
             jnienv::failAllocations(*vm, jnienv::kArrayAllocation);
             const bool made = env->NewIntArray(1) != nullptr;
             jnienv::failAllocations(*vm, 0);
             return made;
         },
         "java.lang.OutOfMemoryError: Java heap space"},
        {"third string allocation failing", [&] {
             // The count 2 lets two string allocations succeed, so only the third fails.
             jnienv::failAllocations(*vm, jnienv::kStringAllocation, 2);
             const bool first = env->NewStringUTF("a") && env->NewStringUTF("b");
             const bool third = env->NewStringUTF("c") != nullptr;
             jnienv::failAllocations(*vm, 0);
             // Yields false only when both first strings were made and the third was not, which is
             // the expected outcome.
             return !first || third;
         },
         "java.lang.OutOfMemoryError: Java heap space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.act());
        EXPECT_EQ(exceptionAndClear(), c.exception);
    }
    // Slot 0 is still null because the refused store changed nothing.
    EXPECT_EQ(env->GetObjectArrayElement(strings, 0), nullptr);  // the failed store changed nothing
    EXPECT_TRUE(jnienv::warnings(*vm).empty());
}

TEST_F(JniEnvTest, ArrayElementsAreCopiesWrittenBackByReleaseMode) {
    struct Case {
        jint mode;
        bool copiedBack;
        bool stillOutstanding;
    };
    // Mode 0 copies back and frees the buffer. JNI_COMMIT copies back and keeps it. JNI_ABORT
    // frees it without copying.
    for (const Case c : {Case{0, true, false}, Case{JNI_COMMIT, true, true}, Case{JNI_ABORT, false, false}}) {
        SCOPED_TRACE(c.mode);
        jbyteArray bytes = jnienv::newByteArray(env, "abc");
        jintArray ints = jnienv::newIntArray(env, {1, 2});
        jbooleanArray flags = jnienv::newBooleanArray(env, {false, true});
        jboolean isCopy = JNI_FALSE;
        jbyte* b = env->GetByteArrayElements(bytes, &isCopy);
        EXPECT_TRUE(isCopy);
        jint* i = env->GetIntArrayElements(ints, nullptr);
        jboolean* z = env->GetBooleanArrayElements(flags, nullptr);
        b[0] = 'X';
        i[1] = 20;
        z[0] = JNI_TRUE;
        // The edits above went only to the copy, so the array still reads "abc".
        EXPECT_EQ(jnienv::byteArrayBytes(env, bytes), "abc");  // a copy until released
        env->ReleaseByteArrayElements(bytes, b, c.mode);
        env->ReleaseIntArrayElements(ints, i, c.mode);
        env->ReleaseBooleanArrayElements(flags, z, c.mode);
        EXPECT_EQ(jnienv::byteArrayBytes(env, bytes), c.copiedBack ? "Xbc" : "abc");
        EXPECT_EQ(jnienv::intArrayValues(env, ints), (std::vector<jint>{1, c.copiedBack ? 20 : 2}));
        EXPECT_EQ(jnienv::booleanArrayValues(env, flags), (std::vector<bool>{c.copiedBack, true}));
        // One buffer per array, three in all, stay handed out after JNI_COMMIT.
        EXPECT_EQ(jnienv::outstandingBuffers(*vm), c.stillOutstanding ? 3u : 0u);
        if (c.stillOutstanding) {
            // JNI_ABORT frees the committed buffers without copying again, so the values written
            // by the commit remain.
            env->ReleaseByteArrayElements(bytes, b, JNI_ABORT);
            env->ReleaseIntArrayElements(ints, i, JNI_ABORT);
            env->ReleaseBooleanArrayElements(flags, z, JNI_ABORT);
        }
    }
    // A new int array starts as zeros. The region write fills indexes 1 and 2 and leaves index 0
    // at 0.
    jintArray region = env->NewIntArray(3);
    const jint values[] = {7, 8};
    env->SetIntArrayRegion(region, 1, 2, values);
    EXPECT_EQ(jnienv::intArrayValues(env, region), (std::vector<jint>{0, 7, 8}));
    EXPECT_EQ(env->GetArrayLength(region), 3);
}

TEST_F(JniEnvTest, BuiltInClassesBoxValuesSetPropertiesAndFindClassesByName) {
    jnienv::VmConfig config;
    config.properties["vantor.moduleName"] = L"C:\\narrow.exe";
    // A second VM with a preset property, so setProperty below has a previous value to return.
    jnienv::VmPtr withProperties = jnienv::createVm(config);
    JNIEnv* e = jnienv::attach(*withProperties);

    jclass integer = e->FindClass("java/lang/Integer");
    jobject five = e->CallStaticObjectMethod(integer, e->GetStaticMethodID(integer, "valueOf", "(I)Ljava/lang/Integer;"), 5);
    EXPECT_EQ(e->CallIntMethod(five, e->GetMethodID(integer, "intValue", "()I")), 5);
    jclass longClass = e->FindClass("java/lang/Long");
    // 1 << 40 is 1099511627776, beyond the range of jint, so the Long path carries a value an int
    // could not hold.
    const jlong big = 1LL << 40;
    jobject boxed = e->CallStaticObjectMethod(longClass, e->GetStaticMethodID(longClass, "valueOf", "(J)Ljava/lang/Long;"), big);
    EXPECT_EQ(e->CallLongMethod(boxed, e->GetMethodID(longClass, "longValue", "()J")), big);
    EXPECT_EQ(jnienv::describe(e, boxed), "Long(1099511627776)");

    jclass system = e->FindClass("java/lang/System");
    jmethodID setProperty = e->GetStaticMethodID(system, "setProperty",
                                                 "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    // setProperty returns the previous value, which is the one preset in config.
    jobject previous = e->CallStaticObjectMethod(system, setProperty, jnienv::newString(e, L"vantor.moduleName"),
                                                 jnienv::newString(e, L"C:\\\u03A9mega\\setup.exe"));
    EXPECT_EQ(jnienv::stringText(e, static_cast<jstring>(previous)), L"C:\\narrow.exe");
    EXPECT_EQ(jnienv::systemProperty(*withProperties, "vantor.moduleName"), std::wstring(L"C:\\\u03A9mega\\setup.exe"));
    const auto lines = jnienv::transcript(*withProperties);
    const Line* property = qlxtranscript::findLine(lines, "property");
    ASSERT_NE(property, nullptr);
    // The transcript stores text as UTF-8, so the non-ASCII character appears as its UTF-8 bytes.
    EXPECT_EQ(property->texts(), (std::vector<std::string>{"vantor.moduleName", "C:\\\xCE\xA9mega\\setup.exe"}));

    jclass classClass = e->FindClass("java/lang/Class");
    jmethodID forName = e->GetStaticMethodID(classClass, "forName",
                                             "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
    // Class.forName takes the dotted name that FindClass refuses, while describe shows the class
    // by its slashed name.
    jobject found = e->CallStaticObjectMethod(classClass, forName, jnienv::newString(e, L"java.lang.String"), JNI_TRUE, nullptr);
    EXPECT_EQ(jnienv::describe(e, found), "class java/lang/String");
    EXPECT_EQ(e->CallStaticObjectMethod(classClass, forName, jnienv::newString(e, L"no.Such"), JNI_TRUE, nullptr), nullptr);
    EXPECT_EQ(jnienv::pendingException(e), "java.lang.ClassNotFoundException: no.Such");
}

// Natives of the test, called back by the environment as Java would.
jstring JNICALL joinNative(JNIEnv* env, jclass, jstring text, jint number, jlong big, jboolean flag, jobjectArray items) {
    // Joins the arguments with '|' and writes null array items as "null". The extra string is
    // never used, which the environment counts as a local the native left behind.
    std::wstring out = jnienv::stringText(env, text) + L"|" + std::to_wstring(number) + L"|" + std::to_wstring(big) +
                       L"|" + (flag ? L"true" : L"false");
    for (const auto& item : jnienv::stringArrayItems(env, items)) out += L"|" + item.value_or(L"null");
    jnienv::newString(env, L"a local left behind");
    return jnienv::newString(env, out);
}

// Thirteen ints and one long. The values 1 to 13 add up to 91, and the long adds 1 << 40.
jlong JNICALL sumNative(JNIEnv*, jclass, jint a, jint b, jint c, jint d, jint e, jint f, jint g, jint h, jint i, jint j,
                        jint k, jint l, jint m, jlong n) {
    return a + b + c + d + e + f + g + h + i + j + k + l + m + n;
}

TEST_F(JniEnvTest, RegisteredNativesAreBoundRecordedAndCalledWithTheirArguments) {
    const char joinSignature[] = "(Ljava/lang/String;IJZ[Ljava/lang/String;)Ljava/lang/String;";
    const char sumSignature[] = "(IIIIIIIIIIIIIJ)J";
    // Both natives are declared, so RegisterNatives accepts both.
    ASSERT_TRUE(jnienv::defineClass(*vm, {"test/Natives", "java/lang/Object", {}, {},
                                          {{"join0", joinSignature}, {"sum0", sumSignature}}}));
    jclass natives = env->FindClass("test/Natives");
    JNINativeMethod methods[] = {{const_cast<char*>("join0"), const_cast<char*>(joinSignature), reinterpret_cast<void*>(joinNative)},
                                 {const_cast<char*>("sum0"), const_cast<char*>(sumSignature), reinterpret_cast<void*>(sumNative)}};
    ASSERT_EQ(env->RegisterNatives(natives, methods, 2), JNI_OK);

    // The arguments follow joinSignature in order: String, int, long, boolean, String[].
    std::vector<jvalue> args(5);
    args[0].l = jnienv::newString(env, L"x");
    args[1].i = -7;
    // 1 << 33 is 8589934592, the number expected in the joined text.
    args[2].j = 1LL << 33;
    args[3].z = JNI_TRUE;
    // std::nullopt becomes a null element, which the native writes as "null".
    args[4].l = jnienv::newStringArray(env, {L"a", std::nullopt});
    const size_t localsBefore = jnienv::localRefCount(env);
    const jvalue joined = jnienv::callNative(env, "test/Natives", "join0", "", args);
    EXPECT_EQ(jnienv::stringText(env, static_cast<jstring>(joined.l)), L"x|-7|8589934592|true|a|null");
    EXPECT_EQ(jnienv::lastNativeLeftLocals(*vm), 1u);  // the native's forgotten local
    // The left-behind local was freed when the native's frame ended, so the count grows by 1 only.
    EXPECT_EQ(jnienv::localRefCount(env), localsBefore + 1);  // only the result stays

    std::vector<jvalue> numbers(14);
    for (int i = 0; i < 13; ++i) numbers[i].i = i + 1;
    numbers[13].j = 1LL << 40;
    // 91 comes from 1 + 2 + ... + 13 = 13 * 14 / 2.
    EXPECT_EQ(jnienv::callNative(env, "test/Natives", "sum0", sumSignature, numbers).j, 91 + (1LL << 40));

    const auto lines = jnienv::transcript(*vm);
    const auto bound = qlxtranscript::linesOf(lines, "registerNative");
    ASSERT_EQ(bound.size(), 2u);
    // Each registerNative line holds the class, the method name, the signature and the function's
    // address as text.
    EXPECT_EQ(bound[0].texts(), (std::vector<std::string>{"test/Natives", "join0", joinSignature,
                                                          jnienv::addressText(reinterpret_cast<void*>(joinNative))}));
    const Line* result = qlxtranscript::findLine(lines, "nativeResult", "test/Natives");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->texts(), (std::vector<std::string>{"test/Natives", "join0", "x|-7|8589934592|true|a|null"}));
    const Line* call = qlxtranscript::findLine(lines, "nativeCall");
    ASSERT_NE(call, nullptr);
    // The fields from index 3 on are the argument texts. The String[] argument is shown the way
    // describe prints it.
    EXPECT_EQ(call->texts(3), (std::vector<std::string>{"x", "-7", "8589934592", "true", "java/lang/String[]{\"a\",null}"}));

    // A method the class does not declare is refused, as a virtual machine refuses it.
    JNINativeMethod undeclared[] = {{const_cast<char*>("other0"), const_cast<char*>("()V"), reinterpret_cast<void*>(sumNative)}};
    // other0 is not declared, so registration fails with NoSuchMethodError pending and also
    // records a violation.
    EXPECT_EQ(env->RegisterNatives(natives, undeclared, 1), JNI_ERR);
    EXPECT_EQ(exceptionAndClear(), "java.lang.NoSuchMethodError: other0()V");
    // Taking the violation keeps the test-end listener from failing this test for the misuse made
    // on purpose.
    EXPECT_EQ(jnienv::takeViolations(), std::vector<std::string>{"RegisterNatives: test/Natives declares no native other0 ()V"});
    // Calling the unbound other0 gives a zero value, and UnsatisfiedLinkError names the class in
    // dotted form.
    EXPECT_EQ(jnienv::callNative(env, "test/Natives", "other0", "()V", {}).j, 0);
    EXPECT_EQ(exceptionAndClear(), "java.lang.UnsatisfiedLinkError: test.Natives.other0()V");
}

TEST_F(JniEnvTest, InstanceFieldsReflectedMethodsAndRecordClassesServeNatives) {
    // `false` makes getHWnd an instance method, which returns 0x1234. Component gets an instance
    // field, peer, of type Peer.
    ASSERT_TRUE(jnienv::defineClass(*vm, {"test/Peer", "java/lang/Object",
                                          {{"getHWnd", "()J", false, [](JNIEnv*, jobject, const jvalue*) {
                                                jvalue v{};
                                                v.j = 0x1234;
                                                return v;
                                            }}}}));
    ASSERT_TRUE(jnienv::defineClass(*vm, {"test/Component", "java/lang/Object", {}, {{"peer", "Ltest/Peer;", false}}}));
    jnienv::ClassSpec record{"test/WindowInfo"};
    // With anyConstructor, the class accepts the four-argument constructor below without declaring
    // it. describe then lists the values in constructor order.
    record.anyConstructor = true;
    ASSERT_TRUE(jnienv::defineClass(*vm, record));

    jobject component = jnienv::newInstance(env, "test/Component");
    // The field is set with the helper and then read back through plain JNI calls.
    jnienv::setField(env, component, "peer", jnienv::newInstance(env, "test/Peer"));
    jfieldID peerField = env->GetFieldID(env->FindClass("test/Component"), "peer", "Ltest/Peer;");
    jobject peer = env->GetObjectField(component, peerField);
    ASSERT_NE(peer, nullptr);
    // The method ID from FromReflectedMethod works like the one from GetMethodID below, and both
    // call the same body.
    jmethodID getHWnd = env->FromReflectedMethod(jnienv::reflectMethod(env, "test/Peer", "getHWnd", "()J"));
    EXPECT_EQ(env->CallLongMethod(peer, getHWnd), 0x1234);
    jclass peerClass = env->GetObjectClass(peer);
    EXPECT_EQ(env->CallLongMethod(peer, env->GetMethodID(peerClass, "getHWnd", "()J")), 0x1234);

    jclass info = env->FindClass("test/WindowInfo");
    jmethodID constructor = env->GetMethodID(info, "<init>", "(JILjava/lang/String;Ljava/lang/String;)V");
    jobject made = env->NewObject(info, constructor, jlong(66), jint(0x10CF0000), jnienv::newString(env, L"cls"),
                                  jnienv::newString(env, L"Setup"));
    // describe prints 0x10CF0000 in decimal, as 282001408.
    EXPECT_EQ(jnienv::describe(env, made), "test/WindowInfo(66,282001408,\"cls\",\"Setup\")");
    jobjectArray infos = env->NewObjectArray(2, info, nullptr);
    env->SetObjectArrayElement(infos, 0, made);
    // The array has two slots. The second was never set, so it shows as null.
    EXPECT_EQ(jnienv::describe(env, infos), "test/WindowInfo[]{test/WindowInfo(66,282001408,\"cls\",\"Setup\"),null}");

    jobject global = env->NewGlobalRef(made);
    env->DeleteLocalRef(made);
    // Deleting the local leaves the object reachable through the one global.
    EXPECT_EQ(jnienv::globalRefCount(*vm), 1u);
    env->DeleteGlobalRef(global);
    EXPECT_EQ(jnienv::globalRefCount(*vm), 0u);
    EXPECT_TRUE(jnienv::warnings(*vm).empty());
}

TEST_F(JniEnvTest, UnimplementedSlotsAndMisuseAreFaultsNamingTheCause) {
    // The collector is in force for the whole test, so each fault is recorded and the test
    // continues instead of aborting.
    FaultCollector faults;
    jstring text = jnienv::newString(env, L"x");
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* fault;
    };
    jclass stringClass = env->FindClass("java/lang/String");
    jmethodID toString = env->GetMethodID(stringClass, "toString", "()Ljava/lang/String;");
    const Case cases[] = {
        {"unimplemented slot", [&] { env->MonitorEnter(text); }, "the JNI function MonitorEnter is not implemented"},
        {"natives do not throw", [&] { env->ThrowNew(stringClass, "x"); }, "the JNI function ThrowNew is not implemented"},
        {"wrong call type", [&] { env->CallIntMethod(text, toString); }, "CallIntMethodV on java/lang/String.toString"},
        {"not a string", [&] { env->GetStringLength(reinterpret_cast<jstring>(stringClass)); },
         "GetStringLength got an object that is not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_faults.clear();
        c.act();
        // Every case must produce exactly one fault, and the fault's text must contain the
        // expected cause.
        ASSERT_EQ(g_faults.size(), 1u);
        EXPECT_NE(g_faults[0].find(c.fault), std::string::npos) << g_faults[0];
    }
}


// The probe thread fills these fields, and the test reads them after waiting for that thread.
struct ThreadProbe {
    JavaVM* vm = nullptr;
    JNIEnv* mainEnv = nullptr;
    jint detachedResult = 0;
    jint attachedResult = 0;
    JNIEnv* attached = nullptr;
    JNIEnv* fromGetEnv = nullptr;
    jint versionResult = 0;
};

DWORD WINAPI probeThread(void* arg) {
    auto* p = static_cast<ThreadProbe*>(arg);
    JNIEnv* env = nullptr;
    // The thread is not attached yet, so GetEnv reports JNI_EDETACHED.
    p->detachedResult = p->vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    // A version the VM does not accept yields JNI_EVERSION.
    p->versionResult = p->vm->GetEnv(reinterpret_cast<void**>(&env), 0x7777);
    p->attachedResult = p->vm->AttachCurrentThread(reinterpret_cast<void**>(&p->attached), nullptr);
    // Once the thread is attached, GetEnv must return the same environment that
    // AttachCurrentThread gave.
    p->vm->GetEnv(reinterpret_cast<void**>(&p->fromGetEnv), JNI_VERSION_1_2);
    // Uses the main thread's environment on purpose. The test takes the violation this produces.
    p->mainEnv->NewStringUTF("from the wrong thread");
    p->vm->DetachCurrentThread();
    return 0;
}

TEST_F(JniEnvTest, EveryThreadHasItsOwnEnvironment) {
    ThreadProbe probe;
    ASSERT_EQ(env->GetJavaVM(&probe.vm), JNI_OK);
    EXPECT_EQ(probe.vm, jnienv::javaVm(*vm));
    probe.mainEnv = env;
    HANDLE thread = CreateThread(nullptr, 0, probeThread, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Waits at most 10 seconds for the probe thread.
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    EXPECT_EQ(probe.detachedResult, JNI_EDETACHED);
    EXPECT_EQ(probe.versionResult, JNI_EVERSION);
    EXPECT_EQ(probe.attachedResult, JNI_OK);
    // Each thread gets its own environment, separate from the main one.
    EXPECT_NE(probe.attached, env);
    EXPECT_EQ(probe.fromGetEnv, probe.attached);
    // Takes the expected violation so the test-end listener does not fail the test for it.
    EXPECT_EQ(jnienv::takeViolations(),
              std::vector<std::string>{"NewStringUTF: the JNIEnv of thread main used on another thread"});
}

TEST_F(JniEnvTest, TranscriptFileHoldsWhatTheVmRecorded) {
    qlxtest::TempDir dir;
    jnienv::VmConfig config;
    // With a transcript path set, the VM writes its transcript to this file as well as keeping it
    // in memory.
    config.transcriptPath = dir.file(L"transcript.txt");
    jnienv::VmPtr recorded = jnienv::createVm(config);
    JNIEnv* e = jnienv::attach(*recorded);
    e->FindClass("java/lang/String");
    // The tab checks that a field containing a tab survives writing and reading the file. The
    // failed lookup leaves an exception, which is cleared next.
    e->FindClass("tab\there");
    e->ExceptionClear();
    JavaVM* handle = jnienv::javaVm(*recorded);
    // DestroyJavaVM adds the final "destroy" line, so the file is read only after it. `recorded`
    // still holds the VM, so the in-memory transcript stays readable.
    EXPECT_EQ(handle->DestroyJavaVM(), JNI_OK);
    const auto fromFile = qlxtranscript::readTranscript(config.transcriptPath);
    const auto inMemory = jnienv::transcript(*recorded);
    ASSERT_EQ(fromFile.size(), inMemory.size());
    for (size_t i = 0; i < fromFile.size(); ++i) {
        EXPECT_EQ(fromFile[i].event, inMemory[i].event);
        EXPECT_EQ(fromFile[i].fields, inMemory[i].fields);
    }
    EXPECT_EQ(fromFile.back().event, "destroy");
    // The second line is the failed lookup, and its name still contains the tab.
    EXPECT_EQ(fromFile[1].texts(), (std::vector<std::string>{"tab\there", "missing"}));
}

}  // namespace
