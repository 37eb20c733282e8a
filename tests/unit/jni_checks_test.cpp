// The checks of the test JNI environment: each misuse a checking virtual
// machine reports is reported once, naming the function and what was wrong
// (in the VM, its transcript and the process-wide list the test program
// fails on); correct use of the same functions reports nothing.
#include <gtest/gtest.h>

#include <functional>

#include "jnienv.h"
#include "test_support.h"

namespace {

// Class that every case defines. Violation texts name its natives by it, as in
// "qlxtest/Checks.keep0".
const char kChecks[] = "qlxtest/Checks";

// keepLocal sets this and the case reads it after the native has returned. The Checks constructor
// resets it to null for each case.
jobject g_kept = nullptr;  // a local a native keeps past its return (misuse)
// Each case sets this before it calls a native. The Checks constructor resets it to 0 so that no
// count carries over from one case to the next.
jint g_count = 0;          // how many locals a native makes

// The local is made inside the native's frame but kept in a global variable. Once
// callNativeFunction returns, that frame has ended and the reference is dead.
void JNICALL keepLocal(JNIEnv* env, jclass) { g_kept = env->NewStringUTF("kept"); }

// Never deletes what it makes, so every local stays live until the native's frame ends. With
// g_count 40 the case expects one report, naming 17 locals, rather than one report for each local
// over the capacity of 16.
void JNICALL makeLocals(JNIEnv* env, jclass) {
    for (jint i = 0; i < g_count; ++i) env->NewStringUTF("leak");
}

// Each local is deleted right after it is made, so at most one is live at a time and 200
// iterations stay within the capacity of 16.
void JNICALL makeAndDeleteLocals(JNIEnv* env, jclass) {
    for (jint i = 0; i < g_count; ++i) env->DeleteLocalRef(env->NewStringUTF("item"));
}

// Raises the frame's capacity to g_count before any local is made. If the environment refuses, the
// native makes no locals at all.
void JNICALL ensureThenMakeLocals(JNIEnv* env, jclass) {
    if (env->EnsureLocalCapacity(g_count) != JNI_OK) return;
    for (jint i = 0; i < g_count; ++i) env->NewStringUTF("item");
}

// Returns with the pushed frame still open. The environment reports this when the native returns,
// as "1 frame(s) of PushLocalFrame not popped".
void JNICALL pushWithoutPop(JNIEnv* env, jclass) { env->PushLocalFrame(4); }

// Builds a string in a frame of its own and returns it through PopLocalFrame.
jstring JNICALL framedResult(JNIEnv* env, jclass) {
    // Asks for g_count + 1 so the loop's g_count locals fit. With g_count 3 the frame has capacity
    // 4 and holds 3 locals. PopLocalFrame ends the frame and hands `last` back as a new local of
    // the outer frame, which is why the case can still read its length afterward.
    if (env->PushLocalFrame(g_count + 1) != JNI_OK) return nullptr;
    jstring last = nullptr;
    for (jint i = 0; i < g_count; ++i) last = env->NewStringUTF("framed");
    return static_cast<jstring>(env->PopLocalFrame(last));
}

// Carries the callable to runThreadCall, which gets only a void pointer. It lives on
// onOtherThread's stack while that function waits for the thread.
struct ThreadCall {
    std::function<void()> act;
};

// Start routine with the signature CreateThread expects; it just runs the carried callable.
DWORD WINAPI runThreadCall(void* arg) {
    static_cast<ThreadCall*>(arg)->act();
    return 0;
}

// Runs `act` on a thread of its own and waits for it.
void onOtherThread(std::function<void()> act) {
    // The thread receives the address of this object, so the object must stay in place until the
    // wait below returns.
    ThreadCall call{std::move(act)};
    HANDLE thread = CreateThread(nullptr, 0, runThreadCall, &call, 0, nullptr);
    // ASSERT_NE returns from onOtherThread on failure, so the case goes on without having run
    // `act`.
    ASSERT_NE(thread, nullptr);
    // Waits at most 30000 ms for the thread to finish.
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// Gives each case a fresh VM and a fresh attached main thread, so violations and transcript lines
// belong to that case alone. It declares one native, declared0 (I)V, for the registration cases.
// Other natives are called through their function pointers, so names such as "keep0" only label
// them in reports.
struct Checks {
    // Members initialize in declaration order, and `env` attaches to `*vm`, so `vm` has to be
    // declared first.
    jnienv::VmPtr vm = jnienv::createVm();
    JNIEnv* env = jnienv::attach(*vm);
    Checks() {
        // The last list declares the class's natives. RegisterNatives compares names and
        // signatures against it.
        jnienv::defineClass(*vm, {kChecks, "java/lang/Object", {}, {}, {{"declared0", "(I)V"}}});
        g_kept = nullptr;
        g_count = 0;
    }
    // Calls `native` with signature ()V and no arguments. `name` is what reports show after the
    // class name, as in "qlxtest/Checks.leak0".
    jvalue call(void (*native)(JNIEnv*, jclass), const char* name) {
        return jnienv::callNativeFunction(env, reinterpret_cast<void*>(native), kChecks, name, "()V", {});
    }
};

// One scenario. `act` runs against a fresh Checks, and `reported` is compared word for word in
// three places.
struct Case {
    const char* what;
    std::function<void(Checks&)> act;
    const char* reported;  // the one violation expected, or nullptr for none
};

// Each misuse case expects exactly one text. The correct-use cases, which call the same functions
// properly, expect none.
TEST(JniChecks, EachMisuseIsReportedOnceAndCorrectUseNever) {
    const Case cases[] = {
        // ---- a pending exception ----
        {"a call with an exception pending",
         [](Checks& c) {
             // The unknown class leaves NoClassDefFoundError pending. The next call is the misuse,
             // and ExceptionClear is allowed, so exactly one report results. It quotes the pending
             // exception.
             c.env->FindClass("no/Such");
             c.env->NewStringUTF("x");
             c.env->ExceptionClear();
         },
         "NewStringUTF: called with a pending exception (java.lang.NoClassDefFoundError: no/Such)"},
        {"only the calls allowed with an exception pending",
         [](Checks& c) {
             // The string, its UTF chars, the global and the frame are made before the exception,
             // so that each call allowed while it is pending has something real to release.
             jstring text = c.env->NewStringUTF("x");
             const char* utf = c.env->GetStringUTFChars(text, nullptr);
             jobject global = c.env->NewGlobalRef(text);
             // The frame is pushed here so that the PopLocalFrame made while the exception is
             // pending has a frame of its own. Without it, the pop would itself be a violation.
             c.env->PushLocalFrame(2);
             c.env->FindClass("no/Such");
             c.env->ExceptionCheck();
             c.env->DeleteLocalRef(c.env->ExceptionOccurred());
             c.env->PopLocalFrame(nullptr);
             c.env->EnsureLocalCapacity(4);
             c.env->ReleaseStringUTFChars(text, utf);
             c.env->DeleteGlobalRef(global);
             c.env->DeleteLocalRef(text);
             // ExceptionDescribe clears the pending exception, so the case ends with nothing
             // pending.
             c.env->ExceptionDescribe();
         },
         nullptr},
        // ---- dead local references ----
        {"a local used after DeleteLocalRef",
         [](Checks& c) {
             jstring gone = c.env->NewStringUTF("gone");
             c.env->DeleteLocalRef(gone);
             // `gone` still holds the deleted handle, so the environment can tell a dead local
             // from a foreign object and name DeleteLocalRef as the cause.
             c.env->GetStringLength(gone);
         },
         "GetStringLength: got a local reference used after DeleteLocalRef"},
        {"a local a native kept past its return",
         [](Checks& c) {
             c.call(keepLocal, "keep0");
             // g_kept came from the frame of keep0, which ended when the call returned.
             c.env->GetStringLength(static_cast<jstring>(g_kept));
         },
         "GetStringLength: got a local reference used after the frame of the native qlxtest/Checks.keep0 ended"},
        {"a local used after PopLocalFrame",
         [](Checks& c) {
             c.env->PushLocalFrame(4);
             jstring inner = c.env->NewStringUTF("inner");
             // `inner` belonged to the popped frame. Passing nullptr hands nothing back to the
             // outer frame.
             c.env->PopLocalFrame(nullptr);
             c.env->GetStringLength(inner);
         },
         "GetStringLength: got a local reference used after the frame of PushLocalFrame ended"},
        {"a global used after DeleteGlobalRef",
         [](Checks& c) {
             // Only the global is deleted here. The local the global was made from stays live, so
             // the report can only concern the global.
             jobject global = c.env->NewGlobalRef(c.env->NewStringUTF("g"));
             c.env->DeleteGlobalRef(global);
             c.env->GetStringLength(static_cast<jstring>(global));
         },
         "GetStringLength: got a global reference used after DeleteGlobalRef"},
        {"the result of PopLocalFrame lives on in the outer frame",
         [](Checks& c) {
             // Three locals in a frame of capacity 4, so no capacity report results.
             g_count = 3;
             const jvalue result = jnienv::callNativeFunction(c.env, reinterpret_cast<void*>(framedResult), kChecks,
                                                              "framed0", "()Ljava/lang/String;", {});
             // 6 is the length of "framed". The handle survived the frame's end because
             // PopLocalFrame returned it into the calling frame.
             EXPECT_EQ(c.env->GetStringLength(static_cast<jstring>(result.l)), 6);
         },
         nullptr},
        // ---- threads ----
        {"an environment used on another thread",
         [](Checks& c) { onOtherThread([&c] { c.env->NewStringUTF("elsewhere"); }); },
         "NewStringUTF: the JNIEnv of thread main used on another thread"},
        {"a local of another thread",
         [](Checks& c) {
             // `mine` is a local of the main thread, and the other thread reads it through its own
             // environment.
             jstring mine = c.env->NewStringUTF("mine");
             onOtherThread([&c, mine] {
                 JNIEnv* own = jnienv::attach(*c.vm);
                 own->GetStringLength(mine);
                 // Detaches before the thread ends so the VM holds no attachment for a finished
                 // thread.
                 jnienv::javaVm(*c.vm)->DetachCurrentThread();
             });
         },
         "GetStringLength: got a local reference of thread main"},
        {"an attached thread on its own environment, with a global",
         [](Checks& c) {
             // Globals may be used on any attached thread. It is deleted only after onOtherThread
             // has waited for the thread.
             jobject shared = c.env->NewGlobalRef(c.env->NewStringUTF("shared"));
             onOtherThread([&c, shared] {
                 JNIEnv* own = nullptr;
                 // Attaches through the JavaVM interface itself rather than through
                 // jnienv::attach.
                 jnienv::javaVm(*c.vm)->AttachCurrentThread(reinterpret_cast<void**>(&own), nullptr);
                 EXPECT_EQ(own->GetStringLength(static_cast<jstring>(shared)), 6);
                 jnienv::javaVm(*c.vm)->DetachCurrentThread();
             });
             c.env->DeleteGlobalRef(shared);
         },
         nullptr},
        // ---- local capacity ----
        {"a native leaking locals in a loop",
         [](Checks& c) {
             // 40 locals without deletion. The expected single report is made at the 17th local.
             g_count = 40;
             c.call(makeLocals, "leak0");
         },
         "NewStringUTF: 17 live local references in the frame of the native qlxtest/Checks.leak0, more than its "
         "capacity of 16"},
        {"a native making its 16 locals",
         [](Checks& c) {
             // Exactly 16 locals fill the default capacity without exceeding it.
             g_count = 16;
             c.call(makeLocals, "sixteen0");
         },
         nullptr},
        {"a native deleting each local of its loop",
         [](Checks& c) {
             g_count = 200;
             c.call(makeAndDeleteLocals, "loop0");
         },
         nullptr},
        {"a native that ensured its capacity first",
         [](Checks& c) {
             // Same 40 locals as leak0, but after EnsureLocalCapacity(40). The capacity was
             // raised, so nothing is reported.
             g_count = 40;
             c.call(ensureThenMakeLocals, "ensured0");
         },
         nullptr},
        {"more locals than PushLocalFrame asked for",
         [](Checks& c) {
             // Capacity 2, so the third local is the first over it.
             c.env->PushLocalFrame(2);
             for (int i = 0; i < 3; ++i) c.env->NewStringUTF("x");
             c.env->PopLocalFrame(nullptr);
         },
         "NewStringUTF: 3 live local references in the frame of PushLocalFrame, more than its capacity of 2"},
        {"a native returning with its PushLocalFrame not popped",
         [](Checks& c) { c.call(pushWithoutPop, "unbalanced0"); },
         "qlxtest/Checks.unbalanced0: returned with 1 frame(s) of PushLocalFrame not popped"},
        {"PopLocalFrame without PushLocalFrame",
         [](Checks& c) { c.env->PopLocalFrame(nullptr); },
         "PopLocalFrame: no frame of PushLocalFrame to pop (it would end thread main)"},
        // ---- buffers ----
        {"string characters released twice",
         [](Checks& c) {
             jstring text = c.env->NewStringUTF("x");
             const char* utf = c.env->GetStringUTFChars(text, nullptr);
             c.env->ReleaseStringUTFChars(text, utf);
             // The first release ended the buffer's hand-out, so the same pointer is no longer
             // known.
             c.env->ReleaseStringUTFChars(text, utf);
         },
         "ReleaseStringUTFChars: got a buffer that was not handed out, or was released already"},
        {"UTF-16 characters released as modified UTF-8",
         [](Checks& c) {
             jstring text = c.env->NewStringUTF("x");
             const jchar* chars = c.env->GetStringChars(text, nullptr);
             // A UTF-16 buffer is not among the handed-out UTF-8 buffers, so it is refused. The
             // following ReleaseStringChars shows the wrong release did not consume it.
             c.env->ReleaseStringUTFChars(text, reinterpret_cast<const char*>(chars));
             c.env->ReleaseStringChars(text, chars);
         },
         "ReleaseStringUTFChars: got a buffer that was not handed out, or was released already"},
        {"array elements that no Get handed out",
         [](Checks& c) {
             jbyteArray array = c.env->NewByteArray(4);
             jbyte own[4] = {};
             // `own` is a caller's array that no Get produced. JNI_ABORT still counts as a release
             // attempt.
             c.env->ReleaseByteArrayElements(array, own, JNI_ABORT);
         },
         "ReleaseByteArrayElements: got elements that were not handed out, or were released already"},
        {"array elements released with another array",
         [](Checks& c) {
             jintArray first = c.env->NewIntArray(2), second = c.env->NewIntArray(2);
             jint* elements = c.env->GetIntArrayElements(first, nullptr);
             // The elements are matched to `first`, the array they came from, so releasing them
             // against `second` is reported.
             c.env->ReleaseIntArrayElements(second, elements, 0);
         },
         "ReleaseIntArrayElements: released elements with another array"},
        {"string characters released with another string",
         [](Checks& c) {
             jstring one = c.env->NewStringUTF("one"), two = c.env->NewStringUTF("two");
             const char* utf = c.env->GetStringUTFChars(one, nullptr);
             // The buffer is tracked together with its source string, so releasing it against
             // `two` is reported.
             c.env->ReleaseStringUTFChars(two, utf);
         },
         "ReleaseStringUTFChars: released a buffer with another object than the one it came from"},
        {"every Get released once by its own Release",
         [](Checks& c) {
             jstring text = c.env->NewStringUTF("x");
             c.env->ReleaseStringChars(text, c.env->GetStringChars(text, nullptr));
             c.env->ReleaseStringUTFChars(text, c.env->GetStringUTFChars(text, nullptr));
             jbooleanArray flags = jnienv::newBooleanArray(c.env, {true});
             jboolean* elements = c.env->GetBooleanArrayElements(flags, nullptr);
             // JNI_COMMIT copies back but keeps the buffer handed out. That is why a second
             // release with mode 0 is valid and finally frees it.
             c.env->ReleaseBooleanArrayElements(flags, elements, JNI_COMMIT);
             c.env->ReleaseBooleanArrayElements(flags, elements, 0);
             // Zero outstanding buffers confirms that each Get was matched by exactly one freeing
             // Release.
             EXPECT_EQ(jnienv::outstandingBuffers(*c.vm), 0u);
         },
         nullptr},
        // ---- registration ----
        {"a native registered with a signature the class does not declare",
         [](Checks& c) {
             // Declared as (I)V, so a registration with (J)V is refused.
             JNINativeMethod wrong{const_cast<char*>("declared0"), const_cast<char*>("(J)V"),
                                   reinterpret_cast<void*>(keepLocal)};
             EXPECT_EQ(c.env->RegisterNatives(c.env->FindClass(kChecks), &wrong, 1), JNI_ERR);
             // Clears the exception RegisterNatives left pending. Otherwise the next JNI call
             // would add a pending-exception report beyond the one expected.
             c.env->ExceptionClear();
         },
         "RegisterNatives: qlxtest/Checks declares no native declared0 (J)V"},
        {"a native registered as declared",
         [](Checks& c) {
             JNINativeMethod right{const_cast<char*>("declared0"), const_cast<char*>("(I)V"),
                                   reinterpret_cast<void*>(keepLocal)};
             EXPECT_EQ(c.env->RegisterNatives(c.env->FindClass(kChecks), &right, 1), JNI_OK);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the process-wide list so that it holds only what this case produces.
        jnienv::takeViolations();
        Checks checks;
        c.act(checks);
        const std::vector<std::string> expected = c.reported ? std::vector<std::string>{c.reported}
                                                             : std::vector<std::string>{};
        // First place: the VM's own list of violations.
        EXPECT_EQ(jnienv::violations(*checks.vm), expected);
        // Second place: the process-wide list. Taking it also keeps the listener that runs at test
        // end from failing the test for a misuse made on purpose.
        EXPECT_EQ(jnienv::takeViolations(), expected);
        std::vector<std::string> lines;
        // Third place: the transcript's "violation" lines, whose two fields are joined as
        // "function: text" to match the expected strings.
        for (const qlxtranscript::Line& line : qlxtranscript::linesOf(jnienv::transcript(*checks.vm), "violation"))
            lines.push_back(line.at(0) + ": " + line.at(1));
        EXPECT_EQ(lines, expected);
    }
}

// A thread outside any native (the launcher's main thread in a stand-in
// runtime) is held to 16 locals when the VM is made so.
TEST(JniChecks, ThreadFramesAreLimitedWhenTheVmSaysSo) {
    // Runs the same 20 locals once without the limit and once with it.
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "limited" : "free");
        jnienv::VmConfig config;
        config.limitThreadLocals = limited;
        std::vector<std::string> seen;
        // Each report is passed to this callback as well as to the process-wide list.
        config.onViolation = [&seen](const std::string& text) { seen.push_back(text); };
        jnienv::VmPtr vm = jnienv::createVm(config);
        JNIEnv* env = jnienv::attach(*vm);
        // Makes 20 locals on a thread outside any native. When limited, the 17th is the first
        // beyond the 16 and gives the one report.
        for (int i = 0; i < 20; ++i) env->NewStringUTF("arg");
        const std::vector<std::string> expected =
            limited ? std::vector<std::string>{"NewStringUTF: 17 live local references in the frame of thread main, "
                                               "more than its capacity of 16"}
                    : std::vector<std::string>{};
        EXPECT_EQ(seen, expected);
        // Taking the list keeps the test-end listener from failing the limited run.
        EXPECT_EQ(jnienv::takeViolations(), expected);
    }
}

// The stand-ins' transcripts carry violations as lines; reading one hands
// them to the test program's check.
TEST(JniChecks, ViolationLinesOfATranscriptAreTakenWhenRead) {
    qlxtest::TempDir dir;
    const std::wstring path = dir.file(L"transcript.txt");
    // Writes a transcript file by hand with one ordinary line and one violation line.
    ASSERT_TRUE(qlxtranscript::appendLine(path, "call", {"a/B", "c", "()V"}));
    ASSERT_TRUE(qlxtranscript::appendLine(path, "violation", {"NewStringUTF", "called with a pending exception"}));
    // Drops violations read earlier in the program, so the check below sees only this file's.
    qlxtranscript::takeViolationsRead();
    // Reading returns every line, the violation line among them, and queues the violation as a
    // side effect.
    EXPECT_EQ(qlxtranscript::readTranscript(path).size(), 2u);
    EXPECT_EQ(qlxtranscript::takeViolationsRead(),
              std::vector<std::string>{"NewStringUTF: called with a pending exception"});
    // A second take is empty, so each violation read is handed out only once.
    EXPECT_TRUE(qlxtranscript::takeViolationsRead().empty());
}

}  // namespace
