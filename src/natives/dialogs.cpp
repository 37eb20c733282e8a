/*
 * Implements the JNI natives for the Java task dialog, file chooser, object picker, window helper
 * and taskbar classes. Each one turns Java arguments into wide strings, drives a Windows dialog or
 * COM object, and turns the result back into Java values. COM interfaces are held in ComPointer,
 * so each return path releases what it got. Shell functions and the SID converter are looked up at
 * run time and cached in globals. createHIcon0 reads an icon file's directory itself through
 * chooseIconImage, which checks each image's header and ranks the images against the wanted size.
 * The taskbar setters do nothing until initTaskBar0 has stored the taskbar object.
 */
#include "natives/dialogs.h"

#include <shobjidl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/dynamic_function.h"
#include "host/handles.h"
#include "natives/registration.h"

namespace {

// ---- Shared ------------------------------------------------------------------

// The texts of a Java String[]; a null element becomes an empty text.
std::vector<std::wstring> javaStrings(JNIEnv* env, jobjectArray array) {
    std::vector<std::wstring> texts;
    // A null array gives an empty vector, so callers can index the result without a null check.
    const jsize count = array ? env->GetArrayLength(array) : 0;
    for (jsize i = 0; i < count; ++i) {
        auto item = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        WideString text = javaStringToWide(env, item);
        texts.emplace_back(text ? text.get() : L"");
        // Each element's local reference is dropped at once, so a long array does not fill the JNI
        // local reference table.
        if (item) env->DeleteLocalRef(item);
    }
    return texts;
}

// A new Java string, or null for a null text.
jstring optionalJavaString(JNIEnv* env, const wchar_t* text) { return text ? newJavaString(env, text) : nullptr; }

// ---- Task dialog ---------------------------------------------------------------

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Custom buttons get IDs from 101 upward, above the standard dialog results such as IDCANCEL, so
// the returned ID tells a custom button apart from a close or cancel.
const int FIRST_BUTTON_ID = 101;
// Returned when the dialog ended without a custom button, for example when it was closed or the
// call failed.
const int NO_CUSTOM_BUTTON = 1000;

// ---- File dialog ---------------------------------------------------------------

const CLSID FILE_SAVE_DIALOG_CLASS = {0xC0B4E2F3, 0xBA21, 0x4773, {0x8D, 0xBA, 0x33, 0x5E, 0xC9, 0x46, 0xEB, 0x8B}};
const IID FILE_DIALOG_INTERFACE = {0x42F85136, 0xDB7E, 0x439C, {0x85, 0xF1, 0xE4, 0x07, 0x5D, 0x13, 0x5F, 0xC8}};
const CLSID FILE_OPEN_DIALOG_CLASS = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
const IID FILE_OPEN_DIALOG_INTERFACE = {0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
const IID FILE_DIALOG_CUSTOMIZE_INTERFACE = {0xE6FDD21A, 0x163F, 0x4975,
                                             {0x9C, 0x8C, 0xA6, 0x9F, 0x1B, 0xA3, 0x70, 0x34}};
const IID SHELL_ITEM_INTERFACE = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
const IID SHELL_ITEM_ARRAY_INTERFACE = {0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};
const DWORD SERVER_OR_HANDLER = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
// The control ID of the visual group around the check boxes; it stays clear of the check boxes'
// own IDs, which run from 1 to their count.
const DWORD OPTIONS_GROUP_ID = 100000;

using CreateItemFromParsingNameFunction = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);
using CreateItemArrayFromItemFunction = HRESULT(WINAPI*)(IShellItem*, REFIID, void**);
// Both stay null until resolveShellItemFunctions finds them, and displayDialog0 calls them only
// after it returns true.
CreateItemFromParsingNameFunction g_createItemFromParsingName = nullptr;
CreateItemArrayFromItemFunction g_createItemArrayFromItem = nullptr;

// The two shell item functions; tried again on every call until both exist.
bool resolveShellItemFunctions() {
    // Once both are cached, no further look-up happens.
    if (g_createItemFromParsingName && g_createItemArrayFromItem) return true;
    HMODULE shell32 = systemLibrary(L"shell32.dll");
    if (!shell32) return false;
    g_createItemFromParsingName =
        lookUpFunction<CreateItemFromParsingNameFunction>(shell32, "SHCreateItemFromParsingName");
    g_createItemArrayFromItem =
        lookUpFunction<CreateItemArrayFromItemFunction>(shell32, "SHCreateShellItemArrayFromShellItem");
    // If only one was found, it stays cached and the next call looks both up again.
    return g_createItemFromParsingName && g_createItemArrayFromItem;
}

// The elements of a Java boolean[], copied back when the holder goes.
class JavaBooleans {
public:
    // Only a non-empty array is fetched; a null or empty array leaves values_ null, so size() is
    // zero and nothing is read or released.
    JavaBooleans(JNIEnv* env, jbooleanArray array) : env_(env), array_(array) {
        length_ = array ? env->GetArrayLength(array) : 0;
        if (length_ > 0) values_ = env->GetBooleanArrayElements(array, nullptr);
    }
    ~JavaBooleans() {
        // Mode 0 copies the buffer back into the Java array and frees it, so values changed by set
        // reach the caller.
        if (values_) env_->ReleaseBooleanArrayElements(array_, values_, 0);
    }
    // Copying is forbidden so the elements are released exactly once.
    JavaBooleans(const JavaBooleans&) = delete;
    JavaBooleans& operator=(const JavaBooleans&) = delete;
    // Elements past the array's end read as false and are not written.
    bool get(size_t index) const { return index < size() && values_[index] != JNI_FALSE; }
    void set(size_t index, bool value) {
        if (index < size()) values_[index] = value ? JNI_TRUE : JNI_FALSE;
    }

private:
    // Zero whenever GetBooleanArrayElements returned null, so get and set never touch a missing
    // buffer.
    size_t size() const { return values_ ? static_cast<size_t>(length_) : 0; }
    JNIEnv* env_;
    jbooleanArray array_;
    jsize length_ = 0;
    jboolean* values_ = nullptr;
};

// The file system paths of the chosen items, one slot each (null for an
// item without one).
jobjectArray chosenPaths(JNIEnv* env, IShellItemArray* items) {
    DWORD count = 0;
    // A failed count gives null, which the caller returns to Java as no choice.
    if (FAILED(items->GetCount(&count))) return nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass) return nullptr;
    // The array has one slot per item; slots of items skipped below stay null.
    jobjectArray paths = env->NewObjectArray(static_cast<jsize>(count), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    if (!paths) return nullptr;
    for (DWORD i = 0; i < count; ++i) {
        ComPointer<IShellItem> item;
        // An item that cannot be fetched or has no file system path is skipped, leaving its slot
        // null.
        if (FAILED(items->GetItemAt(i, item.receive()))) continue;
        PWSTR raw = nullptr;
        if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &raw))) continue;
        const CoTaskMemory<wchar_t> path(raw);
        // An empty path also leaves the slot null rather than holding an empty string.
        if (!path || !*path) continue;
        // A path that cannot be made fails the whole answer with its exception.
        jstring text = newJavaString(env, path.get());
        if (!text) return nullptr;
        env->SetObjectArrayElement(paths, static_cast<jsize>(i), text);
        // The local reference is dropped on each pass so many chosen files do not fill the local
        // reference table.
        env->DeleteLocalRef(text);
    }
    return paths;
}

