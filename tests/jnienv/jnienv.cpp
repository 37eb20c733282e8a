// The test JNI environment: creation, the built-in classes, failure
// injection and the helpers of jnienv.h.
#include <cstdio>

#include "jnienv_internal.h"

namespace jnienv {

namespace {

// Zero-initialising the union first leaves no stray bytes beside the reference.
jvalue objectValue(jobject object) {
    jvalue v{};
    v.l = object;
    return v;
}

// The receiver of a built-in body as an object of the model (lock held).
Object* selfObject(Entry& e, jobject self) {
    // The object stays null unless resolve fills it; the empty helper name is passed for calls
    // made by built-in bodies.
    Object* object = nullptr;
    resolve(e.t, self, nullptr, object);
    return object;
}

// A Java null argument comes back as null, which the built-ins test to throw NullPointerException.
Object* argumentObject(Entry& e, const jvalue& arg) {
    Object* object = nullptr;
    resolve(e.t, arg.l, nullptr, object);
    return object;
}

// Java's own text of an object: strings as they are, Throwable.toString,
// boxed values, else name@id.
std::u16string toStringOf(Object* object) {
    // Checks run in order: a String gives its own text, a Class mirror "class " and its name, a
    // Throwable its throwable text, Integer or Long with a value field the number, and anything
    // else the class's Java name, '@' and the id in lower-case hex, so id 255 ends in "@ff".
    if (object->kind == Kind::String) return object->text;
    if (object->kind == Kind::Class) return toU16(qlxtranscript::widen("class " + javaName(object->mirrorOf->name)));
    if (isThrowable(object->cls)) return toU16(qlxtranscript::widen(throwableText(object)));
    auto value = object->fields.find("value");
    if (object->cls->name == "java/lang/Integer" && value != object->fields.end())
        return toU16(std::to_wstring(value->second.prim.i));
    if (object->cls->name == "java/lang/Long" && value != object->fields.end())
        return toU16(std::to_wstring(value->second.prim.j));
    char hex[32];
    snprintf(hex, sizeof hex, "@%llx", static_cast<unsigned long long>(object->id));
    return toU16(qlxtranscript::widen(javaName(object->cls->name) + hex));
}

// The body for valueOf: under injected allocation failure it leaves a pending OutOfMemoryError and
// returns a zero value; else it stores the argument in the box's value field as a long or an int
// and returns a new local.
Body boxer(const char* className, bool isLong) {
    return [className, isLong](JNIEnv* env, jobject, const jvalue* args) {
        Entry e(env, nullptr);
        if (allocationFails(*e.vm, kObjectAllocation)) {
            throwPending(e.t, "java/lang/OutOfMemoryError", "Java heap space");
            return jvalue{};
        }
        Object* box = newObject(*e.vm, classNamed(*e.vm, className), Kind::Instance);
        if (isLong) box->fields["value"].prim.j = args[0].j;
        else box->fields["value"].prim.i = args[0].i;
        return objectValue(newLocal(e.t, box));
    };
}

// The body for intValue and longValue reads the receiver's value field back in the width it was
// stored.
Body unboxer(bool isLong) {
    return [isLong](JNIEnv* env, jobject self, const jvalue*) {
        Entry e(env, nullptr);
        jvalue v{};
        const Slot& slot = selfObject(e, self)->fields["value"];
        if (isLong) v.j = slot.prim.j;
        else v.i = slot.prim.i;
        return v;
    };
}

// Shared by both forName overloads, so the initialise flag and loader of the longer one are
// ignored. A dotted name becomes the internal form, "java.lang.Long" to "java/lang/Long"; a hidden
// class fails like an unknown one, and ClassNotFoundException carries the name as the caller gave
// it.
jvalue forName(JNIEnv* env, const jvalue* args) {
    Entry e(env, nullptr);
    Object* name = argumentObject(e, args[0]);
    if (!name) {
        throwPending(e.t, "java/lang/NullPointerException", "name");
        return {};
    }
    std::string internal = qlxtranscript::utf8(name->text);
    for (char& c : internal)
        if (c == '.') c = '/';
    ClassInfo* cls = e.vm->hiddenClasses.count(internal) ? nullptr : classNamed(*e.vm, internal);
    if (!cls) {
        throwPending(e.t, "java/lang/ClassNotFoundException", qlxtranscript::utf8(name->text));
        return {};
    }
    return objectValue(newLocal(e.t, cls->mirror));
}

// Returns the previous value as a new String, or null when the key was unset, and records a
// "property" line with the key and new value. The NullPointerException names "key" whenever the
// key is null, even if the value is null too.
Body setProperty() {
    return [](JNIEnv* env, jobject, const jvalue* args) {
        Entry e(env, nullptr);
        Object* name = argumentObject(e, args[0]);
        Object* value = argumentObject(e, args[1]);
        if (!name || !value) {
            throwPending(e.t, "java/lang/NullPointerException", name ? "value" : "key");
            return jvalue{};
        }
        const std::string key = qlxtranscript::utf8(name->text);
        auto previous = e.vm->properties.find(key);
        Object* old = previous == e.vm->properties.end() ? nullptr : newStringObject(*e.vm, previous->second);
        e.vm->properties[key] = value->text;
        recordLine(*e.vm, "property", {key, qlxtranscript::utf8(value->text)});
        return objectValue(newLocal(e.t, old));
    };
}

// Answers a new String holding the stored value, or null for a key never set.
Body getProperty() {
    return [](JNIEnv* env, jobject, const jvalue* args) {
        Entry e(env, nullptr);
        Object* name = argumentObject(e, args[0]);
        if (!name) {
            throwPending(e.t, "java/lang/NullPointerException", "key");
            return jvalue{};
        }
        auto found = e.vm->properties.find(qlxtranscript::utf8(name->text));
        return objectValue(found == e.vm->properties.end() ? nullptr : newLocal(e.t, newStringObject(*e.vm, found->second)));
    };
}

// Stores the message argument, or null for the no-argument constructor, in the message field that
// getMessage reads back.
Body throwableConstructor(bool withMessage) {
    return [withMessage](JNIEnv* env, jobject self, const jvalue* args) {
        Entry e(env, nullptr);
        selfObject(e, self)->fields["message"].object = withMessage ? argumentObject(e, args[0]) : nullptr;
        return jvalue{};
    };
}

Body toStringBody() {
    return [](JNIEnv* env, jobject self, const jvalue*) {
        Entry e(env, nullptr);
        return objectValue(newLocal(e.t, newStringObject(*e.vm, toStringOf(selfObject(e, self)))));
    };
}

// Object is defined first because defineClass refuses a class whose superclass is unknown; it has
// no superclass name, so it needs none.
void defineBuiltins(Vm& vm) {
    const std::string str = "Ljava/lang/String;";
    auto method = [](std::string name, std::string signature, bool isStatic, Body body) {
        return MethodSpec{std::move(name), std::move(signature), isStatic, std::move(body)};
    };
    ClassSpec object{"java/lang/Object", ""};
    object.methods = {method("<init>", "()V", false, {}),
                      method("toString", "()" + str, false, toStringBody()),
                      method("getClass", "()Ljava/lang/Class;", false, [](JNIEnv* env, jobject self, const jvalue*) {
                          Entry e(env, nullptr);
                          return objectValue(newLocal(e.t, selfObject(e, self)->cls->mirror));
                      })};
    defineClass(vm, object);
    defineClass(vm, {"java/lang/Class"});
    // Object's mirror was made before Class existed, so defineClass gave that mirror Object as its
    // class; both mirrors are set to be instances of Class here.
    classNamed(vm, "java/lang/Object")->mirror->cls = classNamed(vm, "java/lang/Class");
    classNamed(vm, "java/lang/Class")->mirror->cls = classNamed(vm, "java/lang/Class");
    ClassInfo* cls = classNamed(vm, "java/lang/Class");
    // Class's methods are added after its definition, bypassing defineClass, so the loop below
    // registers each in the VM's method set by hand.
    cls->methods.push_back({cls, "forName", "(" + str + ")Ljava/lang/Class;", true,
                            [](JNIEnv* env, jobject, const jvalue* args) { return forName(env, args); }});
    cls->methods.push_back({cls, "forName", "(" + str + "ZLjava/lang/ClassLoader;)Ljava/lang/Class;", true,
                            [](JNIEnv* env, jobject, const jvalue* args) { return forName(env, args); }});
    cls->methods.push_back({cls, "getName", "()" + str, false, [](JNIEnv* env, jobject self, const jvalue*) {
                                Entry e(env, nullptr);
                                const std::string name = javaName(selfObject(e, self)->mirrorOf->name);
                                return objectValue(newLocal(e.t, newStringObject(*e.vm, toU16(qlxtranscript::widen(name)))));
                            }});
    for (MethodInfo& m : cls->methods) vm.methodSet.insert(&m);

    defineClass(vm, {"java/lang/String", "java/lang/Object", {method("toString", "()" + str, false, toStringBody())}});
    defineClass(vm, {"java/lang/ClassLoader"});
    defineClass(vm, {"java/lang/reflect/Method"});
    defineClass(vm, {"java/lang/Number"});
    // Integer and Long each get a static valueOf, a value getter and the value field their boxes
    // fill.
    defineClass(vm, {"java/lang/Integer", "java/lang/Number",
                     {method("valueOf", "(I)Ljava/lang/Integer;", true, boxer("java/lang/Integer", false)),
                      method("intValue", "()I", false, unboxer(false))},
                     {{"value", "I", false}}});
    defineClass(vm, {"java/lang/Long", "java/lang/Number",
                     {method("valueOf", "(J)Ljava/lang/Long;", true, boxer("java/lang/Long", true)),
                      method("longValue", "()J", false, unboxer(true))},
                     {{"value", "J", false}}});
    defineClass(vm, {"java/lang/System", "java/lang/Object",
                     {method("setProperty", "(" + str + str + ")" + str, true, setProperty()),
                      method("getProperty", "(" + str + ")" + str, true, getProperty())}});

    // Each superclass is listed before its subclasses, since defineClass refuses a class whose
    // superclass is not yet defined.
    const std::pair<const char*, const char*> throwables[] = {
        {"java/lang/Throwable", "java/lang/Object"},
        {"java/lang/Exception", "java/lang/Throwable"},
        {"java/lang/Error", "java/lang/Throwable"},
        {"java/lang/RuntimeException", "java/lang/Exception"},
        {"java/lang/ReflectiveOperationException", "java/lang/Exception"},
        {"java/lang/ClassNotFoundException", "java/lang/ReflectiveOperationException"},
        {"java/lang/LinkageError", "java/lang/Error"},
        {"java/lang/NoClassDefFoundError", "java/lang/LinkageError"},
        {"java/lang/IncompatibleClassChangeError", "java/lang/LinkageError"},
        {"java/lang/NoSuchMethodError", "java/lang/IncompatibleClassChangeError"},
        {"java/lang/NoSuchFieldError", "java/lang/IncompatibleClassChangeError"},
        {"java/lang/UnsatisfiedLinkError", "java/lang/LinkageError"},
        {"java/lang/VirtualMachineError", "java/lang/Error"},
        {"java/lang/OutOfMemoryError", "java/lang/VirtualMachineError"},
        {"java/lang/NullPointerException", "java/lang/RuntimeException"},
        {"java/lang/IllegalArgumentException", "java/lang/RuntimeException"},
        {"java/lang/IllegalStateException", "java/lang/RuntimeException"},
        {"java/lang/ClassCastException", "java/lang/RuntimeException"},
        {"java/lang/ArrayStoreException", "java/lang/RuntimeException"},
        {"java/lang/NegativeArraySizeException", "java/lang/RuntimeException"},
        {"java/lang/IndexOutOfBoundsException", "java/lang/RuntimeException"},
        {"java/lang/ArrayIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException"},
    };
    // Every throwable gets both constructors; only Throwable itself declares getMessage, toString
    // and the message field.
    for (const auto& [name, super] : throwables) {
        ClassSpec spec{name, super};
        spec.methods = {method("<init>", "()V", false, throwableConstructor(false)),
                        method("<init>", "(" + str + ")V", false, throwableConstructor(true))};
        if (std::string(name) == "java/lang/Throwable") {
            spec.methods.push_back(method("getMessage", "()" + str, false, [](JNIEnv* env, jobject self, const jvalue*) {
                Entry e(env, nullptr);
                return objectValue(newLocal(e.t, selfObject(e, self)->fields["message"].object));
            }));
            spec.methods.push_back(method("toString", "()" + str, false, toStringBody()));
            spec.fields = {{"message", str, false}};
        }
        defineClass(vm, spec);
    }
}

using NativeFunction = uint64_t(JNICALL*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t);
// The native function type takes 22 slots: the env, the receiver and up to 20 parameters; the call
// always passes all 22, unused ones zero.
constexpr size_t kMaxNativeParameters = 20;

}  // namespace

void VmDeleter::operator()(Vm* vm) const {
    if (!vm) return;
    unregisterVm(vm);
    for (auto& [buffer, info] : vm->buffers) {
        if (info.kind == 'C') delete[] static_cast<const jchar*>(buffer);
        else if (info.kind == 'U') delete[] static_cast<const char*>(buffer);
        else if (info.kind == 'B') delete[] static_cast<const jbyte*>(buffer);
        else if (info.kind == 'I') delete[] static_cast<const jint*>(buffer);
        else delete[] static_cast<const jboolean*>(buffer);
    }
    delete vm;
}

// Configured properties are converted to UTF-16 before the built-ins are defined; the VM is then
// registered and the creating thread attached, so the returned VM already has a thread.
VmPtr createVm(const VmConfig& config) {
    VmPtr vm(new Vm);
    vm->config = config;
    vm->handle.functions = invokeTable();
    vm->handle.vm = vm.get();
    for (const auto& [name, value] : config.properties) vm->properties[name] = toU16(value);
    defineBuiltins(*vm);
    registerVm(vm.get());
    attachThread(*vm, nullptr);
    return vm;
}

JavaVM* javaVm(Vm& vm) { return &vm.handle; }

JNIEnv* attach(Vm& vm) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    return attachThread(vm, nullptr);
}

