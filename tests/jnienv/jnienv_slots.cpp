// The slot names of the JNI function table, and the functions that fill the
// slots the environment does not implement: each reports a fault naming its
// slot.
#include <array>
#include <cstddef>
#include <utility>

#include "jnienv_internal.h"

namespace jnienv {

namespace {

// The functions of the JNI 10 table, by name. Slots that a newer jni.h adds
// are reported by their index.
#define QLX_JNI_FUNCTIONS(X) \
     X(GetVersion) X(DefineClass) X(FindClass) X(FromReflectedMethod) \
     X(FromReflectedField) X(ToReflectedMethod) X(GetSuperclass) X(IsAssignableFrom) \
     X(ToReflectedField) X(Throw) X(ThrowNew) X(ExceptionOccurred) \
     X(ExceptionDescribe) X(ExceptionClear) X(FatalError) X(PushLocalFrame) \
     X(PopLocalFrame) X(NewGlobalRef) X(DeleteGlobalRef) X(DeleteLocalRef) \
     X(IsSameObject) X(NewLocalRef) X(EnsureLocalCapacity) X(AllocObject) \
     X(NewObject) X(NewObjectV) X(NewObjectA) X(GetObjectClass) \
     X(IsInstanceOf) X(GetMethodID) X(CallObjectMethod) X(CallObjectMethodV) \
     X(CallObjectMethodA) X(CallBooleanMethod) X(CallBooleanMethodV) X(CallBooleanMethodA) \
     X(CallByteMethod) X(CallByteMethodV) X(CallByteMethodA) X(CallCharMethod) \
     X(CallCharMethodV) X(CallCharMethodA) X(CallShortMethod) X(CallShortMethodV) \
     X(CallShortMethodA) X(CallIntMethod) X(CallIntMethodV) X(CallIntMethodA) \
     X(CallLongMethod) X(CallLongMethodV) X(CallLongMethodA) X(CallFloatMethod) \
     X(CallFloatMethodV) X(CallFloatMethodA) X(CallDoubleMethod) X(CallDoubleMethodV) \
     X(CallDoubleMethodA) X(CallVoidMethod) X(CallVoidMethodV) X(CallVoidMethodA) \
     X(CallNonvirtualObjectMethod) X(CallNonvirtualObjectMethodV) X(CallNonvirtualObjectMethodA) X(CallNonvirtualBooleanMethod) \
     X(CallNonvirtualBooleanMethodV) X(CallNonvirtualBooleanMethodA) X(CallNonvirtualByteMethod) X(CallNonvirtualByteMethodV) \
     X(CallNonvirtualByteMethodA) X(CallNonvirtualCharMethod) X(CallNonvirtualCharMethodV) X(CallNonvirtualCharMethodA) \
     X(CallNonvirtualShortMethod) X(CallNonvirtualShortMethodV) X(CallNonvirtualShortMethodA) X(CallNonvirtualIntMethod) \
     X(CallNonvirtualIntMethodV) X(CallNonvirtualIntMethodA) X(CallNonvirtualLongMethod) X(CallNonvirtualLongMethodV) \
     X(CallNonvirtualLongMethodA) X(CallNonvirtualFloatMethod) X(CallNonvirtualFloatMethodV) X(CallNonvirtualFloatMethodA) \
     X(CallNonvirtualDoubleMethod) X(CallNonvirtualDoubleMethodV) X(CallNonvirtualDoubleMethodA) X(CallNonvirtualVoidMethod) \
     X(CallNonvirtualVoidMethodV) X(CallNonvirtualVoidMethodA) X(GetFieldID) X(GetObjectField) \
     X(GetBooleanField) X(GetByteField) X(GetCharField) X(GetShortField) \
     X(GetIntField) X(GetLongField) X(GetFloatField) X(GetDoubleField) \
     X(SetObjectField) X(SetBooleanField) X(SetByteField) X(SetCharField) \
     X(SetShortField) X(SetIntField) X(SetLongField) X(SetFloatField) \
     X(SetDoubleField) X(GetStaticMethodID) X(CallStaticObjectMethod) X(CallStaticObjectMethodV) \
     X(CallStaticObjectMethodA) X(CallStaticBooleanMethod) X(CallStaticBooleanMethodV) X(CallStaticBooleanMethodA) \
     X(CallStaticByteMethod) X(CallStaticByteMethodV) X(CallStaticByteMethodA) X(CallStaticCharMethod) \
     X(CallStaticCharMethodV) X(CallStaticCharMethodA) X(CallStaticShortMethod) X(CallStaticShortMethodV) \
     X(CallStaticShortMethodA) X(CallStaticIntMethod) X(CallStaticIntMethodV) X(CallStaticIntMethodA) \
     X(CallStaticLongMethod) X(CallStaticLongMethodV) X(CallStaticLongMethodA) X(CallStaticFloatMethod) \
     X(CallStaticFloatMethodV) X(CallStaticFloatMethodA) X(CallStaticDoubleMethod) X(CallStaticDoubleMethodV) \
     X(CallStaticDoubleMethodA) X(CallStaticVoidMethod) X(CallStaticVoidMethodV) X(CallStaticVoidMethodA) \
     X(GetStaticFieldID) X(GetStaticObjectField) X(GetStaticBooleanField) X(GetStaticByteField) \
     X(GetStaticCharField) X(GetStaticShortField) X(GetStaticIntField) X(GetStaticLongField) \
     X(GetStaticFloatField) X(GetStaticDoubleField) X(SetStaticObjectField) X(SetStaticBooleanField) \
     X(SetStaticByteField) X(SetStaticCharField) X(SetStaticShortField) X(SetStaticIntField) \
     X(SetStaticLongField) X(SetStaticFloatField) X(SetStaticDoubleField) X(NewString) \
     X(GetStringLength) X(GetStringChars) X(ReleaseStringChars) X(NewStringUTF) \
     X(GetStringUTFLength) X(GetStringUTFChars) X(ReleaseStringUTFChars) X(GetArrayLength) \
     X(NewObjectArray) X(GetObjectArrayElement) X(SetObjectArrayElement) X(NewBooleanArray) \
     X(NewByteArray) X(NewCharArray) X(NewShortArray) X(NewIntArray) \
     X(NewLongArray) X(NewFloatArray) X(NewDoubleArray) X(GetBooleanArrayElements) \
     X(GetByteArrayElements) X(GetCharArrayElements) X(GetShortArrayElements) X(GetIntArrayElements) \
     X(GetLongArrayElements) X(GetFloatArrayElements) X(GetDoubleArrayElements) X(ReleaseBooleanArrayElements) \
     X(ReleaseByteArrayElements) X(ReleaseCharArrayElements) X(ReleaseShortArrayElements) X(ReleaseIntArrayElements) \
     X(ReleaseLongArrayElements) X(ReleaseFloatArrayElements) X(ReleaseDoubleArrayElements) X(GetBooleanArrayRegion) \
     X(GetByteArrayRegion) X(GetCharArrayRegion) X(GetShortArrayRegion) X(GetIntArrayRegion) \
     X(GetLongArrayRegion) X(GetFloatArrayRegion) X(GetDoubleArrayRegion) X(SetBooleanArrayRegion) \
     X(SetByteArrayRegion) X(SetCharArrayRegion) X(SetShortArrayRegion) X(SetIntArrayRegion) \
     X(SetLongArrayRegion) X(SetFloatArrayRegion) X(SetDoubleArrayRegion) X(RegisterNatives) \
     X(UnregisterNatives) X(MonitorEnter) X(MonitorExit) X(GetJavaVM) \
     X(GetStringRegion) X(GetStringUTFRegion) X(GetPrimitiveArrayCritical) X(ReleasePrimitiveArrayCritical) \
     X(GetStringCritical) X(ReleaseStringCritical) X(NewWeakGlobalRef) X(DeleteWeakGlobalRef) \
     X(ExceptionCheck) X(NewDirectByteBuffer) X(GetDirectBufferAddress) X(GetDirectBufferCapacity) \
     X(GetObjectRefType) X(GetModule)

// Every member of JNINativeInterface_ is a pointer, so dividing the struct size by a pointer's
// size counts its slots, the reserved ones included.
constexpr size_t kSlotCount = sizeof(JNINativeInterface_) / sizeof(void*);
// The jni.h table begins with four reserved pointers; fillUnimplementedSlots leaves those slots as
// they are and starts writing at this index.
constexpr size_t kReservedSlots = 4;

// Pairs a slot index in the function table with the function name written in QLX_JNI_FUNCTIONS.
struct SlotName {
    // Position in the table counted in pointers, the reserved slots included.
    size_t index;
    // Points at a string literal made by the macro, so it lives as long as the program.
    const char* name;
};

// The offset of a named member divided by a pointer's size is its slot index: GetVersion follows
// the four reserved pointers, so its entry is {4, "GetVersion"}. The # operator turns the macro
// argument into the name string.
#define QLX_JNI_SLOT_NAME(name) SlotName{offsetof(JNINativeInterface_, name) / sizeof(void*), #name},
constexpr SlotName kSlotNames[] = {QLX_JNI_FUNCTIONS(QLX_JNI_SLOT_NAME)};
#undef QLX_JNI_SLOT_NAME

// Finds the name by a linear search of kSlotNames; an index with no entry, such as one a newer
// jni.h adds, gets a numbered name instead, so index 300 gives "slot 300".
std::string slotName(size_t index) {
    for (const SlotName& slot : kSlotNames)
        if (slot.index == index) return slot.name;
    return "slot " + std::to_string(index);
}

// One instantiation per index, so each stub knows its slot without any argument. It is stored in
// slots of every signature through a void pointer and declares only the JNIEnv parameter; when
// fault returns, the caller gets zero.
template <size_t I>
jlong JNICALL unimplemented(JNIEnv*) {
    fault("the JNI function " + slotName(I) + " is not implemented by the test environment");
    return 0;
}

// The pack expansion puts unimplemented<I> at position I, so element i of the result reports slot
// i: for the sequence 0, 1, 2 it is {&unimplemented<0>, &unimplemented<1>, &unimplemented<2>}.
template <size_t... I>
std::array<void*, sizeof...(I)> makeStubs(std::index_sequence<I...>) {
    return {reinterpret_cast<void*>(&unimplemented<I>)...};
}

}  // namespace

void fillUnimplementedSlots(JNINativeInterface_& table) {
    // Built once, on the first call, and shared by every later call; it holds a stub for each
    // index, including the reserved ones that are never copied.
    static const std::array<void*, kSlotCount> stubs = makeStubs(std::make_index_sequence<kSlotCount>());
    // Treats the table as a plain array of pointers, which rests on the same all-pointer layout as
    // kSlotCount.
    void** slots = reinterpret_cast<void**>(&table);
    // Overwrites every slot from the first function on, whatever it held, so the functions the
    // environment implements must be written into the table after this call, not before.
    for (size_t i = kReservedSlots; i < kSlotCount; ++i) slots[i] = stubs[i];
}

}  // namespace jnienv