// ---- Object picker -------------------------------------------------------------

const CLSID OBJECT_PICKER_CLASS = {0x17D6CCD8, 0x3B7B, 0x11D2, {0xB9, 0xE0, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xF7}};
const IID OBJECT_PICKER_INTERFACE = {0x0C87E64E, 0x3B7A, 0x11D2, {0xB9, 0xE0, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xF7}};
// The Java result class and its constructor, taking five strings in the order built in
// objectPickerResults: name, ADs path, class, UPN and SID.
const char OBJECT_PICKER_RESULT_CLASS[] = "com/quillix/runtime/installer/platform/win32/ObjectPicker$Result";
const char OBJECT_PICKER_RESULT_CONSTRUCTOR[] =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";

using ConvertSidToStringSidFunction = BOOL(WINAPI*)(PSID, LPWSTR*);
// Null until the first successful look-up; show0 refuses to open the picker while it stays null.
ConvertSidToStringSidFunction g_convertSidToStringSid = nullptr;

// ConvertSidToStringSidW of the loaded advapi32, kept once found.
ConvertSidToStringSidFunction convertSidToStringSid() {
    if (!g_convertSidToStringSid)
        g_convertSidToStringSid =
            systemFunction<ConvertSidToStringSidFunction>(L"advapi32.dll", "ConvertSidToStringSidW");
    return g_convertSidToStringSid;
}

HWND g_pickerConsoleWindow = nullptr;
// Set before the first search, so a console that was not found is not searched for again.
bool g_pickerConsoleSearched = false;

// The console window of the process, found by a unique title for a moment.
HWND findConsoleWindow() {
    const DWORD titleUnits = 8192;
    std::wstring oldTitle(titleUnits, L'\0');
    SetLastError(ERROR_SUCCESS);
    // GetConsoleTitleW gives zero both for an error and for an empty title; clearing the last
    // error first lets an empty title go on while a process without a console returns null.
    if (GetConsoleTitleW(oldTitle.data(), titleUnits) == 0 && GetLastError() != ERROR_SUCCESS) return nullptr;
    wchar_t uniqueTitle[64];
    // The tick count and process ID, for example "123456/4242", make a clash with another window's
    // title unlikely.
    swprintf(uniqueTitle, 64, L"%d/%d", static_cast<int>(GetTickCount()), static_cast<int>(GetCurrentProcessId()));
    SetConsoleTitleW(uniqueTitle);
    // A short pause before FindWindowW, so the new title is in place when the window is searched
    // for.
    Sleep(40);
    HWND console = FindWindowW(nullptr, uniqueTitle);
    // The old title is put back whether or not the window was found.
    SetConsoleTitleW(oldTitle.c_str());
    return console;
}

// console is left out of the search; found ends as the last matching window seen.
struct OwnerSearch {
    HWND console;
    HWND found;
};

BOOL CALLBACK keepLastVisibleOwnWindow(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<OwnerSearch*>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // Only visible windows of this process count, and a later match overwrites an earlier one.
    if (IsWindowVisible(window) && pid == GetCurrentProcessId() && window != search.console) search.found = window;
    // Returning TRUE keeps EnumWindows going over all top-level windows.
    return TRUE;
}