// An env maps back to its VM only through a known thread state; an unknown env is reported as a
// fault.
Vm& vmOf(JNIEnv* env) {
    ThreadState* t = threadStateOf(env);
    if (!t) fault("vmOf got an unknown JNIEnv");
    return *t->vm;
}

// Returns false for an empty name, a name already defined, or a named superclass not yet defined.
// Each method and field is entered in the VM's sets by address. The mirror is made after the class
// is stored and is an instance of Class, or of the class itself while Class is not yet defined.
bool defineClass(Vm& vm, const ClassSpec& spec) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    if (spec.name.empty() || vm.classes.count(spec.name)) return false;
    ClassInfo* super = nullptr;
    if (!spec.superName.empty() && !(super = classNamed(vm, spec.superName))) return false;
    auto cls = std::make_unique<ClassInfo>();
    ClassInfo* c = cls.get();
    c->name = spec.name;
    c->super = super;
    c->anyConstructor = spec.anyConstructor;
    c->declaredNatives = spec.natives;
    for (const MethodSpec& m : spec.methods) {
        c->methods.push_back({c, m.name, m.signature, m.isStatic, m.body});
        vm.methodSet.insert(&c->methods.back());
    }
    for (const FieldSpec& f : spec.fields) {
        c->fields.push_back({c, f.name, f.signature, f.isStatic});
        vm.fieldSet.insert(&c->fields.back());
    }
    vm.classes[spec.name] = std::move(cls);
    ClassInfo* classClass = classNamed(vm, "java/lang/Class");
    c->mirror = newObject(vm, classClass ? classClass : c, Kind::Class);
    c->mirror->mirrorOf = c;
    return true;
}

