// The object model: entry checks, objects, references, exceptions, method
// invocation, signatures and modified UTF-8.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "jnienv_internal.h"

namespace jnienv {

namespace {

// Writes the message to stderr, flushes so it survives the abort, then ends the process; any
// handler installed through setFaultHandler replaces this.
void defaultFaultHandler(const std::string& message) {
    fprintf(stderr, "jnienv fault: %s\n", message.c_str());
    fflush(stderr);
    std::abort();
}

// Atomic so a handler can be swapped while other threads report faults; fault() loads it once per
// call.
std::atomic<FaultHandler> g_faultHandler{defaultFaultHandler};

// Every violation of every VM of this module not yet taken.
std::mutex g_violationsLock;
// Fed by violation() from every VM under g_violationsLock and emptied only by takeViolations, so
// it outlives the VMs that filled it.
std::vector<std::string> g_violations;

std::mutex g_envRegistryLock;
// Holds the address of each ThreadState (as a JNIEnv*) and each registered VmHandle (as a
// JavaVM*); a pointer is treated as one of this library's only while it is in this set, so
// unregistered or foreign pointers are reported instead of being cast.
std::set<const void*> g_envRegistry;  // every live ThreadState and VmHandle

// Escapes only double quotes and backslashes: a"b becomes "a\"b" with the quotes around it.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Builds a Java-style type for describeObject: an array of references recurses through its
// component, so "[[I" gives "int[]" + "[]" = "int[][]". Non-array classes and unlisted primitive
// codes keep the internal name, slashes included.
std::string typeName(ClassInfo* cls) {
    if (cls->component) return typeName(cls->component) + "[]";
    switch (cls->primitiveComponent) {
    case 0: return cls->name;
    case 'Z': return "boolean[]";
    case 'B': return "byte[]";
    case 'C': return "char[]";
    case 'S': return "short[]";
    case 'I': return "int[]";
    case 'J': return "long[]";
    case 'F': return "float[]";
    case 'D': return "double[]";
    default: return cls->name;
    }
}

// Comma-separated elements with no spaces; jboolean becomes true/false, and the other types go
// through std::to_string (a jbyte is widened to int first), so bytes {1,-2} give "1,-2".
template <typename T>
std::string joined(const std::vector<T>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ",";
        if constexpr (std::is_same_v<T, jboolean>) out += values[i] ? "true" : "false";
        else out += std::to_string(values[i]);
    }
    return out;
}

}  // namespace

// A null handler puts the default back; the previous handler is returned so a test can restore it.
FaultHandler setFaultHandler(FaultHandler handler) {
    return g_faultHandler.exchange(handler ? handler : defaultFaultHandler);
}

void fault(const std::string& message) { g_faultHandler.load()(message); }

// Kept in the VM's warnings and also written as a transcript line, so each warning appears in both
// places.
void warn(Vm& vm, const std::string& message) {
    vm.warnings.push_back(message);
    recordLine(vm, "warning", {message});
}

// Goes to four places in order: the VM's list, a transcript line with the function and the text as
// separate fields, the configured onViolation callback, and the process-wide list. The callback
// runs before the global lock is taken.
void violation(Vm& vm, const std::string& function, const std::string& what) {
    const std::string text = function + ": " + what;
    vm.violations.push_back(text);
    recordLine(vm, "violation", {function, what});
    if (vm.config.onViolation) vm.config.onViolation(text);
    std::lock_guard<std::mutex> hold(g_violationsLock);
    g_violations.push_back(text);
}

// Returns everything gathered so far and leaves the list empty, so a second call only sees
// violations reported after the first.
std::vector<std::string> takeViolations() {
    std::lock_guard<std::mutex> hold(g_violationsLock);
    return std::exchange(g_violations, {});
}

// The line is always kept in memory; it is also appended to the transcript file when a path is
// configured.
void recordLine(Vm& vm, const std::string& event, const std::vector<std::optional<std::string>>& fields) {
    vm.lines.push_back({event, fields});
    if (!vm.config.transcriptPath.empty()) qlxtranscript::appendLine(vm.config.transcriptPath, event, fields);
}

// The registry is checked before the cast, so an environment from elsewhere, or one removed by
// unregisterVm or forgetThreadState, gives nullptr.
ThreadState* threadStateOf(JNIEnv* env) {
    std::lock_guard<std::mutex> hold(g_envRegistryLock);
    return g_envRegistry.count(env) ? static_cast<ThreadState*>(env) : nullptr;
}

