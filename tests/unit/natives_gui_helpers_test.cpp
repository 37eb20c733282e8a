// The window helper and taskbar natives: the peer and window handle of a
// Java window through the test JNI environment, icons made from icon file
// data (including truncated and garbage data), flashing, and the taskbar
// calls received by a stand-in taskbar object registered for the test.
#include <gtest/gtest.h>

#include <windows.h>
#include <shobjidl.h>

#include "natives/dialogs.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;

namespace {

// The peer class name is used to define the class in the test VM, to make peer instances, to
// reflect its getHWnd and to make that method throw.
const char kPeerClass[] = "sun/awt/windows/WFramePeer";

// Defines in the test JNI environment the classes the helper natives touch. Component has an
// object field named peer. Window is its subclass with a no-argument constructor. The peer class
// has a getHWnd that returns 0x51234, so a handle read through it can be recognised.
struct PeerJava : JavaEnvironment {
    PeerJava() {
        // The peer field is declared on Component rather than Window, so getPeer0 must look it up
        // through the class it is handed, which the tests pass as component().
        jnienv::defineClass(*vm, {"java/awt/Component", "java/lang/Object", {}, {{"peer", "Ljava/awt/peer/ComponentPeer;", false}}});
        jnienv::defineClass(*vm, {"java/awt/Window", "java/awt/Component", {{"<init>", "()V", false, {}}}});
        jnienv::defineClass(*vm, {kPeerClass, "java/lang/Object",
                                  {{"<init>", "()V", false, {}},
                                   {"getHWnd", "()J", false, [](JNIEnv*, jobject, const jvalue*) {
                                        jvalue result{};
                                        // A fixed value that getHwnd0 must hand back unchanged as
                                        // a jlong.
                                        result.j = 0x51234;
                                        return result;
                                    }}}});
    }
    jclass component() { return env->FindClass("java/awt/Component"); }
};

// The first window gets its peer by setField. A second, fresh Window never gets one and must read
// as null.
TEST(WinGuiHelperNatives, PeerAndWindowHandleOfAJavaWindow) {
    PeerJava java;
    jobject window = jnienv::newInstance(java.env, "java/awt/Window");
    jobject peer = jnienv::newInstance(java.env, kPeerClass);
    jnienv::setField(java.env, window, "peer", peer);
    jobject found =
        Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getPeer0(java.env, nullptr, window, java.component());
    // Compared through describe, because two JNI local references to one object need not be equal
    // pointers.
    EXPECT_EQ(java.describe(found), java.describe(peer));
    // Not yet displayable: no peer.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getPeer0(
                  java.env, nullptr, jnienv::newInstance(java.env, "java/awt/Window"), java.component()),
              nullptr);

    // getHwnd0 calls the peer's method through a reflected Method object rather than by name. A
    // null peer gives 0.
    jobject getHWnd = jnienv::reflectMethod(java.env, kPeerClass, "getHWnd", "()J");
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getHwnd0(java.env, nullptr, peer, getHWnd),
              0x51234);
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getHwnd0(java.env, nullptr, nullptr, getHWnd), 0);
    // An exception of the peer is cleared, and the result is 0.
    jnienv::throwFrom(*java.vm, kPeerClass, "getHWnd", "java/lang/IllegalStateException", "disposed");
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getHwnd0(java.env, nullptr, peer, getHWnd), 0);
    EXPECT_EQ(jnienv::pendingException(java.env), "");
}

TEST(WinGuiHelperNatives, ComponentWithoutPeerFieldGivesNullWithoutException) {
    PeerJava java;
    // With the field hidden, the native's field lookup fails, which in JNI raises an error. The
    // empty pending exception shows the native clears it and answers null.
    jnienv::hideMember(*java.vm, "java/awt/Component", "peer");
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getPeer0(
                  java.env, nullptr, jnienv::newInstance(java.env, "java/awt/Window"), java.component()),
              nullptr);
    EXPECT_EQ(jnienv::pendingException(java.env), "");
}

// Little-endian as icon files store numbers: 0x0102 gives the bytes 0x02 then 0x01. little32 puts
// the low half first.
std::string little16(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }
std::string little32(unsigned value) { return little16(value & 0xFFFF) + little16(value >> 16); }

