#include "host/jni_support.h"

#include <new>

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
    std::vector<jstring> strings;
    for (const std::wstring& text : texts) {
        jstring string = newJavaString(env, text);
        if (string) strings.push_back(string);
    }
    jobjectArray array = nullptr;
    // A failed string leaves its exception pending, after which no array may
    // be made.
    if (!env->ExceptionCheck()) {
        jclass stringClass = env->FindClass("java/lang/String");
        if (stringClass) {
            array = env->NewObjectArray(static_cast<jsize>(strings.size()), stringClass, nullptr);
            env->DeleteLocalRef(stringClass);
        }
    }
    for (size_t i = 0; i < strings.size(); ++i) {
        if (array) env->SetObjectArrayElement(array, static_cast<jsize>(i), strings[i]);
        env->DeleteLocalRef(strings[i]);
    }
    return array;
}