// Each OS thread gets one state per VM: a second attach on the same thread returns the existing
// state and ignores `name`. An unnamed first thread is "main"; later unnamed ones are "Thread-0",
// "Thread-1" and so on.
ThreadState* attachThread(Vm& vm, const char* name) {
    const DWORD id = GetCurrentThreadId();
    auto found = vm.threads.find(id);
    if (found != vm.threads.end()) return found->second.get();
    auto t = std::make_unique<ThreadState>();
    t->functions = functionTable();
    t->vm = &vm;
    t->threadId = id;
    t->name = name ? name : vm.threads.empty() ? "main" : "Thread-" + std::to_string(vm.threadCounter++);
    // frames[0] is the thread's own frame; it is limited to kDefaultLocalCapacity only when the VM
    // is configured to limit thread locals.
    t->frames.emplace_back();
    if (vm.config.limitThreadLocals) {
        t->frames.back().limited = true;
        t->frames.back().capacity = kDefaultLocalCapacity;
    }
    t->frames.back().owner = "thread " + t->name;
    {
        std::lock_guard<std::mutex> hold(g_envRegistryLock);
        g_envRegistry.insert(static_cast<JNIEnv*>(t.get()));
    }
    ThreadState* raw = t.get();
    vm.threads[id] = std::move(t);
    return raw;
}

void registerVm(Vm* vm) {
    std::lock_guard<std::mutex> hold(g_envRegistryLock);
    g_envRegistry.insert(static_cast<JavaVM*>(&vm->handle));
}

// Also drops every thread environment of the VM, so any later use of those JNIEnv pointers faults
// as an unknown JNIEnv.
void unregisterVm(Vm* vm) {
    std::lock_guard<std::mutex> hold(g_envRegistryLock);
    g_envRegistry.erase(static_cast<JavaVM*>(&vm->handle));
    for (auto& [id, t] : vm->threads) g_envRegistry.erase(static_cast<JNIEnv*>(t.get()));
}

// The registry lock is released before fault() is called, so a fault handler that reenters the
// library does not deadlock on it.
Vm* vmOfHandle(JavaVM* handle, const char* function) {
    {
        std::lock_guard<std::mutex> hold(g_envRegistryLock);
        if (handle && g_envRegistry.count(handle)) return static_cast<VmHandle*>(handle)->vm;
    }
    fault(std::string(function) + " called with " + (handle ? "an unknown JavaVM" : "a null JavaVM"));
    return nullptr;
}

void forgetThreadState(ThreadState* t) {
    std::lock_guard<std::mutex> hold(g_envRegistryLock);
    g_envRegistry.erase(static_cast<JNIEnv*>(t));
}

// When this returns with t left null (unknown environment or destroyed VM), the entry tests false
// and holds no lock; callers must check it before using t or vm.
Entry::Entry(JNIEnv* env, const char* function, bool exceptionSafe) {
    const std::string name = function ? function : "a helper";
    ThreadState* state = env ? threadStateOf(env) : nullptr;
    if (!state) {
        fault(name + " called with " + (env ? "an unknown JNIEnv" : "a null JNIEnv"));
        return;
    }
    // The VM's lock is recursive, so a JNI function that enters again on the same thread, such as
    // a method body's calls, does not block on itself.
    guard = std::unique_lock<std::recursive_mutex>(state->vm->lock);
    if (state->vm->destroyed) {
        fault(name + " called after DestroyJavaVM");
        guard.unlock();
        return;
    }
    t = state;
    vm = state->vm;
    // Using an environment on the wrong thread is reported but does not stop the call.
    if (t->threadId != GetCurrentThreadId())
        violation(*vm, name, "the JNIEnv of thread " + t->name + " used on another thread");
    // Helpers (function nullptr) and exception-safe functions skip this check; only a named JNI
    // function called while an exception is pending is reported.
    if (function && !exceptionSafe && t->pending)
        violation(*vm, name, "called with a pending exception (" + throwableText(t->pending) + ")");
    // The enclosing entry's function name is saved so nested entries report the innermost JNI
    // function, and the destructor puts the outer name back.
    if (function) {
        saved = t->function;
        t->function = function;
        restore = true;
    }
}

Entry::~Entry() {
    if (restore) t->function = saved;
}

// ---- Objects and references --------------------------------------------

