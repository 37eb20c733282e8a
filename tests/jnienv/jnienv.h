// An in-process Java Native Interface environment for the tests: a real
// JNIEnv and JavaVM on jni.h's function tables, over a small object model of
// classes, strings, arrays, references and pending exceptions. The natives
// and the launch code are tested against it in-process, and the stand-in
// jvm.dll serves the same model behind JNI_CreateJavaVM.
//
// Every JNI function the system uses is implemented (see README.md); every
// other slot of the tables reports a fault naming the slot. Misuse that a
// real virtual machine would crash on (a deleted reference, a buffer
// released twice, a Call<Type>Method whose type does not match the method)
// is a fault too. The default fault handler prints the fault and aborts.
#ifndef QLX_TEST_JNIENV_H
#define QLX_TEST_JNIENV_H

#include <jni.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transcript.h"

namespace jnienv {

// Body of a Java-side method. `self` is the object (instance methods and
// constructors) or the class (static methods); `args` holds one jvalue per
// parameter of the signature, objects as local references. Objects are
// returned as local references; a method may throw with throwNew and return
// a zeroed jvalue.
using Body = std::function<jvalue(JNIEnv* env, jobject self, const jvalue* args)>;

struct MethodSpec {
    std::string name;       // "<init>" for a constructor
    std::string signature;  // "(Ljava/lang/String;)V"
    bool isStatic = true;
    Body body;              // empty: does nothing, returns zero or null
};

struct FieldSpec {
    std::string name;
    std::string signature;  // "Ljava/lang/String;", "I", ...
    bool isStatic = true;
};

struct ClassSpec {
    std::string name;  // "com/example/Foo"
    std::string superName = "java/lang/Object";
    std::vector<MethodSpec> methods;
    std::vector<FieldSpec> fields;
    // Declared native methods (name, signature). When empty, RegisterNatives
    // accepts any well-formed name and signature for the class.
    std::vector<std::pair<std::string, std::string>> natives;
    // Every constructor signature exists; the arguments are kept and shown by
    // describe() (classes such as result records that natives construct).
    bool anyConstructor = false;
};

struct VmConfig {
    // Transcript lines are appended to this file as they happen (and kept in
    // memory either way, see transcript()).
    std::wstring transcriptPath;
    // System properties present at creation (the -D options of a launch).
    std::map<std::string, std::wstring> properties;
    // Called by DestroyJavaVM after its transcript line.
    std::function<void()> onDestroy;
    // The thread's own frame of every attached thread holds at most 16 live
    // locals, as for code that runs outside any native (a launcher's main
    // thread, a window thread). Off for the tests' own threads, whose test
    // code makes locals freely.
    bool limitThreadLocals = false;
    // Called with each violation's line (see violations()) as it happens.
    std::function<void(const std::string&)> onViolation;
};

struct Vm;
struct VmDeleter {
    void operator()(Vm* vm) const;
};
using VmPtr = std::unique_ptr<Vm, VmDeleter>;

// A new virtual machine with the built-in classes (java/lang/Object, String,
// Class, Integer, Long, System, ClassLoader, reflect/Method and the
// exceptions). The calling thread is attached.
VmPtr createVm(const VmConfig& config = {});
JavaVM* javaVm(Vm& vm);
// The environment of the calling thread, attaching it when needed.
JNIEnv* attach(Vm& vm);
Vm& vmOf(JNIEnv* env);

// Defines a class; false when the name is taken or the superclass unknown.
bool defineClass(Vm& vm, const ClassSpec& spec);

// ---- Failure injection -------------------------------------------------
// FindClass (and Class.forName) of this class fails with NoClassDefFoundError.
void hideClass(Vm& vm, const std::string& className);
// Method and field lookups of this member name in this class fail
// (NoSuchMethodError, NoSuchFieldError), whatever the signature.
void hideMember(Vm& vm, const std::string& className, const std::string& memberName);
// Calls of this method (any signature) throw the exception instead of
// running the body.
void throwFrom(Vm& vm, const std::string& className, const std::string& methodName,
               const std::string& exceptionClass, const std::string& message);
enum AllocationKind : unsigned {
    kStringAllocation = 1,  // NewString, NewStringUTF
    kArrayAllocation = 2,   // NewObjectArray and the primitive arrays
    kObjectAllocation = 4,  // NewObject, Integer.valueOf, Long.valueOf
};
// Allocations of these kinds succeed `succeedFirst` more times, then fail
// with OutOfMemoryError (null result) until called again with kinds 0.
void failAllocations(Vm& vm, unsigned kinds, int succeedFirst = 0);

// ---- Java-side helpers (method bodies and tests) -----------------------
// Makes an exception of that class pending (the class must be a Throwable).
void throwNew(JNIEnv* env, const std::string& exceptionClass, const std::string& message);
jstring newString(JNIEnv* env, const std::wstring& text);
std::wstring stringText(JNIEnv* env, jstring text);  // "" for null
jobjectArray newStringArray(JNIEnv* env, const std::vector<std::optional<std::wstring>>& items);
jbyteArray newByteArray(JNIEnv* env, const std::string& bytes);
jintArray newIntArray(JNIEnv* env, const std::vector<jint>& values);
jbooleanArray newBooleanArray(JNIEnv* env, const std::vector<bool>& values);
std::vector<std::optional<std::wstring>> stringArrayItems(JNIEnv* env, jobjectArray array);
std::string byteArrayBytes(JNIEnv* env, jbyteArray array);
std::vector<jint> intArrayValues(JNIEnv* env, jintArray array);
std::vector<bool> booleanArrayValues(JNIEnv* env, jbooleanArray array);
// A java/lang/reflect/Method object for a method of a class.
jobject reflectMethod(JNIEnv* env, const std::string& className, const std::string& name,
                      const std::string& signature);
// A new instance of an anyConstructor class or of a class with a "()V"
// constructor, without running a constructor body. Its instance fields can
// be set with setField.
jobject newInstance(JNIEnv* env, const std::string& className);
void setField(JNIEnv* env, jobject object, const std::string& name, jobject value);
// The object rendered for transcripts and assertions: null, "text" (quoted),
// Integer(5), Long(5), class a/B, byte[]{1,2}, java/lang/String[]{"a",null},
// a/B("constructor","args"), java/lang/RuntimeException("message"), a/B@7.
std::string describe(JNIEnv* env, jobject object);
// The pending exception as Throwable.toString gives it, or "" when none.
std::string pendingException(JNIEnv* env);
// A static field of a class, rendered like describe(); nullopt when unset
// or unknown.
std::optional<std::string> staticFieldValue(Vm& vm, const std::string& className, const std::string& fieldName);
std::optional<std::wstring> systemProperty(Vm& vm, const std::string& name);

// ---- Natives -----------------------------------------------------------
// Calls a native bound with RegisterNatives, as Java would call it: a static
// native receives the class, an instance native `self` (see below). An empty
// signature picks the only registration of that name. The arguments follow
// the signature (integer, long, boolean and reference parameters, at most
// 20). Locals the native leaves behind are released on return; the result
// becomes a local of the caller. Recorded as "nativeCall" and
// "nativeResult". With no such registration: UnsatisfiedLinkError pending.
jvalue callNative(JNIEnv* env, const std::string& className, const std::string& name, const std::string& signature,
                  const std::vector<jvalue>& args, jobject self = nullptr);
// The same for a function found some other way (an exported Java_ name).
jvalue callNativeFunction(JNIEnv* env, void* function, const std::string& className, const std::string& name,
                          const std::string& signature, const std::vector<jvalue>& args, jobject self = nullptr);
struct RegisteredNative {
    std::string className, name, signature;
    void* function = nullptr;
};
std::vector<RegisteredNative> registeredNatives(Vm& vm);
// The standard exported name of a native: Java_<class>_<method>, with the
// usual escapes (_1 for "_", _0xxxx for other characters).
std::string nativeExportName(const std::string& className, const std::string& method);
// An address as the transcript writes it: "0x" and lower-case hex digits.
std::string addressText(const void* address);

// ---- Bookkeeping for assertions ----------------------------------------
size_t localRefCount(JNIEnv* env);  // live local references of this thread
size_t globalRefCount(Vm& vm);
// String and array buffers handed out and not yet released.
size_t outstandingBuffers(Vm& vm);
// Local references a native left behind when it returned (last callNative).
size_t lastNativeLeftLocals(Vm& vm);
// Doubtful but harmless use, one line each (bytes that are not modified
// UTF-8, a field given a value of another type).
std::vector<std::string> warnings(Vm& vm);
// Misuse a checking virtual machine reports, one line each ("Function: what
// was wrong"): a call (other than the few allowed) with an exception
// pending, a local reference used after DeleteLocalRef or after its frame
// ended, an environment or local used on another thread, more live locals
// than the frame's capacity (16 in a native unless raised with
// EnsureLocalCapacity or PushLocalFrame), a Release of a buffer that the
// matching Get did not hand out (or released twice, or with another
// object), a RegisterNatives of a method the class does not declare native.
std::vector<std::string> violations(Vm& vm);
// The violations of every VM of this module since the last call, taken; the
// test program fails a test that leaves any (see tests/unit/jni_checks.cpp).
std::vector<std::string> takeViolations();
// Everything recorded so far, in order.
std::vector<qlxtranscript::Line> transcript(Vm& vm);
// Adds a line of the caller's own to the transcript.
void record(Vm& vm, const std::string& event, const std::vector<std::optional<std::string>>& fields);

// ---- Faults ------------------------------------------------------------
// A fault is a gap of this environment (an unimplemented slot) or a misuse
// that would crash a real virtual machine. The handler gets one line naming
// it; when it returns, the JNI function returns zero or null. Process-wide.
using FaultHandler = void (*)(const std::string& message);
FaultHandler setFaultHandler(FaultHandler handler);

}  // namespace jnienv

#endif