// The window the picker is shown for: the last visible top-level window of
// the process, else its console window.
HWND pickerOwnerWindow() {
    // The console search, with its title change and pause, happens only on the first call.
    if (!g_pickerConsoleSearched) {
        g_pickerConsoleSearched = true;
        g_pickerConsoleWindow = findConsoleWindow();
    }
    OwnerSearch search{g_pickerConsoleWindow, nullptr};
    EnumWindows(keepLastVisibleOwnWindow, reinterpret_cast<LPARAM>(&search));
    // Null when there is no visible window and no console; show0 then reports it and returns null.
    return search.found ? search.found : g_pickerConsoleWindow;
}

// The SID in a fetched attribute as text, or an empty text when the value is
// no byte array holding a valid SID.
std::wstring sidText(const VARIANT* value) {
    const ConvertSidToStringSidFunction convert = convertSidToStringSid();
    // Only a byte array can hold a SID, and the converter must have been found.
    if (!value || value->vt != (VT_ARRAY | VT_UI1) || !value->parray || !convert) return L"";
    SAFEARRAY* array = value->parray;
    LONG lower = 0, upper = -1;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return L"";
    // The number of bytes from the bounds; for example, bounds 0 to 27 give 28.
    const LONG size = upper - lower + 1;
    void* bytes = nullptr;
    // A SID with no sub-authorities already takes 8 bytes, so anything shorter is refused before
    // the data is locked.
    if (size < 8 || FAILED(SafeArrayAccessData(array, &bytes))) return L"";
    std::wstring text;
    LPWSTR converted = nullptr;
    // The length check keeps ConvertSidToStringSidW reading only bytes inside the array.
    if (IsValidSid(bytes) && GetLengthSid(bytes) <= static_cast<DWORD>(size) && convert(bytes, &converted)) {
        // The converted string is allocated by the system; owned frees it after the copy into
        // text.
        const LocalMemory<wchar_t> owned(converted);
        text = converted;
    }
    // Reached on every path after SafeArrayAccessData succeeded, so the lock is always undone.
    SafeArrayUnaccessData(array);
    return text;
}

// ---- Taskbar ---------------------------------------------------------------------

const CLSID TASKBAR_LIST_CLASS = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const IID TASKBAR_LIST3_INTERFACE = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};
// Kept for the process once created.
ITaskbarList3* g_taskBar = nullptr;

// ---- Window helpers --------------------------------------------------------------

jfieldID g_peerField = nullptr;
jmethodID g_getHwndMethod = nullptr;

// ---- Icon file data ----------------------------------------------------------------

const size_t ICON_DIRECTORY_BYTES = 6;
const size_t ICON_ENTRY_BYTES = 16;  // in a file; resource directories have 14
// The size of a BITMAPINFOHEADER, the least a bitmap image must start with.
const size_t BITMAP_HEADER_BYTES = 40;
const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const size_t PNG_HEADER_BYTES = 24;  // signature, IHDR length and type, width, height
// A larger side stated by an image's header makes it unusable.
const long MAX_ICON_SIDE = 1024;

// These read byte by byte, so they need no alignment and give the same value on any host byte
// order.
unsigned little16(const unsigned char* at) { return static_cast<unsigned>(at[0] | at[1] << 8); }
uint32_t little32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}
// PNG stores its header numbers big-endian.
uint32_t big32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