ClassInfo* classNamed(Vm& vm, const std::string& name) {
    auto found = vm.classes.find(name);
    if (found != vm.classes.end()) return found->second.get();
    // Only array classes are made on demand; any other unknown name, or a name that is not a
    // complete descriptor, gives nullptr.
    if (name.size() < 2 || name[0] != '[' || !isTypeDescriptor(name)) return nullptr;
    ClassInfo* component = nullptr;
    char primitive = 0;
    // For "[Ljava/lang/String;" (19 chars), substr(2, 16) drops "[L" and ";" to give
    // "java/lang/String"; "[[I" recurses on "[I", whose component is the primitive 'I'.
    if (name[1] == 'L') component = classNamed(vm, name.substr(2, name.size() - 3));
    else if (name[1] == '[') component = classNamed(vm, name.substr(1));
    else primitive = name[1];
    if (!component && !primitive) return nullptr;
    auto cls = std::make_unique<ClassInfo>();
    cls->name = name;
    cls->super = classNamed(vm, "java/lang/Object");
    cls->component = component;
    cls->primitiveComponent = primitive;
    ClassInfo* raw = cls.get();
    // Registered before its mirror is made, so the class is already found by name while the mirror
    // is created.
    vm.classes[name] = std::move(cls);
    raw->mirror = newObject(vm, classNamed(vm, "java/lang/Class"), Kind::Class);
    raw->mirror->mirrorOf = raw;
    return raw;
}

Object* newObject(Vm& vm, ClassInfo* cls, Kind kind) {
    auto object = std::make_unique<Object>();
    object->id = vm.nextId++;
    object->cls = cls;
    object->kind = kind;
    vm.heap.push_back(std::move(object));
    return vm.heap.back().get();
}

Object* newStringObject(Vm& vm, const std::u16string& text) {
    Object* s = newObject(vm, classNamed(vm, "java/lang/String"), Kind::String);
    s->text = text;
    return s;
}

// `kind` is a bit tested against failKinds. succeedFirst is one counter shared by all selected
// kinds: with it at 2, the first two matching allocations succeed and every later one fails.
bool allocationFails(Vm& vm, unsigned kind) {
    if (!(vm.failKinds & kind)) return false;
    if (vm.succeedFirst > 0) {
        --vm.succeedFirst;
        return false;
    }
    return true;
}

jobject newLocal(ThreadState* t, Object* object) {
    // A null object gives a null reference and no Ref, so it never counts against frame capacity.
    if (!object) return nullptr;
    Vm& vm = *t->vm;
    vm.refs.push_back(std::make_unique<Ref>());
    Ref* ref = vm.refs.back().get();
    ref->object = object;
    ref->kind = RefKind::Local;
    ref->thread = t;
    vm.refSet.insert(ref);
    Frame& frame = t->frames.back();
    frame.refs.push_back(ref);
    // Counts only locals made in the frame itself, without its base. With capacity 16, the 17th
    // live local is reported; the frame's reported flag keeps the 18th and later from being
    // reported again.
    const size_t live = madeLocals(frame);
    if (frame.limited && live > frame.capacity && !frame.reported) {
        frame.reported = true;
        violation(vm, t->function ? t->function : "a local reference",
                  std::to_string(live) + " live local references in the frame of " + frame.owner +
                      ", more than its capacity of " + std::to_string(frame.capacity));
    }
    return reinterpret_cast<jobject>(ref);
}

jobject newGlobal(Vm& vm, Object* object) {
    if (!object) return nullptr;
    vm.refs.push_back(std::make_unique<Ref>());
    Ref* ref = vm.refs.back().get();
    ref->object = object;
    ref->kind = RefKind::Global;
    vm.refSet.insert(ref);
    return reinterpret_cast<jobject>(ref);
}

// A null handle resolves to a null object and succeeds. A pointer never issued as a reference
// faults; a dead reference or another thread's local is a violation; either way out stays null and
// false is returned.
bool resolve(ThreadState* t, jobject handle, const char* function, Object*& out) {
    out = nullptr;
    if (!handle) return true;
    const std::string name = function ? function : "a helper";
    // refSet keeps every reference ever made and Refs are never freed, so a dead handle is still
    // recognized here and its Ref can be read to explain how it ended.
    if (!t->vm->refSet.count(handle)) {
        fault(name + " got something that is not a reference");
        return false;
    }
    const Ref* ref = reinterpret_cast<const Ref*>(handle);
    if (!ref->live) {
        violation(*t->vm, name,
                  std::string("got a ") + (ref->kind == RefKind::Local ? "local" : "global") + " reference " + ref->ended);
        return false;
    }
    if (ref->kind == RefKind::Local && ref->thread != t) {
        violation(*t->vm, name, "got a local reference of thread " + ref->thread->name);
        return false;
    }
    out = ref->object;
    return true;
}