// A hidden class makes forName throw ClassNotFoundException as if the class did not exist.
void hideClass(Vm& vm, const std::string& className) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    vm.hiddenClasses.insert(className);
}

void hideMember(Vm& vm, const std::string& className, const std::string& memberName) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    vm.hiddenMembers.insert({className, memberName});
}

void throwFrom(Vm& vm, const std::string& className, const std::string& methodName, const std::string& exceptionClass,
               const std::string& message) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    // One entry per class and method pair, so a later call for the same pair replaces the earlier
    // exception.
    vm.throwing[{className, methodName}] = {exceptionClass, message};
}

// kinds is a bit set of allocation kinds, such as the kObjectAllocation that boxer checks, and
// succeedFirst is a count of allocations let through first.
void failAllocations(Vm& vm, unsigned kinds, int succeedFirst) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    vm.failKinds = kinds;
    vm.succeedFirst = succeedFirst;
}

// Does nothing when the env is not a valid entry.
void throwNew(JNIEnv* env, const std::string& exceptionClass, const std::string& message) {
    Entry e(env, nullptr);
    if (e) throwPending(e.t, exceptionClass, message);
}

jstring newString(JNIEnv* env, const std::wstring& text) {
    Entry e(env, nullptr);
    return e ? static_cast<jstring>(newLocal(e.t, newStringObject(*e.vm, toU16(text)))) : nullptr;
}

