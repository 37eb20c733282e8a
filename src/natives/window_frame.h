// Custom window frame natives of the relocated FlatLaf classes: window
// handles, desktop window manager attributes, and the replacement window
// procedure that removes the system caption and leaves hit-testing of the
// title area to Java. Bound by the Java runtime through their exported
// names, not by the registration frame.
#ifndef QLX_NATIVES_WINDOW_FRAME_H
#define QLX_NATIVES_WINDOW_FRAME_H

#include <windows.h>
#include <jni.h>
#include <shellapi.h>

#include <utility>
#include <vector>

#include "host/handles.h"

// One subclassed window.
struct FrameWindowRecord {
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;      // of the window's thread, fetched on first use
    jobject wndProc = nullptr;  // global reference to the Java WndProc object
    HWND window = nullptr;
    WNDPROC previous = nullptr;
    int sizeOverride = -1;      // wParam given to WM_SIZE instead of its own, -1 for none
    ScopedGdiObject<HBRUSH> background;  // deleted with the record
    bool movingOrSizing = false;
    bool moving = false;
};

// Window handle -> record, as an array sorted by handle and searched by
// halves; one lock for every access. Starts with room for 20 and grows to
// the count + 11 when full.
struct WindowMap {
    CRITICAL_SECTION lock;
    std::vector<std::pair<HWND, FrameWindowRecord*>> entries;
};

// A new, empty map; null when it cannot be made.
WindowMap* createWindowMap();
void destroyWindowMap(WindowMap* map);
// False when the window is there already or there is no room.
bool windowMapInsert(WindowMap& map, HWND window, FrameWindowRecord* record);
FrameWindowRecord* windowMapFind(WindowMap& map, HWND window);
// The record taken out of the map, or null.
FrameWindowRecord* windowMapRemove(WindowMap& map, HWND window);

// Seam: the DPI functions the frame sizes its resize border with
// (GetDpiForWindow, GetSystemMetricsForDpi). Wine's display stays at 96
// dpi; tests set them to answer as Windows does on a monitor scaled to 144
// or 192 dpi. Null members: the system's.
struct FrameDpiCalls {
    UINT(WINAPI* dpiForWindow)(HWND window) = nullptr;
    int(WINAPI* metricsForDpi)(int index, UINT dpi) = nullptr;
};
extern FrameDpiCalls g_frameDpi;

using AppBarMessageFunction = UINT_PTR(WINAPI*)(DWORD message, APPBARDATA* data);
// With auto-hide taskbars, pulls each client edge that meets one on the
// monitor 1 pixel inward, so that the pointer can still reveal the bar.
void keepAutoHideTaskbarsReachable(RECT& client, const RECT& monitor, AppBarMessageFunction appBarMessage);

extern "C" {
JNIEXPORT jint JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeLibrary_getApiVersion(JNIEnv* env,
                                                                                                      jclass cls);
JNIEXPORT jlong JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_getHWND(
    JNIEnv* env, jclass cls, jobject window);
JNIEXPORT jlong JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_getOSBuildNumberImpl(
    JNIEnv* env, jclass cls);
JNIEXPORT jboolean JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeBOOL(
    JNIEnv* env, jclass cls, jlong hwnd, jint attribute, jboolean value);
JNIEXPORT jboolean JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeDWORD(
    JNIEnv* env, jclass cls, jlong hwnd, jint attribute, jint value);
JNIEXPORT jboolean JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_setWindowCornerPreference(
    JNIEnv* env, jclass cls, jlong hwnd, jint preference);
JNIEXPORT jint JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_registryGetIntValue(
    JNIEnv* env, jclass cls, jstring key, jstring valueName, jint defaultValue);
JNIEXPORT jlong JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_installImpl(
    JNIEnv* env, jobject self, jobject window);
JNIEXPORT void JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_uninstallImpl(
    JNIEnv* env, jobject self, jlong hwnd);
JNIEXPORT void JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_setWindowBackground(
    JNIEnv* env, jobject self, jlong hwnd, jint red, jint green, jint blue);
JNIEXPORT void JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_showWindow(
    JNIEnv* env, jobject self, jlong hwnd, jint command);
JNIEXPORT void JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_updateFrame(
    JNIEnv* env, jobject self, jlong hwnd, jint frameState);
}

#endif
