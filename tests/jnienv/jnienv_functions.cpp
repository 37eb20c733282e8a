// The implemented slots of the JNI function table and of the invocation
// interface. Every other slot is filled by jnienv_slots.cpp.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <type_traits>

#include "jnienv_internal.h"

namespace jnienv {

namespace {

// ---- Argument checks ------------------------------------------------------

bool objectOf(Entry& e, jobject ref, const char* function, Object*& out) {
    // resolve turns a handle into its Object and lets a null handle through as a null Object
    // (callers such as SetStaticObjectField test the Object for null afterward), so objectOf adds
    // the non-null rule that receivers, classes, strings and arrays need. When resolve fails it
    // has already reported the problem, so this returns false without a second fault.
    if (!resolve(e.t, ref, function, out)) return false;
    if (!out) {
        fault(std::string(function) + " got a null object");
        return false;
    }
    return true;
}

// A jclass is an Object of Kind::Class; the class it stands for is its mirrorOf, not its own cls.
// Callers get that mirrored ClassInfo, so GetMethodID on the String mirror searches String and not
// the class of the mirror.
bool classOf(Entry& e, jclass ref, const char* function, ClassInfo*& out) {
    Object* object = nullptr;
    if (!objectOf(e, ref, function, object)) return false;
    if (object->kind != Kind::Class) {
        fault(std::string(function) + " got an object that is not a class (" + object->cls->name + ")");
        return false;
    }
    out = object->mirrorOf;
    return true;
}

// Accepts only Kind::String objects, so a jobject that is really an array or instance faults here
// before text is read.
bool stringOf(Entry& e, jstring ref, const char* function, Object*& out) {
    if (!objectOf(e, ref, function, out)) return false;
    if (out->kind != Kind::String) {
        fault(std::string(function) + " got an object that is not a string (" + out->cls->name + ")");
        return false;
    }
    return true;
}

// The wanted kind comes from the caller (Primitive<T>::kind or Kind::ObjectArray), so a byte array
// passed to an int-array function faults instead of reading the wrong vector.
bool arrayOf(Entry& e, jobject ref, const char* function, Kind kind, Object*& out) {
    if (!objectOf(e, ref, function, out)) return false;
    if (out->kind != kind) {
        fault(std::string(function) + " got an object of the wrong kind (" + out->cls->name + ")");
        return false;
    }
    return true;
}

// Method IDs are MethodInfo pointers. Membership in methodSet is checked before the
// reinterpret_cast, so a stray pointer or a field ID faults instead of being dereferenced.
bool methodOf(Entry& e, jmethodID id, const std::string& function, MethodInfo*& out) {
    if (!e.vm->methodSet.count(id)) {
        fault(function + " got something that is not a method ID");
        return false;
    }
    out = reinterpret_cast<MethodInfo*>(id);
    return true;
}

// Besides the membership check, the static-ness of the field must match the function, and only
// reference fields (signature starting with 'L' or '[') are served. A static "I" field given to
// SetStaticObjectField faults here.
bool fieldOf(Entry& e, jfieldID id, const char* function, bool isStatic, FieldInfo*& out) {
    if (!e.vm->fieldSet.count(id)) {
        fault(std::string(function) + " got something that is not a field ID");
        return false;
    }
    out = reinterpret_cast<FieldInfo*>(id);
    if (out->isStatic != isStatic) {
        fault(std::string(function) + " got the ID of " + (out->isStatic ? "a static" : "an instance") + " field " +
              out->owner->name + "." + out->name);
        return false;
    }
    if (out->signature[0] != 'L' && out->signature[0] != '[') {
        fault(std::string(function) + " on the primitive field " + out->owner->name + "." + out->name);
        return false;
    }
    return true;
}

// ---- Classes and members ----------------------------------------------------

jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    // Every JNI function begins by building an Entry for the calling env; a false Entry means the
    // call is refused and returns zero or null.
    Entry e(env, "FindClass");
    if (!e) return nullptr;
    if (!name) {
        fault("FindClass got a null name");
        return nullptr;
    }
    // A hidden class is treated exactly like a missing one. It still gets a "missing" transcript
    // line and a pending NoClassDefFoundError.
    ClassInfo* cls = e.vm->hiddenClasses.count(name) ? nullptr : classNamed(*e.vm, name);
    recordLine(*e.vm, "findClass", {name, cls ? "found" : "missing"});
    if (!cls) {
        throwPending(e.t, "java/lang/NoClassDefFoundError", name);
        return nullptr;
    }
    // The caller receives a new local reference to the class mirror, which counts against the
    // current frame's capacity.
    return static_cast<jclass>(newLocal(e.t, cls->mirror));
}

// Shared by GetMethodID and GetStaticMethodID; the function name chosen here is what faults and
// the transcript report.
jmethodID lookupMethod(JNIEnv* env, jclass cls, const char* name, const char* signature, bool isStatic) {
    const char* function = isStatic ? "GetStaticMethodID" : "GetMethodID";
    Entry e(env, function);
    ClassInfo* c = nullptr;
    if (!e || !classOf(e, cls, function, c)) return nullptr;
    if (!name || !signature) {
        fault(std::string(function) + " got a null name or signature");
        return nullptr;
    }
    MethodInfo* method = nullptr;
    // hideMember matches on class and member name only, so every signature of a hidden name comes
    // out missing.
    if (!e.vm->hiddenMembers.count({c->name, name})) {
        method = findMethod(c, name, signature, isStatic);
        const Signature sig = parseSignature(signature);
        // For an anyConstructor class a missing "<init>" is made on demand. It needs a well-formed
        // signature returning V. Example: "(Ljava/lang/String;I)V" is added with an empty body;
        // "(I)I" is not, and NoSuchMethodError follows.
        if (!method && !isStatic && c->anyConstructor && std::string(name) == "<init>" && sig.valid &&
            sig.result == "V") {
            c->methods.push_back({c, name, signature, false, {}});
            method = &c->methods.back();
            // The new method must join methodSet, or methodOf would reject the ID that is returned
            // below.
            e.vm->methodSet.insert(method);
        }
    }
    // The lookup is recorded whether it succeeds or not, before any exception is raised.
    recordLine(*e.vm, isStatic ? "getStaticMethodID" : "getMethodID", {c->name, name, signature, method ? "found" : "missing"});
    if (!method) {
        throwPending(e.t, "java/lang/NoSuchMethodError", name);
        return nullptr;
    }
    return reinterpret_cast<jmethodID>(method);
}

jmethodID JNICALL GetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    return lookupMethod(env, cls, name, signature, false);
}