// An empty string comes back for an invalid env, a failed resolve or a null reference; a
// non-String object is reported as a fault.
std::wstring stringText(JNIEnv* env, jstring text) {
    Entry e(env, nullptr);
    Object* s = nullptr;
    if (!e || !resolve(e.t, text, "stringText", s) || !s) return {};
    if (s->kind != Kind::String) {
        fault("stringText got a " + s->cls->name);
        return {};
    }
    return fromU16(s->text);
}

jobjectArray newStringArray(JNIEnv* env, const std::vector<std::optional<std::wstring>>& items) {
    Entry e(env, nullptr);
    if (!e) return nullptr;
    Object* a = newObject(*e.vm, classNamed(*e.vm, "[Ljava/lang/String;"), Kind::ObjectArray);
    // An empty optional becomes a null element rather than an empty String.
    for (const auto& item : items) a->elements.push_back(item ? newStringObject(*e.vm, toU16(*item)) : nullptr);
    return static_cast<jobjectArray>(newLocal(e.t, a));
}

jbyteArray newByteArray(JNIEnv* env, const std::string& bytes) {
    Entry e(env, nullptr);
    if (!e) return nullptr;
    Object* a = newObject(*e.vm, classNamed(*e.vm, "[B"), Kind::ByteArray);
    a->bytes.assign(bytes.begin(), bytes.end());
    return static_cast<jbyteArray>(newLocal(e.t, a));
}

