// In-process helpers for the media and start-up tests: crafting media byte
// by byte, small stand-in images to append media to, the settings and
// messages of a packed image, the test program's own native log, progress
// that records what a step reports, and a window with a progress bar.
#ifndef QLX_TESTS_IN_PROCESS_H
#define QLX_TESTS_IN_PROCESS_H

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/failure.h"
#include "host/native_log.h"
#include "host/progress.h"
#include "launcher_runs.h"
#include "media/media_file.h"
#include "media/media_format.h"
#include "media/settings.h"
#include "test_support.h"

namespace qlxtest {

// The text a failure names: the message's text with its detail, or the
// text itself; "" for success.
inline std::wstring failureText(const Status& status, const Messages& messages = {}) {
    if (status.ok()) return {};
    const Failure& failure = status.failure();
    if (failure.messageId == 0) return failure.text;
    std::wstring text = messages.text(failure.messageId);
    if (text.empty()) text = L"message " + std::to_wstring(failure.messageId);
    const size_t at = text.find(L"{0}");
    if (failure.hasDetail && at != std::wstring::npos) text.replace(at, 3, failure.text);
    return text;
}

// Progress that records what a step reports; cancelled on demand, or once
// it has received `cancelAfterPositions` positions.
struct RecordingProgress : Progress {
    std::vector<std::pair<int, int>> ranges;
    std::vector<int> positions;
    std::vector<std::string> announcements;
    std::atomic<bool> cancel{false};
    size_t cancelAfterPositions = 0;

    void setRange(int low, int high) override { ranges.emplace_back(low, high); }
    void setPosition(int position) override {
        positions.push_back(position);
        if (cancelAfterPositions > 0 && positions.size() >= cancelAfterPositions) cancel = true;
    }
    void announce(const char* text) override { announcements.emplace_back(text); }
    bool cancelled() const override { return cancel; }
};

// Media bytes, little-endian, as the builder writes them.
struct MediaBytes {
    std::string bytes;
    MediaBytes& int16(int16_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
        return *this;
    }
    MediaBytes& int32(int32_t v) {
        unsigned char b[4];
        storeLe32(b, static_cast<uint32_t>(v));
        bytes.append(reinterpret_cast<char*>(b), 4);
        return *this;
    }
    MediaBytes& int64(int64_t v) {
        unsigned char b[8];
        storeLe64(b, static_cast<uint64_t>(v));
        bytes.append(reinterpret_cast<char*>(b), 8);
        return *this;
    }
    MediaBytes& raw(const std::string& s) {
        bytes += s;
        return *this;
    }
    MediaBytes& str(const std::string& s) { return int32(static_cast<int32_t>(s.size())).raw(s); }
    MediaBytes& wstr(const std::wstring& s) {
        int32(static_cast<int32_t>(s.size() * 2));
        for (wchar_t c : s) int16(static_cast<int16_t>(c));
        return *this;
    }
    // A media header that switches the integrity check off.
    MediaBytes& header() { return int32(static_cast<int32_t>(MEDIA_MAGIC)).int32(0).int32(0).int64(0); }
};

// The first bytes of a stand-in PE32+ image whose one section ends at
// `mediaStart` (raw data from offset 512), padded to 512 bytes: enough for
// the launcher and the builder to find the media behind it.
inline std::string stubImageHeader(uint64_t mediaStart) {
    std::string image(512, '\0');
    auto* p = reinterpret_cast<unsigned char*>(image.data());
    p[0] = 'M';
    p[1] = 'Z';
    storeLe32(p + PE_OFFSET_LFANEW, 64);
    storeLe32(p + 64, 0x00004550);  // "PE\0\0"
    p[64 + 4] = 0x64;               // machine AMD64
    p[64 + 5] = 0x86;
    p[64 + PE_COFF_NUMBER_OF_SECTIONS] = 1;
    p[64 + PE_COFF_SIZE_OF_OPTIONAL_HEADER] = 240;
    p[64 + PE_OPTIONAL_HEADER_OFFSET] = 0x0B;  // PE32+
    p[64 + PE_OPTIONAL_HEADER_OFFSET + 1] = 0x02;
    unsigned char* section = p + 64 + PE_OPTIONAL_HEADER_OFFSET + 240;
    const uint64_t rawStart = mediaStart > 0xFFFFFFFFull ? 0xF0000000ull : 512;
    storeLe32(section + PE_SECTION_POINTER_TO_RAW_DATA, static_cast<uint32_t>(rawStart));
    storeLe32(section + PE_SECTION_SIZE_OF_RAW_DATA, static_cast<uint32_t>(mediaStart - rawStart));
    return image;
}

// A stand-in image of 512 bytes whose media begins right behind it.
inline std::string stubImage() { return stubImageHeader(512); }

// Packs `manifest` with the builder onto a stand-in image: dir\name.
inline std::wstring packOnStubImage(const TempDir& dir, const std::string& manifest, const std::wstring& name) {
    const std::wstring stub = dir.file(L"stub.exe");
    EXPECT_TRUE(writeFile(stub, stubImage()));
    const std::wstring path = dir.file(name);
    EXPECT_EQ(packInstaller(manifest, path, dir.path(), stub), "");
    return path;
}

// Writes `media` at `mediaStart` behind a stand-in image header; the bytes
// between stay a hole (sparse) when the file system allows.
inline bool writeImageWithMedia(const std::wstring& path, uint64_t mediaStart, const std::string& media) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string header = stubImageHeader(mediaStart);
    DWORD written = 0;
    bool ok = WriteFile(file, header.data(), static_cast<DWORD>(header.size()), &written, nullptr) != 0;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(mediaStart);
    ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         WriteFile(file, media.data(), static_cast<DWORD>(media.size()), &written, nullptr);
    CloseHandle(file);
    return ok;
}

