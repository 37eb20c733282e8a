#include "host/jni_support.h"

#include <new>

#include "host/native_log.h"

WideString javaStringToWide(JNIEnv* env, jstring text) {
    if (!text) return nullptr;
    const jsize length = env->GetStringLength(text);
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (!chars) return nullptr;
    WideString copy(new (std::nothrow) wchar_t[static_cast<size_t>(length) + 1]());
    if (copy)
        for (jsize i = 0; i < length && chars[i] != 0; ++i) copy[i] = static_cast<wchar_t>(chars[i]);
    env->ReleaseStringChars(text, chars);
    return copy;
}

jstring newJavaString(JNIEnv* env, std::wstring_view text) {
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

jobjectArray newJavaStringArray(JNIEnv* env, const std::vector<std::wstring>& texts) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass) return nullptr;
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    // One string at a time, deleted once stored: a native has room for 16
    // locals only. A failed string leaves its exception pending, after which
    // nothing more may be made.
    for (size_t i = 0; array && i < texts.size(); ++i) {
        jstring string = newJavaString(env, texts[i]);
        if (!string) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
        env->SetObjectArrayElement(array, static_cast<jsize>(i), string);
        env->DeleteLocalRef(string);
    }
    return array;
}

bool describeJavaException(JNIEnv* env, bool describe) {
    if (!env->ExceptionCheck()) return true;
    nativeLogError(L"an exception occurred");
    jthrowable exception = env->ExceptionOccurred();
    // Nothing but these calls is allowed while an exception is pending:
    // the exception is printed or cleared before its text is asked for.
    if (describe) env->ExceptionDescribe();
    env->ExceptionClear();
    if (!exception) return false;
    // The exception's own toString, found through Object.
    jclass object = env->FindClass("java/lang/Object");
    jmethodID toString = object ? env->GetMethodID(object, "toString", "()Ljava/lang/String;") : nullptr;
    auto text = static_cast<jstring>(toString ? env->CallObjectMethod(exception, toString) : nullptr);
    if (text && !env->ExceptionCheck()) {
        if (const jchar* chars = env->GetStringChars(text, nullptr)) {
            const std::wstring wide(chars, chars + env->GetStringLength(text));
            env->ReleaseStringChars(text, chars);
            nativeLogError(L"%ls", wide.c_str());
        }
    }
    env->ExceptionClear();
    if (text) env->DeleteLocalRef(text);
    if (object) env->DeleteLocalRef(object);
    env->DeleteLocalRef(exception);
    return false;
}
