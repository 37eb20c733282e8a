/*
 * Replaces the window procedure of a Java AWT window with frameWindowProcedure so that the client
 * area reaches the window's top edge and Java decides what the pointer hits inside it. installImpl
 * resolves the system functions and Java callbacks once per process, finds the window handle
 * through the AWT peer, and stores a FrameWindowRecord in a sorted, lock-guarded map keyed by
 * handle before it subclasses the window. For each message, the procedure looks up the record and
 * forwards to the previous procedure, adjusting the non-client size calculation, hit testing,
 * caption mouse messages, background erasing and WM_SIZE along the way. A record ends either at
 * WM_DESTROY or through uninstallImpl, and both paths restore the previous procedure, drop the
 * global reference and delete the record.
 */
#include "natives/window_frame.h"

#include <windowsx.h>

#include <algorithm>
#include <new>

#include "host/dynamic_function.h"
#include "host/handles.h"

namespace {

// Capacity reserved when the map is made; each time an insert finds the vector full it adds
// MAP_GROWTH, so capacity goes 20, 31, 42 and so on.
const size_t INITIAL_MAP_ROOM = 20;
const size_t MAP_GROWTH = 11;

// ---- Resolved once per process -------------------------------------------------

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);
using DeleteObjectFunction = BOOL(WINAPI*)(HGDIOBJ);
using CreateSolidBrushFunction = HBRUSH(WINAPI*)(COLORREF);
using DwmGetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);
using DwmSetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, const void*, DWORD);
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

// g_resolved allows a single resolution attempt, and g_mechanismOff remembers a failure so later
// installs return 0 at once.
bool g_resolved = false;
bool g_mechanismOff = false;
GetDpiForWindowFunction g_getDpiForWindow = nullptr;
GetSystemMetricsForDpiFunction g_getSystemMetricsForDpi = nullptr;
AppBarMessageFunction g_appBarMessage = nullptr;
DeleteObjectFunction g_deleteObject = nullptr;
CreateSolidBrushFunction g_createSolidBrush = nullptr;
// Method ids from the class of the first WndProc object; they are then called on every record's
// wndProc.
jmethodID g_onNcHitTest = nullptr;
jmethodID g_isFullscreen = nullptr;
jmethodID g_fireStateChangedLaterOnce = nullptr;

// Optional: kept once found.
DwmGetWindowAttributeFunction g_dwmGetWindowAttribute = nullptr;
DwmSetWindowAttributeFunction g_dwmSetWindowAttribute = nullptr;

// The build number is read once; it stays 0 if GetVersionExA fails, which keeps the visible-border
// branch of calculateClientArea off.
bool g_buildNumberRead = false;
DWORD g_buildNumber = 0;

// Made by the first successful installImpl; until then findRecord returns null for every window.
WindowMap* g_windowMap = nullptr;

jfieldID g_componentPeer = nullptr;
// Found on the runtime class of the first peer seen and reused for all later peers.
jmethodID g_peerGetHWnd = nullptr;

const DWORD VISIBLE_FRAME_BORDER_THICKNESS = 37;  // DWMWA_VISIBLE_FRAME_BORDER_THICKNESS
const DWORD WINDOW_CORNER_PREFERENCE = 33;        // DWMWA_WINDOW_CORNER_PREFERENCE
// From this build on, a window that is not maximised has DWM's visible border thickness added to
// the top of its client area.
const DWORD FIRST_BUILD_WITH_VISIBLE_BORDER = 22000;
const UINT DWM_COLORIZATION_COLOR_CHANGED = 0x0320;