jintArray newIntArray(JNIEnv* env, const std::vector<jint>& values) {
    Entry e(env, nullptr);
    if (!e) return nullptr;
    Object* a = newObject(*e.vm, classNamed(*e.vm, "[I"), Kind::IntArray);
    a->ints = values;
    return static_cast<jintArray>(newLocal(e.t, a));
}

jbooleanArray newBooleanArray(JNIEnv* env, const std::vector<bool>& values) {
    Entry e(env, nullptr);
    if (!e) return nullptr;
    Object* a = newObject(*e.vm, classNamed(*e.vm, "[Z"), Kind::BooleanArray);
    // Stored as JNI_TRUE or JNI_FALSE; the reader below counts any nonzero byte as true.
    for (bool v : values) a->booleans.push_back(v ? JNI_TRUE : JNI_FALSE);
    return static_cast<jbooleanArray>(newLocal(e.t, a));
}

namespace {

// The readers share this check: null for an invalid env, a bad or null reference, and a fault
// naming the helper when the array is of another kind.
Object* arrayFor(Entry& e, jobject array, Kind kind, const char* helper) {
    Object* a = nullptr;
    if (!e || !resolve(e.t, array, helper, a) || !a) return nullptr;
    if (a->kind != kind) {
        fault(std::string(helper) + " got a " + a->cls->name);
        return nullptr;
    }
    return a;
}

}  // namespace

std::vector<std::optional<std::wstring>> stringArrayItems(JNIEnv* env, jobjectArray array) {
    Entry e(env, nullptr);
    std::vector<std::optional<std::wstring>> items;
    if (Object* a = arrayFor(e, array, Kind::ObjectArray, "stringArrayItems"))
        for (Object* item : a->elements)
            items.push_back(item && item->kind == Kind::String ? std::optional<std::wstring>(fromU16(item->text))
                                                                 : std::nullopt);
    return items;
}

std::string byteArrayBytes(JNIEnv* env, jbyteArray array) {
    Entry e(env, nullptr);
    Object* a = arrayFor(e, array, Kind::ByteArray, "byteArrayBytes");
    return a ? std::string(a->bytes.begin(), a->bytes.end()) : std::string();
}

std::vector<jint> intArrayValues(JNIEnv* env, jintArray array) {
    Entry e(env, nullptr);
    Object* a = arrayFor(e, array, Kind::IntArray, "intArrayValues");
    return a ? a->ints : std::vector<jint>();
}

std::vector<bool> booleanArrayValues(JNIEnv* env, jbooleanArray array) {
    Entry e(env, nullptr);
    std::vector<bool> values;
    if (Object* a = arrayFor(e, array, Kind::BooleanArray, "booleanArrayValues"))
        for (jboolean v : a->booleans) values.push_back(v != JNI_FALSE);
    return values;
}