jmethodID JNICALL GetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    return lookupMethod(env, cls, name, signature, true);
}

// Same flow as lookupMethod, without the on-demand constructor: a hidden or absent field gives
// NoSuchFieldError.
jfieldID lookupField(JNIEnv* env, jclass cls, const char* name, const char* signature, bool isStatic) {
    const char* function = isStatic ? "GetStaticFieldID" : "GetFieldID";
    Entry e(env, function);
    ClassInfo* c = nullptr;
    if (!e || !classOf(e, cls, function, c)) return nullptr;
    if (!name || !signature) {
        fault(std::string(function) + " got a null name or signature");
        return nullptr;
    }
    FieldInfo* field = e.vm->hiddenMembers.count({c->name, name}) ? nullptr : findField(c, name, signature, isStatic);
    recordLine(*e.vm, isStatic ? "getStaticFieldID" : "getFieldID", {c->name, name, signature, field ? "found" : "missing"});
    if (!field) {
        throwPending(e.t, "java/lang/NoSuchFieldError", name);
        return nullptr;
    }
    return reinterpret_cast<jfieldID>(field);
}

jfieldID JNICALL GetFieldID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    return lookupField(env, cls, name, signature, false);
}

jfieldID JNICALL GetStaticFieldID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    return lookupField(env, cls, name, signature, true);
}

// Stores a reference into the static field's owner. The null checks come first, so a bad handle
// leaves the field unchanged.
void JNICALL SetStaticObjectField(JNIEnv* env, jclass cls, jfieldID id, jobject value) {
    Entry e(env, "SetStaticObjectField");
    ClassInfo* c = nullptr;
    FieldInfo* field = nullptr;
    Object* object = nullptr;
    if (!e || !classOf(e, cls, "SetStaticObjectField", c) || !fieldOf(e, id, "SetStaticObjectField", true, field) ||
        !resolve(e.t, value, "SetStaticObjectField", object))
        return;
    const std::string& type = field->signature;
    // An object signature "Ljava/lang/String;" is cut to the class name "java/lang/String"; an
    // array signature such as "[I" is looked up as it is.
    ClassInfo* fieldType = classNamed(*e.vm, type[0] == 'L' ? type.substr(1, type.size() - 2) : type);
    // A value of the wrong type only warns and is stored anyway. When the field's type names no
    // known class, the type check is skipped.
    if (object && fieldType && !isAssignable(object->cls, fieldType))
        warn(*e.vm, "SetStaticObjectField stored a " + object->cls->name + " in the " + type + " field " +
                        field->owner->name + "." + field->name);
    field->owner->statics[field->name].object = object;
    recordLine(*e.vm, "setStaticField", {field->owner->name, field->name, valueText(object)});
}

// Reads an instance reference field. The receiver must be the field's owner class or a subclass of
// it, otherwise a fault follows.
jobject JNICALL GetObjectField(JNIEnv* env, jobject target, jfieldID id) {
    Entry e(env, "GetObjectField");
    Object* object = nullptr;
    FieldInfo* field = nullptr;
    if (!e || !objectOf(e, target, "GetObjectField", object) || !fieldOf(e, id, "GetObjectField", false, field))
        return nullptr;
    if (!isAssignable(object->cls, field->owner)) {
        fault("GetObjectField of " + field->owner->name + "." + field->name + " on a " + object->cls->name);
        return nullptr;
    }
    // A field never set has no entry in the object's map and reads as null.
    auto slot = object->fields.find(field->name);
    return newLocal(e.t, slot == object->fields.end() ? nullptr : slot->second.object);
}

// The result is the mirror of the object's runtime class, as a new local.
jclass JNICALL GetObjectClass(JNIEnv* env, jobject target) {
    Entry e(env, "GetObjectClass");
    Object* object = nullptr;
    if (!e || !objectOf(e, target, "GetObjectClass", object)) return nullptr;
    return static_cast<jclass>(newLocal(e.t, object->cls->mirror));
}

// Only a Kind::Method object (as made by reflectMethod) carries a MethodInfo. Its pointer becomes
// the method ID directly, so it passes later methodOf checks.
jmethodID JNICALL FromReflectedMethod(JNIEnv* env, jobject reflected) {
    Entry e(env, "FromReflectedMethod");
    Object* object = nullptr;
    if (!e || !objectOf(e, reflected, "FromReflectedMethod", object)) return nullptr;
    if (object->kind != Kind::Method) {
        fault("FromReflectedMethod got a " + object->cls->name);
        return nullptr;
    }
    return reinterpret_cast<jmethodID>(object->method);
}

// ---- Method calls -------------------------------------------------------------

std::string callName(char type, bool isStatic, const char* suffix) {
    const char* typeWord = type == 'L' ? "Object" : type == 'Z' ? "Boolean" : type == 'I' ? "Int" : type == 'J' ? "Long" : "Void";
    return std::string("Call") + (isStatic ? "Static" : "") + typeWord + "Method" + suffix;
}

// The vector has one slot more than there are parameters, value-initialized to zero, so
// args.data() points at storage even for "()V".
std::vector<jvalue> collectArgs(const Signature& sig, va_list* list, const jvalue* array) {
    std::vector<jvalue> args(sig.params.size() + 1);
    for (size_t i = 0; i < sig.params.size(); ++i) {
        // The A form copies the caller's jvalues one per parameter; the other forms read the
        // va_list in signature order.
        if (array) {
            args[i] = array[i];
            continue;
        }
        switch (sig.params[i][0]) {
        // Variadic arguments undergo C's default promotions: boolean, byte, char and short arrive
        // as int and float as double, so they are read at the promoted type and narrowed.
        case 'Z': args[i].z = static_cast<jboolean>(va_arg(*list, int)); break;
        case 'B': args[i].b = static_cast<jbyte>(va_arg(*list, int)); break;
        case 'C': args[i].c = static_cast<jchar>(va_arg(*list, int)); break;
        case 'S': args[i].s = static_cast<jshort>(va_arg(*list, int)); break;
        case 'I': args[i].i = va_arg(*list, jint); break;
        case 'J': args[i].j = va_arg(*list, jlong); break;
        case 'F': args[i].f = static_cast<jfloat>(va_arg(*list, double)); break;
        case 'D': args[i].d = va_arg(*list, double); break;
        // Every reference parameter, whether 'L' or '[', is read as a jobject.
        default: args[i].l = va_arg(*list, jobject); break;
        }
    }
    return args;
}