// The system functions and the Java callbacks the procedure needs, from the
// class of the first WndProc object. Missing one switches the frame off for
// the process.
bool resolveFrameFunctions(JNIEnv* env, jobject wndProc) {
    // Later calls return the first outcome, success or failure, without looking anything up again.
    if (g_resolved) return !g_mechanismOff;
    g_resolved = true;
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const HMODULE gdi32 = systemLibrary(L"gdi32.dll");
    g_getDpiForWindow = lookUpFunction<GetDpiForWindowFunction>(user32, "GetDpiForWindow");
    g_getSystemMetricsForDpi = lookUpFunction<GetSystemMetricsForDpiFunction>(user32, "GetSystemMetricsForDpi");
    g_appBarMessage = systemFunction<AppBarMessageFunction>(L"shell32.dll", "SHAppBarMessage");
    g_deleteObject = lookUpFunction<DeleteObjectFunction>(gdi32, "DeleteObject");
    g_createSolidBrush = lookUpFunction<CreateSolidBrushFunction>(gdi32, "CreateSolidBrush");
    bool all = g_getDpiForWindow && g_getSystemMetricsForDpi && g_appBarMessage && g_deleteObject && g_createSolidBrush;
    if (all) {
        jclass cls = env->GetObjectClass(wndProc);
        if (cls) {
            // Each method is looked up only if the one before it was found, so a non-null
            // g_fireStateChangedLaterOnce means all three exist; a failed GetMethodID leaves its
            // pending exception in place.
            g_onNcHitTest = env->GetMethodID(cls, "onNcHitTest", "(IIZ)I");
            if (g_onNcHitTest) g_isFullscreen = env->GetMethodID(cls, "isFullscreen", "()Z");
            if (g_isFullscreen) g_fireStateChangedLaterOnce = env->GetMethodID(cls, "fireStateChangedLaterOnce", "()V");
            env->DeleteLocalRef(cls);
        }
        all = g_fireStateChangedLaterOnce != nullptr;
    }
    g_mechanismOff = !all;
    return all;
}

// This runs on every install: the build number is read only once, while the DWM getter is looked
// up again on each call until it is found.
void readBuildNumberAndDwm() {
    if (!g_buildNumberRead) {
        g_buildNumberRead = true;
        OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof version;
        if (GetVersionExA(&version)) g_buildNumber = version.dwBuildNumber;
    }
    if (!g_dwmGetWindowAttribute)
        g_dwmGetWindowAttribute = systemFunction<DwmGetWindowAttributeFunction>(L"Dwmapi.dll", "DwmGetWindowAttribute");
}

// Shared by the three DWM natives. A 0 handle fails without any call, the setter is looked up
// lazily and kept once found, and only S_OK counts as success. The value is always sent as a
// 4-byte DWORD.
jboolean setDwmAttribute(jlong hwnd, DWORD attribute, DWORD value) {
    if (!hwnd) return JNI_FALSE;
    if (!g_dwmSetWindowAttribute)
        g_dwmSetWindowAttribute = systemFunction<DwmSetWindowAttributeFunction>(L"Dwmapi.dll", "DwmSetWindowAttribute");
    if (!g_dwmSetWindowAttribute) return JNI_FALSE;
    return g_dwmSetWindowAttribute(reinterpret_cast<HWND>(hwnd), attribute, &value, sizeof value) == S_OK ? JNI_TRUE
                                                                                                          : JNI_FALSE;
}

// The native handle of a java.awt.Window through its peer; 0 when there is
// none. Pending exceptions are cleared.
HWND javaWindowHandle(JNIEnv* env, jobject window) {
    if (!window) return nullptr;
    if (!g_componentPeer) {
        jclass component = env->FindClass("java/awt/Component");
        if (component) {
            g_componentPeer = env->GetFieldID(component, "peer", "Ljava/awt/peer/ComponentPeer;");
            env->DeleteLocalRef(component);
        }
        // A failed FindClass or GetFieldID leaves an exception pending; it is cleared so that the
        // caller just gets null.
        if (!g_componentPeer) {
            env->ExceptionClear();
            return nullptr;
        }
    }
    jobject peer = env->GetObjectField(window, g_componentPeer);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    if (!peer) return nullptr;
    // getHWnd is looked up on the peer's runtime class, reached through Object.getClass.
    if (!g_peerGetHWnd) {
        jclass objectClass = env->FindClass("java/lang/Object");
        jmethodID getClass = objectClass ? env->GetMethodID(objectClass, "getClass", "()Ljava/lang/Class;") : nullptr;
        auto peerClass = getClass ? static_cast<jclass>(env->CallObjectMethod(peer, getClass)) : nullptr;
        if (peerClass) g_peerGetHWnd = env->GetMethodID(peerClass, "getHWnd", "()J");
        for (jobject local : {static_cast<jobject>(objectClass), static_cast<jobject>(peerClass)})
            if (local) env->DeleteLocalRef(local);
    }
    jlong handle = 0;
    if (g_peerGetHWnd) handle = env->CallLongMethod(peer, g_peerGetHWnd);
    // This check also clears an exception left by a failed lookup in the block above, so a missing
    // getHWnd yields 0.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        handle = 0;
    }
    env->DeleteLocalRef(peer);
    return reinterpret_cast<HWND>(handle);
}