// A second findMethod lookup, with the flag set, runs only when the first finds nothing; when both
// fail, or the env or class is unknown, it faults and returns null.
jobject reflectMethod(JNIEnv* env, const std::string& className, const std::string& name, const std::string& signature) {
    Entry e(env, nullptr);
    ClassInfo* cls = e ? classNamed(*e.vm, className) : nullptr;
    MethodInfo* method = nullptr;
    if (cls) method = findMethod(cls, name, signature, false);
    if (cls && !method) method = findMethod(cls, name, signature, true);
    if (!method) {
        fault("reflectMethod: no method " + className + "." + name + signature);
        return nullptr;
    }
    Object* reflected = newObject(*e.vm, classNamed(*e.vm, "java/lang/reflect/Method"), Kind::Method);
    reflected->method = method;
    return newLocal(e.t, reflected);
}

jobject newInstance(JNIEnv* env, const std::string& className) {
    Entry e(env, nullptr);
    ClassInfo* cls = e ? classNamed(*e.vm, className) : nullptr;
    // Array classes, whose names start with '[', are refused; the instance is made without calling
    // any <init> body.
    if (!cls || cls->name[0] == '[') {
        fault("newInstance: no class " + className);
        return nullptr;
    }
    return newLocal(e.t, newObject(*e.vm, cls, Kind::Instance));
}

void setField(JNIEnv* env, jobject object, const std::string& name, jobject value) {
    Entry e(env, nullptr);
    Object* target = nullptr;
    Object* v = nullptr;
    // A null target leaves everything unchanged; the value is resolved as well, so a null value
    // clears the field.
    if (!e || !resolve(e.t, object, "setField", target) || !resolve(e.t, value, "setField", v) || !target) return;
    target->fields[name].object = v;
}

std::string describe(JNIEnv* env, jobject object) {
    Entry e(env, nullptr);
    Object* o = nullptr;
    // Answers "<bad reference>" for an invalid env or a failed resolve.
    if (!e || !resolve(e.t, object, "describe", o)) return "<bad reference>";
    return describeObject(o);
}

std::string pendingException(JNIEnv* env) {
    Entry e(env, nullptr);
    return e ? throwableText(e.t->pending) : std::string();
}

// Empty when the class is unknown, the static is missing or it holds a null object; else the
// object's description.
std::optional<std::string> staticFieldValue(Vm& vm, const std::string& className, const std::string& fieldName) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    ClassInfo* cls = classNamed(vm, className);
    if (!cls) return std::nullopt;
    auto slot = cls->statics.find(fieldName);
    if (slot == cls->statics.end() || !slot->second.object) return std::nullopt;
    return describeObject(slot->second.object);
}

std::optional<std::wstring> systemProperty(Vm& vm, const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    auto found = vm.properties.find(name);
    if (found == vm.properties.end()) return std::nullopt;
    return fromU16(found->second);
}