// Anything is assignable to java/lang/Object. Reference arrays compare their components, so
// String[] goes to Object[]. Primitive arrays match only the identical class. Everything else
// walks the superclass chain of `from`.
bool isAssignable(ClassInfo* from, ClassInfo* to) {
    if (!from || !to) return false;
    if (to->name == "java/lang/Object") return true;
    if (from->component && to->component) return isAssignable(from->component, to->component);
    if (from->primitiveComponent || to->primitiveComponent) return from == to;
    for (ClassInfo* c = from; c; c = c->super)
        if (c == to) return true;
    return false;
}

bool isThrowable(ClassInfo* cls) {
    for (ClassInfo* c = cls; c; c = c->super)
        if (c->name == "java/lang/Throwable") return true;
    return false;
}

std::string javaName(const std::string& internalName) {
    std::string out = internalName;
    for (char& c : out)
        if (c == '/') c = '.';
    return out;
}

// Gives the dotted class name, plus ": message" only when a message string is set, e.g.
// "java.lang.IllegalStateException: bad".
std::string throwableText(Object* exception) {
    if (!exception) return {};
    std::string text = javaName(exception->cls->name);
    auto message = exception->fields.find("message");
    if (message != exception->fields.end() && message->second.object)
        text += ": " + qlxtranscript::utf8(message->second.object->text);
    return text;
}

// Replaces any earlier pending exception without reporting it, and records an "exception" line
// whose message field is absent when there is no message string.
void setPending(ThreadState* t, Object* exception) {
    t->pending = exception;
    auto message = exception->fields.find("message");
    recordLine(*t->vm, "exception",
               {exception->cls->name, message != exception->fields.end() && message->second.object
                                          ? std::optional<std::string>(qlxtranscript::utf8(message->second.object->text))
                                          : std::nullopt});
}

void throwPending(ThreadState* t, const std::string& exceptionClass, const std::string& message) {
    Vm& vm = *t->vm;
    ClassInfo* cls = classNamed(vm, exceptionClass);
    // If the fault handler returns, the throw goes ahead as java/lang/Error so that an exception
    // is still pending.
    if (!cls || !isThrowable(cls)) {
        fault("throwing " + exceptionClass + ", which is not a known Throwable class");
        cls = classNamed(vm, "java/lang/Error");
    }
    Object* exception = newObject(vm, cls, Kind::Instance);
    // The message is widened and then copied unit by unit into a Java string.
    exception->fields["message"].object = newStringObject(vm, toU16(qlxtranscript::widen(message)));
    setPending(t, exception);
}

// Strings are quoted; Integer and Long boxes show their "value" field; throwables show their
// message; anyConstructor instances show the constructor arguments recorded by invokeMethod. Any
// other instance is the class name plus its heap id, e.g. "a/B@7".
std::string describeObject(Object* object) {
    if (!object) return "null";
    switch (object->kind) {
    case Kind::String: return quoted(qlxtranscript::utf8(object->text));
    case Kind::Class: return "class " + object->mirrorOf->name;
    case Kind::Method:
        return "method " + object->method->owner->name + "." + object->method->name + object->method->signature;
    case Kind::ObjectArray: {
        std::string out = typeName(object->cls) + "{";
        for (size_t i = 0; i < object->elements.size(); ++i) {
            if (i) out += ",";
            out += describeObject(object->elements[i]);
        }
        return out + "}";
    }
    case Kind::ByteArray: return "byte[]{" + joined(object->bytes) + "}";
    case Kind::IntArray: return "int[]{" + joined(object->ints) + "}";
    case Kind::BooleanArray: return "boolean[]{" + joined(object->booleans) + "}";
    case Kind::Instance: break;
    }
    const std::string& name = object->cls->name;
    auto value = object->fields.find("value");
    if (name == "java/lang/Integer" && value != object->fields.end())
        return "Integer(" + std::to_string(value->second.prim.i) + ")";
    if (name == "java/lang/Long" && value != object->fields.end())
        return "Long(" + std::to_string(value->second.prim.j) + ")";
    if (isThrowable(object->cls)) {
        auto message = object->fields.find("message");
        return name + "(" + (message != object->fields.end() ? describeObject(message->second.object) : "null") + ")";
    }
    if (object->cls->anyConstructor) {
        std::string out = name + "(";
        for (size_t i = 0; i < object->constructorArgs.size(); ++i) {
            if (i) out += ",";
            out += object->constructorArgs[i];
        }
        return out + ")";
    }
    return name + "@" + std::to_string(object->id);
}