// Null before the first install has created the map.
FrameWindowRecord* findRecord(HWND window) { return g_windowMap ? windowMapFind(*g_windowMap, window) : nullptr; }

// The Java environment of the window's thread; null when the thread has none.
JNIEnv* recordEnv(FrameWindowRecord& record) {
    // A JNIEnv belongs to one thread; this one is fetched by the first message that needs it, on
    // the thread running the window procedure. If that thread is not attached, the result is null
    // and the fetch is tried again next time.
    if (!record.env) {
        void* env = nullptr;
        if (record.vm && record.vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK) record.env = static_cast<JNIEnv*>(env);
    }
    return record.env;
}

// The height of the resize border at the window's own DPI: a window on a
// scaled monitor has a thicker one than the system's DPI gives.
int resizeBorderHeight(HWND window) {
    // A non-null function in g_frameDpi replaces the resolved system one. For example, metrics of
    // 4 for the frame and 4 for the padding at the window's DPI give an 8-pixel border.
    const auto dpiForWindow = g_frameDpi.dpiForWindow ? g_frameDpi.dpiForWindow : g_getDpiForWindow;
    const auto metricsForDpi = g_frameDpi.metricsForDpi ? g_frameDpi.metricsForDpi : g_getSystemMetricsForDpi;
    const UINT dpi = dpiForWindow(window);
    return metricsForDpi(SM_CYSIZEFRAME, dpi) + metricsForDpi(SM_CXPADDEDBORDER, dpi);
}

// The screen position of a message relative to the window's top-left corner.
POINT windowRelative(HWND window, LPARAM screenPosition) {
    RECT bounds{};
    GetWindowRect(window, &bounds);
    // GET_X_LPARAM and GET_Y_LPARAM keep the sign, so screen positions left of or above the
    // primary monitor stay correct.
    return {GET_X_LPARAM(screenPosition) - bounds.left, GET_Y_LPARAM(screenPosition) - bounds.top};
}

// MAKELPARAM keeps only 16 bits of each coordinate.
LPARAM packedPosition(POINT position) { return MAKELPARAM(position.x, position.y); }

void setMenuItemEnabled(HMENU menu, UINT command, bool enabled) {
    MENUITEMINFOA item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE;
    item.fState = enabled ? MFS_ENABLED : MFS_DISABLED;
    SetMenuItemInfoA(menu, command, FALSE, &item);
}

// The window's system menu at the pointer, its items enabled by the style
// and the maximised state; the chosen command is posted to the window.
void showSystemMenu(HWND window, int x, int y) {
    HMENU menu = GetSystemMenu(window, FALSE);
    if (!menu) return;
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    const bool maximised = IsZoomed(window);
    setMenuItemEnabled(menu, SC_RESTORE, maximised);
    setMenuItemEnabled(menu, SC_MOVE, !maximised);
    setMenuItemEnabled(menu, SC_SIZE, (style & WS_THICKFRAME) && !maximised);
    setMenuItemEnabled(menu, SC_MINIMIZE, style & WS_MINIMIZEBOX);
    setMenuItemEnabled(menu, SC_MAXIMIZE, (style & WS_MAXIMIZEBOX) && !maximised);
    setMenuItemEnabled(menu, SC_CLOSE, true);
    // Close is set as the default item.
    SetMenuDefaultItem(menu, SC_CLOSE, FALSE);
    // TPM_RETURNCMD makes the menu return the chosen command instead of sending it, or 0 when
    // dismissed; posting WM_SYSCOMMAND then acts as if the real menu were used.
    const int command = TrackPopupMenu(menu, TPM_RETURNCMD, x, y, 0, window, nullptr);
    if (command) PostMessageA(window, WM_SYSCOMMAND, static_cast<WPARAM>(command), 0);
}