// The size and depth an image's own header states, when the image holds
// everything that header promises; false otherwise.
bool readIconImageHeader(const unsigned char* image, size_t bytes, IconImageChoice& choice) {
    // An image starting with the PNG signature is read as PNG; any other image is read as a
    // bitmap.
    if (bytes >= PNG_HEADER_BYTES && std::memcmp(image, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        // The decoder checks the rest of the stream against its length.
        const uint32_t width = big32(image + 16), height = big32(image + 20);
        if (width == 0 || height == 0 || width > MAX_ICON_SIDE || height > MAX_ICON_SIDE) return false;
        choice.width = static_cast<int>(width);
        choice.height = static_cast<int>(height);
        // A PNG is ranked as 32 bits deep.
        choice.bitCount = 32;
        return true;
    }
    if (bytes < BITMAP_HEADER_BYTES) return false;
    const uint32_t headerBytes = little32(image);
    const auto width = static_cast<int32_t>(little32(image + 4));
    const auto doubledHeight = static_cast<int32_t>(little32(image + 8));  // colour and mask
    const unsigned planes = little16(image + 12), bitCount = little16(image + 14);
    const uint32_t compression = little32(image + 16), coloursUsed = little32(image + 32);
    // Only an uncompressed, single-plane bitmap whose header fits in the image is accepted.
    if (headerBytes < BITMAP_HEADER_BYTES || headerBytes > bytes || planes != 1 || compression != BI_RGB) return false;
    // The height counts the colour and mask rows together; a 32 by 32 icon states 64, so the
    // height must be positive and even.
    if (width <= 0 || width > MAX_ICON_SIDE || doubledHeight <= 0 || doubledHeight % 2 != 0 ||
        doubledHeight / 2 > MAX_ICON_SIDE)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    const uint64_t height = static_cast<uint64_t>(doubledHeight) / 2;
    // At 8 bits or fewer, a colour count of zero means a full palette, so 4 bits gives 16 entries;
    // above 8 bits only the stated count is used.
    const uint64_t paletteEntries = bitCount <= 8 ? (coloursUsed ? coloursUsed : 1u << bitCount) : coloursUsed;
    if (paletteEntries > 256) return false;
    // Rows are padded to 4 bytes; a width of 32 at 24 bits gives (768 + 31) / 32 * 4 = 96 bytes,
    // and its mask row (32 + 31) / 32 * 4 = 4.
    const uint64_t colourRow = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    const uint64_t maskRow = (static_cast<uint64_t>(width) + 31) / 32 * 4;
    // For that 32 by 32, 24-bit image: 40 + 0 + (96 + 4) * 32 = 3240 bytes. The 64-bit arithmetic
    // cannot overflow with the limits checked above.
    const uint64_t needed = headerBytes + paletteEntries * 4 + (colourRow + maskRow) * height;
    // An image shorter than its header promises is refused, so the icon creator is never given
    // bytes that end early.
    if (needed > bytes) return false;
    choice.width = width;
    choice.height = static_cast<int>(height);
    choice.bitCount = static_cast<int>(bitCount);
    return true;
}

// Orders two candidates for the wanted size: true when `a` is the better.
bool betterIconImage(const IconImageChoice& a, const IconImageChoice& b, int width, int height) {
    // Rank 0 is the exact size, 1 is at least as large on both sides, and 2 is smaller on some
    // side.
    const auto rank = [&](const IconImageChoice& c) {
        if (c.width == width && c.height == height) return 0;
        return c.width >= width && c.height >= height ? 1 : 2;
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    const long areaA = static_cast<long>(a.width) * a.height, areaB = static_cast<long>(b.width) * b.height;
    // Among larger images the smallest area wins, and among smaller ones the largest. For a wanted
    // 32 by 32, 48 by 48 beats 64 by 64, and 24 by 24 beats 16 by 16.
    if (areaA != areaB) return rank(a) == 1 ? areaA < areaB : areaA > areaB;
    // With equal area, exact matches included, the deeper image wins; a full tie returns false, so
    // the image already chosen stays.
    return a.bitCount > b.bitCount;
}

}  // namespace

// A non-null refusal means nothing is usable; otherwise offset and bytes locate the chosen image
// inside data.
IconImageChoice chooseIconImage(const unsigned char* data, size_t size, int width, int height) {
    IconImageChoice best;
    // The size test comes before the null test, so createHIcon0 can pass null data and still get
    // the size refusal.
    if (size > MAX_ICON_FILE_BYTES) {
        best.refusal = "larger than 16 MiB";
        return best;
    }
    if (!data || size < ICON_DIRECTORY_BYTES) {
        best.refusal = "too short for an icon directory";
        return best;
    }
    // The reserved field must be 0 and the type 1, which marks an icon file.
    if (little16(data) != 0 || little16(data + 2) != 1) {
        best.refusal = "no icon directory";
        return best;
    }
    const size_t count = little16(data + 4);
    // For example, 3 entries mean the images may start no earlier than 6 + 48 = 54.
    const size_t imagesStart = ICON_DIRECTORY_BYTES + ICON_ENTRY_BYTES * count;
    if (count == 0 || imagesStart > size) {
        best.refusal = count == 0 ? "an icon directory without images" : "the icon directory is cut short";
        return best;
    }
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = data + ICON_DIRECTORY_BYTES + ICON_ENTRY_BYTES * i;
        IconImageChoice candidate;
        // Each entry's image length is at byte 8 and its offset at byte 12.
        candidate.bytes = little32(entry + 8);
        candidate.offset = little32(entry + 12);
        // Inside the data and behind the directory; the sizes in the entry
        // itself are not trusted.
        if (candidate.offset < imagesStart || candidate.offset > size || candidate.bytes > size - candidate.offset ||
            !readIconImageHeader(data + candidate.offset, candidate.bytes, candidate))
            continue;
        // The first whole image becomes the choice; a later one replaces it only when strictly
        // better, so ties keep the earlier entry.
        if (!found || betterIconImage(candidate, best, width, height)) best = candidate;
        found = true;
    }
    if (!found) best.refusal = "no image of the icon directory is whole";
    return best;
}

// createHIcon0 creates icons through this variable rather than calling the system function
// directly.
CreateIconFromResourceFunction g_createIconFromResource = CreateIconFromResourceEx;

// ---- Task dialog -------------------------------------------------------------------

HRESULT CALLBACK taskDialogTimerCallback(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
    // Only timer notifications are handled; TDF_CALLBACK_TIMER makes them arrive repeatedly while
    // the dialog is open.
    if (notification != TDN_TIMER) return S_OK;
    auto* timer = reinterpret_cast<TaskDialogTimer*>(data);
    UINT flags = SWP_NOSIZE | SWP_NOMOVE;
    // On ticks 0 to 4 the call may also activate the dialog; from the fifth tick on it only keeps
    // the Z-order position.
    if (timer->ticks >= 5) flags |= SWP_NOACTIVATE;
    // Puts the dialog right after the parent window in Z order on every tick, without moving or
    // resizing it.
    SetWindowPos(dialog, timer->parent, 0, 0, 0, 0, flags);
    ++timer->ticks;
    return S_OK;
}