// The common path of every Call<Type>Method slot. In order it checks the ID, static-ness and
// constructors, the return type against the slot, the receiver, and then dispatches.
jvalue callMethod(JNIEnv* env, const std::string& function, char type, bool isStatic, jobject target, jmethodID id,
                  va_list* list, const jvalue* array) {
    Entry e(env, function.c_str());
    MethodInfo* method = nullptr;
    if (!e || !methodOf(e, id, function, method)) return {};
    // Constructors may only run through NewObject, so a Call on "<init>" faults even when
    // static-ness matches.
    if (method->isStatic != isStatic || method->name == "<init>") {
        fault(function + " on " + (method->name == "<init>" ? "a constructor" : method->isStatic ? "a static method" : "an instance method") +
              " (" + method->owner->name + "." + method->name + ")");
        return {};
    }
    const Signature sig = parseSignature(method->signature);
    // Arrays count as objects, so a "()[Ljava/lang/String;" method fits CallObjectMethod.
    // CallIntMethod on it faults with the full signature.
    const char result = sig.result[0] == '[' ? 'L' : sig.result[0];
    if (result != type) {
        fault(function + " on " + method->owner->name + "." + method->name + method->signature);
        return {};
    }
    Object* self = nullptr;
    if (isStatic) {
        ClassInfo* cls = nullptr;
        // For static calls the target only has to be a class; self stays null.
        if (!classOf(e, static_cast<jclass>(target), function.c_str(), cls)) return {};
    } else {
        if (!objectOf(e, target, function.c_str(), self)) return {};
        if (!isAssignable(self->cls, method->owner)) {
            fault(function + " of " + method->owner->name + "." + method->name + " on a " + self->cls->name);
            return {};
        }
        // Virtual dispatch: a method with the same name and signature found from the receiver's
        // runtime class replaces the one the ID named.
        if (MethodInfo* override = findMethod(self->cls, method->name, method->signature, false)) method = override;
    }
    const std::vector<jvalue> args = collectArgs(sig, list, array);
    return invokeMethod(e, method, self, args.data());
}

// Picks the union member for the slot's return type; every remaining type (jlong) reads j.
template <typename R>
R resultAs(const jvalue& v) {
    if constexpr (std::is_same_v<R, jobject>) return v.l;
    else if constexpr (std::is_same_v<R, jboolean>) return v.z;
    else if constexpr (std::is_same_v<R, jint>) return v.i;
    else return v.j;
}

// One instance per Call slot. When R is void the value from callMethod is dropped, so the Void
// slots return nothing.
template <typename R, char T, bool Static, typename Target>
R JNICALL callVariadic(JNIEnv* env, Target target, jmethodID id, ...) {
    va_list list;
    va_start(list, id);
    const jvalue v = callMethod(env, callName(T, Static, ""), T, Static, target, id, &list, nullptr);
    va_end(list);
    if constexpr (!std::is_void_v<R>) return resultAs<R>(v);
}

// The caller's va_list is copied and the copy's address is passed. Where va_list is an array type,
// a va_list parameter has decayed to a pointer, so &list would not be a va_list*.
template <typename R, char T, bool Static, typename Target>
R JNICALL callV(JNIEnv* env, Target target, jmethodID id, va_list list) {
    va_list copy;
    va_copy(copy, list);
    const jvalue v = callMethod(env, callName(T, Static, "V"), T, Static, target, id, &copy, nullptr);
    va_end(copy);
    if constexpr (!std::is_void_v<R>) return resultAs<R>(v);
}

// jvalue arrays need no copying; callMethod reads them straight from args.
template <typename R, char T, bool Static, typename Target>
R JNICALL callA(JNIEnv* env, Target target, jmethodID id, const jvalue* args) {
    const jvalue v = callMethod(env, callName(T, Static, "A"), T, Static, target, id, nullptr, args);
    if constexpr (!std::is_void_v<R>) return resultAs<R>(v);
}

// Shared by the three NewObject slots. The ID must be a constructor of exactly this class; a
// superclass's "<init>" faults.
jobject construct(JNIEnv* env, const char* function, jclass cls, jmethodID id, va_list* list, const jvalue* array) {
    Entry e(env, function);
    ClassInfo* c = nullptr;
    MethodInfo* method = nullptr;
    if (!e || !classOf(e, cls, function, c) || !methodOf(e, id, function, method)) return nullptr;
    if (method->name != "<init>" || method->owner != c) {
        fault(std::string(function) + " of " + c->name + " with " + method->owner->name + "." + method->name);
        return nullptr;
    }
    // Injected allocation failure happens before any object exists, so no constructor body runs.
    if (allocationFails(*e.vm, kObjectAllocation)) {
        throwPending(e.t, "java/lang/OutOfMemoryError", "Java heap space");
        return nullptr;
    }
    Object* object = newObject(*e.vm, c, Kind::Instance);
    const std::vector<jvalue> args = collectArgs(parseSignature(method->signature), list, array);
    // A throwing body is detected by a pending exception that differs from the one present before.
    // The new object is then not returned and no local is made for it.
    Object* before = e.t->pending;
    invokeMethod(e, method, object, args.data());
    if (e.t->pending && e.t->pending != before) return nullptr;
    return newLocal(e.t, object);
}

// The variadic arguments are read inside construct, between va_start and va_end.
jobject JNICALL NewObject(JNIEnv* env, jclass cls, jmethodID id, ...) {
    va_list list;
    va_start(list, id);
    jobject result = construct(env, "NewObject", cls, id, &list, nullptr);
    va_end(list);
    return result;
}

// Copied for the same reason as in callV.
jobject JNICALL NewObjectV(JNIEnv* env, jclass cls, jmethodID id, va_list list) {
    va_list copy;
    va_copy(copy, list);
    jobject result = construct(env, "NewObjectV", cls, id, &copy, nullptr);
    va_end(copy);
    return result;
}

jobject JNICALL NewObjectA(JNIEnv* env, jclass cls, jmethodID id, const jvalue* args) {
    return construct(env, "NewObjectA", cls, id, nullptr, args);
}

// ---- Strings ------------------------------------------------------------------