// The client area reaches up to the window's top edge; a maximised window
// keeps its resize border off the screen edge and auto-hide taskbars
// reachable.
LRESULT calculateClientArea(FrameWindowRecord& record, HWND window, WPARAM wParam, LPARAM lParam) {
    const WNDPROC previous = record.previous;
    // When wParam is FALSE, lParam is a plain RECT and the previous procedure handles it
    // unchanged.
    if (wParam != TRUE) return CallWindowProcA(previous, window, WM_NCCALCSIZE, wParam, lParam);
    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
    // The top is saved before the previous procedure moves it down for the standard caption, then
    // restored so the client area starts at the window's top edge; left, right and bottom keep the
    // system's borders.
    const LONG top = params->rgrc[0].top;
    const LRESULT result = CallWindowProcA(previous, window, WM_NCCALCSIZE, wParam, lParam);
    if (result != 0) return result;
    RECT& client = params->rgrc[0];
    client.top = top;
    JNIEnv* env = recordEnv(record);
    // Without an env, the window counts as not fullscreen.
    const bool fullscreen = env && env->CallBooleanMethod(record.wndProc, g_isFullscreen);
    // A maximised window hangs over the monitor by its resize border. For example, a saved top of
    // -8 with a border of 8 puts the client top at 0.
    if (IsZoomed(window) && !fullscreen) {
        client.top += resizeBorderHeight(window);
        APPBARDATA state{};
        state.cbSize = sizeof state;
        if (g_appBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE) {
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
                keepAutoHideTaskbarsReachable(client, monitor.rcMonitor, g_appBarMessage);
        }
    } else if (g_buildNumber >= FIRST_BUILD_WITH_VISIBLE_BORDER && g_dwmGetWindowAttribute) {
        UINT thickness = 0;
        if (g_dwmGetWindowAttribute(window, VISIBLE_FRAME_BORDER_THICKNESS, &thickness, sizeof thickness) == S_OK)
            client.top += static_cast<LONG>(thickness);
    }
    // With wParam TRUE, returning 0 makes the system use rgrc[0] as the new client rectangle.
    return 0;
}

// The system's hit test, with the client area handed to Java.
LRESULT hitTest(FrameWindowRecord& record, HWND window, WPARAM wParam, LPARAM lParam) {
    const LRESULT system = CallWindowProcA(record.previous, window, WM_NCHITTEST, wParam, lParam);
    // Only HTCLIENT is handed on; the system's answers for borders and other areas pass through
    // unchanged.
    if (system != HTCLIENT) return system;
    const POINT position = windowRelative(window, lParam);
    // The top strip counts as resize border only for windows with WS_THICKFRAME; it lies inside
    // the client area because calculateClientArea raised the client top.
    const bool onResizeBorder =
        position.y < resizeBorderHeight(window) && (GetWindowLongA(window, GWL_STYLE) & WS_THICKFRAME);
    JNIEnv* env = recordEnv(record);
    // Without a Java env, the top strip gives HTTOP and the rest gives HTCLIENT.
    if (!env) return onResizeBorder ? HTTOP : HTCLIENT;
    // Java gets window-relative coordinates and the border flag, and its return value is used as
    // the hit code.
    return env->CallIntMethod(record.wndProc, g_onNcHitTest, static_cast<jint>(position.x),
                              static_cast<jint>(position.y), onResizeBorder ? JNI_TRUE : JNI_FALSE);
}

