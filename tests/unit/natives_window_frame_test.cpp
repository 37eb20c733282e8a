// The custom window frame natives on real windows of the test under the test
// display: the window procedure installed over a recording procedure (the
// Java toolkit's, in the product), hit tests answered by a stand-in
// onNcHitTest, non-client clicks arriving as client clicks, the frame state
// carried by WM_SIZE, the maximised frame, the background, the system menu,
// the window's end; the window map; the small natives.
#include <gtest/gtest.h>

#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "natives/window_frame.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;

namespace {

// The natives' exported names encode this same class under the JNI rule that writes `$` as
// `_00024`. An instance of it is the `this` passed to every WndProc native below.
const char kWndProcClass[] = "com/quillix/shadow/com/formdev/flatlaf/ui/FlatWindowsNativeWindowBorder$WndProc";
// The natives reach the window handle through `java.awt.Component.peer`, so this class is defined
// with only `getHWnd` and a constructor.
const char kPeerClass[] = "sun/awt/windows/WFramePeer";

// ---- The Java side ---------------------------------------------------------------

struct HitTestCall {
    // Coordinates as Java received them, relative to the window's top-left corner:
    // `screenPoint(380, …)` arrives as `x == 380`.
    jint x, y;
    // True for points within the top resize border; the hit-test tests compare it on both sides of
    // `resizeBorderHeight`.
    bool onResizeBorder;
};

// What the Java stand-ins saw and answer.
struct JavaSide {
    // Guards `hitTests` and `stateChanges`, which the callbacks fill on whatever thread dispatches
    // the window's messages while the test thread reads them.
    std::mutex lock;
    std::vector<HitTestCall> hitTests;
    int stateChanges = 0;
    bool fullscreen = false;
    // With the 400-pixel-wide test window, x = 380 falls on the close button and x = 100 on the
    // caption.
    jint closeFrom = 350;  // x from which the title area is the close button
    // A single handle that every peer answers with, so the last `javaWindow(window)` call decides
    // what any `getHWnd` returns.
    std::atomic<HWND> peerWindow{nullptr};
};
// Global because the Java callbacks are captureless lambdas that can reach no other state; `SetUp`
// resets it before each test.
JavaSide g_java;

// The title area is the top 30 pixels: the close button at its right end,
// the caption elsewhere.
jint answerHitTest(jint x, jint y) {
    // Example: (380, 13) gives HTCLOSE, (100, 13) gives HTCAPTION, and (200, 150) gives HTCLIENT;
    // the resize-border flag plays no part in the answer.
    if (y >= 30) return HTCLIENT;
    return x >= g_java.closeFrom ? HTCLOSE : HTCAPTION;
}

// java.awt.Component with its peer field, java.awt.Window, a peer whose
// getHWnd gives the window of the test, and the WndProc class with the three
// callbacks.
struct FrameJava : JavaEnvironment {
    // `Component` must exist before `Window`, which names it as its superclass, and both classes
    // before `wndProc` is created at the end.
    FrameJava() {
        jnienv::defineClass(*vm, {"java/awt/Component", "java/lang/Object", {}, {{"peer", "Ljava/awt/peer/ComponentPeer;", false}}});
        jnienv::defineClass(*vm, {"java/awt/Window", "java/awt/Component", {{"<init>", "()V", false, {}}}});
        jnienv::ClassSpec peer{kPeerClass};
        // Hands the native the current `g_java.peerWindow` widened to a `jlong`, whichever peer
        // object is asked.
        peer.methods.push_back({"getHWnd", "()J", false, [](JNIEnv*, jobject, const jvalue*) {
                                    jvalue result{};
                                    result.j = reinterpret_cast<jlong>(g_java.peerWindow.load());
                                    return result;
                                }});
        peer.methods.push_back({"<init>", "()V", false, {}});
        jnienv::defineClass(*vm, peer);
        jnienv::ClassSpec wndProcClass{kWndProcClass};
        // Records the x, y and resize-border flag under the lock, then answers through
        // `answerHitTest`.
        wndProcClass.methods.push_back({"onNcHitTest", "(IIZ)I", false, [](JNIEnv*, jobject, const jvalue* args) {
                                            std::lock_guard<std::mutex> hold(g_java.lock);
                                            g_java.hitTests.push_back({args[0].i, args[1].i, args[2].z != JNI_FALSE});
                                            jvalue result{};
                                            result.i = answerHitTest(args[0].i, args[1].i);
                                            return result;
                                        }});
        // Read by the natives when they lay out a maximised frame; only the maximised-frame test
        // sets it.
        wndProcClass.methods.push_back({"isFullscreen", "()Z", false, [](JNIEnv*, jobject, const jvalue*) {
                                            jvalue result{};
                                            result.z = g_java.fullscreen ? JNI_TRUE : JNI_FALSE;
                                            return result;
                                        }});
        // Only counts calls; the colorization test expects exactly one per message.
        wndProcClass.methods.push_back({"fireStateChangedLaterOnce", "()V", false, [](JNIEnv*, jobject, const jvalue*) {
                                            std::lock_guard<std::mutex> hold(g_java.lock);
                                            ++g_java.stateChanges;
                                            return jvalue{};
                                        }});
        wndProcClass.methods.push_back({"<init>", "()V", false, {}});
        jnienv::defineClass(*vm, wndProcClass);
        // The install test shows each installed window adds one global reference, which
        // uninstalling or destroying the window releases again.
        wndProc = jnienv::newInstance(env, kWndProcClass);
    }
    // A java.awt.Window whose peer answers with `window` (none: no peer).
    jobject javaWindow(HWND window) {
        // Without a window the object's `peer` field stays unset, which `install(nullptr)` relies
        // on to get 0.
        jobject object = jnienv::newInstance(env, "java/awt/Window");
        if (window) {
            // Set before the peer exists, so `getHWnd` answers with this window from then on.
            g_java.peerWindow = window;
            jnienv::setField(env, object, "peer", jnienv::newInstance(env, kPeerClass));
        }
        return object;
    }
    // The tests show the result: the handle itself on success, and 0 for a window already
    // installed or one without a peer.
    jlong install(HWND window) {
        return Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_installImpl(
            env, wndProc, javaWindow(window));
    }
    // Tests call this for handles never installed, already removed, or null; none of these has any
    // effect or leaves an exception.
    void uninstall(HWND window) {
        Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_uninstallImpl(
            env, wndProc, reinterpret_cast<jlong>(window));
    }
    // `state` selects the `WM_SIZE` type sent while the frame is recomputed; see the frame-state
    // test's cases.
    void updateFrame(HWND window, jint state) {
        Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_updateFrame(
            env, wndProc, reinterpret_cast<jlong>(window), state);
    }
    // Created once per fixture and kept for every native call, so all installs share this `this`.
    jobject wndProc;
};

// ---- The window ------------------------------------------------------------------

struct Message {
    // Message id and parameters exactly as the window's own procedure received them, compared
    // field by field in the click tests.
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Messages the recording procedure keeps.
bool recorded(UINT message) {
    // The filter keeps the message log to what the tests compare, so exact sequences aren't
    // disturbed by the many other messages the system sends.
    switch (message) {
    case WM_SIZE: case WM_DESTROY: case WM_ERASEBKGND: case WM_NCMOUSEMOVE: case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP: case WM_NCRBUTTONUP: case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP:
    case WM_SYSCOMMAND: case WM_DPICHANGED: case 0x0320: case WM_ENTERSIZEMOVE: case WM_EXITSIZEMOVE:
        return true;
    default:
        return false;
    }
}

std::mutex g_messagesLock;
std::vector<Message> g_messages;

// The window's own procedure: records, keeps the system from starting modal
// loops for non-client clicks and commands, and leaves the rest to the system.
LRESULT CALLBACK recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Recording comes before the switch, so messages this procedure swallows still appear in the
    // log.
    if (recorded(message)) {
        std::lock_guard<std::mutex> hold(g_messagesLock);
        g_messages.push_back({message, wParam, lParam});
    }
    switch (message) {
    // Returning 0 also leaves `WM_ERASEBKGND` unpainted, so white in `erasedColour` shows the
    // natives did nothing. It also keeps `SC_CLOSE` from destroying the window and `WM_DPICHANGED`
    // from resizing it, so any resize comes from the natives.
    case WM_NCLBUTTONDOWN: case WM_NCLBUTTONUP: case WM_NCRBUTTONUP: case WM_SYSCOMMAND: case WM_ERASEBKGND:
    case WM_DPICHANGED: case 0x0320:
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The exchange empties the log under the lock, so each call returns only what arrived since the
// previous one; tests call it to drop setup messages.
std::vector<Message> takeMessages() {
    std::lock_guard<std::mutex> hold(g_messagesLock);
    return std::exchange(g_messages, {});
}

std::vector<UINT> messageIds(const std::vector<Message>& messages) {
    std::vector<UINT> ids;
    for (const Message& m : messages) ids.push_back(m.message);
    return ids;
}

// Dispatches every queued message of the calling thread without waiting; posted messages, such as
// the system menu's `WM_SYSCOMMAND`, only reach a procedure through it.
void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

struct FrameWindow {
    // A second `RegisterClassW` with the same name fails, but the first registration stays, so
    // later windows are still created.
    explicit FrameWindow(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = recordingProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        windowClass.lpszClassName = L"QlxFrameTestWindow";
        RegisterClassW(&windowClass);
        // The unique title keeps the windows of separate tests apart on the display; the 400×300
        // size is what `closeFrom` and the hit points assume.
        window = CreateWindowExW(0, L"QlxFrameTestWindow", qlxtest::uniqueName(L"Frame ").c_str(), style, 200, 150, 400,
                                 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // Creation messages are dispatched and then discarded, so each test's log starts empty.
        pump();
        takeMessages();
    }
    // Tests may destroy the window themselves, and calling `DestroyWindow` on a dead handle is
    // avoided.
    ~FrameWindow() {
        if (IsWindow(window)) DestroyWindow(window);
    }
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    RECT bounds() const {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }
    // The client area in screen coordinates.
    RECT client() const {
        RECT rect{};
        GetClientRect(window, &rect);
        // `MapWindowPoints` with two points converts both corners of the rect from client to
        // screen coordinates.
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }
    // Offsets from the window's top-left corner, packed as the screen point that `WM_NCHITTEST`
    // and the non-client buttons carry.
    LPARAM screenPoint(int dx, int dy) const {
        const RECT rect = bounds();
        return MAKELPARAM(rect.left + dx, rect.top + dy);
    }
    HWND window;
};

// Sizing frame plus padded border at the window's own DPI: the thickness the natives keep as the
// top resize border and off-screen when maximised.
int resizeBorderHeight(HWND window) {
    const UINT dpi = GetDpiForWindow(window);
    return GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

struct WindowFrameTest : ::testing::Test {
    // `g_java` and the message log are globals that outlive each test, so leftovers of the
    // previous one are cleared here.
    void SetUp() override {
        std::lock_guard<std::mutex> hold(g_java.lock);
        g_java.hitTests.clear();
        g_java.stateChanges = 0;
        g_java.fullscreen = false;
        takeMessages();
    }
    // Returns the calls recorded so far and clears them, so each check sees only the calls made
    // since the last one.
    std::vector<HitTestCall> hitTests() {
        std::lock_guard<std::mutex> hold(g_java.lock);
        return std::exchange(g_java.hitTests, {});
    }
    FrameJava java;
};

// ---- Installing ------------------------------------------------------------------

TEST_F(WindowFrameTest, InstallSubclassesOnceAndUninstallRestores) {
    FrameWindow frame;
    // Kept to check that uninstalling puts back exactly this procedure.
    const LONG_PTR original = GetWindowLongPtrW(frame.window, GWLP_WNDPROC);
    // Baseline for the one global reference an install adds.
    const size_t globals = jnienv::globalRefCount(*java.vm);
    EXPECT_GT(frame.client().top, frame.bounds().top);  // the system's caption

    ASSERT_EQ(java.install(frame.window), reinterpret_cast<jlong>(frame.window));
    EXPECT_NE(GetWindowLongPtrW(frame.window, GWLP_WNDPROC), original);
    EXPECT_EQ(jnienv::globalRefCount(*java.vm), globals + 1);
    // The same window again, and a window without peer: nothing.
    EXPECT_EQ(java.install(frame.window), 0);
    EXPECT_EQ(java.install(nullptr), 0);
    // `getHWND` reads the handle through the `Window`'s peer, as `install` does.
    EXPECT_EQ(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_getHWND(java.env, nullptr,
                                                                                             java.javaWindow(frame.window)),
              reinterpret_cast<jlong>(frame.window));

    // The caption is gone: the client area reaches up to the window's top.
    java.updateFrame(frame.window, 0);
    // `updateFrame` makes the system recompute the frame, and the installed procedure now answers
    // with no caption at all.
    EXPECT_EQ(frame.client().top, frame.bounds().top);
    // Colour components red, green and blue, which the background test shows are each cut to one
    // byte.
    Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_setWindowBackground(
        java.env, java.wndProc, reinterpret_cast<jlong>(frame.window), 0x30, 0x60, 0xA0);
    // `RDW_ERASE` together with `RDW_UPDATENOW` makes the window erase and paint at once, with the
    // new brush.
    RedrawWindow(frame.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    pump();
    Sleep(1500);  // painted on the display
    const RECT framed = frame.bounds();
    // Only the image's dimensions are compared, so this checks the capture covered the window's
    // bounds, not what was painted.
    const std::wstring screenshot = nativestest::saveScreenshot(L"framed_window", framed);
    ASSERT_NE(screenshot, L"") << "no screenshot of the framed window";
    EXPECT_EQ(nativestest::pngSize(screenshot),
              std::make_pair(static_cast<int>(framed.right - framed.left), static_cast<int>(framed.bottom - framed.top)));

    java.uninstall(frame.window);
    // Uninstalling restores the procedure and releases the reference; the caption is back, since
    // the client top is again below the window top.
    EXPECT_EQ(GetWindowLongPtrW(frame.window, GWLP_WNDPROC), original);
    EXPECT_EQ(jnienv::globalRefCount(*java.vm), globals);
    EXPECT_GT(frame.client().top, frame.bounds().top);
    // A second uninstall and a null one must do nothing and leave no Java exception pending.
    java.uninstall(frame.window);
    java.uninstall(nullptr);
    EXPECT_EQ(jnienv::pendingException(java.env), "");
}

TEST_F(WindowFrameTest, DestroyedWindowLeavesTheMapAndItsReference) {
    const size_t globals = jnienv::globalRefCount(*java.vm);
    {
        FrameWindow frame;
        ASSERT_NE(java.install(frame.window), 0);
        // A handle never installed: the reference count must stay where the install put it.
        java.uninstall(reinterpret_cast<HWND>(0x12345678));  // unknown: nothing
        EXPECT_EQ(jnienv::globalRefCount(*java.vm), globals + 1);
        // Only `WM_DESTROY` reaches the window's own procedure, and the natives drop the window's
        // reference on its end without any uninstall call.
        DestroyWindow(frame.window);
        EXPECT_EQ(messageIds(takeMessages()), std::vector<UINT>{WM_DESTROY});
        EXPECT_EQ(jnienv::globalRefCount(*java.vm), globals);
        // After the window's end, the map has no entry, so this is a no-op.
        java.uninstall(frame.window);
    }
    FrameWindow next;
    // A fresh install succeeds, so the destroyed window's map entry is gone, even if the system
    // reuses the handle value.
    EXPECT_EQ(java.install(next.window), reinterpret_cast<jlong>(next.window));
}

// ---- Hit tests and clicks ---------------------------------------------------------

TEST_F(WindowFrameTest, HitTestsInTheClientAreaAskJava) {
    FrameWindow frame;
    ASSERT_NE(java.install(frame.window), 0);
    java.updateFrame(frame.window, 0);
    // Points with `y` below this height are on the top resize border; Java's flag must follow it.
    const int border = resizeBorderHeight(frame.window);
    const auto hitTest = [&](int dx, int dy) {
        return SendMessageW(frame.window, WM_NCHITTEST, 0, frame.screenPoint(dx, dy));
    };
    // y = border + 5 stays under 30 and x = 380 ≥ 350, so Java answers HTCLOSE and the native
    // returns that answer unchanged.
    EXPECT_EQ(hitTest(380, border + 5), HTCLOSE);
    EXPECT_EQ(hitTest(100, border + 5), HTCAPTION);
    EXPECT_EQ(hitTest(200, 150), HTCLIENT);
    // y = 1 lies within the border: Java is asked with the flag set, and its HTCAPTION answer
    // comes back as it is.
    EXPECT_EQ(hitTest(200, 1), HTCAPTION);
    const std::vector<HitTestCall> calls = hitTests();
    // One Java call per point inside the window, in the order the points were sent.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].x, 380);
    EXPECT_EQ(calls[0].y, border + 5);
    EXPECT_FALSE(calls[0].onResizeBorder);
    EXPECT_TRUE(calls[3].onResizeBorder);
    // What the system finds outside the client area is not asked.
    EXPECT_EQ(hitTest(-50, -50), HTNOWHERE);
    EXPECT_TRUE(hitTests().empty());

    // Without WS_THICKFRAME there is no resize border.
    FrameWindow fixed(WS_POPUP | WS_CAPTION | WS_VISIBLE);
    ASSERT_NE(java.install(fixed.window), 0);
    java.updateFrame(fixed.window, 0);
    SendMessageW(fixed.window, WM_NCHITTEST, 0, fixed.screenPoint(200, 1));
    const std::vector<HitTestCall> fixedCalls = hitTests();
    ASSERT_EQ(fixedCalls.size(), 1u);
    EXPECT_FALSE(fixedCalls[0].onResizeBorder);
}

TEST_F(WindowFrameTest, HitTestsWithoutAJavaThreadFallBackToTopAndClient) {
    // A window of a thread the virtual machine does not know.
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> stop{false};
    // This thread never attaches to the virtual machine, and messages sent to its window run on
    // it, so the natives can't call Java there. The thread also destroys the window, since only
    // the owning thread may.
    std::thread owner([&] {
        FrameWindow frame;
        window = frame.window;
        while (!stop) {
            pump();
            Sleep(10);
        }
    });
    while (!window) Sleep(10);
    ASSERT_NE(java.install(window), 0);
    // Returns only once the owner thread has dispatched a message, so it is pumping before the
    // frame update sends it messages.
    SendMessageW(window, WM_NULL, 0, 0);
    java.updateFrame(window, 0);
    RECT bounds{};
    GetWindowRect(window, &bounds);
    // Without Java the natives fall back to their own answer: the top pixel row is HTTOP, and the
    // interior is HTCLIENT.
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(bounds.left + 100, bounds.top + 1)), HTTOP);
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(bounds.left + 100, bounds.top + 100)), HTCLIENT);
    EXPECT_TRUE(hitTests().empty());
    java.uninstall(window);
    // Stopping ends the owner's loop; its `FrameWindow` then destroys the window on that thread
    // before `join` returns.
    stop = true;
    owner.join();
}

TEST_F(WindowFrameTest, NonClientButtonsArriveAsClientMessages) {
    FrameWindow frame;
    ASSERT_NE(java.install(frame.window), 0);
    java.updateFrame(frame.window, 0);
    takeMessages();
    // `at` is in screen coordinates; `relative` is the same point from the window's top-left,
    // which equals client coordinates once the caption is gone.
    const LPARAM at = frame.screenPoint(123, 17);
    const LPARAM relative = MAKELPARAM(123, 17);
    struct Case {
        const char* what;
        UINT message;
        WPARAM hit;
        std::vector<Message> arriving;
    };
    // Expected: presses and releases on close, maximise or minimise arrive as left-button client
    // messages at the relative point, with `MK_LBUTTON` only on presses. Caption presses and
    // border messages pass unchanged; moves over close or caption add a client move before the
    // original.
    const Case cases[] = {
        {"close pressed", WM_NCLBUTTONDOWN, HTCLOSE, {{WM_LBUTTONDOWN, MK_LBUTTON, relative}}},
        {"maximise released", WM_NCLBUTTONUP, HTMAXBUTTON, {{WM_LBUTTONUP, 0, relative}}},
        {"minimise pressed", WM_NCLBUTTONDOWN, HTMINBUTTON, {{WM_LBUTTONDOWN, MK_LBUTTON, relative}}},
        {"caption pressed", WM_NCLBUTTONDOWN, HTCAPTION, {{WM_NCLBUTTONDOWN, HTCAPTION, at}}},
        {"moved over close", WM_NCMOUSEMOVE, HTCLOSE, {{WM_MOUSEMOVE, 0, relative}, {WM_NCMOUSEMOVE, HTCLOSE, at}}},
        {"moved over caption", WM_NCMOUSEMOVE, HTCAPTION, {{WM_MOUSEMOVE, 0, relative}, {WM_NCMOUSEMOVE, HTCAPTION, at}}},
        {"moved over the border", WM_NCMOUSEMOVE, HTLEFT, {{WM_NCMOUSEMOVE, HTLEFT, at}}},
        {"right click on the border", WM_NCRBUTTONUP, HTLEFT, {{WM_NCRBUTTONUP, HTLEFT, at}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sent directly with the hit code in `wParam` and no hit test first, so the natives go by
        // `wParam` alone.
        SendMessageW(frame.window, c.message, c.hit, at);
        const std::vector<Message> arrived = takeMessages();
        // A count mismatch stops the loop, since the element checks below would read past the
        // shorter list.
        ASSERT_EQ(arrived.size(), c.arriving.size());
        for (size_t i = 0; i < arrived.size(); ++i) {
            EXPECT_EQ(arrived[i].message, c.arriving[i].message) << i;
            EXPECT_EQ(arrived[i].wParam, c.arriving[i].wParam) << i;
            EXPECT_EQ(arrived[i].lParam, c.arriving[i].lParam) << i;
        }
    }
}

// A press as the system delivers it: the hit test at the pointer (Java
// names the close button there), then the non-client press with that code.
TEST_F(WindowFrameTest, ClickOnTheCloseAreaArrivesAsALeftButtonPress) {
    FrameWindow frame;
    ASSERT_NE(java.install(frame.window), 0);
    java.updateFrame(frame.window, 0);
    takeMessages();
    // (380, 12) is under the 30-pixel title area and right of `closeFrom`, so Java names the close
    // button.
    const LPARAM pointer = frame.screenPoint(380, 12);
    const LRESULT hit = SendMessageW(frame.window, WM_NCHITTEST, 0, pointer);
    ASSERT_EQ(hit, HTCLOSE);
    // Both non-client messages return 0 after being passed on as client messages.
    EXPECT_EQ(SendMessageW(frame.window, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), pointer), 0);
    EXPECT_EQ(SendMessageW(frame.window, WM_NCLBUTTONUP, static_cast<WPARAM>(hit), pointer), 0);
    const std::vector<Message> arrived = takeMessages();
    ASSERT_EQ(messageIds(arrived), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    EXPECT_EQ(arrived[0].lParam, MAKELPARAM(380, 12));
    EXPECT_EQ(arrived[1].lParam, MAKELPARAM(380, 12));
    // The single Java call is the explicit hit test; the button messages didn't ask Java again.
    const std::vector<HitTestCall> calls = hitTests();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].x, 380);
    EXPECT_EQ(calls[0].y, 12);
}

// ---- Frame state and size ---------------------------------------------------------

// This system sends WM_SIZE during a frame change only when the client size
// changes: every update here follows a change of the sizing border.
TEST_F(WindowFrameTest, SizeMessagesCarryTheFrameStateWhileTheFrameIsUpdated) {
    FrameWindow frame;
    ASSERT_NE(java.install(frame.window), 0);
    java.updateFrame(frame.window, 0);
    takeMessages();
    struct Case {
        jint frameState;
        WPARAM sizeType;
    };
    // Expected mapping: state 6 gives `SIZE_MAXIMIZED`, states 1 and 7 give `SIZE_MINIMIZED`, and
    // states 2, 4 and 0 give `SIZE_RESTORED`.
    for (const Case& c : {Case{6, SIZE_MAXIMIZED}, Case{1, SIZE_MINIMIZED}, Case{7, SIZE_MINIMIZED},
                          Case{2, SIZE_RESTORED}, Case{4, SIZE_RESTORED}, Case{0, SIZE_RESTORED}}) {
        SCOPED_TRACE(c.frameState);
        // The XOR flips `WS_THICKFRAME` on each pass; after the six cases the style is back to
        // where it started.
        SetWindowLongPtrW(frame.window, GWL_STYLE, GetWindowLongPtrW(frame.window, GWL_STYLE) ^ WS_THICKFRAME);
        java.updateFrame(frame.window, c.frameState);
        std::vector<WPARAM> types;
        // Exactly one `WM_SIZE` per update, carrying the type chosen from the state rather than
        // from the window's real size.
        for (const Message& m : takeMessages())
            if (m.message == WM_SIZE) types.push_back(m.wParam);
        EXPECT_EQ(types, std::vector<WPARAM>{c.sizeType});
    }
    // Afterwards WM_SIZE carries its own type again.
    SetWindowPos(frame.window, nullptr, 0, 0, 420, 310, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::vector<WPARAM> types;
    for (const Message& m : takeMessages())
        if (m.message == WM_SIZE) types.push_back(m.wParam);
    EXPECT_EQ(types, std::vector<WPARAM>{SIZE_RESTORED});
}

TEST_F(WindowFrameTest, MaximisedFrameKeepsTheResizeBorderOffTheScreenUnlessFullscreen) {
    FrameWindow frame;
    ASSERT_NE(java.install(frame.window), 0);
    // The window is maximised before `updateFrame(6)`, so the natives compute the maximised frame.
    ShowWindow(frame.window, SW_MAXIMIZE);
    pump();
    ASSERT_TRUE(IsZoomed(frame.window));
    java.updateFrame(frame.window, 6);
    // The top resize border lies above the client area and off the screen, as thick as
    // `resizeBorderHeight` gives.
    EXPECT_EQ(frame.client().top, frame.bounds().top + resizeBorderHeight(frame.window));
    g_java.fullscreen = true;
    // In fullscreen the client area starts at the window's very top.
    java.updateFrame(frame.window, 6);
    EXPECT_EQ(frame.client().top, frame.bounds().top);
    // This system reports auto-hide taskbars but has none to show: no edge
    // moves (keepAutoHideTaskbarsReachable is tested on its own).
    g_java.fullscreen = false;
    java.updateFrame(frame.window, 6);
    const RECT client = frame.client();
    RECT expected = frame.bounds();
    // With `FALSE`, `WM_NCCALCSIZE` turns the window rect in place into the system's default
    // client rect; only the top is expected to differ.
    DefWindowProcW(frame.window, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&expected));
    EXPECT_EQ(client.left, expected.left);
    EXPECT_EQ(client.right, expected.right);
    EXPECT_EQ(client.bottom, expected.bottom);

    // A maximised window whose DPI changes is sized to the suggestion.
    takeMessages();
    RECT suggested{0, 0, 900, 700};
    // The recording procedure doesn't resize on this message, so the maximised resize to 900×700
    // with `SIZE_MAXIMIZED` comes from the natives.
    SendMessageW(frame.window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    std::vector<Message> arrived = takeMessages();
    ASSERT_EQ(messageIds(arrived), (std::vector<UINT>{WM_DPICHANGED, WM_SIZE}));
    EXPECT_EQ(arrived[1].wParam, static_cast<WPARAM>(SIZE_MAXIMIZED));
    EXPECT_EQ(arrived[1].lParam, MAKELPARAM(900, 700));
    ShowWindow(frame.window, SW_RESTORE);
    pump();
    takeMessages();
    // Once restored, the natives leave the size alone and pass only the message itself on.
    SendMessageW(frame.window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(messageIds(takeMessages()), std::vector<UINT>{WM_DPICHANGED});
}

// GetDpiForWindow and GetSystemMetricsForDpi as Windows answers for a
// window on a monitor scaled to `g_monitorDpi` (Wine's display stays at 96):
// the resize frame and the padded border are 4 pixels each at 96 dpi,
// scaled with the DPI. Records the windows asked for.
UINT g_monitorDpi = 96;
// Every handle the DPI function was asked about, checked later to be the frame itself.
std::vector<HWND> g_dpiAskedFor;
UINT WINAPI dpiOfScaledMonitor(HWND window) {
    g_dpiAskedFor.push_back(window);
    return g_monitorDpi;
}
int WINAPI metricsOfScaledMonitor(int index, UINT dpi) {
    // At 144 dpi each metric is MulDiv(4, 144, 96) = 6, so 6 + 6 = 12; at 192 dpi, 8 + 8 = 16,
    // matching the cases.
    if (index == SM_CYSIZEFRAME || index == SM_CXPADDEDBORDER) return MulDiv(4, static_cast<int>(dpi), 96);
    return GetSystemMetricsForDpi(index, dpi);
}

// On a scaled monitor the resize border at the top is as thick as Windows
// makes it at that monitor's DPI: a maximised frame keeps that much off the
// screen, and hit tests above it are on the border.
TEST_F(WindowFrameTest, ResizeBorderFollowsTheDpiOfTheWindowsMonitor) {
    struct Case {
        UINT dpi;
        int border;  // SM_CYSIZEFRAME + SM_CXPADDEDBORDER on Windows
    };
    // Resets `g_frameDpi` to its empty value on every exit from the test, including failed
    // `ASSERT`s, so later tests don't run with these functions.
    struct SystemDpiAfterwards {
        ~SystemDpiAfterwards() { g_frameDpi = {}; }
    } systemDpiAfterwards;
    for (const Case& c : {Case{144, 12}, Case{192, 16}}) {
        SCOPED_TRACE(c.dpi);
        g_monitorDpi = c.dpi;
        g_dpiAskedFor.clear();
        // Set before the window is created, so each query the natives make for this window goes
        // through these functions.
        g_frameDpi = {dpiOfScaledMonitor, metricsOfScaledMonitor};
        FrameWindow frame;
        ASSERT_NE(java.install(frame.window), 0);
        java.updateFrame(frame.window, 0);
        hitTests();
        // y = border − 1 is the last row on the border, and y = border is the first row off it.
        SendMessageW(frame.window, WM_NCHITTEST, 0, frame.screenPoint(200, c.border - 1));
        SendMessageW(frame.window, WM_NCHITTEST, 0, frame.screenPoint(200, c.border));
        const std::vector<HitTestCall> calls = hitTests();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].onResizeBorder);
        EXPECT_FALSE(calls[1].onResizeBorder);

        ShowWindow(frame.window, SW_MAXIMIZE);
        pump();
        ASSERT_TRUE(IsZoomed(frame.window));
        java.updateFrame(frame.window, 6);
        EXPECT_EQ(frame.client().top, frame.bounds().top + c.border);
        ASSERT_FALSE(g_dpiAskedFor.empty());
        // Every DPI query named the frame's own handle, not another window or none.
        for (HWND asked : g_dpiAskedFor) EXPECT_EQ(asked, frame.window) << "the window's own DPI";
    }
}

// Taskbars of a stand-in shell on some edges of the monitor.
std::set<UINT> g_autoHideEdges;
// The monitor rect passed with each query, checked to be the monitor given to the function.
std::vector<RECT> g_askedMonitors;
// Answers only `ABM_GETAUTOHIDEBAREX`, and returns a non-zero value only for edges in
// `g_autoHideEdges`.
UINT_PTR WINAPI fakeAppBarMessage(DWORD message, APPBARDATA* data) {
    if (message != ABM_GETAUTOHIDEBAREX) return 0;
    g_askedMonitors.push_back(data->rc);
    return g_autoHideEdges.count(data->uEdge) ? 0x1234 : 0;
}

TEST(WindowFrame, AutoHideTaskbarsStayReachable) {
    const RECT monitor{0, 0, 1024, 768};
    struct Case {
        std::set<UINT> edges;
        RECT client;
    };
    // The client starts overhanging the 1024×768 monitor by 8 pixels; each edge with an auto-hide
    // taskbar moves that side one pixel inwards: bottom 776→775, top 0→1, left −8→−7, right
    // 1032→1031.
    const Case cases[] = {
        {{}, {-8, 0, 1032, 776}},
        {{ABE_BOTTOM}, {-8, 0, 1032, 775}},
        {{ABE_TOP, ABE_LEFT}, {-7, 1, 1032, 776}},
        {{ABE_TOP, ABE_BOTTOM, ABE_LEFT, ABE_RIGHT}, {-7, 1, 1031, 775}},
    };
    for (const Case& c : cases) {
        g_autoHideEdges = c.edges;
        g_askedMonitors.clear();
        RECT client{-8, 0, 1032, 776};
        keepAutoHideTaskbarsReachable(client, monitor, fakeAppBarMessage);
        EXPECT_TRUE(EqualRect(&client, &c.client)) << client.left << "," << client.top << "," << client.right << ","
                                                    << client.bottom;
        // All four edges are queried on each run, however many of them have taskbars.
        ASSERT_EQ(g_askedMonitors.size(), 4u);
        for (const RECT& asked : g_askedMonitors) EXPECT_TRUE(EqualRect(&asked, &monitor));
    }
}

// ---- Painting, menu, colours ------------------------------------------------------

COLORREF erasedColour(HWND window, LRESULT* result) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT all{0, 0, 8, 8};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    *result = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
    const COLORREF colour = GetPixel(memory, 4, 4);
    // The old bitmap goes back into the DC before the bitmap and DC are deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return colour;
}

TEST_F(WindowFrameTest, BackgroundIsPaintedWithTheBrushUnlessMoving) {
    FrameWindow frame;
    ASSERT_NE(java.install(frame.window), 0);
    takeMessages();
    LRESULT result = -1;
    // No brush yet: nothing painted, and the system does not paint either.
    EXPECT_EQ(erasedColour(frame.window, &result), RGB(255, 255, 255));
    EXPECT_EQ(result, 0);
    const auto setBackground = [&](HWND window, jint red, jint green, jint blue) {
        Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_setWindowBackground(
            java.env, java.wndProc, reinterpret_cast<jlong>(window), red, green, blue);
    };
    setBackground(frame.window, 0x12, 0x34, 0x56);
    EXPECT_EQ(erasedColour(frame.window, &result), RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(result, 1);
    // 0x112 becomes 0x12 and −1 becomes 0xFF: only the low byte of each component is kept.
    setBackground(frame.window, 0x112, 0x80, -1);  // each component taken as a byte
    EXPECT_EQ(erasedColour(frame.window, &result), RGB(0x12, 0x80, 0xFF));
    // An unknown handle leaves the known window's brush as it was.
    setBackground(reinterpret_cast<HWND>(0x12345678), 1, 2, 3);  // unknown window: nothing

    // A move without the modal size-move loop does not count as moving.
    SendMessageW(frame.window, WM_MOVE, 0, 0);
    EXPECT_EQ(erasedColour(frame.window, &result), RGB(0x12, 0x80, 0xFF));
    // Entering the size-move loop alone doesn't stop painting; a `WM_MOVING` inside it does, until
    // `WM_EXITSIZEMOVE`.
    SendMessageW(frame.window, WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_EQ(erasedColour(frame.window, &result), RGB(0x12, 0x80, 0xFF));
    SendMessageW(frame.window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&result));
    EXPECT_EQ(erasedColour(frame.window, &result), RGB(255, 255, 255));
    EXPECT_EQ(result, 0);
    SendMessageW(frame.window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(erasedColour(frame.window, &result), RGB(0x12, 0x80, 0xFF));
    // Erasing never reaches the window's own procedure.
    const std::vector<UINT> ids = messageIds(takeMessages());
    // Every erase was answered by the natives, while `WM_ENTERSIZEMOVE` was also passed on to the
    // window once.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<UINT>(WM_ERASEBKGND)), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<UINT>(WM_ENTERSIZEMOVE)), 1);
}

TEST_F(WindowFrameTest, ColorizationChangeTellsJava) {
    FrameWindow frame;
    ASSERT_NE(java.install(frame.window), 0);
    takeMessages();
    // Message 0x0320 must reach Java as one state-change call and also be passed on to the window.
    SendMessageW(frame.window, 0x0320, 0xFF0000, 1);
    EXPECT_EQ(g_java.stateChanges, 1);
    EXPECT_EQ(messageIds(takeMessages()), std::vector<UINT>{0x0320});
}

// Menu item states as `readAndChooseClose` found them while the menu was open.
struct MenuStates {
    std::map<UINT, bool> enabled;
    UINT defaultItem = 0;
};
MenuStates g_menuStates;
// The window whose system menu is read and which receives the chosen key.
HWND g_menuWindow = nullptr;

// Reads the menu while it is tracked, then picks Close.
void CALLBACK readAndChooseClose(HWND, UINT, UINT_PTR timer, DWORD) {
    // Killed first so this fires once; a thread timer with no window is dispatched by the menu's
    // own modal loop, which is why it can run while the menu is open.
    KillTimer(nullptr, timer);
    HMENU menu = GetSystemMenu(g_menuWindow, FALSE);
    for (UINT command : {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE})
        g_menuStates.enabled[command] = !(GetMenuState(menu, command, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED));
    g_menuStates.defaultItem = GetMenuDefaultItem(menu, FALSE, 0);
    // The mnemonic of "&Close", to the thread's queue that the menu reads
    // (not through the input of the whole display).
    PostMessageW(g_menuWindow, WM_CHAR, 'c', 0);
}

TEST_F(WindowFrameTest, SystemMenuFollowsTheStyleAndPostsTheChoice) {
    struct Case {
        const char* what;
        DWORD style;
        bool maximised;
        std::map<UINT, bool> enabled;
    };
    // Maximised windows disable Move, Size and Maximise and enable Restore. Without
    // `WS_THICKFRAME` or the box styles, Size, Minimise and Maximise stay disabled.
    const Case cases[] = {
        {"sizable", WS_OVERLAPPEDWINDOW | WS_VISIBLE, false,
         {{SC_RESTORE, false}, {SC_MOVE, true}, {SC_SIZE, true}, {SC_MINIMIZE, true}, {SC_MAXIMIZE, true}, {SC_CLOSE, true}}},
        {"maximised", WS_OVERLAPPEDWINDOW | WS_VISIBLE, true,
         {{SC_RESTORE, true}, {SC_MOVE, false}, {SC_SIZE, false}, {SC_MINIMIZE, true}, {SC_MAXIMIZE, false}, {SC_CLOSE, true}}},
        {"fixed without boxes", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, false,
         {{SC_RESTORE, false}, {SC_MOVE, true}, {SC_SIZE, false}, {SC_MINIMIZE, false}, {SC_MAXIMIZE, false}, {SC_CLOSE, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameWindow frame(c.style);
        ASSERT_NE(java.install(frame.window), 0);
        if (c.maximised) ShowWindow(frame.window, SW_MAXIMIZE);
        // The window is brought to the foreground before the natives open its menu.
        SetForegroundWindow(frame.window);
        pump();
        takeMessages();
        g_menuWindow = frame.window;
        g_menuStates = {};
        SetTimer(nullptr, 0, 300, readAndChooseClose);
        // Should the keys not reach the menu, it ends without a choice.
        const UINT_PTR giveUp = SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR timer, DWORD) {
            KillTimer(nullptr, timer);
            EndMenu();
        });
        // The right-click on the caption opens the system menu inside this call, which returns
        // only after the menu has closed.
        SendMessageW(frame.window, WM_NCRBUTTONUP, HTCAPTION, frame.screenPoint(60, 10));
        // Killed so it can't end a later case's menu.
        KillTimer(nullptr, giveUp);
        // Dispatches the `WM_SYSCOMMAND` that the menu choice posted.
        pump();
        EXPECT_EQ(g_menuStates.enabled, c.enabled);
        EXPECT_EQ(g_menuStates.defaultItem, static_cast<UINT>(SC_CLOSE));
        // The menu ended with Close, posted to the window, and the click was
        // passed on after the menu.
        std::vector<Message> arrived = takeMessages();
        std::vector<Message> commands;
        for (const Message& m : arrived)
            if (m.message == WM_SYSCOMMAND || m.message == WM_NCRBUTTONUP) commands.push_back(m);
        // The click is logged first, passed on when the menu closed within the send, and the
        // posted command only arrives with the pump.
        ASSERT_EQ(messageIds(commands), (std::vector<UINT>{WM_NCRBUTTONUP, WM_SYSCOMMAND}));
        EXPECT_EQ(commands[1].wParam, static_cast<WPARAM>(SC_CLOSE));
    }
}

// ---- The window map --------------------------------------------------------------------

TEST(WindowFrame, WindowMapKeepsHandlesSortedAndGrowsByElevenBeyondItsCount) {
    WindowMap* map = createWindowMap();
    ASSERT_NE(map, nullptr);
    // A new map reserves room for 20 entries.
    EXPECT_EQ(map->entries.capacity(), 20u);
    std::vector<HWND> handles;
    // 40 distinct handles, all multiples of 0x10.
    for (UINT_PTR i = 1; i <= 40; ++i) handles.push_back(reinterpret_cast<HWND>(i * 0x10));
    // The fixed seed gives an order that is mixed yet the same on every run, so inserts land at
    // many positions of the sorted entries.
    std::shuffle(handles.begin(), handles.end(), std::mt19937(7));
    std::vector<FrameWindowRecord> records(handles.size());
    std::vector<size_t> capacities;
    for (size_t i = 0; i < handles.size(); ++i) {
        ASSERT_TRUE(windowMapInsert(*map, handles[i], &records[i]));
        capacities.push_back(map->entries.capacity());
    }
    EXPECT_EQ(capacities[19], 20u);
    // The capacities show the 21st insert grows the map to 31 and the 32nd to 42.
    EXPECT_EQ(capacities[20], 31u);  // full at 20: 20 + 11
    EXPECT_EQ(capacities[31], 42u);  // full at 31: 31 + 11
    EXPECT_TRUE(std::is_sorted(map->entries.begin(), map->entries.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    for (size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(windowMapFind(*map, handles[i]), &records[i]);
    // A handle already present is refused.
    EXPECT_FALSE(windowMapInsert(*map, handles[0], &records[1]));
    // 0x15 is no multiple of 0x10, so it was never inserted.
    EXPECT_EQ(windowMapFind(*map, reinterpret_cast<HWND>(0x15)), nullptr);
    // A removal returns the stored record once; a second removal of the same handle returns null.
    EXPECT_EQ(windowMapRemove(*map, handles[3]), &records[3]);
    EXPECT_EQ(windowMapRemove(*map, handles[3]), nullptr);
    EXPECT_EQ(windowMapFind(*map, handles[3]), nullptr);
    EXPECT_EQ(map->entries.size(), 39u);
    destroyWindowMap(map);
}

TEST(WindowFrame, WindowMapServesSeveralThreadsAtOnce) {
    WindowMap* map = createWindowMap();
    ASSERT_NE(map, nullptr);
    FrameWindowRecord record;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    // Four threads with disjoint handle ranges (t·100000 + 1 to 300), so every insert should
    // succeed whatever the interleaving.
    for (UINT_PTR t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (UINT_PTR i = 1; i <= 300; ++i) {
                HWND handle = reinterpret_cast<HWND>(t * 100000 + i);
                // Counts any failed insert or any find that doesn't return the record just stored.
                if (!windowMapInsert(*map, handle, &record) || windowMapFind(*map, handle) != &record) ++missing;
            }
            for (UINT_PTR i = 1; i <= 300; ++i)
                if (windowMapRemove(*map, reinterpret_cast<HWND>(t * 100000 + i)) != &record) ++missing;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(missing, 0);
    // All 1200 inserted handles were removed again.
    EXPECT_TRUE(map->entries.empty());
    destroyWindowMap(map);
}

// ---- The small natives ------------------------------------------------------------------

TEST_F(WindowFrameTest, VersionAttributesRegistryAndShowWindow) {
    EXPECT_EQ(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeLibrary_getApiVersion(java.env, nullptr), 1001);

    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    // The build number that ntdll reports, which the native's answer must equal.
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_EQ(rtlGetVersion(&version), 0);
    EXPECT_EQ(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_getOSBuildNumberImpl(java.env, nullptr),
              static_cast<jlong>(version.dwBuildNumber));

    FrameWindow frame;
    const jlong hwnd = reinterpret_cast<jlong>(frame.window);
    // This system accepts every attribute without acting on it.
    EXPECT_TRUE(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeBOOL(
        java.env, nullptr, hwnd, 20, JNI_TRUE));
    EXPECT_TRUE(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeDWORD(
        java.env, nullptr, hwnd, 34, 0x00FF00));
    EXPECT_TRUE(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_setWindowCornerPreference(
        java.env, nullptr, hwnd, 2));
    // Handle 0 makes the attribute natives return false.
    EXPECT_FALSE(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_dwmSetWindowAttributeBOOL(
        java.env, nullptr, 0, 20, JNI_TRUE));
    EXPECT_FALSE(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatNativeWindowsLibrary_setWindowCornerPreference(
        java.env, nullptr, 0, 2));

    // The native passes the show command on to the window, as the visibility checks confirm.
    Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_showWindow(java.env, java.wndProc,
                                                                                                         hwnd, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(frame.window));
    Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_00024WndProc_showWindow(java.env, java.wndProc,
                                                                                                         hwnd, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(frame.window));

    // The key is created below and removed with all its values when `key` goes.
    nativestest::TestKey key;
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    const DWORD dword = 7;
    const ULONGLONG qword = 9;
    RegSetValueExW(opened, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4);
    // Four bytes hold "5" and its terminating NUL as UTF-16.
    RegSetValueExW(opened, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"5"), 4);
    RegSetValueExW(opened, L"Wide", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), 8);
    RegSetValueExW(opened, L"Bytes", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&dword), 4);
    RegCloseKey(opened);
    struct Case {
        std::wstring key;
        std::wstring value;
        jint result;
    };
    const std::wstring missingKey = key.path + L"\\Missing";
    // Only the `REG_DWORD` value is read as its number; a string, a QWORD, binary data, an absent
    // value and a missing key all give the default −3.
    for (const Case& c : {Case{key.path, L"Number", 7}, Case{key.path, L"Text", -3}, Case{key.path, L"Wide", -3},
                          Case{key.path, L"Bytes", -3}, Case{key.path, L"Absent", -3}, Case{missingKey, L"Number", -3}}) {
        EXPECT_EQ(Java_com_quillix_shadow_com_formdev_flatlaf_ui_FlatWindowsNativeWindowBorder_registryGetIntValue(
                      java.env, nullptr, java.str(c.key), java.str(c.value), -3),
                  c.result)
            << qlxtest::narrow(c.value);
    }
    // Every string buffer the native took from its Java arguments was released again.
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

}  // namespace
