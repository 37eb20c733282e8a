// Window and dialog natives of the Java classes VistaTaskDialog,
// VistaFileChooser, ObjectPicker, WinGuiHelper and WinTaskBar.
//
// Awaiting their implementation: until then every native here has its final
// exported name and signature and returns its failure value (or does
// nothing).
#include <windows.h>
#include <jni.h>

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_ObjectPicker_show0(
    JNIEnv*, jclass, jboolean, jboolean, jboolean, jboolean, jboolean) {
    return nullptr;
}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_initialize0(
    JNIEnv*, jclass) {}
JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_displayDialog0(
    JNIEnv*, jclass, jlong, jstring, jstring, jstring, jstring, jint, jint, jboolean, jstring, jobjectArray,
    jobjectArray, jint, jobjectArray, jbooleanArray) {
    return nullptr;
}
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaTaskDialog_show0(
    JNIEnv*, jclass, jlong, jstring, jstring, jstring, jint, jint, jint, jstring, jobjectArray, jint) {
    return 0;
}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaTaskDialog_init0(
    JNIEnv*, jclass) {}
JNIEXPORT jobject JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getPeer0(
    JNIEnv*, jclass, jobject, jclass) {
    return nullptr;
}
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getHwnd0(
    JNIEnv*, jclass, jobject, jobject) {
    return 0;
}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_destroyHIcon0(
    JNIEnv*, jclass, jlong) {}
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_createHIcon0(
    JNIEnv*, jclass, jbyteArray, jint, jint) {
    return 0;
}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_flashWindow0(
    JNIEnv*, jclass, jlong, jboolean) {}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_initTaskBar0(
    JNIEnv*, jclass) {}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setOverlayIcon0(
    JNIEnv*, jclass, jlong, jlong) {}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setProgress0(
    JNIEnv*, jclass, jlong, jlong, jlong) {}
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setState0(
    JNIEnv*, jclass, jlong, jint) {}

}  // extern "C"