// Undoes the subclassing of a window at its end and frees the record.
LRESULT destroyFrame(FrameWindowRecord* record, HWND window, WPARAM wParam, LPARAM lParam) {
    const WNDPROC previous = record->previous;
    // The previous procedure is restored before the record is freed, so no later message for this
    // window reaches frameWindowProcedure.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    if (JNIEnv* env = recordEnv(*record)) env->DeleteGlobalRef(record->wndProc);
    windowMapRemove(*g_windowMap, window);
    delete record;
    // Uses the local copy of previous because the record is already deleted.
    return CallWindowProcA(previous, window, WM_DESTROY, wParam, lParam);
}

bool isOneOf(WPARAM hit, std::initializer_list<WPARAM> codes) {
    return std::find(codes.begin(), codes.end(), hit) != codes.end();
}

LRESULT CALLBACK frameWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    FrameWindowRecord* record = findRecord(window);
    if (!record) return 0;
    // Forwarding may end the window and its record: nothing of the record is
    // used after it.
    const WNDPROC previous = record->previous;
    const auto forward = [&]() { return CallWindowProcA(previous, window, message, wParam, lParam); };
    switch (message) {
    case WM_DESTROY:
        return destroyFrame(record, window, wParam, lParam);
    case WM_MOVE:
    case WM_MOVING:
        // moving is set only inside a size/move loop and cleared at WM_EXITSIZEMOVE.
        if (record->movingOrSizing) record->moving = true;
        return forward();
    case WM_SIZE:
        // During updateFrame's SetWindowPos, sizeOverride replaces the resize type in wParam that
        // the previous procedure sees.
        if (record->sizeOverride >= 0)
            return CallWindowProcA(previous, window, message, static_cast<WPARAM>(record->sizeOverride), lParam);
        return forward();
    case WM_ERASEBKGND: {
        // Returning 0 reports the background as not erased, both while moving and when no brush
        // has been set.
        if (record->moving || !record->background) return 0;
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, record->background.get());
        // Returning 1 tells the system the background is erased.
        return 1;
    }
    case WM_NCCALCSIZE:
        return calculateClientArea(*record, window, wParam, lParam);
    case WM_NCHITTEST:
        return hitTest(*record, window, wParam, lParam);
    case WM_NCMOUSEMOVE:
        // Moves over the caption and its buttons are also sent as client WM_MOUSEMOVE with
        // window-relative positions, and then forwarded as usual.
        if (isOneOf(wParam, {HTCAPTION, HTSYSMENU, HTMINBUTTON, HTMAXBUTTON, HTCLOSE}))
            SendMessageA(window, WM_MOUSEMOVE, 0, packedPosition(windowRelative(window, lParam)));
        return forward();
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
        // Clicks on the minimise, maximise and close areas become client button messages and are
        // not forwarded, so the system's own handling of those buttons does not run.
        if (!isOneOf(wParam, {HTMINBUTTON, HTMAXBUTTON, HTCLOSE})) return forward();
        if (message == WM_NCLBUTTONDOWN)
            SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, packedPosition(windowRelative(window, lParam)));
        else
            SendMessageA(window, WM_LBUTTONUP, 0, packedPosition(windowRelative(window, lParam)));
        return 0;
    case WM_NCRBUTTONUP:
        // A right-button release on the caption or the system-menu area opens the system menu at
        // the screen position in lParam.
        if (isOneOf(wParam, {HTCAPTION, HTSYSMENU})) showSystemMenu(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return forward();
    case WM_ENTERSIZEMOVE:
        record->movingOrSizing = true;
        return forward();
    case WM_EXITSIZEMOVE:
        record->movingOrSizing = false;
        record->moving = false;
        return forward();
    case WM_DPICHANGED: {
        const LRESULT result = forward();
        // After the system's handling, a maximised window's previous procedure gets WM_SIZE with
        // the suggested size; for example, a suggested rectangle from (0,0) to (2560,1400) gives
        // 2560 by 1400.
        if (IsZoomed(window)) {
            const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
            CallWindowProcA(previous, window, WM_SIZE, SIZE_MAXIMIZED,
                            MAKELPARAM(suggested.right - suggested.left, suggested.bottom - suggested.top));
        }
        return result;
    }
    case DWM_COLORIZATION_COLOR_CHANGED:
        // Java is notified and the message still goes to the previous procedure.
        if (JNIEnv* env = recordEnv(*record)) env->CallVoidMethod(record->wndProc, g_fireStateChangedLaterOnce);
        return forward();
    default:
        return forward();
    }
}

