// The object model behind the test JNI environment (shared by its units
// only; tests use jnienv.h).
#ifndef QLX_TEST_JNIENV_INTERNAL_H
#define QLX_TEST_JNIENV_INTERNAL_H

#include <windows.h>

#include <deque>
#include <mutex>
#include <set>
#include <unordered_set>

#include "jnienv.h"

namespace jnienv {

enum class Kind { Instance, String, Class, ObjectArray, ByteArray, IntArray, BooleanArray, Method };

struct ClassInfo;
struct MethodInfo;
struct Object;

// A field's value: primitives in `prim`, references in `object`.
struct Slot {
    jvalue prim{};
    Object* object = nullptr;
};

struct Object {
    uint64_t id = 0;
    ClassInfo* cls = nullptr;
    Kind kind = Kind::Instance;
    std::u16string text;                       // String
    ClassInfo* mirrorOf = nullptr;             // Class
    std::vector<Object*> elements;             // ObjectArray
    std::vector<jbyte> bytes;                  // byte[]
    std::vector<jint> ints;                    // int[]
    std::vector<jboolean> booleans;            // boolean[]
    std::map<std::string, Slot> fields;        // instance fields by name
    std::vector<std::string> constructorArgs;  // anyConstructor classes, described
    MethodInfo* method = nullptr;              // java/lang/reflect/Method
};

struct MethodInfo {
    ClassInfo* owner = nullptr;
    std::string name, signature;
    bool isStatic = true;
    Body body;
};

struct FieldInfo {
    ClassInfo* owner = nullptr;
    std::string name, signature;
    bool isStatic = true;
};

struct NativeBinding {
    std::string name, signature;
    void* function = nullptr;
};

struct ClassInfo {
    std::string name;
    ClassInfo* super = nullptr;
    ClassInfo* component = nullptr;  // arrays of references
    char primitiveComponent = 0;     // arrays of primitives: 'B', 'I', 'Z', ...
    std::deque<MethodInfo> methods;
    std::deque<FieldInfo> fields;
    std::map<std::string, Slot> statics;
    std::vector<std::pair<std::string, std::string>> declaredNatives;
    std::vector<NativeBinding> natives;
    bool anyConstructor = false;
    Object* mirror = nullptr;
};

struct ThreadState;

enum class RefKind { Local, Global };
struct Ref {
    Object* object = nullptr;
    RefKind kind = RefKind::Local;
    bool live = true;
    std::string ended;  // how a dead reference ended, for the report
    ThreadState* thread = nullptr;
};

// The locals a virtual machine guarantees a native, or a thread outside any
// native, without EnsureLocalCapacity.
constexpr size_t kDefaultLocalCapacity = 16;

// The locals made in one frame: a native's call, a PushLocalFrame, a Java
// method body, or the thread's own (frames[0]). A limited frame holds at most
// `capacity` live locals before a checking virtual machine complains;
// EnsureLocalCapacity raises it.
struct Frame {
    std::vector<Ref*> refs;
    bool limited = false;
    size_t capacity = 0;
    size_t base = 0;         // locals the frame got from its caller (a native's receiver)
    std::string owner;       // "the native a/B.c", "PushLocalFrame", ...
    bool pushed = false;     // made by PushLocalFrame (PopLocalFrame may end it)
    bool reported = false;   // over capacity once already
};

struct ThreadState : JNIEnv_ {
    Vm* vm = nullptr;
    DWORD threadId = 0;
    std::string name;
    Object* pending = nullptr;
    std::vector<Frame> frames;  // frames[0]: the thread's own
    const char* function = nullptr;  // the JNI function being run, for reports
};

struct VmHandle : JavaVM_ {
    Vm* vm = nullptr;
};

struct Buffer {
    Object* object = nullptr;
    char kind = 0;  // 'C' string chars, 'U' modified UTF-8, else the array type
};

struct Injection {
    std::string exceptionClass, message;
};

struct Vm {
    std::recursive_mutex lock;
    VmHandle handle;
    VmConfig config;
    bool destroyed = false;
    std::map<DWORD, std::unique_ptr<ThreadState>> threads;
    std::map<std::string, std::unique_ptr<ClassInfo>> classes;
    std::deque<std::unique_ptr<Object>> heap;
    std::deque<std::unique_ptr<Ref>> refs;
    std::unordered_set<const void*> refSet;      // every reference ever made
    std::unordered_set<const void*> methodSet;   // every method id
    std::unordered_set<const void*> fieldSet;    // every field id
    std::set<std::string> hiddenClasses;
    std::set<std::pair<std::string, std::string>> hiddenMembers;
    std::map<std::pair<std::string, std::string>, Injection> throwing;
    unsigned failKinds = 0;
    int succeedFirst = 0;
    std::map<const void*, Buffer> buffers;
    std::vector<std::string> warnings;
    std::vector<std::string> violations;
    std::vector<qlxtranscript::Line> lines;
    std::map<std::string, std::u16string> properties;
    size_t lastNativeLeftLocals = 0;
    uint64_t nextId = 1;
    int threadCounter = 0;
};

// ---- Entry into the model ----------------------------------------------
// Validates the environment of the calling thread and holds the VM lock.
// `function` names the JNI function for faults and warnings (nullptr for
// the environment's own helpers). Without `exceptionSafe`, a pending
// exception is a violation.
struct Entry {
    Entry(JNIEnv* env, const char* function, bool exceptionSafe = false);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    explicit operator bool() const { return t != nullptr; }
    ThreadState* t = nullptr;
    const char* saved = nullptr;  // the function of an enclosing entry
    bool restore = false;
    Vm* vm = nullptr;
    std::unique_lock<std::recursive_mutex> guard;
};

void fault(const std::string& message);
void warn(Vm& vm, const std::string& message);
// Misuse a checking virtual machine reports: kept by the VM, written as a
// "violation" line and added to the process-wide list (takeViolations).
void violation(Vm& vm, const std::string& function, const std::string& what);
void recordLine(Vm& vm, const std::string& event, const std::vector<std::optional<std::string>>& fields);

const JNINativeInterface_* functionTable();
const JNIInvokeInterface_* invokeTable();
// Points every slot of the table (but the reserved ones) at a function that
// reports a fault naming the slot.
void fillUnimplementedSlots(JNINativeInterface_& table);
// The VM behind a JavaVM of this library; faults (naming `function`) and
// returns nullptr for anything else.
Vm* vmOfHandle(JavaVM* handle, const char* function);
void registerVm(Vm* vm);
void unregisterVm(Vm* vm);
// Is `env` an environment of this library (and which)?
ThreadState* threadStateOf(JNIEnv* env);
ThreadState* attachThread(Vm& vm, const char* name);
void forgetThreadState(ThreadState* t);

// ---- Objects and references (VM lock held) -----------------------------
ClassInfo* classNamed(Vm& vm, const std::string& name);  // creates array classes on demand
Object* newObject(Vm& vm, ClassInfo* cls, Kind kind);
Object* newStringObject(Vm& vm, const std::u16string& text);
bool allocationFails(Vm& vm, unsigned kind);
jobject newLocal(ThreadState* t, Object* object);
jobject newGlobal(Vm& vm, Object* object);
// The object behind a reference (nullptr for null); faults on anything else.
bool resolve(ThreadState* t, jobject ref, const char* function, Object*& out);
bool isAssignable(ClassInfo* from, ClassInfo* to);
bool isThrowable(ClassInfo* cls);
void throwPending(ThreadState* t, const std::string& exceptionClass, const std::string& message);
void setPending(ThreadState* t, Object* exception);
std::string throwableText(Object* exception);  // as Throwable.toString
std::string describeObject(Object* object);
std::optional<std::string> valueText(Object* object);  // strings bare, null as nullopt
std::optional<std::string> argumentText(ThreadState* t, char type, const jvalue& value);
std::string javaName(const std::string& internalName);  // slashes to dots

// A new top frame; `limited` frames hold `capacity` live locals.
void pushFrame(ThreadState* t, bool limited = false, size_t capacity = 0, const std::string& owner = "");
// Releases the locals of the top frame; returns how many were still live.
size_t popFrame(ThreadState* t);
size_t liveLocals(const Frame& frame);
// The live locals made in the frame itself (without its base).
size_t madeLocals(const Frame& frame);

// Runs a Java-side method: records the call, applies injected throws, runs
// the body with the lock released, turns the result into a local of the
// caller's frame.
jvalue invokeMethod(Entry& e, MethodInfo* method, Object* self, const jvalue* args);
MethodInfo* findMethod(ClassInfo* cls, const std::string& name, const std::string& signature, bool isStatic);
FieldInfo* findField(ClassInfo* cls, const std::string& name, const std::string& signature, bool isStatic);

// ---- Signatures ---------------------------------------------------------
struct Signature {
    bool valid = false;
    std::vector<std::string> params;  // one type descriptor each
    std::string result;
};
Signature parseSignature(const std::string& signature);
bool isTypeDescriptor(const std::string& type);

// ---- Modified UTF-8 -------------------------------------------------------
std::string toModifiedUtf8(const std::u16string& text);
// Lenient like a virtual machine: a byte that does not start a valid 1-, 2-
// or 3-byte form becomes the character of the same value; `clean` tells
// whether that happened.
std::u16string fromModifiedUtf8(const char* bytes, bool& clean);
std::u16string toU16(const std::wstring& text);
std::wstring fromU16(const std::u16string& text);

}  // namespace jnienv

#endif