TASKDIALOGCONFIG taskDialogConfig(HWND parent, const wchar_t* windowTitle, const wchar_t* mainInstruction,
                                  const wchar_t* content, int flags, int iconId, int width,
                                  const wchar_t* verificationText, const std::vector<TASKDIALOG_BUTTON>& buttons,
                                  int defaultButtonIndex, TaskDialogTimer* timer) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = parent;
    // The caller's flags always get the handle-icon and timer flags added, since hMainIcon and the
    // callback below depend on them.
    config.dwFlags = static_cast<TASKDIALOG_FLAGS>(flags) | TDF_USE_HICON_MAIN | TDF_CALLBACK_TIMER;
    // Beside a minimised parent the dialog is not placed relative to it.
    if (parent && !IsIconic(parent)) config.dwFlags |= TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = windowTitle;
    // A null module makes LoadIconW load one of the system's predefined icons by its ID.
    config.hMainIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(iconId));
    config.pszMainInstruction = mainInstruction;
    config.pszContent = content;
    config.cButtons = static_cast<UINT>(buttons.size());
    // The buttons point into the caller's vector and label strings, which must outlive the dialog
    // call.
    config.pButtons = buttons.empty() ? nullptr : buttons.data();
    // Index 0 selects the first custom button, ID 101.
    config.nDefaultButton = defaultButtonIndex + FIRST_BUTTON_ID;
    config.pszVerificationText = verificationText;
    // Only a parent gets the Z-order callback; without one, timer is left untouched.
    if (parent) {
        timer->parent = parent;
        timer->ticks = 0;
        config.pfCallback = taskDialogTimerCallback;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(timer);
    }
    // Zero lets the dialog work out its own width.
    config.cxWidth = static_cast<UINT>(width);
    return config;
}

// Needs no setup; the task dialog function is looked up in show0.
void JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaTaskDialog_init0(JNIEnv*, jclass) {}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaTaskDialog_show0(
    JNIEnv* env, jclass, jlong parentWindow, jstring windowTitle, jstring mainInstruction, jstring content, jint flags,
    jint iconId, jint width, jstring verificationText, jobjectArray buttonTexts, jint defaultButtonIndex) {
    // Resolved once, from the common controls the process has loaded (the
    // version its manifest asks for); none loaded means no task dialog.
    static const auto taskDialogIndirect =
        lookUpFunction<TaskDialogIndirectFunction>(GetModuleHandleW(L"Comctl32.dll"), "TaskDialogIndirect");
    // Zero, distinct from NO_CUSTOM_BUTTON, tells the caller that no task dialog could be shown.
    if (!taskDialogIndirect) return 0;
    WideString title = javaStringToWide(env, windowTitle);
    WideString instruction = javaStringToWide(env, mainInstruction);
    WideString text = javaStringToWide(env, content);
    WideString verification = javaStringToWide(env, verificationText);
    // labels owns the button texts that the TASKDIALOG_BUTTON entries point at, so it lives until
    // the dialog returns.
    const std::vector<std::wstring> labels = javaStrings(env, buttonTexts);
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (size_t i = 0; i < labels.size(); ++i)
        buttons.push_back({FIRST_BUTTON_ID + static_cast<int>(i), labels[i].c_str()});
    // The timer state lives on this stack frame, which lasts as long as the dialog.
    TaskDialogTimer timer;
    const TASKDIALOGCONFIG config =
        taskDialogConfig(reinterpret_cast<HWND>(parentWindow), title.get(), instruction.get(), text.get(), flags,
                         iconId, width, verification.get(), buttons, defaultButtonIndex, &timer);
    int button = 0;
    BOOL verified = FALSE;
    // The HRESULT is not checked; after a failure button stays 0 and the result is
    // NO_CUSTOM_BUTTON.
    taskDialogIndirect(&config, &button, nullptr, &verified);
    // A custom button gives its 1-based position, so ID 103 gives 3; any other ID gives 1000.
    const jint result = button >= FIRST_BUTTON_ID ? button - 100 : NO_CUSTOM_BUTTON;
    // A ticked verification box is reported by negating the result, so 3 becomes -3.
    return verified ? -result : result;
}

// ---- File dialog -------------------------------------------------------------------

void JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_initialize0(JNIEnv*, jclass) {
    // The dialog natives do not initialise COM themselves, so this must have run on the calling
    // thread.
    CoInitialize(nullptr);
}

jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_VistaFileChooser_displayDialog0(
    JNIEnv* env, jclass, jlong parentWindow, jstring title, jstring okButtonLabel, jstring folder, jstring fileName,
    jint optionsToSet, jint optionsToClear, jboolean save, jstring defaultExtension, jobjectArray filterNames,
    jobjectArray filterPatterns, jint filterIndex, jobjectArray checkBoxLabels, jbooleanArray checkBoxStates) {
    const std::vector<std::wstring> names = javaStrings(env, filterNames);
    const std::vector<std::wstring> patterns = javaStrings(env, filterPatterns);
    std::vector<COMDLG_FILTERSPEC> filters;
    // A pattern list shorter than the names ends the filters.
    for (size_t i = 0; i < names.size() && i < patterns.size(); ++i)
        filters.push_back({names[i].c_str(), patterns[i].c_str()});
    const std::vector<std::wstring> checkBoxes = javaStrings(env, checkBoxLabels);
    // Written back when the call returns: the initial states unless the
    // dialog ended with a choice.
    JavaBooleans states(env, checkBoxStates);
    // Without both shell functions no dialog is shown and null is returned.
    if (!resolveShellItemFunctions()) return nullptr;

    ComPointer<IFileDialog> dialog;
    // A save dialog is asked for the base IFileDialog interface, an open dialog for
    // IFileOpenDialog, which GetResults needs later.
    if (FAILED(CoCreateInstance(save ? FILE_SAVE_DIALOG_CLASS : FILE_OPEN_DIALOG_CLASS, nullptr, SERVER_OR_HANDLER,
                                save ? FILE_DIALOG_INTERFACE : FILE_OPEN_DIALOG_INTERFACE,
                                dialog.receiveVoid())))
        return nullptr;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Set bits are added first and clear bits removed after, so a bit named in both ends up
    // cleared.
    dialog->SetOptions((options | static_cast<DWORD>(optionsToSet)) & ~static_cast<DWORD>(optionsToClear));
    if (!filters.empty()) {
        dialog->SetFileTypes(static_cast<UINT>(filters.size()), filters.data());
        // Java indices start at 0 and the dialog's at 1, so 0 selects the first filter; a negative
        // index keeps the dialog's default.
        if (filterIndex >= 0) dialog->SetFileTypeIndex(static_cast<UINT>(filterIndex) + 1);
    }
    ComPointer<IFileDialogCustomize> customize;
    if (!checkBoxes.empty() &&
        SUCCEEDED(dialog->QueryInterface(FILE_DIALOG_CUSTOMIZE_INTERFACE,
                                         customize.receiveVoid()))) {
        // A single check box is shown without the "Options:" group.
        const bool grouped = checkBoxes.size() >= 2;
        if (grouped) customize->StartVisualGroup(OPTIONS_GROUP_ID, L"Options:");
        for (size_t i = 0; i < checkBoxes.size(); ++i)
            customize->AddCheckButton(static_cast<DWORD>(i + 1), checkBoxes[i].c_str(), states.get(i));
        if (grouped) customize->EndVisualGroup();
    }
    WideString extension = javaStringToWide(env, defaultExtension);
    WideString titleText = javaStringToWide(env, title);
    WideString okLabel = javaStringToWide(env, okButtonLabel);
    if (extension) dialog->SetDefaultExtension(extension.get());
    if (titleText) dialog->SetTitle(titleText.get());
    if (okLabel) dialog->SetOkButtonLabel(okLabel.get());
    // Clears state the dialog kept from earlier uses, so the folder and name set below apply.
    dialog->ClearClientData();
    // A folder that does not parse into a shell item is skipped silently.
    if (WideString folderText = javaStringToWide(env, folder)) {
        ComPointer<IShellItem> folderItem;
        if (SUCCEEDED(g_createItemFromParsingName(folderText.get(), nullptr, SHELL_ITEM_INTERFACE,
                                                  folderItem.receiveVoid())))
            dialog->SetFolder(folderItem.get());
    }
    if (WideString name = javaStringToWide(env, fileName)) dialog->SetFileName(name.get());

    // Show gives S_OK only when a choice was made; on cancel the check box states are left as they
    // were and null is returned.
    if (dialog->Show(reinterpret_cast<HWND>(parentWindow)) != S_OK) return nullptr;
    if (customize) {
        for (size_t i = 0; i < checkBoxes.size(); ++i) {
            BOOL checked = FALSE;
            if (SUCCEEDED(customize->GetCheckButtonState(static_cast<DWORD>(i + 1), &checked)))
                states.set(i, checked != FALSE);
        }
    }
    ComPointer<IShellItemArray> chosen;
    // A save dialog's single item is wrapped in an array, so both kinds end in chosenPaths.
    if (save) {
        ComPointer<IShellItem> item;
        if (FAILED(dialog->GetResult(item.receive())) ||
            FAILED(g_createItemArrayFromItem(item.get(), SHELL_ITEM_ARRAY_INTERFACE,
                                             chosen.receiveVoid())))
            return nullptr;
    } else {
        ComPointer<IFileOpenDialog> openDialog;
        if (FAILED(dialog.query(FILE_OPEN_DIALOG_INTERFACE, openDialog)) || FAILED(openDialog->GetResults(chosen.receive()))) return nullptr;
    }
    return chosenPaths(env, chosen.get());
}

// ---- Object picker -----------------------------------------------------------------

ObjectPickerSettings objectPickerSettings(bool multiSelect, bool groups, bool users, bool wellKnown, bool localOnly) {
    ObjectPickerSettings settings{};
    // Only the local computer when asked for; otherwise a fixed set of scope types.
    settings.scopeTypes = localOnly ? DSOP_SCOPE_TYPE_TARGET_COMPUTER : 0x36F;
    settings.scopeFlags = DSOP_SCOPE_FLAG_DEFAULT_FILTER_USERS | DSOP_SCOPE_FLAG_DEFAULT_FILTER_GROUPS;
    if (groups) settings.uplevelFilter |= 0x3F4;
    if (users) settings.uplevelFilter |= DSOP_FILTER_USERS;
    if (wellKnown) settings.uplevelFilter |= DSOP_FILTER_WELL_KNOWN_PRINCIPALS;
    if (groups) settings.downlevelFilter |= 0x80000006;
    if (users) settings.downlevelFilter |= DSOP_DOWNLEVEL_FILTER_USERS;
    // The down-level flags for well-known principals differ depending on whether groups were also
    // asked for.
    if (wellKnown) settings.downlevelFilter |= groups ? 0x80020000 : 0x800C4000;
    settings.options = multiSelect ? DSOP_FLAG_MULTISELECT : 0;
    return settings;
}