// An icon file with one 32-bit image per size, in that order.
std::string iconFile(const std::vector<unsigned>& sizes) {
    // The directory header holds reserved 0, type 1 for icons, then the entry count.
    std::string directory = little16(0) + little16(1) + little16(static_cast<unsigned>(sizes.size()));
    std::string images;
    // The first image follows the 6-byte header and one 16-byte entry per image, so for two images
    // it starts at 38.
    unsigned offset = 6 + 16 * static_cast<unsigned>(sizes.size());
    for (unsigned size : sizes) {
        // A 40-byte BITMAPINFOHEADER whose height is twice the side, because an icon image stacks
        // its colour rows over its mask rows.
        std::string image = little32(40) + little32(size) + little32(size * 2) + little16(1) + little16(32) +
                            little32(0) + little32(0) + little32(0) + little32(0) + little32(0) + little32(0);
        image += std::string(size * size * 4, '\x7F');                 // colour, half transparent
        // Mask rows of one bit per pixel are padded to 4 bytes, so a 32-pixel image has 32 rows of
        // 4, which is 128 bytes. With 4096 colour bytes and the header, that image is 4264 bytes.
        image += std::string((size + 31) / 32 * 4 * size, '\0');       // mask
        // Each entry holds width, height, colour count 0, reserved 0, planes 1 and 32 bits. The
        // image's byte count sits at entry offset 8 and its file offset at 12.
        directory += std::string{static_cast<char>(size), static_cast<char>(size), 0, 0} + little16(1) + little16(32) +
                     little32(static_cast<unsigned>(image.size())) + little32(offset);
        offset += static_cast<unsigned>(image.size());
        images += image;
    }
    return directory + images;
}