jvalue callNativeFunction(JNIEnv* env, void* function, const std::string& className, const std::string& name,
                          const std::string& signature, const std::vector<jvalue>& args, jobject self) {
    Entry e(env, "callNative");
    if (!e) return {};
    const Signature sig = parseSignature(signature);
    // Refuses a bad signature, fewer arguments than parameters, more than 20 parameters or a null
    // function pointer, so the fixed slot array below never overflows.
    if (!sig.valid || args.size() < sig.params.size() || sig.params.size() > kMaxNativeParameters || !function) {
        fault("callNative: cannot call " + className + "." + name + signature + " with " + std::to_string(args.size()) +
              " arguments");
        return {};
    }
    // The slot array carries only integer and reference values, so float and double signatures are
    // refused.
    for (const std::string& type : sig.params)
        if (type == "F" || type == "D" || sig.result == "F" || sig.result == "D") {
            fault("callNative: floating-point parameters are not supported (" + name + signature + ")");
            return {};
        }
    ClassInfo* cls = classNamed(*e.vm, className);
    if (!cls) {
        throwPending(e.t, "java/lang/NoClassDefFoundError", className);
        return {};
    }
    // The transcript line holds class, name, signature and the text of each declared argument.
    std::vector<std::optional<std::string>> fields = {className, name, signature};
    for (size_t i = 0; i < sig.params.size(); ++i) fields.push_back(argumentText(e.t, sig.params[i][0], args[i]));
    recordLine(*e.vm, "nativeCall", fields);

    // A static call has no receiver, so the class mirror becomes one local in the native's frame
    // and is subtracted when counting locals left behind.
    const size_t ownLocals = self ? 0 : 1;
    const size_t depth = e.t->frames.size();
    // The receiver is the frame's own; the native may make 16 more.
    pushFrame(e.t, false, 0, "the native " + className + "." + name);
    jobject receiver = self ? self : newLocal(e.t, cls->mirror);
    e.t->frames.back().limited = true;
    e.t->frames.back().capacity = kDefaultLocalCapacity;
    e.t->frames.back().base = ownLocals;
    // Slot 0 is the env and slot 1 the receiver; parameters start at slot 2 and unused slots stay
    // zero.
    uint64_t a[kMaxNativeParameters + 2] = {reinterpret_cast<uint64_t>(static_cast<JNIEnv*>(e.t)),
                                            reinterpret_cast<uint64_t>(receiver)};
    for (size_t i = 0; i < sig.params.size(); ++i) {
        switch (sig.params[i][0]) {
        case 'Z': a[i + 2] = args[i].z; break;
        // Signed types are sign-extended to 64 bits, so a byte -1 fills all 64 bits; boolean and
        // char are unsigned and zero-extend.
        case 'B': a[i + 2] = static_cast<uint64_t>(static_cast<int64_t>(args[i].b)); break;
        case 'C': a[i + 2] = args[i].c; break;
        case 'S': a[i + 2] = static_cast<uint64_t>(static_cast<int64_t>(args[i].s)); break;
        case 'I': a[i + 2] = static_cast<uint64_t>(static_cast<int64_t>(args[i].i)); break;
        case 'J': a[i + 2] = static_cast<uint64_t>(args[i].j); break;
        default: a[i + 2] = reinterpret_cast<uint64_t>(args[i].l); break;
        }
    }
    // The VM lock is released for the call so other threads can use the VM while the native runs,
    // and retaken before its frame is inspected.
    e.guard.unlock();
    const uint64_t raw = reinterpret_cast<NativeFunction>(function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                                                    a[8], a[9], a[10], a[11], a[12], a[13], a[14],
                                                                    a[15], a[16], a[17], a[18], a[19], a[20], a[21]);
    e.guard.lock();

    // Frames the native pushed with PushLocalFrame and left behind are recorded as a violation and
    // popped, bringing the depth back to the call's own frame.
    if (e.t->frames.size() > depth + 1) {
        violation(*e.vm, className + "." + name, "returned with " + std::to_string(e.t->frames.size() - depth - 1) +
                                   " frame(s) of PushLocalFrame not popped");
        while (e.t->frames.size() > depth + 1) popFrame(e.t);
    }
    jvalue result{};
    Object* resultObject = nullptr;
    std::optional<std::string> shown = "void";
    switch (sig.result[0]) {
    case 'V': break;
    // Only the low bits of the raw return belong to a narrower type: an int result of -1 is raw &
    // 0xFFFFFFFF = 0xFFFFFFFF, cast back to -1.
    case 'Z': result.z = static_cast<jboolean>(raw & 0xFF); break;
    case 'B': result.b = static_cast<jbyte>(raw & 0xFF); break;
    case 'C': result.c = static_cast<jchar>(raw & 0xFFFF); break;
    case 'S': result.s = static_cast<jshort>(raw & 0xFFFF); break;
    case 'I': result.i = static_cast<jint>(raw & 0xFFFFFFFF); break;
    case 'J': result.j = static_cast<jlong>(raw); break;
    // An object result is resolved while the native's frame still holds the returned local.
    default: resolve(e.t, reinterpret_cast<jobject>(raw), ("the result of " + name).c_str(), resultObject); break;
    }
    size_t live = 0;
    // Live locals left behind exclude the returned reference and, by ownLocals, the receiver
    // mirror: a static native that makes 3 locals and returns one counts 1 + 2 = 3 live, less 1,
    // so 2.
    for (Ref* ref : e.t->frames.back().refs)
        if (ref->live && reinterpret_cast<uint64_t>(ref) != raw) ++live;
    e.vm->lastNativeLeftLocals = live > ownLocals ? live - ownLocals : 0;
    popFrame(e.t);
    // The returned object gets a fresh local in the caller's frame because the native's own local
    // ended with the popped frame.
    if (sig.result[0] == 'L' || sig.result[0] == '[') {
        result.l = newLocal(e.t, resultObject);
        shown = valueText(resultObject);
    } else if (sig.result != "V") {
        shown = argumentText(e.t, sig.result[0], result);
    }
    recordLine(*e.vm, "nativeResult", {className, name, shown});
    return result;
}

