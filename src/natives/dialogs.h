// Window and dialog natives of the Java classes VistaTaskDialog,
// VistaFileChooser, ObjectPicker, WinGuiHelper and WinTaskBar: the system
// task dialog, the file open and save dialogs, the object picker, window and
// icon handles, and the taskbar button.
#ifndef QLX_NATIVES_DIALOGS_H
#define QLX_NATIVES_DIALOGS_H

#include <windows.h>
#include <commctrl.h>
#include <jni.h>
#include <ole2.h>
#include <objsel.h>

#include <vector>

// ---- Task dialog -------------------------------------------------------------

// Data of the timer callback: the parent the dialog keeps to, and the timer
// notifications seen so far.
struct TaskDialogTimer {
    HWND parent = nullptr;
    int ticks = 0;
};

// On every timer notification, places the dialog directly after its parent
// in the Z order; activates it for the first five. Always S_OK.
HRESULT CALLBACK taskDialogTimerCallback(HWND dialog, UINT notification, WPARAM wParam, LPARAM lParam,
                                         LONG_PTR data);

// The configuration of a task dialog: custom buttons with ids from 101, the
// system icon `iconId`, and with a parent the timer callback with `timer`.
// `buttons` and `timer` must outlive the configuration.
TASKDIALOGCONFIG taskDialogConfig(HWND parent, const wchar_t* windowTitle, const wchar_t* mainInstruction,
                                  const wchar_t* content, int flags, int iconId, int width,
                                  const wchar_t* verificationText, const std::vector<TASKDIALOG_BUTTON>& buttons,
                                  int defaultButtonIndex, TaskDialogTimer* timer);

// ---- Object picker -------------------------------------------------------------

struct ObjectPickerSettings {
    ULONG scopeTypes;
    ULONG scopeFlags;
    ULONG uplevelFilter;  // both modes
    ULONG downlevelFilter;
    ULONG options;
};
ObjectPickerSettings objectPickerSettings(bool multiSelect, bool groups, bool users, bool wellKnown, bool localOnly);

// The selection as an ObjectPicker$Result[]: name, directory services path,
// class, user principal name and the "objectSID" attribute as SID text (the
// first fetched attribute). Null when the class, its constructor or the
// array cannot be had.
jobjectArray objectPickerResults(JNIEnv* env, const DS_SELECTION_LIST& selection);

// ---- Icons from icon file data ----------------------------------------------------

// Larger icon file data are refused whole.
constexpr size_t MAX_ICON_FILE_BYTES = 16u << 20;

// The image of an icon file (".ico": a directory of 16-byte entries, then
// the images) chosen for a wanted size. Portable: reads only the `size`
// bytes given. Without `refusal`, the image lies at data[offset] with
// `bytes` bytes, all inside the data and checked against its own header.
struct IconImageChoice {
    size_t offset = 0;
    size_t bytes = 0;
    int width = 0;
    int height = 0;
    int bitCount = 0;
    const char* refusal = nullptr;  // why there is no image: the data's fault
};
// The best image for `width` x `height`: the same size, else the smallest
// larger one, else the largest; among equals the deepest colours up to 32
// bits, then the first.
IconImageChoice chooseIconImage(const unsigned char* data, size_t size, int width, int height);

// Seam: how the chosen image becomes an icon (CreateIconFromResourceEx);
// tests set one that records the bytes it is handed.
using CreateIconFromResourceFunction = HICON(WINAPI*)(PBYTE image, DWORD bytes, BOOL icon, DWORD version, int width,
                                                      int height, UINT flags);
extern CreateIconFromResourceFunction g_createIconFromResource;

extern "C" {
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaTaskDialog_init0(JNIEnv* env,
                                                                                             jclass cls);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaTaskDialog_show0(
    JNIEnv* env, jclass cls, jlong parentWindow, jstring windowTitle, jstring mainInstruction, jstring content,
    jint flags, jint iconId, jint width, jstring verificationText, jobjectArray buttonTexts, jint defaultButtonIndex);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_initialize0(JNIEnv* env,
                                                                                                    jclass cls);
JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_displayDialog0(
    JNIEnv* env, jclass cls, jlong parentWindow, jstring title, jstring okButtonLabel, jstring folder,
    jstring fileName, jint optionsToSet, jint optionsToClear, jboolean save, jstring defaultExtension,
    jobjectArray filterNames, jobjectArray filterPatterns, jint filterIndex, jobjectArray checkBoxLabels,
    jbooleanArray checkBoxStates);
JNIEXPORT jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_ObjectPicker_show0(
    JNIEnv* env, jclass cls, jboolean multiSelect, jboolean groups, jboolean users, jboolean wellKnown,
    jboolean localOnly);
JNIEXPORT jobject JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getPeer0(
    JNIEnv* env, jclass cls, jobject window, jclass componentClass);
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getHwnd0(
    JNIEnv* env, jclass cls, jobject peer, jobject getHwndMethod);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_destroyHIcon0(
    JNIEnv* env, jclass cls, jlong icon);
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_createHIcon0(
    JNIEnv* env, jclass cls, jbyteArray iconFileData, jint width, jint height);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_flashWindow0(
    JNIEnv* env, jclass cls, jlong window, jboolean invert);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_initTaskBar0(JNIEnv* env,
                                                                                               jclass cls);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setOverlayIcon0(
    JNIEnv* env, jclass cls, jlong window, jlong icon);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setProgress0(
    JNIEnv* env, jclass cls, jlong window, jlong completed, jlong total);
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setState0(
    JNIEnv* env, jclass cls, jlong window, jint state);
}

#endif