jstring JNICALL NewString(JNIEnv* env, const jchar* chars, jsize length) {
    // A zero length with null characters is accepted and makes the empty string.
    Entry e(env, "NewString");
    if (!e) return nullptr;
    // Bad input is a fault rather than an exception, since a real virtual machine would crash on
    // it.
    if (length < 0 || (!chars && length > 0)) {
        fault("NewString got a negative length or null characters");
        return nullptr;
    }
    if (allocationFails(*e.vm, kStringAllocation)) {
        throwPending(e.t, "java/lang/OutOfMemoryError", "Java heap space");
        return nullptr;
    }
    // jchar and char16_t are both 16-bit units, so the characters are copied unit for unit.
    const auto* units = reinterpret_cast<const char16_t*>(chars);
    return static_cast<jstring>(newLocal(e.t, newStringObject(*e.vm, std::u16string(units, units + length))));
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* bytes) {
    Entry e(env, "NewStringUTF");
    // A null byte pointer returns null with neither a fault nor a pending exception.
    if (!e || !bytes) return nullptr;
    bool clean = true;
    const std::u16string text = fromModifiedUtf8(bytes, clean);
    // Malformed input only warns; whatever fromModifiedUtf8 decoded becomes the string.
    if (!clean) warn(*e.vm, "NewStringUTF got bytes that are not modified UTF-8");
    if (allocationFails(*e.vm, kStringAllocation)) {
        throwPending(e.t, "java/lang/OutOfMemoryError", "Java heap space");
        return nullptr;
    }
    return static_cast<jstring>(newLocal(e.t, newStringObject(*e.vm, text)));
}

// The length is in UTF-16 units, so a character outside the Basic Multilingual Plane counts as 2.
jsize JNICALL GetStringLength(JNIEnv* env, jstring text) {
    Entry e(env, "GetStringLength");
    Object* s = nullptr;
    if (!e || !stringOf(e, text, "GetStringLength", s)) return 0;
    return static_cast<jsize>(s->text.size());
}

// The copy is not terminated by a NUL unit: four U+FFFF units follow the
// text (then a NUL), so code that relies on termination shows it.
const jchar* JNICALL GetStringChars(JNIEnv* env, jstring text, jboolean* isCopy) {
    Entry e(env, "GetStringChars");
    Object* s = nullptr;
    if (!e || !stringOf(e, text, "GetStringChars", s)) return nullptr;
    // The buffer holds the text, four U+FFFF sentinels and a NUL unit. For "ab" that is 7 units:
    // a, b, FFFF ×4, 0.
    jchar* buffer = new jchar[s->text.size() + 5];
    std::copy(s->text.begin(), s->text.end(), buffer);
    std::fill(buffer + s->text.size(), buffer + s->text.size() + 4, jchar(0xFFFF));
    buffer[s->text.size() + 4] = 0;
    // Recorded with kind 'C' against the string, so outstandingBuffers counts it and only
    // ReleaseStringChars can take it back.
    e.vm->buffers[buffer] = {s, 'C'};
    if (isCopy) *isCopy = JNI_TRUE;
    return buffer;
}

// The bytes are modified UTF-8 and NUL-terminated; the buffer is tracked with kind 'U'.
const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring text, jboolean* isCopy) {
    Entry e(env, "GetStringUTFChars");
    Object* s = nullptr;
    if (!e || !stringOf(e, text, "GetStringUTFChars", s)) return nullptr;
    const std::string bytes = toModifiedUtf8(s->text);
    char* buffer = new char[bytes.size() + 1];
    std::copy(bytes.begin(), bytes.end(), buffer);
    buffer[bytes.size()] = 0;
    e.vm->buffers[buffer] = {s, 'U'};
    // isCopy is always set to true, since every buffer here is a fresh copy.
    if (isCopy) *isCopy = JNI_TRUE;
    return buffer;
}

// Takes a handed-out buffer back; false (after a fault) when it is not one.
bool takeBuffer(Entry& e, const char* function, jobject owner, const void* buffer, char kind) {
    auto found = e.vm->buffers.find(buffer);
    if (found == e.vm->buffers.end() || found->second.kind != kind) {
        violation(*e.vm, function, "got a buffer that was not handed out, or was released already");
        return false;
    }
    Object* object = nullptr;
    if (resolve(e.t, owner, function, object) && object != found->second.object)
        violation(*e.vm, function, "released a buffer with another object than the one it came from");
    e.vm->buffers.erase(found);
    return true;
}

// These release functions are among those JNI allows while an exception is pending; like every
// release, exception and frame function here, they pass true to Entry.
void JNICALL ReleaseStringChars(JNIEnv* env, jstring text, const jchar* chars) {
    Entry e(env, "ReleaseStringChars", true);
    // Memory is freed only after takeBuffer succeeds, so a double or foreign release never
    // deletes.
    if (e && takeBuffer(e, "ReleaseStringChars", text, chars, 'C')) delete[] chars;
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring text, const char* chars) {
    Entry e(env, "ReleaseStringUTFChars", true);
    if (e && takeBuffer(e, "ReleaseStringUTFChars", text, chars, 'U')) delete[] chars;
}

// ---- Arrays -----------------------------------------------------------------------

void throwOutOfBounds(ThreadState* t, jsize index, size_t length) {
    throwPending(t, "java/lang/ArrayIndexOutOfBoundsException",
                 "Index " + std::to_string(index) + " out of bounds for length " + std::to_string(length));
}

// Strings and plain instances are not arrays and fault; the length comes from whichever vector the
// kind uses.
jsize JNICALL GetArrayLength(JNIEnv* env, jarray array) {
    Entry e(env, "GetArrayLength");
    Object* a = nullptr;
    if (!e || !objectOf(e, array, "GetArrayLength", a)) return 0;
    switch (a->kind) {
    case Kind::ObjectArray: return static_cast<jsize>(a->elements.size());
    case Kind::ByteArray: return static_cast<jsize>(a->bytes.size());
    case Kind::IntArray: return static_cast<jsize>(a->ints.size());
    case Kind::BooleanArray: return static_cast<jsize>(a->booleans.size());
    default: fault("GetArrayLength got a " + a->cls->name); return 0;
    }
}

// Checks run in this order: the handles, a negative length (NegativeArraySizeException), injected
// allocation failure, then whether the initial value fits the element class.
jobjectArray JNICALL NewObjectArray(JNIEnv* env, jsize length, jclass elementClass, jobject initial) {
    Entry e(env, "NewObjectArray");
    ClassInfo* element = nullptr;
    Object* init = nullptr;
    if (!e || !classOf(e, elementClass, "NewObjectArray", element) || !resolve(e.t, initial, "NewObjectArray", init))
        return nullptr;
    if (length < 0) {
        throwPending(e.t, "java/lang/NegativeArraySizeException", std::to_string(length));
        return nullptr;
    }
    if (allocationFails(*e.vm, kArrayAllocation)) {
        throwPending(e.t, "java/lang/OutOfMemoryError", "Java heap space");
        return nullptr;
    }
    if (init && !isAssignable(init->cls, element)) {
        throwPending(e.t, "java/lang/ArrayStoreException", javaName(init->cls->name));
        return nullptr;
    }
    // The array class name is derived from the element: "java/lang/String" gives
    // "[Ljava/lang/String;" and "[I" gives "[[I".
    const std::string arrayName = element->name[0] == '[' ? "[" + element->name : "[L" + element->name + ";";
    Object* a = newObject(*e.vm, classNamed(*e.vm, arrayName), Kind::ObjectArray);
    // Each slot starts as the same initial Object, or null.
    a->elements.assign(static_cast<size_t>(length), init);
    return static_cast<jobjectArray>(newLocal(e.t, a));
}