// The settings and messages of an installer packed from `manifest` onto a
// stand-in image (dir\name), as the launcher reads them; the messages in
// the language `arguments` choose.
struct PackedConfiguration {
    std::wstring path;
    ConfigBlock block;
    Settings settings;
    Messages messages;
};
inline PackedConfiguration packedConfiguration(const TempDir& dir, const std::string& manifest,
                                               const std::wstring& name,
                                               const ArgumentList& arguments = {L"setup.exe"}) {
    PackedConfiguration packed;
    packed.path = packOnStubImage(dir, manifest, name);
    Result<ConfigBlock> block = readConfiguration(packed.path);
    EXPECT_TRUE(block.ok()) << narrow(failureText(block.status()));
    if (!block) return packed;
    packed.block = *block;
    packed.settings = Settings(block->settings);
    Result<Messages> messages = selectMessages(packed.block, arguments);
    EXPECT_TRUE(messages.ok()) << narrow(failureText(messages.status()));
    if (messages) packed.messages = *messages;
    return packed;
}

// This process's native log, started in a private directory with
// `variable` (QUILLIX_LOG or VANTOR_LOG) set to `value`. The holder closes
// the file when it goes, so that the directory can go too. The log decides
// its directory once per process: the first holder's directory stays.
class InProcessLog {
public:
    explicit InProcessLog(const char* variable = "QUILLIX_LOG", const char* value = "yes") : dir_(L"log") {
        SetEnvironmentVariableA("QUILLIX_LOG", nullptr);
        SetEnvironmentVariableA("VANTOR_LOG", nullptr);
        SetEnvironmentVariableA(variable, value);
        const std::wstring directory = dir_.path();
        configureNativeLog({false, false, [directory] { return directory; }});
        nativeLog(L"in-process log of %ls", directory.c_str());  // the first entry opens the log
        const std::vector<std::wstring> logs = nativeLogsIn(dir_.path());
        if (logs.size() == 1) path_ = logs.front();
    }
    ~InProcessLog() { keepNativeLog(); }
    InProcessLog(const InProcessLog&) = delete;
    InProcessLog& operator=(const InProcessLog&) = delete;
    const TempDir& dir() const { return dir_; }
    // Empty when the log did not start in the directory.
    const std::wstring& path() const { return path_; }

private:
    TempDir dir_;
    std::wstring path_;
};

// The entries a log received since the last call.
class LogCursor {
public:
    explicit LogCursor(std::wstring path) : path_(std::move(path)) {}
    std::vector<std::string> next() {
        const std::vector<std::string> all = readNativeLog(path_).entries();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())),
                                       all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    std::wstring path_;
    size_t seen_ = 0;
};

// A top-level window with a progress bar as control 1001 (0 to 400), as
// the progress dialog has; destroyed with the holder. Needs a display.
struct ProgressWindow {
    HWND window = nullptr;
    HWND bar = nullptr;
    ProgressWindow() {
        InitCommonControls();
        window = CreateWindowExW(0, L"STATIC", L"progress", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        if (window)
            bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD, 0, 0, 200, 20, window,
                                  reinterpret_cast<HMENU>(1001), nullptr, nullptr);
        if (bar) SendMessageW(bar, PBM_SETRANGE, 0, 0x01900000);
    }
    ~ProgressWindow() {
        if (window) DestroyWindow(window);
    }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
};

}  // namespace qlxtest

#endif