// Makes the system compute the frame again; a recorded window's WM_SIZE
// messages meanwhile carry the Java frame state.
void updateFrame(HWND window, jint frameState) {
    if (FrameWindowRecord* record = findRecord(window)) {
        // Bit 1 wins first, so 1 or 7 gives SIZE_MINIMIZED, 6 gives SIZE_MAXIMIZED, and 2, 4 or 0
        // give -1, which means no override.
        if (frameState & 1) record->sizeOverride = SIZE_MINIMIZED;
        else if ((frameState & 6) == 6) record->sizeOverride = SIZE_MAXIMIZED;
        else record->sizeOverride = -1;
    }
    // SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE again; any WM_SIZE sent during this
    // call sees the override.
    SetWindowPos(window, window, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // Looked up again: the window may have ended meanwhile.
    if (FrameWindowRecord* record = findRecord(window)) record->sizeOverride = -1;
}

// The position of `window` in the sorted entries, or where it would go.
std::vector<std::pair<HWND, FrameWindowRecord*>>::iterator lowerBound(WindowMap& map, HWND window) {
    // Handles are compared as unsigned integers; the entries are kept sorted in this order, which
    // the binary search relies on.
    return std::lower_bound(map.entries.begin(), map.entries.end(), window,
                            [](const std::pair<HWND, FrameWindowRecord*>& entry, HWND key) {
                                return reinterpret_cast<UINT_PTR>(entry.first) < reinterpret_cast<UINT_PTR>(key);
                            });
}

}  // namespace

FrameDpiCalls g_frameDpi;

// ---- Window map ------------------------------------------------------------------

WindowMap* createWindowMap() {
    // Allocation failures give null instead of an exception escaping across the JNI boundary.
    auto* map = new (std::nothrow) WindowMap;
    if (!map) return nullptr;
    try {
        map->entries.reserve(INITIAL_MAP_ROOM);
    } catch (const std::bad_alloc&) {
        delete map;
        return nullptr;
    }
    // The lock is initialised only after the reserve succeeds, so the failure path has no critical
    // section to delete.
    InitializeCriticalSection(&map->lock);
    return map;
}

void destroyWindowMap(WindowMap* map) {
    if (!map) return;
    DeleteCriticalSection(&map->lock);
    delete map;
}

bool windowMapInsert(WindowMap& map, HWND window, FrameWindowRecord* record) {
    EnterCriticalSection(&map.lock);
    bool inserted = false;
    auto at = lowerBound(map, window);
    // A handle that is already present is not inserted again; the existing record stays and the
    // result is false.
    if (at == map.entries.end() || at->first != window) {
        try {
            // The vector grows by MAP_GROWTH through its own reserve. The index is saved because
            // reserve invalidates iterators; for example, with 20 entries full it reserves 31 and
            // rebuilds at from the index.
            if (map.entries.size() == map.entries.capacity()) {
                const size_t index = static_cast<size_t>(at - map.entries.begin());
                map.entries.reserve(map.entries.size() + MAP_GROWTH);
                at = map.entries.begin() + static_cast<std::ptrdiff_t>(index);
            }
            map.entries.insert(at, {window, record});
            inserted = true;
        } catch (const std::bad_alloc&) {
        }
    }
    LeaveCriticalSection(&map.lock);
    return inserted;
}