jobject JNICALL GetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index) {
    Entry e(env, "GetObjectArrayElement");
    Object* a = nullptr;
    if (!e || !arrayOf(e, array, "GetObjectArrayElement", Kind::ObjectArray, a)) return nullptr;
    // The index is checked as signed first, so a negative index is caught before the size_t cast.
    if (index < 0 || static_cast<size_t>(index) >= a->elements.size()) {
        throwOutOfBounds(e.t, index, a->elements.size());
        return nullptr;
    }
    return newLocal(e.t, a->elements[static_cast<size_t>(index)]);
}

void JNICALL SetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, jobject value) {
    Entry e(env, "SetObjectArrayElement");
    Object* a = nullptr;
    Object* v = nullptr;
    if (!e || !arrayOf(e, array, "SetObjectArrayElement", Kind::ObjectArray, a) ||
        !resolve(e.t, value, "SetObjectArrayElement", v))
        return;
    if (index < 0 || static_cast<size_t>(index) >= a->elements.size()) {
        throwOutOfBounds(e.t, index, a->elements.size());
        return;
    }
    // Stores are checked against the array's component class, so a String put into an Integer[]
    // raises ArrayStoreException and leaves the slot unchanged.
    if (v && !isAssignable(v->cls, a->cls->component)) {
        throwPending(e.t, "java/lang/ArrayStoreException", javaName(v->cls->name));
        return;
    }
    a->elements[static_cast<size_t>(index)] = v;
}

// Maps each primitive element type to its array Kind, its signature letter and the vector holding
// its elements. The letter doubles as the tag of handed-out buffers, so 'B', 'I' and 'Z' buffers
// cannot be released through another type's function.
template <typename T>
struct Primitive;
template <>
struct Primitive<jbyte> {
    static constexpr Kind kind = Kind::ByteArray;
    static constexpr char type = 'B';
    static std::vector<jbyte>& of(Object* o) { return o->bytes; }
};
template <>
struct Primitive<jint> {
    static constexpr Kind kind = Kind::IntArray;
    static constexpr char type = 'I';
    static std::vector<jint>& of(Object* o) { return o->ints; }
};
template <>
struct Primitive<jboolean> {
    static constexpr Kind kind = Kind::BooleanArray;
    static constexpr char type = 'Z';
    static std::vector<jboolean>& of(Object* o) { return o->booleans; }
};

// New arrays are of class "[B" or "[I" and zero-filled; checks mirror NewObjectArray without the
// element class.
template <typename T>
jobject newPrimitiveArray(JNIEnv* env, const char* function, jsize length) {
    Entry e(env, function);
    if (!e) return nullptr;
    if (length < 0) {
        throwPending(e.t, "java/lang/NegativeArraySizeException", std::to_string(length));
        return nullptr;
    }
    if (allocationFails(*e.vm, kArrayAllocation)) {
        throwPending(e.t, "java/lang/OutOfMemoryError", "Java heap space");
        return nullptr;
    }
    Object* a = newObject(*e.vm, classNamed(*e.vm, std::string("[") + Primitive<T>::type), Primitive<T>::kind);
    Primitive<T>::of(a).assign(static_cast<size_t>(length), T(0));
    return newLocal(e.t, a);
}

// Hands out a tracked copy of the elements; writes to it reach the array only through
// releaseElements.
template <typename T>
T* getElements(JNIEnv* env, const char* function, jobject array, jboolean* isCopy) {
    Entry e(env, function);
    Object* a = nullptr;
    if (!e || !arrayOf(e, array, function, Primitive<T>::kind, a)) return nullptr;
    const std::vector<T>& values = Primitive<T>::of(a);
    T* buffer = new T[values.size() + 1];
    std::copy(values.begin(), values.end(), buffer);
    e.vm->buffers[buffer] = {a, Primitive<T>::type};
    if (isCopy) *isCopy = JNI_TRUE;
    return buffer;
}

// Mode 0 copies back and frees, JNI_COMMIT copies back, JNI_ABORT frees.
template <typename T>
void releaseElements(JNIEnv* env, const char* function, jobject array, T* elements, jint mode) {
    Entry e(env, function, true);
    Object* a = nullptr;
    if (!e || !arrayOf(e, array, function, Primitive<T>::kind, a)) return;
    auto found = e.vm->buffers.find(elements);
    if (found == e.vm->buffers.end() || found->second.kind != Primitive<T>::type) {
        violation(*e.vm, function, "got elements that were not handed out, or were released already");
        return;
    }
    // A mismatched array is only reported; the copy goes back to the array the buffer came from.
    if (found->second.object != a) violation(*e.vm, function, "released elements with another array");
    if (mode != 0 && mode != JNI_COMMIT && mode != JNI_ABORT) {
        fault(std::string(function) + " got the unknown mode " + std::to_string(mode));
        return;
    }
    std::vector<T>& values = Primitive<T>::of(found->second.object);
    // Exactly the array's current length is copied back from the buffer.
    if (mode != JNI_ABORT) std::copy(elements, elements + values.size(), values.begin());
    // After JNI_COMMIT the buffer stays registered, so a later release with 0 or JNI_ABORT is
    // still needed to free it.
    if (mode != JNI_COMMIT) {
        e.vm->buffers.erase(found);
        delete[] elements;
    }
}

// Copies into a primitive array range; reading regions is not offered here.
template <typename T>
void setRegion(JNIEnv* env, const char* function, jobject array, jsize start, jsize length, const T* source) {
    Entry e(env, function);
    Object* a = nullptr;
    if (!e || !arrayOf(e, array, function, Primitive<T>::kind, a)) return;
    std::vector<T>& values = Primitive<T>::of(a);
    // The sum is formed in size_t, so large start and length values cannot overflow. Example:
    // start 2, length 3 on length 4 throws "Array region 2..5 out of bounds for length 4".
    if (start < 0 || length < 0 || static_cast<size_t>(start) + static_cast<size_t>(length) > values.size()) {
        throwPending(e.t, "java/lang/ArrayIndexOutOfBoundsException",
                     "Array region " + std::to_string(start) + ".." + std::to_string(static_cast<long long>(start) + length) +
                         " out of bounds for length " + std::to_string(values.size()));
        return;
    }
    // A null source is a fault only when something is to be copied; length 0 with null succeeds.
    if (length > 0 && !source) {
        fault(std::string(function) + " got a null buffer");
        return;
    }
    std::copy(source, source + length, values.begin() + start);
}

jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize length) {
    return static_cast<jbyteArray>(newPrimitiveArray<jbyte>(env, "NewByteArray", length));
}
jintArray JNICALL NewIntArray(JNIEnv* env, jsize length) {
    return static_cast<jintArray>(newPrimitiveArray<jint>(env, "NewIntArray", length));
}
jbyte* JNICALL GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* isCopy) {
    return getElements<jbyte>(env, "GetByteArrayElements", array, isCopy);
}
jint* JNICALL GetIntArrayElements(JNIEnv* env, jintArray array, jboolean* isCopy) {
    return getElements<jint>(env, "GetIntArrayElements", array, isCopy);
}
jboolean* JNICALL GetBooleanArrayElements(JNIEnv* env, jbooleanArray array, jboolean* isCopy) {
    return getElements<jboolean>(env, "GetBooleanArrayElements", array, isCopy);
}
void JNICALL ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elements, jint mode) {
    releaseElements<jbyte>(env, "ReleaseByteArrayElements", array, elements, mode);
}
void JNICALL ReleaseIntArrayElements(JNIEnv* env, jintArray array, jint* elements, jint mode) {
    releaseElements<jint>(env, "ReleaseIntArrayElements", array, elements, mode);
}
void JNICALL ReleaseBooleanArrayElements(JNIEnv* env, jbooleanArray array, jboolean* elements, jint mode) {
    releaseElements<jboolean>(env, "ReleaseBooleanArrayElements", array, elements, mode);
}
void JNICALL SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length, const jbyte* source) {
    setRegion<jbyte>(env, "SetByteArrayRegion", array, start, length, source);
}
void JNICALL SetIntArrayRegion(JNIEnv* env, jintArray array, jsize start, jsize length, const jint* source) {
    setRegion<jint>(env, "SetIntArrayRegion", array, start, length, source);
}

// ---- Natives, exceptions, references ------------------------------------------

jint JNICALL RegisterNatives(JNIEnv* env, jclass cls, const JNINativeMethod* methods, jint count) {
    Entry e(env, "RegisterNatives");
    ClassInfo* c = nullptr;
    if (!e || !classOf(e, cls, "RegisterNatives", c)) return JNI_ERR;
    if (count < 0 || (count > 0 && !methods)) {
        fault("RegisterNatives got a negative count or no methods");
        return JNI_ERR;
    }
    for (jint i = 0; i < count; ++i) {
        const JNINativeMethod& m = methods[i];
        // An entry needs a non-empty name, a parseable signature and a function.
        bool ok = m.name && *m.name && m.signature && parseSignature(m.signature).valid && m.fnPtr;
        // With declared natives, the name and signature must match one exactly; an empty declared
        // list accepts any well-formed entry.
        if (ok && !c->declaredNatives.empty()) {
            ok = false;
            for (const auto& [name, signature] : c->declaredNatives) ok = ok || (name == m.name && signature == m.signature);
            if (!ok)
                violation(*e.vm, "RegisterNatives",
                          c->name + " declares no native " + m.name + " " + m.signature);
        }
        if (!ok) {
            recordLine(*e.vm, "registerNatives", {c->name, std::to_string(count), std::to_string(JNI_ERR)});
            throwPending(e.t, "java/lang/NoSuchMethodError",
                         std::string(m.name ? m.name : "(null)") + (m.signature ? m.signature : "(null)"));
            return JNI_ERR;
        }
        recordLine(*e.vm, "registerNative", {c->name, m.name, m.signature, addressText(m.fnPtr)});
        // Registering the same name and signature again rebinds it to the new function instead of
        // adding a second binding.
        bool replaced = false;
        for (NativeBinding& binding : c->natives)
            if (binding.name == m.name && binding.signature == m.signature) {
                binding.function = m.fnPtr;
                replaced = true;
            }
        if (!replaced) c->natives.push_back({m.name, m.signature, m.fnPtr});
    }
    // The summary line follows the per-entry "registerNative" lines and reports the count and
    // JNI_OK.
    recordLine(*e.vm, "registerNatives", {c->name, std::to_string(count), std::to_string(JNI_OK)});
    return JNI_OK;
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    Entry e(env, "ExceptionCheck", true);
    return e && e.t->pending ? JNI_TRUE : JNI_FALSE;
}

// The exception stays pending; the caller gets a new local to it.
jthrowable JNICALL ExceptionOccurred(JNIEnv* env) {
    Entry e(env, "ExceptionOccurred", true);
    return e ? static_cast<jthrowable>(newLocal(e.t, e.t->pending)) : nullptr;
}

// Clearing with nothing pending records nothing.
void JNICALL ExceptionClear(JNIEnv* env) {
    Entry e(env, "ExceptionClear", true);
    if (!e || !e.t->pending) return;
    recordLine(*e.vm, "exceptionClear", {e.t->pending->cls->name});
    e.t->pending = nullptr;
}

// Prints in the usual uncaught-exception form to stderr, records the text, then clears the
// exception as JNI specifies.
void JNICALL ExceptionDescribe(JNIEnv* env) {
    Entry e(env, "ExceptionDescribe", true);
    if (!e || !e.t->pending) return;
    const std::string text = throwableText(e.t->pending);
    fprintf(stderr, "Exception in thread \"%s\" %s\n", e.t->name.c_str(), text.c_str());
    fflush(stderr);
    recordLine(*e.vm, "exceptionDescribe", {text});
    e.t->pending = nullptr;
}

// A null handle is ignored. Deleting a global is a violation and leaves it live.
void JNICALL DeleteLocalRef(JNIEnv* env, jobject handle) {
    Entry e(env, "DeleteLocalRef", true);
    if (!e || !handle) return;
    Object* object = nullptr;
    if (!resolve(e.t, handle, "DeleteLocalRef", object)) return;
    Ref* ref = reinterpret_cast<Ref*>(handle);
    if (ref->kind != RefKind::Local) {
        violation(*e.vm, "DeleteLocalRef", "got a global reference");
        return;
    }
    // The Ref is marked dead rather than freed, so later use can report the reason kept in ended.
    ref->live = false;
    ref->ended = "used after DeleteLocalRef";
    // Frames are searched from the newest, and only the first match is removed from its frame's
    // list.
    for (auto frame = e.t->frames.rbegin(); frame != e.t->frames.rend(); ++frame)
        for (auto it = frame->refs.begin(); it != frame->refs.end(); ++it)
            if (*it == ref) {
                frame->refs.erase(it);
                return;
            }
}