// Unlike describeObject, a string is returned bare (no quotes), and null gives nullopt so the
// transcript field is empty.
std::optional<std::string> valueText(Object* object) {
    if (!object) return std::nullopt;
    if (object->kind == Kind::String) return qlxtranscript::utf8(object->text);
    return describeObject(object);
}

// The type is the first character of a parameter descriptor; 'L' and '[' both take the default
// branch and are resolved. A reference that cannot be resolved is shown as "<bad reference>" after
// resolve has reported it.
std::optional<std::string> argumentText(ThreadState* t, char type, const jvalue& value) {
    switch (type) {
    case 'Z': return value.z ? "true" : "false";
    case 'B': return std::to_string(value.b);
    case 'C': return std::to_string(value.c);
    case 'S': return std::to_string(value.s);
    case 'I': return std::to_string(value.i);
    case 'J': return std::to_string(value.j);
    case 'F': return std::to_string(value.f);
    case 'D': return std::to_string(value.d);
    default: {
        Object* object = nullptr;
        if (!resolve(t, value.l, "a method argument", object)) return "<bad reference>";
        return valueText(object);
    }
    }
}

void pushFrame(ThreadState* t, bool limited, size_t capacity, const std::string& owner) {
    t->frames.emplace_back();
    t->frames.back().limited = limited;
    t->frames.back().capacity = capacity;
    t->frames.back().owner = owner;
}

size_t liveLocals(const Frame& frame) {
    size_t live = 0;
    for (const Ref* ref : frame.refs) live += ref->live ? 1 : 0;
    return live;
}

// base holds the locals a frame got from its caller, so they do not count against its capacity;
// the result is clamped at zero when fewer are live.
size_t madeLocals(const Frame& frame) {
    const size_t live = liveLocals(frame);
    return live > frame.base ? live - frame.base : 0;
}

// The live count is taken before the locals are ended. Only locals still live get the "frame
// ended" reason, so a reference deleted earlier keeps its own.
size_t popFrame(ThreadState* t) {
    const size_t live = liveLocals(t->frames.back());
    for (Ref* ref : t->frames.back().refs) {
        if (ref->live) ref->ended = "used after the frame of " + t->frames.back().owner + " ended";
        ref->live = false;
    }
    t->frames.pop_back();
    return live;
}

// Static-ness must match as well as name and signature. Inherited methods are found through the
// superclass chain, but "<init>" is searched only in `cls` itself.
MethodInfo* findMethod(ClassInfo* cls, const std::string& name, const std::string& signature, bool isStatic) {
    for (ClassInfo* c = cls; c; c = c->super) {
        for (MethodInfo& m : c->methods)
            if (m.name == name && m.signature == signature && m.isStatic == isStatic) return &m;
        if (name == "<init>") break;  // constructors are not inherited
    }
    return nullptr;
}

FieldInfo* findField(ClassInfo* cls, const std::string& name, const std::string& signature, bool isStatic) {
    for (ClassInfo* c = cls; c; c = c->super)
        for (FieldInfo& f : c->fields)
            if (f.name == name && f.signature == signature && f.isStatic == isStatic) return &f;
    return nullptr;
}