// The lock covers only the search; the returned record is used after it is released.
FrameWindowRecord* windowMapFind(WindowMap& map, HWND window) {
    EnterCriticalSection(&map.lock);
    const auto at = lowerBound(map, window);
    FrameWindowRecord* record = at != map.entries.end() && at->first == window ? at->second : nullptr;
    LeaveCriticalSection(&map.lock);
    return record;
}

// Returns the removed record for the caller to free, or null when the handle is absent.
FrameWindowRecord* windowMapRemove(WindowMap& map, HWND window) {
    EnterCriticalSection(&map.lock);
    FrameWindowRecord* record = nullptr;
    const auto at = lowerBound(map, window);
    if (at != map.entries.end() && at->first == window) {
        record = at->second;
        map.entries.erase(at);
    }
    LeaveCriticalSection(&map.lock);
    return record;
}

void keepAutoHideTaskbarsReachable(RECT& client, const RECT& monitor, AppBarMessageFunction appBarMessage) {
    struct Edge {
        UINT edge;
        LONG RECT::*side;
        LONG inward;
    };
    // inward is +1 for the top and left edges and -1 for the bottom and right, so each shrinks the
    // rectangle.
    const Edge edges[] = {{ABE_TOP, &RECT::top, 1}, {ABE_BOTTOM, &RECT::bottom, -1}, {ABE_LEFT, &RECT::left, 1},
                          {ABE_RIGHT, &RECT::right, -1}};
    for (const Edge& edge : edges) {
        APPBARDATA bar{};
        bar.cbSize = sizeof bar;
        bar.uEdge = edge.edge;
        bar.rc = monitor;
        // A non-zero result means an auto-hide bar sits on that edge of the monitor; the client
        // area then pulls back one pixel there, for example bottom 1080 becomes 1079.
        if (appBarMessage(ABM_GETAUTOHIDEBAREX, &bar)) client.*edge.side += edge.inward;
    }
}

// ---- Natives -------------------------------------------------------------------------

jint JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeLibrary_getApiVersion(JNIEnv*, jclass) {
    return 1001;
}

jlong JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_getHWND(JNIEnv* env, jclass,
                                                                                            jobject window) {
    return reinterpret_cast<jlong>(javaWindowHandle(env, window));
}

jlong JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_getOSBuildNumberImpl(JNIEnv*,
                                                                                                         jclass) {
    // The record is large enough for every version of it; its size field
    // says the plain one.
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    const auto rtlGetVersion = systemFunction<RtlGetVersionFunction>(L"ntdll.dll", "RtlGetVersion");
    if (rtlGetVersion && rtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&version)) == 0)
        return version.dwBuildNumber;
    OSVERSIONINFOA narrow{};
    narrow.dwOSVersionInfoSize = sizeof narrow;
    // Falls back to GetVersionExA, and returns 0 when both fail.
    return GetVersionExA(&narrow) ? narrow.dwBuildNumber : 0;
}

jboolean JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeBOOL(
    JNIEnv*, jclass, jlong hwnd, jint attribute, jboolean value) {
    // The jboolean is turned into a 4-byte TRUE or FALSE.
    return setDwmAttribute(hwnd, static_cast<DWORD>(attribute), value ? TRUE : FALSE);
}

jboolean JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeDWORD(
    JNIEnv*, jclass, jlong hwnd, jint attribute, jint value) {
    return setDwmAttribute(hwnd, static_cast<DWORD>(attribute), static_cast<DWORD>(value));
}

jboolean JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_setWindowCornerPreference(
    JNIEnv*, jclass, jlong hwnd, jint preference) {
    return setDwmAttribute(hwnd, WINDOW_CORNER_PREFERENCE, static_cast<DWORD>(preference));
}