// A capacity of locals; false (a violation) when it is negative.
bool capacityOf(Entry& e, const char* function, jint capacity) {
    if (capacity >= 0) return true;
    violation(*e.vm, function, "got the negative capacity " + std::to_string(capacity));
    return false;
}

jint JNICALL EnsureLocalCapacity(JNIEnv* env, jint capacity) {
    Entry e(env, "EnsureLocalCapacity", true);
    if (!e || !capacityOf(e, "EnsureLocalCapacity", capacity)) return JNI_ERR;
    Frame& frame = e.t->frames.back();
    // The capacity only grows. Example: if madeLocals gives 10 and capacity is 16, asking for 20
    // raises it to 30; asking for 4 leaves 16.
    frame.capacity = std::max(frame.capacity, madeLocals(frame) + static_cast<size_t>(capacity));
    return JNI_OK;
}

jint JNICALL PushLocalFrame(JNIEnv* env, jint capacity) {
    Entry e(env, "PushLocalFrame", true);
    if (!e || !capacityOf(e, "PushLocalFrame", capacity)) return JNI_ERR;
    // The new frame is marked pushed so that PopLocalFrame will end it.
    pushFrame(e.t, true, static_cast<size_t>(capacity), "PushLocalFrame");
    e.t->frames.back().pushed = true;
    return JNI_OK;
}

jobject JNICALL PopLocalFrame(JNIEnv* env, jobject result) {
    Entry e(env, "PopLocalFrame", true);
    if (!e) return nullptr;
    // Only frames from PushLocalFrame may be popped; the frame of a native or of the thread itself
    // is refused and stays.
    if (!e.t->frames.back().pushed) {
        violation(*e.vm, "PopLocalFrame", "no frame of PushLocalFrame to pop (it would end " +
                                              e.t->frames.back().owner + ")");
        return nullptr;
    }
    Object* object = nullptr;
    // The result is resolved before the pop ends the frame's locals, then recreated as a local of
    // the outer frame.
    resolve(e.t, result, "PopLocalFrame", object);
    popFrame(e.t);
    return newLocal(e.t, object);
}

jobject JNICALL NewGlobalRef(JNIEnv* env, jobject handle) {
    Entry e(env, "NewGlobalRef");
    Object* object = nullptr;
    if (!e || !resolve(e.t, handle, "NewGlobalRef", object)) return nullptr;
    return newGlobal(*e.vm, object);
}

// Mirrors DeleteLocalRef: null is ignored, a local is a violation, and the Ref is kept dead with a
// reason instead of being freed.
void JNICALL DeleteGlobalRef(JNIEnv* env, jobject handle) {
    Entry e(env, "DeleteGlobalRef", true);
    if (!e || !handle) return;
    Object* object = nullptr;
    if (!resolve(e.t, handle, "DeleteGlobalRef", object)) return;
    Ref* ref = reinterpret_cast<Ref*>(handle);
    if (ref->kind != RefKind::Global) {
        violation(*e.vm, "DeleteGlobalRef", "got a local reference");
        return;
    }
    ref->live = false;
    ref->ended = "used after DeleteGlobalRef";
}

// The JavaVM handed out is the one held inside the Vm, so GetEnv and the invocation slots find
// this Vm through it.
jint JNICALL GetJavaVM(JNIEnv* env, JavaVM** out) {
    Entry e(env, "GetJavaVM");
    if (!e || !out) return JNI_ERR;
    *out = &e.vm->handle;
    return JNI_OK;
}

// ---- Invocation interface ----------------------------------------------------------

bool knownVersion(jint version) {
    for (jint known : {JNI_VERSION_1_1, JNI_VERSION_1_2, JNI_VERSION_1_4, JNI_VERSION_1_6, JNI_VERSION_1_8,
                       JNI_VERSION_9, JNI_VERSION_10, 0x00130000, 0x00140000, 0x00150000})
        if (version == known) return true;
    return false;
}

// A second DestroyJavaVM returns JNI_ERR without another transcript line or callback.
jint JNICALL DestroyJavaVM(JavaVM* handle) {
    Vm* vm = vmOfHandle(handle, "DestroyJavaVM");
    if (!vm) return JNI_ERR;
    // onDestroy is copied under the lock and called after the lock is released, once the "destroy"
    // line is recorded.
    std::function<void()> onDestroy;
    {
        std::lock_guard<std::recursive_mutex> hold(vm->lock);
        if (vm->destroyed) return JNI_ERR;
        recordLine(*vm, "destroy", {});
        vm->destroyed = true;
        onDestroy = vm->config.onDestroy;
    }
    if (onDestroy) onDestroy();
    return JNI_OK;
}

// Also serves AttachCurrentThreadAsDaemon. Null args attaches without a name, and a destroyed VM
// refuses.
jint JNICALL AttachCurrentThread(JavaVM* handle, void** penv, void* args) {
    Vm* vm = vmOfHandle(handle, "AttachCurrentThread");
    if (!vm || !penv) return JNI_ERR;
    std::lock_guard<std::recursive_mutex> hold(vm->lock);
    if (vm->destroyed) return JNI_ERR;
    const auto* attach = static_cast<const JavaVMAttachArgs*>(args);
    *penv = static_cast<JNIEnv*>(attachThread(*vm, attach ? attach->name : nullptr));
    return JNI_OK;
}

// A thread that was never attached succeeds without a transcript line.
jint JNICALL DetachCurrentThread(JavaVM* handle) {
    Vm* vm = vmOfHandle(handle, "DetachCurrentThread");
    if (!vm) return JNI_ERR;
    std::lock_guard<std::recursive_mutex> hold(vm->lock);
    auto found = vm->threads.find(GetCurrentThreadId());
    if (found == vm->threads.end()) return JNI_OK;
    recordLine(*vm, "detach", {found->second->name});
    while (!found->second->frames.empty()) popFrame(found->second.get());
    forgetThreadState(found->second.get());
    vm->threads.erase(found);
    return JNI_OK;
}