jobjectArray objectPickerResults(JNIEnv* env, const DS_SELECTION_LIST& selection) {
    jclass resultClass = env->FindClass(OBJECT_PICKER_RESULT_CLASS);
    if (!resultClass) return nullptr;
    jmethodID constructor = env->GetMethodID(resultClass, "<init>", OBJECT_PICKER_RESULT_CONSTRUCTOR);
    // A missing constructor leaves results null, so the loop is skipped and null is returned with
    // the pending exception.
    jobjectArray results =
        constructor ? env->NewObjectArray(static_cast<jsize>(selection.cItems), resultClass, nullptr) : nullptr;
    for (ULONG i = 0; results && i < selection.cItems; ++i) {
        const DS_SELECTION& item = selection.aDsSelection[i];
        // The picker was asked for objectSID alone, so the first fetched attribute, when present,
        // is the SID.
        const std::wstring sid = selection.cFetchedAttributes > 0 ? sidText(item.pvarFetchedAttributes) : L"";
        // After a string that could not be made, no further one is asked for
        // and the whole answer fails with that exception.
        const auto field = [env](const wchar_t* text) {
            return env->ExceptionCheck() ? nullptr : optionalJavaString(env, text);
        };
        jstring fields[] = {field(item.pwzName), field(item.pwzADsPath), field(item.pwzClass), field(item.pwzUPN),
                            sid.empty() ? nullptr : field(sid.c_str())};
        // No object is built while an exception is pending; the null result below then fails the
        // whole array.
        jobject result = env->ExceptionCheck() ? nullptr
                                               : env->NewObject(resultClass, constructor, fields[0], fields[1],
                                                                fields[2], fields[3], fields[4]);
        // The field strings are dropped on each pass, whether or not the object was built.
        for (jstring text : fields)
            if (text) env->DeleteLocalRef(text);
        if (!result) {
            env->DeleteLocalRef(resultClass);
            return nullptr;
        }
        env->SetObjectArrayElement(results, static_cast<jsize>(i), result);
        env->DeleteLocalRef(result);
    }
    env->DeleteLocalRef(resultClass);
    return results;
}

jobjectArray JNICALL Java_com_quillix_runtime_installer_platform_win32_ObjectPicker_show0(
    JNIEnv* env, jclass, jboolean multiSelect, jboolean groups, jboolean users, jboolean wellKnown,
    jboolean localOnly) {
    // Without the SID converter nothing is shown and null is returned.
    if (!convertSidToStringSid()) return nullptr;
    HWND owner = pickerOwnerWindow();
    if (!owner) {
        printDiagnostic("could not find window\n");
        return nullptr;
    }
    // An S_FALSE result also passes, and CoUninitialize below balances it as well as S_OK.
    if (FAILED(CoInitialize(nullptr))) return nullptr;
    jobjectArray results = nullptr;
    {
        const ObjectPickerSettings settings =
            objectPickerSettings(multiSelect, groups, users, wellKnown, localOnly);
        DSOP_SCOPE_INIT_INFO scope{};
        scope.cbSize = sizeof scope;
        scope.flType = settings.scopeTypes;
        scope.flScope = settings.scopeFlags;
        scope.FilterFlags.Uplevel.flBothModes = settings.uplevelFilter;
        scope.FilterFlags.flDownlevel = settings.downlevelFilter;
        PCWSTR attributes[] = {L"objectSID"};
        DSOP_INIT_INFO init{};
        init.cbSize = sizeof init;
        init.cDsScopeInfos = 1;
        init.aDsScopeInfos = &scope;
        init.flOptions = settings.options;
        init.cAttributesToFetch = 1;
        init.apwzAttributeNames = attributes;

        ComPointer<IDsObjectPicker> picker;
        ComPointer<IDataObject> selection;
        if (SUCCEEDED(CoCreateInstance(OBJECT_PICKER_CLASS, nullptr, CLSCTX_INPROC_SERVER, OBJECT_PICKER_INTERFACE,
                                       picker.receiveVoid())) &&
            SUCCEEDED(picker->Initialize(&init)) && picker->InvokeDialog(owner, selection.receive()) == S_OK &&
            selection) {
            // Registering the same name again gives the same format ID, so the picker's list
            // format is found by name.
            FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"CFSTR_DSOP_DS_SELECTION_LIST")),
                             nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            STGMEDIUM received{};
            if (SUCCEEDED(selection->GetData(&format, &received))) {
                const ScopedStgMedium storage(received);
                const HGLOBAL memory = storage.get().hGlobal;
                if (auto* list = static_cast<const DS_SELECTION_LIST*>(GlobalLock(memory))) {
                    // Only a list whose entries all lie in the memory is read.
                    const SIZE_T size = GlobalSize(memory);
                    const SIZE_T header = offsetof(DS_SELECTION_LIST, aDsSelection);
                    // The division avoids overflowing a product of cItems and the entry size; a
                    // list claiming more entries than fit is ignored.
                    if (size >= header && (size - header) / sizeof(DS_SELECTION) >= list->cItems)
                        results = objectPickerResults(env, *list);
                    // Unlocked whether or not the list was read.
                    GlobalUnlock(memory);
                }
            }
        }
    }
    CoUninitialize();
    // Standard output is flushed before returning to Java.
    fflush(stdout);
    return results;
}

// ---- Window helpers ----------------------------------------------------------------