jint JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_registryGetIntValue(
    JNIEnv* env, jclass, jstring key, jstring valueName, jint defaultValue) {
    // A null key or value name returns the default without any JNI string call.
    if (!key || !valueName) return defaultValue;
    const char* keyText = env->GetStringUTFChars(key, nullptr);
    // The name is fetched only if the key's text was obtained, and each text is released only if
    // it was obtained.
    const char* nameText = keyText ? env->GetStringUTFChars(valueName, nullptr) : nullptr;
    jint result = defaultValue;
    ScopedRegKey opened;
    // Only HKEY_CURRENT_USER is read; ScopedRegKey holds the opened key.
    if (nameText && RegOpenKeyExA(HKEY_CURRENT_USER, keyText, 0, KEY_QUERY_VALUE, opened.out()) == ERROR_SUCCESS) {
        DWORD type = 0, value = 0, size = sizeof value;
        // Only a 4-byte REG_DWORD is accepted; any other type or size leaves the default.
        if (RegQueryValueExA(opened.get(), nameText, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value)
            result = static_cast<jint>(value);
    }
    if (nameText) env->ReleaseStringUTFChars(valueName, nameText);
    if (keyText) env->ReleaseStringUTFChars(key, keyText);
    return result;
}

jlong JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_installImpl(
    JNIEnv* env, jobject self, jobject window) {
    // Each failing step returns 0, which means nothing was installed.
    if (!resolveFrameFunctions(env, self)) return 0;
    if (!g_windowMap && !(g_windowMap = createWindowMap())) return 0;
    readBuildNumberAndDwm();
    HWND hwnd = javaWindowHandle(env, window);
    // A window that already has a record returns 0 rather than being subclassed twice.
    if (!hwnd || windowMapFind(*g_windowMap, hwnd)) return 0;
    auto* record = new (std::nothrow) FrameWindowRecord;
    if (!record) return 0;
    // The record is in the map before its fields are filled; this is safe because the window
    // procedure is not yet replaced, so nothing reads it.
    if (!windowMapInsert(*g_windowMap, hwnd, record)) {
        delete record;
        return 0;
    }
    env->GetJavaVM(&record->vm);
    // The global reference keeps the Java object usable across messages; it is deleted at
    // WM_DESTROY or in uninstallImpl.
    record->wndProc = env->NewGlobalRef(self);
    record->window = hwnd;
    // Known before the frame procedure can run on the window's thread.
    record->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    // SetWindowLongPtrA returns the procedure it replaces, which is stored again as previous. The
    // returned handle is what Java passes to the later natives.
    record->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(frameWindowProcedure)));
    return reinterpret_cast<jlong>(hwnd);
}

void JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_uninstallImpl(
    JNIEnv* env, jobject, jlong hwnd) {
    if (!hwnd || !g_windowMap) return;
    HWND window = reinterpret_cast<HWND>(hwnd);
    // Removing the record first means updateFrame below finds no record and sets no override.
    FrameWindowRecord* record = windowMapRemove(*g_windowMap, window);
    if (!record) return;
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->previous));
    // With the original procedure back, the frame is recomputed by the system's own handling.
    updateFrame(window, 0);
    // Uses the caller's env, not the one cached in the record.
    env->DeleteGlobalRef(record->wndProc);
    delete record;
}

void JNICALL
Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_setWindowBackground(
    JNIEnv*, jobject, jlong hwnd, jint red, jint green, jint blue) {
    FrameWindowRecord* record = findRecord(reinterpret_cast<HWND>(hwnd));
    if (!record) return;
    // The new brush is made before the old one goes.
    record->background =
        ScopedGdiObject<HBRUSH>(g_createSolidBrush(RGB(red & 0xFF, green & 0xFF, blue & 0xFF)), g_deleteObject);
}

void JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_showWindow(
    JNIEnv*, jobject, jlong hwnd, jint command) {
    // The handle and command go straight to ShowWindow, whether or not the window has a record.
    ShowWindow(reinterpret_cast<HWND>(hwnd), command);
}

void JNICALL Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_updateFrame(
    JNIEnv*, jobject, jlong hwnd, jint frameState) {
    // Also used for windows without a record; for them, only the frame is recomputed.
    updateFrame(reinterpret_cast<HWND>(hwnd), frameState);
}