// penv is set to null first, so every failure past the null checks leaves it null. A destroyed VM
// reads as detached.
jint JNICALL GetEnv(JavaVM* handle, void** penv, jint version) {
    Vm* vm = vmOfHandle(handle, "GetEnv");
    if (!vm || !penv) return JNI_ERR;
    *penv = nullptr;
    if (!knownVersion(version)) return JNI_EVERSION;
    std::lock_guard<std::recursive_mutex> hold(vm->lock);
    auto found = vm->threads.find(GetCurrentThreadId());
    if (vm->destroyed || found == vm->threads.end()) return JNI_EDETACHED;
    *penv = static_cast<JNIEnv*>(found->second.get());
    return JNI_OK;
}

// All slots are first filled with fault reporters, then the implemented ones overwrite them; each
// Call slot is a template instance fixing return type, signature letter, static-ness and target
// type.
JNINativeInterface_ buildTable() {
    JNINativeInterface_ t{};
    fillUnimplementedSlots(t);
    t.FindClass = FindClass;
    t.GetMethodID = GetMethodID;
    t.GetStaticMethodID = GetStaticMethodID;
    t.GetFieldID = GetFieldID;
    t.GetStaticFieldID = GetStaticFieldID;
    t.GetObjectField = GetObjectField;
    t.SetStaticObjectField = SetStaticObjectField;
    t.GetObjectClass = GetObjectClass;
    t.FromReflectedMethod = FromReflectedMethod;

    t.CallObjectMethod = callVariadic<jobject, 'L', false, jobject>;
    t.CallObjectMethodV = callV<jobject, 'L', false, jobject>;
    t.CallObjectMethodA = callA<jobject, 'L', false, jobject>;
    t.CallBooleanMethod = callVariadic<jboolean, 'Z', false, jobject>;
    t.CallBooleanMethodV = callV<jboolean, 'Z', false, jobject>;
    t.CallBooleanMethodA = callA<jboolean, 'Z', false, jobject>;
    t.CallIntMethod = callVariadic<jint, 'I', false, jobject>;
    t.CallIntMethodV = callV<jint, 'I', false, jobject>;
    t.CallIntMethodA = callA<jint, 'I', false, jobject>;
    t.CallLongMethod = callVariadic<jlong, 'J', false, jobject>;
    t.CallLongMethodV = callV<jlong, 'J', false, jobject>;
    t.CallLongMethodA = callA<jlong, 'J', false, jobject>;
    t.CallVoidMethod = callVariadic<void, 'V', false, jobject>;
    t.CallVoidMethodV = callV<void, 'V', false, jobject>;
    t.CallVoidMethodA = callA<void, 'V', false, jobject>;

    t.CallStaticObjectMethod = callVariadic<jobject, 'L', true, jclass>;
    t.CallStaticObjectMethodV = callV<jobject, 'L', true, jclass>;
    t.CallStaticObjectMethodA = callA<jobject, 'L', true, jclass>;
    t.CallStaticBooleanMethod = callVariadic<jboolean, 'Z', true, jclass>;
    t.CallStaticBooleanMethodV = callV<jboolean, 'Z', true, jclass>;
    t.CallStaticBooleanMethodA = callA<jboolean, 'Z', true, jclass>;
    t.CallStaticIntMethod = callVariadic<jint, 'I', true, jclass>;
    t.CallStaticIntMethodV = callV<jint, 'I', true, jclass>;
    t.CallStaticIntMethodA = callA<jint, 'I', true, jclass>;
    t.CallStaticLongMethod = callVariadic<jlong, 'J', true, jclass>;
    t.CallStaticLongMethodV = callV<jlong, 'J', true, jclass>;
    t.CallStaticLongMethodA = callA<jlong, 'J', true, jclass>;
    t.CallStaticVoidMethod = callVariadic<void, 'V', true, jclass>;
    t.CallStaticVoidMethodV = callV<void, 'V', true, jclass>;
    t.CallStaticVoidMethodA = callA<void, 'V', true, jclass>;

    t.NewObject = NewObject;
    t.NewObjectV = NewObjectV;
    t.NewObjectA = NewObjectA;

    t.NewString = NewString;
    t.NewStringUTF = NewStringUTF;
    t.GetStringLength = GetStringLength;
    t.GetStringChars = GetStringChars;
    t.ReleaseStringChars = ReleaseStringChars;
    t.GetStringUTFChars = GetStringUTFChars;
    t.ReleaseStringUTFChars = ReleaseStringUTFChars;

    t.GetArrayLength = GetArrayLength;
    t.NewObjectArray = NewObjectArray;
    t.GetObjectArrayElement = GetObjectArrayElement;
    t.SetObjectArrayElement = SetObjectArrayElement;
    t.NewByteArray = NewByteArray;
    t.GetByteArrayElements = GetByteArrayElements;
    t.ReleaseByteArrayElements = ReleaseByteArrayElements;
    t.SetByteArrayRegion = SetByteArrayRegion;
    t.NewIntArray = NewIntArray;
    t.SetIntArrayRegion = SetIntArrayRegion;
    t.GetIntArrayElements = GetIntArrayElements;
    t.ReleaseIntArrayElements = ReleaseIntArrayElements;
    t.GetBooleanArrayElements = GetBooleanArrayElements;
    t.ReleaseBooleanArrayElements = ReleaseBooleanArrayElements;

    t.RegisterNatives = RegisterNatives;
    t.ExceptionCheck = ExceptionCheck;
    t.ExceptionOccurred = ExceptionOccurred;
    t.ExceptionClear = ExceptionClear;
    t.ExceptionDescribe = ExceptionDescribe;
    t.DeleteLocalRef = DeleteLocalRef;
    t.EnsureLocalCapacity = EnsureLocalCapacity;
    t.PushLocalFrame = PushLocalFrame;
    t.PopLocalFrame = PopLocalFrame;
    t.NewGlobalRef = NewGlobalRef;
    t.DeleteGlobalRef = DeleteGlobalRef;
    t.GetJavaVM = GetJavaVM;
    return t;
}

// AttachCurrentThreadAsDaemon shares AttachCurrentThread, so daemon and normal threads are
// attached alike.
JNIInvokeInterface_ buildInvokeTable() {
    JNIInvokeInterface_ t{};
    t.DestroyJavaVM = DestroyJavaVM;
    t.AttachCurrentThread = AttachCurrentThread;
    t.DetachCurrentThread = DetachCurrentThread;
    t.GetEnv = GetEnv;
    t.AttachCurrentThreadAsDaemon = AttachCurrentThread;
    return t;
}

}  // namespace

// Built once on first use and shared by every environment of every VM in the process.
const JNINativeInterface_* functionTable() {
    static const JNINativeInterface_ table = buildTable();
    return &table;
}

const JNIInvokeInterface_* invokeTable() {
    static const JNIInvokeInterface_ table = buildInvokeTable();
    return &table;
}

}  // namespace jnienv