int iconWidth(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

TEST(WinGuiHelperNatives, IconsAreMadeFromIconFilesAndGarbageGivesNone) {
    JavaEnvironment java;
    // A null optional passes a null array, so the native's handling of a missing array is
    // exercised too.
    const auto create = [&](const std::optional<std::string>& data, jint size) {
        return Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_createHIcon0(
            java.env, nullptr, data ? jnienv::newByteArray(java.env, *data) : nullptr, size, size);
    };
    for (unsigned size : {16u, 32u, 48u}) {
        // Each file puts the wanted size first and a 16-pixel image second, so the icon made must
        // have the wanted width.
        const jlong icon = create(iconFile({size, 16}), static_cast<jint>(size));
        ASSERT_NE(icon, 0) << size;
        EXPECT_EQ(iconWidth(reinterpret_cast<HICON>(icon)), static_cast<int>(size));
        Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_destroyHIcon0(java.env, nullptr, icon);
        EXPECT_EQ(iconWidth(reinterpret_cast<HICON>(icon)), 0) << "destroyed";
    }

    const std::string good = iconFile({32});
    std::string cursor = good;
    // Byte 2 is the low byte of the directory type; 2 marks a cursor directory.
    cursor[2] = 2;
    std::string noEntries = good;
    // Byte 4 is the low byte of the entry count.
    noEntries[4] = 0;
    std::string moreEntries = good;
    moreEntries[4] = 9;  // nine entries announced, one there
    std::string offsetBeyond = good;
    // Bytes 18 to 21 are the first entry's image offset (6 + 12). It is moved far past the 4286
    // bytes of this file.
    offsetBeyond.replace(18, 4, little32(0x00FFFFF0));
    struct Case {
        const char* what;
        std::optional<std::string> data;
    };
    const Case cases[] = {
        {"no array", std::nullopt},
        {"empty", std::string()},
        {"shorter than a directory", good.substr(0, 5)},
        {"directory cut in its entry", good.substr(0, 14)},
        {"a cursor directory", cursor},
        {"no entries", noEntries},
        {"entries beyond the data", moreEntries.substr(0, 22 + 40)},
        {"image beyond the data", offsetBeyond},
        {"garbage", std::string(200, '\xA5')},
        {"bitmap without icon directory", good.substr(22)},
    };
    for (const Case& c : cases) EXPECT_EQ(create(c.data, 32), 0) << c.what;
    // Every byte array the native read must have been released, failing paths included.
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

// ---- Choosing the image of an icon file ---------------------------------------------

struct IconImage {
    unsigned side;
    unsigned bitCount;  // 8 (with a palette) or 32
    char fill;          // every colour byte, so that images differ
};

// One image as an icon file holds it: header, palette, colour rows, mask rows.
std::string iconImage(const IconImage& image) {
    const unsigned side = image.side;
    std::string bytes = little32(40) + little32(side) + little32(side * 2) + little16(1) + little16(image.bitCount) +
                        little32(0) + little32(0) + little32(0) + little32(0) + little32(0) + little32(0);
    // An 8-bit image carries a palette of 256 entries of 4 bytes each, 1024 bytes between header
    // and rows.
    if (image.bitCount == 8) bytes += std::string(256 * 4, image.fill);
    // Colour rows are padded to 4 bytes. 24 pixels at 8 bits is 192 bits, so (192+31)/32*4 gives
    // 24 bytes a row and 576 in all.
    bytes += std::string((side * image.bitCount + 31) / 32 * 4 * side, image.fill);
    bytes += std::string((side + 31) / 32 * 4 * side, '\0');
    return bytes;
}

// An icon file of these images in this order, and each image's bytes.
struct IconFixture {
    std::string file;
    std::vector<std::string> images;
};
IconFixture iconFixture(const std::vector<IconImage>& images) {
    IconFixture fixture;
    fixture.file = little16(0) + little16(1) + little16(static_cast<unsigned>(images.size()));
    unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
    for (const IconImage& image : images) {
        fixture.images.push_back(iconImage(image));
        const unsigned bytes = static_cast<unsigned>(fixture.images.back().size());
        // The side is stored in one byte, so a side of 256 would be written as 0 by the mask.
        fixture.file += std::string{static_cast<char>(image.side & 0xFF), static_cast<char>(image.side & 0xFF), 0, 0} +
                        little16(1) + little16(image.bitCount) + little32(bytes) + little32(offset);
        offset += bytes;
    }
    // Images follow all entries, in entry order, which matches the offsets given them above.
    for (const std::string& image : fixture.images) fixture.file += image;
    return fixture;
}

// CreateIconFromResourceEx, recording the bytes it is handed.
std::vector<std::string> g_iconImagesHanded;
// Copies exactly the bytes handed over before passing them on, so a test can compare them with a
// fixture image.
HICON WINAPI recordIconImage(PBYTE image, DWORD bytes, BOOL isIcon, DWORD version, int width, int height, UINT flags) {
    g_iconImagesHanded.emplace_back(reinterpret_cast<const char*>(image), bytes);
    return CreateIconFromResourceEx(image, bytes, isIcon, version, width, height, flags);
}
// For its lifetime, the natives' g_createIconFromResource points at recordIconImage. The
// destructor restores CreateIconFromResourceEx so later tests reach the system function directly.
struct RecordedIcons {
    RecordedIcons() {
        g_iconImagesHanded.clear();
        g_createIconFromResource = recordIconImage;
    }
    ~RecordedIcons() { g_createIconFromResource = CreateIconFromResourceEx; }
};

jlong createIcon(const JavaEnvironment& java, const std::string& data, jint size) {
    return Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_createHIcon0(
        java.env, nullptr, jnienv::newByteArray(java.env, data), size, size);
}

// Read as a resource directory (14-byte entries), a file's directory gives
// Windows a wrong entry and offset for all but the first images; the
// launcher reads the file's own directory and hands over exactly one image.
TEST(WinGuiHelperNatives, IconImageIsChosenFromTheFilesOwnDirectoryForTheWantedSize) {
    JavaEnvironment java;
    const RecordedIcons recorded;
    const IconFixture fixture = iconFixture(
        {{48, 32, 'a'}, {16, 32, 'b'}, {32, 8, 'c'}, {32, 32, 'd'}, {64, 32, 'e'}, {24, 8, 'f'}});
    struct Case {
        jint wanted;
        size_t image;
        int width;
    };
    const Case cases[] = {
        {16, 1, 16},   // the same size
        {32, 3, 32},   // the same size, the deeper of two
        {24, 5, 24},   // the only one of its size, 8 bits
        {40, 0, 40},   // none of its size: the smallest larger, scaled
        {48, 0, 48},
        {128, 4, 128}, // none large enough: the largest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // Cleared per case, so a single handed image proves the native made one call for this
        // size.
        g_iconImagesHanded.clear();
        const jlong icon = createIcon(java, fixture.file, c.wanted);
        ASSERT_NE(icon, 0);
        ASSERT_EQ(g_iconImagesHanded.size(), 1u);
        // Byte-for-byte equality shows the native handed over one image's exact range, not the
        // rest of the file behind it.
        EXPECT_TRUE(g_iconImagesHanded[0] == fixture.images[c.image])
            << "handed " << g_iconImagesHanded[0].size() << " bytes, image " << c.image << " has "
            << fixture.images[c.image].size();
        EXPECT_EQ(iconWidth(reinterpret_cast<HICON>(icon)), c.width);
        Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_destroyHIcon0(java.env, nullptr, icon);
    }

    // The portable choice itself, entry by entry.
    const auto* bytes = reinterpret_cast<const unsigned char*>(fixture.file.data());
    // chooseIconImage works on the raw bytes without Windows. For 32 it picks the 32-bit image 3
    // over the 8-bit image 2. A null refusal means the data was accepted.
    const IconImageChoice choice = chooseIconImage(bytes, fixture.file.size(), 32, 32);
    EXPECT_EQ(choice.refusal, nullptr);
    EXPECT_EQ(choice.offset, fixture.file.find(fixture.images[3]));
    EXPECT_EQ(choice.bytes, fixture.images[3].size());
    EXPECT_EQ(choice.bitCount, 32);
}

// Broken, cut and oversized data give a line naming the fault and no icon;
// the system is handed nothing outside the data.
TEST(WinGuiHelperNatives, BrokenIconDataIsRefusedWithALineAndNothingOutsideItIsRead) {
    JavaEnvironment java;
    const RecordedIcons recorded;
    const IconFixture fixture = iconFixture({{16, 32, 'a'}, {32, 32, 'b'}});
    const std::string& good = fixture.file;
    // Returns a copy of the file with one entry's 4-byte field replaced; field 8 is the byte count
    // and field 12 the offset.
    const auto entryField = [&](size_t entry, size_t field, unsigned value) {
        std::string data = good;
        data.replace(6 + 16 * entry + field, 4, little32(value));
        return data;
    };
    const size_t secondImage = good.find(fixture.images[1]);
    std::string headerTooLarge = good;  // the second image claims 64 pixels in 32 pixels' bytes
    // The header's width and height at image offset 4 become 64 and 128, so it describes more rows
    // than the entry's 32-pixel byte count holds.
    headerTooLarge.replace(secondImage + 4, 8, little32(64) + little32(128));
    std::string bothBroken = entryField(0, 12, 3);
    // 6 + 16 + 8 is the second entry's byte count. Set to the whole file's size, that entry runs
    // past the end from its offset. With the first offset at 3, inside the directory, no entry is
    // whole.
    bothBroken.replace(6 + 16 + 8, 4, little32(static_cast<unsigned>(good.size())));
    struct Case {
        const char* what;
        std::string data;
        std::string line;  // on standard output
        std::optional<size_t> image;  // the image still chosen
    };
    const std::string whole = "icon data refused: no image of the icon directory is whole\n";
    const Case cases[] = {
        {"empty", "", "icon data refused: too short for an icon directory\n", {}},
        {"cut in the directory header", good.substr(0, 5), "icon data refused: too short for an icon directory\n", {}},
        {"cut in the entries", good.substr(0, 30), "icon data refused: the icon directory is cut short\n", {}},
        {"a cursor directory", good.substr(0, 2) + little16(2) + good.substr(4), "icon data refused: no icon directory\n", {}},
        {"no entries", good.substr(0, 4) + little16(0) + good.substr(6), "icon data refused: an icon directory without images\n", {}},
        {"garbage", std::string(300, '\xA5'), "icon data refused: no icon directory\n", {}},
        {"images cut off", good.substr(0, secondImage + 100), "", 0},
        {"first offset inside the directory", entryField(0, 12, 3), "", 1},
        {"first offset beyond the end", entryField(0, 12, 0xFFFFFFF0u), "", 1},
        {"first size beyond the end", entryField(0, 8, 0x7FFFFFFFu), "", 1},
        {"a header that claims more than its bytes", headerTooLarge, "", 0},
        {"every entry broken", bothBroken, whole, {}},
        {"larger than the limit", good + std::string(MAX_ICON_FILE_BYTES, '\0'),
         "icon data refused: larger than 16 MiB\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_iconImagesHanded.clear();
        // The refusal line goes to standard output and is captured per case; an accepted file must
        // print nothing.
        nativestest::CapturedStream out(stdout);
        const jlong icon = createIcon(java, c.data, 32);
        EXPECT_EQ(out.text(), c.line);
        if (c.image) {
            EXPECT_NE(icon, 0);
            ASSERT_EQ(g_iconImagesHanded.size(), 1u);
            EXPECT_TRUE(g_iconImagesHanded[0] == fixture.images[*c.image]);
            Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_destroyHIcon0(java.env, nullptr, icon);
        } else {
            EXPECT_EQ(icon, 0);
            // Refused data must not reach the system function at all.
            EXPECT_TRUE(g_iconImagesHanded.empty());
        }
    }
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

// ---- Flashing ----------------------------------------------------------------------

std::vector<WPARAM> g_activations;

// Records the wParam of each WM_NCACTIVATE, the message that draws a caption active or inactive,
// then leaves handling to the default procedure.
LRESULT CALLBACK flashProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCACTIVATE) g_activations.push_back(wParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WinGuiHelperNatives, FlashingTogglesTheCaptionState) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = flashProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QlxFlashTestWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"QlxFlashTestWindow", qlxtest::uniqueName(L"Flash ").c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    JavaEnvironment java;
    g_activations.clear();
    Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_flashWindow0(java.env, nullptr,
                                                                                reinterpret_cast<jlong>(window), JNI_TRUE);
    Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_flashWindow0(java.env, nullptr,
                                                                                reinterpret_cast<jlong>(window), JNI_TRUE);
    ASSERT_EQ(g_activations.size(), 2u);
    // FlashWindow with invert flips the caption on each call, so the two calls must send one
    // active and one inactive state, in either order.
    EXPECT_NE(g_activations[0] != 0, g_activations[1] != 0);
    DestroyWindow(window);
}

// ---- Taskbar -----------------------------------------------------------------------

// A taskbar list that records what it is told.
struct FakeTaskbar : ITaskbarList3 {
    // Each call is recorded as a line of its name and arguments, with handles in decimal.
    std::vector<std::string> calls;
    HRESULT initResult = S_OK;
    // Starts at 1 for the test's own stack instance. Release never frees, because the object lives
    // on the stack.
    ULONG references = 1;

    // Answers every interface with itself and counts a reference.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE HrInit() override {
        calls.push_back("HrInit");
        return initResult;
    }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) override {
        calls.push_back("SetProgressValue " + handle(window) + " " + std::to_string(completed) + " " +
                        std::to_string(total));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG state) override {
        calls.push_back("SetProgressState " + handle(window) + " " + std::to_string(state));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon, LPCWSTR description) override {
        calls.push_back("SetOverlayIcon " + handle(window) + " " + handle(icon) + " " +
                        (description ? "description" : "none"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }

    // Handles are printed as unsigned decimals: 0x10AB0 gives 68272.
    static std::string handle(const void* value) { return std::to_string(reinterpret_cast<UINT_PTR>(value)); }
};

// Hands out the stand-in for the taskbar list class, counting the requests.
struct FakeTaskbarFactory : IClassFactory {
    // Not owned; the test sets it before registering the factory.
    FakeTaskbar* taskbar;
    int created = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = this;
        return S_OK;
    }
    // Fixed counts, because the factory lives on the test's stack and must never be freed through
    // COM.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Counts every creation request, so the test can tell whether a native made a new taskbar list
    // or reused the one it had.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
        ++created;
        return taskbar->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST(WinTaskBarNatives, CallsReachTheTaskbarListOnceItIsInitialised) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The class id is registered in-process so that the natives' creation of the taskbar list
    // reaches this factory.
    const CLSID taskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
    FakeTaskbar taskbar;
    FakeTaskbarFactory factory;
    factory.taskbar = &taskbar;
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets every creation request reach the same factory, and through it the
    // same FakeTaskbar.
    ASSERT_EQ(CoRegisterClassObject(taskbarList, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

    JavaEnvironment java;
    // The fake never dereferences these handles and only prints them: 68272 and 134352 in decimal.
    const jlong window = 0x10AB0, icon = 0x20CD0;
    const auto setAll = [&] {
        Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setProgress0(java.env, nullptr, window, 30, 100);
        Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setState0(java.env, nullptr, window, 4);
        Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setOverlayIcon0(java.env, nullptr, window, icon);
    };
    // Before the list exists the calls go nowhere.
    setAll();
    // No factory request shows the setters did not create a list on their own.
    EXPECT_EQ(factory.created, 0);
    // A list that cannot be initialised is not kept; a later call tries again.
    taskbar.initResult = E_FAIL;
    Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_initTaskBar0(java.env, nullptr);
    setAll();
    // The failing init was tried once, and none of the setAll calls reached the list afterwards.
    EXPECT_EQ(taskbar.calls, std::vector<std::string>{"HrInit"});
    taskbar.initResult = S_OK;
    taskbar.calls.clear();
    Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_initTaskBar0(java.env, nullptr);
    Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_initTaskBar0(java.env, nullptr);
    // One creation for the failed attempt and one for the first successful init. The second init
    // keeps the existing list and creates none.
    EXPECT_EQ(factory.created, 2);
    setAll();
    // Arguments pass through unchanged: 30 of 100, state 4, and the icon with no description. The
    // single HrInit shows the kept list is not initialised again.
    EXPECT_EQ(taskbar.calls, (std::vector<std::string>{"HrInit", "SetProgressValue 68272 30 100", "SetProgressState 68272 4",
                                                       "SetOverlayIcon 68272 134352 none"}));
    // Revoked before the stack objects go away, so no later creation request reaches them.
    CoRevokeClassObject(cookie);
}

}  // namespace