jobject JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getPeer0(JNIEnv* env, jclass,
                                                                                      jobject window,
                                                                                      jclass componentClass) {
    if (!g_peerField) {
        g_peerField = env->GetFieldID(componentClass, "peer", "Ljava/awt/peer/ComponentPeer;");
        // A failed look-up clears the exception and leaves the cache null, so the next call tries
        // again.
        if (!g_peerField) {
            env->ExceptionClear();
            return nullptr;
        }
    }
    // A null window gives null only after the field ID is known.
    if (!window) return nullptr;
    jobject peer = env->GetObjectField(window, g_peerField);
    // Any exception from the read is cleared, and the caller gets null instead.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    return peer;
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_getHwnd0(JNIEnv* env, jclass,
                                                                                    jobject peer,
                                                                                    jobject getHwndMethod) {
    if (!g_getHwndMethod) {
        // The method is taken from the reflected Method object passed on the first successful
        // call.
        g_getHwndMethod = env->FromReflectedMethod(getHwndMethod);
        if (!g_getHwndMethod) {
            env->ExceptionClear();
            return 0;
        }
    }
    if (!peer) return 0;
    const jlong window = env->CallLongMethod(peer, g_getHwndMethod);
    // An exception thrown by the Java method is cleared and reported as zero.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return 0;
    }
    return window;
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_destroyHIcon0(JNIEnv*, jclass,
                                                                                        jlong icon) {
    DestroyIcon(reinterpret_cast<HICON>(icon));
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_createHIcon0(JNIEnv* env, jclass,
                                                                                        jbyteArray iconFileData,
                                                                                        jint width, jint height) {
    if (!iconFileData) return 0;
    const jsize size = env->GetArrayLength(iconFileData);
    // The length alone can refuse the data before any bytes are copied; chooseIconImage is called
    // with null data only to get the wording.
    if (size < 0 || static_cast<size_t>(size) < ICON_DIRECTORY_BYTES || static_cast<size_t>(size) > MAX_ICON_FILE_BYTES) {
        // Refused by its length alone: nothing is copied.
        printDiagnostic("icon data refused: %s\n", chooseIconImage(nullptr, static_cast<size_t>(size < 0 ? 0 : size), 0, 0).refusal);
        return 0;
    }
    jbyte* bytes = env->GetByteArrayElements(iconFileData, nullptr);
    if (!bytes) return 0;
    auto* data = reinterpret_cast<BYTE*>(bytes);
    HICON icon = nullptr;
    // The directory is read here: the system's own look-up expects the
    // 14-byte entries of a resource directory and misreads a file's.
    const int wantedWidth = width > 0 ? width : GetSystemMetrics(SM_CXICON);
    const int wantedHeight = height > 0 ? height : GetSystemMetrics(SM_CYICON);
    const IconImageChoice image = chooseIconImage(data, static_cast<size_t>(size), wantedWidth, wantedHeight);
    if (image.refusal) {
        printDiagnostic("icon data refused: %s\n", image.refusal);
    } else {
        // The original width and height are passed, so zero keeps the image's own size because
        // LR_DEFAULTSIZE is not given; 0x00030000 is the format version this function expects.
        icon = g_createIconFromResource(data + image.offset, static_cast<DWORD>(image.bytes), TRUE, 0x00030000, width,
                                        height, 0);
        if (!icon) printDiagnostic("could not create an icon: %d\n", static_cast<int>(GetLastError()));
    }
    // JNI_ABORT frees the copy without writing it back, since the bytes were only read.
    env->ReleaseByteArrayElements(iconFileData, bytes, JNI_ABORT);
    // Zero after any refusal or failure.
    return reinterpret_cast<jlong>(icon);
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinGuiHelper_flashWindow0(JNIEnv*, jclass,
                                                                                       jlong window,
                                                                                       jboolean invert) {
    // A true invert flips the window's flash state once; false returns it to its original state.
    FlashWindow(reinterpret_cast<HWND>(window), invert ? TRUE : FALSE);
}

// ---- Taskbar -----------------------------------------------------------------------

void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_initTaskBar0(JNIEnv*, jclass) {
    // Only the first successful call stores the object; a failed call leaves it null, so a later
    // call tries again.
    if (g_taskBar) return;
    // The result is not checked; a failure shows up in CoCreateInstance below.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ComPointer<ITaskbarList3> taskBar;
    if (FAILED(CoCreateInstance(TASKBAR_LIST_CLASS, nullptr, CLSCTX_INPROC_SERVER, TASKBAR_LIST3_INTERFACE,
                                taskBar.receiveVoid())))
        return;
    // The object serves only once initialised.
    if (FAILED(taskBar->HrInit())) return;
    // The process keeps a reference of its own.
    taskBar->AddRef();
    g_taskBar = taskBar.get();
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setOverlayIcon0(JNIEnv*, jclass,
                                                                                        jlong window, jlong icon) {
    // Like the other setters, this does nothing before initTaskBar0 has succeeded.
    if (g_taskBar) g_taskBar->SetOverlayIcon(reinterpret_cast<HWND>(window), reinterpret_cast<HICON>(icon), nullptr);
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setProgress0(JNIEnv*, jclass,
                                                                                     jlong window, jlong completed,
                                                                                     jlong total) {
    if (g_taskBar)
        g_taskBar->SetProgressValue(reinterpret_cast<HWND>(window), static_cast<ULONGLONG>(completed),
                                    static_cast<ULONGLONG>(total));
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_WinTaskBar_setState0(JNIEnv*, jclass, jlong window,
                                                                                  jint state) {
    // The Java state value is passed on as a TBPFLAG unchanged.
    if (g_taskBar) g_taskBar->SetProgressState(reinterpret_cast<HWND>(window), static_cast<TBPFLAG>(state));
}
