// Custom window frame natives of the relocated FlatLaf classes: window
// handles, desktop window manager attributes and the replacement window
// procedure. Bound by the Java runtime through their exported names.
//
// Awaiting their implementation: until then every native here has its final
// exported name and signature and returns its failure value (or does
// nothing).
#include <windows.h>
#include <jni.h>

extern "C" {

// An API version the look and feel does not know keeps it from using any of
// these natives.
JNIEXPORT jint JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeLibrary_getApiVersion(
    JNIEnv*, jclass) {
    return 0;
}
JNIEXPORT jlong JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_getHWND(
    JNIEnv*, jclass, jobject) {
    return 0;
}
JNIEXPORT jlong JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_getOSBuildNumberImpl(
    JNIEnv*, jclass) {
    return 0;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeBOOL(
    JNIEnv*, jclass, jlong, jint, jboolean) {
    return JNI_FALSE;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeDWORD(
    JNIEnv*, jclass, jlong, jint, jint) {
    return JNI_FALSE;
}
JNIEXPORT jboolean JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_setWindowCornerPreference(
    JNIEnv*, jclass, jlong, jint) {
    return JNI_FALSE;
}
JNIEXPORT jint JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_registryGetIntValue(
    JNIEnv*, jclass, jstring, jstring, jint defaultValue) {
    return defaultValue;
}
JNIEXPORT jlong JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_installImpl(
    JNIEnv*, jobject, jobject) {
    return 0;
}
JNIEXPORT void JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_uninstallImpl(
    JNIEnv*, jobject, jlong) {}
JNIEXPORT void JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_setWindowBackground(
    JNIEnv*, jobject, jlong, jint, jint, jint) {}
JNIEXPORT void JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_showWindow(
    JNIEnv*, jobject, jlong, jint) {}
JNIEXPORT void JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_updateFrame(
    JNIEnv*, jobject, jlong, jint) {}

}  // extern "C"