// Order matters: the call line is recorded first, so an injected throw (matched by class and
// method name, any signature) still appears in the transcript, and it returns a zeroed value with
// the exception pending instead of running the body.
jvalue invokeMethod(Entry& e, MethodInfo* method, Object* self, const jvalue* args) {
    ThreadState* t = e.t;
    const Signature sig = parseSignature(method->signature);
    std::vector<std::optional<std::string>> fields = {method->owner->name, method->name, method->signature};
    for (size_t i = 0; i < sig.params.size(); ++i) fields.push_back(argumentText(t, sig.params[i][0], args[i]));
    recordLine(*e.vm, "call", fields);

    auto injected = e.vm->throwing.find({method->owner->name, method->name});
    if (injected != e.vm->throwing.end()) {
        throwPending(t, injected->second.exceptionClass, injected->second.message);
        return {};
    }
    // For anyConstructor classes each argument is described and stored on the new object, so
    // describeObject can show it as a/B(1,"x").
    if (method->owner->anyConstructor && method->name == "<init>" && self)
        for (size_t i = 0; i < sig.params.size(); ++i) {
            Object* arg = nullptr;
            if (sig.params[i][0] == 'L' || sig.params[i][0] == '[') resolve(t, args[i].l, nullptr, arg);
            self->constructorArgs.push_back(sig.params[i][0] == 'L' || sig.params[i][0] == '['
                                                ? describeObject(arg)
                                                : argumentText(t, sig.params[i][0], args[i]).value_or("null"));
        }
    if (!method->body) return {};

    // The body runs in its own frame; a static method gets its class mirror as the receiver, and
    // every local the body makes dies when the frame is popped.
    pushFrame(t, false, 0, "the Java method " + method->owner->name + "." + method->name);
    jobject selfRef = newLocal(t, self ? self : method->owner->mirror);
    const Body body = method->body;
    // The lock is released while the body runs so other threads can enter the VM; the body's own
    // JNI calls take it again through their entries.
    e.guard.unlock();
    jvalue result = body(static_cast<JNIEnv*>(t), selfRef, args);
    e.guard.lock();
    Object* resultObject = nullptr;
    const bool isReference = sig.result[0] == 'L' || sig.result[0] == '[';
    // A reference result is resolved before popFrame, since it is usually a local of the body's
    // frame; it is then made into a new local in the caller's frame.
    if (isReference) resolve(t, result.l, "a method body's result", resultObject);
    popFrame(t);
    if (isReference) result.l = newLocal(t, resultObject);
    return result;
}

// ---- Signatures ----------------------------------------------------------

namespace {

// Length of the type descriptor at `at`, or 0 when there is none.
size_t typeLength(const std::string& s, size_t at) {
    // 'L' needs a ';' and a non-empty name; '[' adds one to its element's length.
    // "[Ljava/lang/String;" at 0 gives 1 + 18 = 19, while "L;" gives 0.
    if (at >= s.size()) return 0;
    switch (s[at]) {
    case 'Z': case 'B': case 'C': case 'S': case 'I': case 'J': case 'F': case 'D': return 1;
    case 'L': {
        const size_t end = s.find(';', at);
        return end == std::string::npos || end == at + 1 ? 0 : end - at + 1;
    }
    case '[': {
        const size_t inner = typeLength(s, at + 1);
        return inner ? inner + 1 : 0;
    }
    default: return 0;
    }
}

}  // namespace

// True only when a single descriptor covers the whole string, so "II" and "V" are both rejected.
bool isTypeDescriptor(const std::string& type) { return !type.empty() && typeLength(type, 0) == type.size(); }

// "(I[B)V" gives params "I" and "[B" and result "V". A missing ')' or a bad parameter leaves valid
// false; "V" is accepted only as the result.
Signature parseSignature(const std::string& s) {
    Signature sig;
    if (s.empty() || s[0] != '(') return sig;
    size_t at = 1;
    while (at < s.size() && s[at] != ')') {
        const size_t n = typeLength(s, at);
        if (!n) return sig;
        sig.params.push_back(s.substr(at, n));
        at += n;
    }
    if (at >= s.size()) return sig;
    sig.result = s.substr(at + 1);
    sig.valid = sig.result == "V" || isTypeDescriptor(sig.result);
    return sig;
}

// ---- Modified UTF-8 --------------------------------------------------------

std::string toModifiedUtf8(const std::u16string& text) {
    std::string out;
    for (const char16_t unit : text) {
        const uint32_t c = unit;
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Copies element by element; Windows has 16-bit wchar_t, so UTF-16 units carry over unchanged.
std::u16string toU16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::wstring fromU16(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Stops at the first zero byte. A continuation test fails on the terminator, and && stops there,
// so no byte past it is read. A lone 0xE9 becomes U+00E9 and clears `clean`; C0 80 decodes to
// U+0000.
std::u16string fromModifiedUtf8(const char* bytes, bool& clean) {
    std::u16string out;
    clean = true;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (*p) {
        const unsigned char c = *p;
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            p += 1;
        } else if ((c & 0xE0) == 0xC0 && continuation(p[1])) {
            out += static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if ((c & 0xF0) == 0xE0 && continuation(p[1]) && continuation(p[2])) {
            out += static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            out += static_cast<char16_t>(c);
            clean = false;
            p += 1;
        }
    }
    return out;
}

}  // namespace jnienv