// An empty signature matches a binding of any signature; exactly one match is required, else
// UnsatisfiedLinkError, saying so when there are several. The lookup's Entry ends before the call,
// which opens its own, and the binding's signature is used from then on.
jvalue callNative(JNIEnv* env, const std::string& className, const std::string& name, const std::string& signature,
                  const std::vector<jvalue>& args, jobject self) {
    void* function = nullptr;
    std::string bound = signature;
    {
        Entry e(env, "callNative");
        if (!e) return {};
        ClassInfo* cls = classNamed(*e.vm, className);
        int matches = 0;
        for (const NativeBinding& binding : cls ? cls->natives : std::vector<NativeBinding>{})
            if (binding.name == name && (signature.empty() || binding.signature == signature)) {
                function = binding.function;
                bound = binding.signature;
                ++matches;
            }
        if (matches != 1) {
            throwPending(e.t, "java/lang/UnsatisfiedLinkError",
                         javaName(className) + "." + name + signature +
                             (matches ? " is registered with several signatures" : ""));
            return {};
        }
    }
    return callNativeFunction(env, function, className, name, bound, args, self);
}

std::vector<RegisteredNative> registeredNatives(Vm& vm) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    std::vector<RegisteredNative> out;
    for (const auto& [name, cls] : vm.classes)
        for (const NativeBinding& binding : cls->natives)
            out.push_back({name, binding.name, binding.signature, binding.function});
    return out;
}

// Mangles by the JNI rules: '/' to '_', '_' to "_1", ';' to "_2", '[' to "_3", ASCII letters and
// digits kept, any other UTF-16 unit as "_0" and four hex digits. Class "a/b_c" and method "run"
// give "Java_a_b_1c_run"; '$' becomes "_00024".
std::string nativeExportName(const std::string& className, const std::string& method) {
    const auto mangle = [](const std::string& text) {
        std::string out;
        for (const char16_t c : toU16(qlxtranscript::widen(text))) {
            if (c == '/') out += '_';
            else if (c == '_') out += "_1";
            else if (c == ';') out += "_2";
            else if (c == '[') out += "_3";
            else if (c < 0x80 && isalnum(static_cast<int>(c))) out += static_cast<char>(c);
            else {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "_0%04x", static_cast<unsigned>(c));
                out += escaped;
            }
        }
        return out;
    };
    return "Java_" + mangle(className) + "_" + mangle(method);
}

std::string addressText(const void* address) {
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

// Sums the live locals over every frame of the calling thread, zero for an invalid env.
size_t localRefCount(JNIEnv* env) {
    Entry e(env, nullptr);
    size_t live = 0;
    if (e)
        for (const auto& frame : e.t->frames)
            live += liveLocals(frame);
    return live;
}

size_t globalRefCount(Vm& vm) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    size_t live = 0;
    // Only global references still live are counted.
    for (const auto& ref : vm.refs) live += ref->kind == RefKind::Global && ref->live ? 1 : 0;
    return live;
}

size_t outstandingBuffers(Vm& vm) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    // Buffers handed out and not yet released; any left are freed when the VM is deleted.
    return vm.buffers.size();
}

size_t lastNativeLeftLocals(Vm& vm) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    // Set by the most recent native call through callNativeFunction.
    return vm.lastNativeLeftLocals;
}

std::vector<std::string> warnings(Vm& vm) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // recording.
    return vm.warnings;
}

std::vector<std::string> violations(Vm& vm) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    return vm.violations;
}

std::vector<qlxtranscript::Line> transcript(Vm& vm) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    return vm.lines;
}

// Takes the VM lock around recordLine, which the built-in bodies call with the lock already held.
void record(Vm& vm, const std::string& event, const std::vector<std::optional<std::string>>& fields) {
    std::lock_guard<std::recursive_mutex> hold(vm.lock);
    recordLine(vm, event, fields);
}

}  // namespace jnienv
