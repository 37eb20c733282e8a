// The media reader in-process: where the media begins, the read primitives
// on good and bad input, the integrity check with its progress, the block
// copy, and positions beyond 4 GiB.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <zlib.h>

#include <functional>
#include <regex>

#include "host/scoped_handle.h"
#include "in_process.h"
#include "media/config.h"
#include "media/media_reader.h"
#include "qlxpack.h"

using namespace qlxtest;

namespace {

bool startsWith(const std::wstring& text, const std::wstring& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

class MediaReader : public ::testing::Test {
protected:
    void SetUp() override {
        resetRunFlags();
        installEndObserver();
        ASSERT_FALSE(inProcessLog.path().empty());
        logPath = inProcessLog.path();
    }
    void TearDown() override {
        setMediaPath(L"");
        resetRunFlags();
    }
    // dir\name = a stand-in image with `media` behind it; the media path
    // points there.
    std::wstring useMedia(const std::string& media, const std::wstring& name = L"media.exe") {
        const std::wstring path = dir.file(name);
        EXPECT_TRUE(writeFile(path, stubImage() + media));
        setMediaPath(path);
        return path;
    }
    // An installer packed by the builder onto the stand-in image.
    std::wstring packOnStub(const std::string& manifest, const std::wstring& name = L"packed.exe") {
        const std::wstring path = packOnStubImage(dir, manifest, name);
        setMediaPath(path);
        return path;
    }

    InProcessLog inProcessLog;
    TempDir dir;
    std::wstring logPath;
};

TEST_F(MediaReader, FindsTheMediaBehindTheLastSectionOfTheLauncher) {
    const std::wstring installer = dir.file(L"setup.exe");
    ASSERT_EQ(packInstaller(testManifest(R"("cfgApplicationType": 1)",
                                         R"("files": [{"name": "a.txt", "text": "included"}])"),
                            installer, dir.path()),
              "");
    setMediaPath(installer);
    readConfigStrings();
    readMessagesAndLanguage({L"setup.exe"});
    EXPECT_EQ(getConfigStringCopy(122), "test.Main");
    EXPECT_EQ(getMessage(20013), L"Test Setup");

    qlxpack::MediaContents contents;
    std::string error;
    ASSERT_TRUE(qlxpack::readMedia(installer, contents, error)) << error;
    EXPECT_EQ(contents.mediaStart, templateSize());
    EXPECT_EQ(static_cast<uint64_t>(includedFilesOffset), contents.includedFilesOffset);

    LogCursor log(logPath);
    log.next();
    EXPECT_FALSE(observeEnd([] { verifyMedia(nullptr); }).ended);
    const std::vector<std::string> entries = log.next();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "starting at " + std::to_string(templateSize()));
    EXPECT_EQ(entries[1], "verifying integrity length " + std::to_string(contents.checkedLength));
    const std::string crc = std::to_string(contents.storedCrc);
    const std::string signedCrc = std::to_string(static_cast<int32_t>(contents.storedCrc));
    EXPECT_EQ(entries[2], "checksums: " + crc + " " + crc + " " + signedCrc + " " + signedCrc);
}

TEST_F(MediaReader, PrimitivesReadLittleEndianValues) {
    useMedia(MediaBytes()
                 .int32(-2)
                 .int64(0x0123456789ABCDEFll)
                 .int16(-3)
                 .str("abc")
                 .str("")
                 .wstr(L"\u00e4\u00f6\u20ac")
                 .str("skip!")
                 .int32(42)
                 .bytes);
    ScopedHandle file(openMedia());
    seekMediaStart(file.get());
    EXPECT_EQ(filePosition(file.get()), 512);
    EXPECT_EQ(readInt(file.get()), -2);
    EXPECT_EQ(readLong(file.get()), 0x0123456789ABCDEFll);
    EXPECT_EQ(readShort(file.get()), -3);
    EXPECT_EQ(readString(file.get()), "abc");
    EXPECT_EQ(readString(file.get()), "");
    EXPECT_EQ(readWString(file.get()), L"\u00e4\u00f6\u20ac");
    skipBlock(file.get());
    EXPECT_EQ(readInt(file.get()), 42);
}

struct BadPrimitiveCase {
    const char* what;
    std::string media;
    std::function<void(HANDLE)> read;
    const wchar_t* message;
};

TEST_F(MediaReader, ShortReadsAndBadLengthsEndWithThePrimitivesMessage) {
    const auto readInt_ = [](HANDLE f) { readInt(f); };
    const auto readLong_ = [](HANDLE f) { readLong(f); };
    const auto readShort_ = [](HANDLE f) { readShort(f); };
    const auto readString_ = [](HANDLE f) { readString(f); };
    const auto readWString_ = [](HANDLE f) { readWString(f); };
    const auto skipBlock_ = [](HANDLE f) { skipBlock(f); };
    const BadPrimitiveCase cases[] = {
        {"int of 3 bytes", "abc", readInt_, L"Internal Error: readInt"},
        {"int at the end", "", readInt_, L"Internal Error: readInt"},
        {"long of 7 bytes", "abcdefg", readLong_, L"Internal Error: readLong"},
        {"short of 1 byte", "a", readShort_, L"Internal Error: readShort"},
        {"string without length", "ab", readString_, L"Internal Error: readString"},
        {"string length -1", MediaBytes().int32(-1).raw("abc").bytes, readString_, L"Internal Error: readString"},
        {"string length INT_MIN", MediaBytes().int32(INT32_MIN).bytes, readString_, L"Internal Error: readString"},
        {"string length 2^31-1", MediaBytes().int32(INT32_MAX).raw("abc").bytes, readString_,
         L"Internal Error: readString"},
        {"string one byte short", MediaBytes().int32(10).raw("123456789").bytes, readString_,
         L"Internal Error: readString"},
        {"wide string without length", "ab", readWString_, L"Internal Error: readWString"},
        {"wide string length -2", MediaBytes().int32(-2).raw("abcd").bytes, readWString_,
         L"Internal Error: readWString"},
        {"wide string length 2^31-2", MediaBytes().int32(0x7FFFFFFE).raw("abcd").bytes, readWString_,
         L"Internal Error: readWString"},
        {"wide string one byte short", MediaBytes().int32(6).raw("abcde").bytes, readWString_,
         L"Internal Error: readWString"},
        {"skip without length", "ab", skipBlock_, L"Internal Error: readInt"},
        {"skip length -4", MediaBytes().int32(-4).raw("abcd").bytes, skipBlock_, L"Internal Error: skipBlock"},
        {"skip past the end", MediaBytes().int32(5).raw("abcd").bytes, skipBlock_, L"Internal Error: skipBlock"},
    };
    for (const BadPrimitiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        useMedia(c.media);
        const Outcome outcome = observeEnd([&] {
            ScopedHandle file(openMedia());
            seekMediaStart(file.get());
            c.read(file.get());
        });
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.code, 1);
        // The shown text is the message, then the log's path.
        EXPECT_TRUE(startsWith(outcome.text, std::wstring(c.message) + L"\n\nLog: ")) << narrow(outcome.text);
    }
    // Exactly what fits is fine.
    useMedia(MediaBytes().int32(4).raw("abcd").bytes);
    EXPECT_FALSE(observeEnd([] {
                     ScopedHandle file(openMedia());
                     seekMediaStart(file.get());
                     EXPECT_EQ(readString(file.get()), "abcd");
                 }).ended);
}

TEST_F(MediaReader, MissingFileEndsWithTheOpenMessage) {
    const std::wstring missing = dir.file(L"missing.exe");
    setMediaPath(missing);
    LogCursor log(logPath);
    log.next();
    const Outcome outcome = observeEnd([] { CloseHandle(openMedia()); });
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_TRUE(startsWith(outcome.text, L"Error opening media file.\n\nLog: ")) << narrow(outcome.text);
    EXPECT_EQ(log.next(), std::vector<std::string>{"ERROR: Could not open FFFFFFFFFFFFFFFF 2 " + narrow(missing)});
}

struct HeaderPassCase {
    const char* what;
    std::string media;
    const wchar_t* message;  // null: both passes succeed
    bool secondPassOnly = false;
};

TEST_F(MediaReader, HeaderPassesEndWithAClearMessageOnBadMedia) {
    const auto header = [] { return MediaBytes().header(); };
    const HeaderPassCase cases[] = {
        {"no media", "", L"Internal Error: readInt"},
        {"header cut in the flag", MediaBytes().int32(static_cast<int32_t>(MEDIA_MAGIC)).raw("ab").bytes,
         L"Internal Error: readInt"},
        {"header cut in the length", MediaBytes().int32(static_cast<int32_t>(MEDIA_MAGIC)).int32(1).int32(7).int32(0).bytes,
         L"Internal Error: readLong"},
        {"wrong magic", MediaBytes().int32(0x12345678).int32(0).int32(0).int64(0).int32(0).int32(0).int32(0).bytes,
         L"Internal Error: magic"},
        {"empty configuration", header().int32(0).int32(0).int32(0).bytes, nullptr},
        {"setting count beyond the data", header().int32(1000).int32(1).str("x").bytes, L"Internal Error: readInt"},
        {"setting length negative", header().int32(1).int32(122).int32(-1).raw("xxxx").bytes,
         L"Internal Error: readString"},
        {"setting length beyond the file", header().int32(1).int32(122).int32(100).raw("x").bytes,
         L"Internal Error: readString"},
        {"setting length negative (skipped)", header().int32(1).int32(122).int32(-8).raw("xxxxxxxx").bytes,
         L"Internal Error: skipBlock", true},
        {"message count beyond the data", header().int32(0).int32(5).int32(1).wstr(L"x").bytes,
         L"Internal Error: readInt"},
        {"message length negative", header().int32(0).int32(1).int32(1).int32(-2).raw("xxxx").bytes,
         L"Internal Error: readWString"},
        {"message length beyond the file", header().int32(0).int32(1).int32(1).int32(1 << 30).bytes,
         L"Internal Error: readWString"},
        {"language code beyond the file", header().int32(0).int32(0).int32(1).int32(99).raw("de").bytes,
         L"Internal Error: readString"},
        {"language entries beyond the data", header().int32(0).int32(0).int32(1).str("de").int32(3).int32(1).wstr(L"x").bytes,
         L"Internal Error: readInt"},
    };
    for (const HeaderPassCase& c : cases) {
        SCOPED_TRACE(c.what);
        useMedia(c.media);
        const Outcome outcome = observeEnd([&] {
            if (!c.secondPassOnly) readConfigStrings();
            readMessagesAndLanguage({L"setup.exe"});
        });
        EXPECT_EQ(outcome.ended, c.message != nullptr);
        if (!c.message) continue;
        EXPECT_EQ(outcome.code, 1);
        EXPECT_TRUE(startsWith(outcome.text, c.message)) << narrow(outcome.text);
    }
    useMedia(header().int32(0).int32(0).int32(0).bytes);
    readMessagesAndLanguage({L"setup.exe"});
    EXPECT_EQ(includedFilesOffset, 512 + MEDIA_HEADER_SIZE + 12);
}

// Flips one bit of the file at `offset`.
void flipByte(const std::wstring& path, size_t offset) {
    std::string bytes = readFile(path);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    ASSERT_TRUE(writeFile(path, bytes));
}

std::string checkedMedia(int32_t flag, uint32_t crc, int64_t length, const std::string& rest = "") {
    return MediaBytes().int32(static_cast<int32_t>(MEDIA_MAGIC)).int32(flag).int32(static_cast<int32_t>(crc))
               .int64(length).raw(rest).bytes;
}

TEST_F(MediaReader, VerifyMediaAcceptsOnlyAMatchingChecksum) {
    const std::string manifest = testManifest("", R"("files": [{"name": "a.txt", "text": "some included text"}])");
    const std::string configOnly = MediaBytes().int32(0).int32(0).int32(0).bytes;
    const uint32_t configCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(configOnly.data()), 12));
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* ends;    // null: passes; else the start of the text shown
        const char* logged;  // a regular expression some new entry matches, or null
        bool checks;         // the checked range is read
    };
    const Case cases[] = {
        {"intact", [&] { packOnStub(manifest); }, nullptr, R"(checksums: (\d+) \1 (-?\d+) \2)", true},
        {"flipped byte", [&] { flipByte(packOnStub(manifest), 512 + 40); }, "The installer is damaged.",
         R"(checksums: (\d+) (?!\1)\d+ .*)", true},
        {"flipped byte, -nocheck",
         [&] {
             flipByte(packOnStub(manifest), 512 + 40);
             integrityCheckEnabled = false;
         },
         nullptr, nullptr, false},
        {"flipped byte, flag off",
         [&] { flipByte(packOnStub(testManifest("", R"("integrity": false)")), 512 + 30); }, nullptr, nullptr,
         false},
        {"wrong magic", [&] { flipByte(packOnStub(manifest), 512); }, "The installer is damaged.", nullptr, false},
        {"L = 0, CRC 0", [&] { useMedia(checkedMedia(1, 0, 0, configOnly)); }, nullptr, "checksums: 0 0 0 0", true},
        {"L = 0, CRC not 0", [&] { useMedia(checkedMedia(1, 5, 0, configOnly)); }, "The installer is damaged.",
         "checksums: 0 5 0 5", true},
        {"L negative", [&] { useMedia(checkedMedia(1, 0, -5, configOnly)); }, nullptr, "checksums: 0 0 0 0", true},
        {"L covering the configuration", [&] { useMedia(checkedMedia(1, configCrc, 12, configOnly)); }, nullptr,
         nullptr, true},
        // The standard CRC-32 check value: "123456789" gives 0xCBF43926.
        {"CRC-32 check value", [&] { useMedia(checkedMedia(1, 0xCBF43926u, 9, "123456789")); }, nullptr,
         "checksums: 3421780262 3421780262 -873187034 -873187034", true},
        {"L past the end", [&] { useMedia(checkedMedia(1, configCrc, 13, configOnly)); }, "Internal error 34.",
         R"(ERROR: check ReadFile failed 0 \d+ 12)", true},
        {"header cut in the CRC", [&] { useMedia(checkedMedia(1, 0, 0).substr(0, 10)); }, "Internal Error: readInt",
         nullptr, false},
        {"header cut in L", [&] { useMedia(checkedMedia(1, 0, 0).substr(0, 16)); }, "Internal Error: readLong",
         nullptr, false},
    };
    // The messages of the test installers, for the texts shown.
    packOnStub(testManifest(), L"messages.exe");
    readConfigStrings();
    readMessagesAndLanguage({L"setup.exe"});
    LogCursor log(logPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRunFlags();
        c.prepare();
        log.next();
        const Outcome outcome = observeEnd([] { verifyMedia(nullptr); });
        EXPECT_EQ(outcome.ended, c.ends != nullptr);
        if (c.ends) {
            EXPECT_EQ(outcome.code, 1);
            EXPECT_TRUE(startsWith(outcome.text, widen(c.ends))) << narrow(outcome.text);
        }
        const std::vector<std::string> entries = log.next();
        if (c.logged) {
            const std::regex pattern(c.logged);
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return std::regex_match(e, pattern); }))
                << c.logged;
        }
        EXPECT_EQ(std::any_of(entries.begin(), entries.end(),
                              [](const std::string& e) { return e.rfind("verifying integrity length", 0) == 0; }),
                  c.checks);
    }
}

// The progress window: a window with a progress bar as control 1001 that
// records what it is sent.
struct ProgressRecorder {
    static inline std::vector<std::pair<UINT, std::pair<WPARAM, LPARAM>>> messages;
    static inline WNDPROC original = nullptr;
    static LRESULT CALLBACK record(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == PBM_SETPOS || message == PBM_SETRANGE) messages.push_back({message, {w, l}});
        return CallWindowProcW(original, window, message, w, l);
    }
};

TEST_F(MediaReader, VerifyMediaSendsProgressToControl1001) {
    const ProgressWindow progress;
    ASSERT_NE(progress.bar, nullptr) << "needs a display";
    HWND window = progress.window, bar = progress.bar;
    ProgressRecorder::original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ProgressRecorder::record)));

    ASSERT_TRUE(writeFile(dir.file(L"big.bin"), std::string(2000000, 'b')));
    packOnStub(testManifest("", R"("files": [{"name": "big.bin", "path": "big.bin"}])"));
    EXPECT_FALSE(observeEnd([&] { verifyMedia(window); }).ended);
    std::vector<WPARAM> positions;
    for (const auto& [message, params] : ProgressRecorder::messages) {
        EXPECT_EQ(message, static_cast<UINT>(PBM_SETPOS));
        positions.push_back(params.first);
    }
    ASSERT_GE(positions.size(), 25u);  // 2 MB in chunks of 64 KiB
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "only growing percents";
    EXPECT_GT(positions.front(), 0u);
    EXPECT_EQ(positions.back(), 100u);

    // Without a check: the range becomes 100 to 400 and the position 101.
    ProgressRecorder::messages.clear();
    integrityCheckEnabled = false;
    EXPECT_FALSE(observeEnd([&] { verifyMedia(window); }).ended);
    ASSERT_EQ(ProgressRecorder::messages.size(), 2u);
    EXPECT_EQ(ProgressRecorder::messages[0].first, static_cast<UINT>(PBM_SETRANGE));
    EXPECT_EQ(ProgressRecorder::messages[0].second.second, 0x01900064);
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 100);
    EXPECT_EQ(range.iHigh, 400);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 101);
}

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST_F(MediaReader, CopyMediaBlockCopiesAndDescramblesInChunks) {
    constexpr int64_t chunk = MEDIA_COPY_CHUNK;
    const std::string source = pattern(2 * chunk + 20000);
    ASSERT_TRUE(writeFile(dir.file(L"source.bin"), source));
    for (const int64_t count : {int64_t{0}, int64_t{1}, int64_t{5999}, int64_t{6000}, int64_t{6001}, int64_t{18005},
                                chunk - 1, chunk, chunk + 1, 2 * chunk + 5}) {
        for (const bool descramble : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (descramble ? " descrambled" : ""));
            ScopedHandle in(CreateFileW(dir.file(L"source.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
            ScopedHandle out(CreateFileW(dir.file(L"target.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                         nullptr));
            EXPECT_EQ(copyMediaBlock(in.get(), out.get(), count, descramble), 0);
            EXPECT_EQ(filePosition(in.get()), count) << "reads no further than asked";
            out.reset();
            std::string expected = source.substr(0, static_cast<size_t>(count));
            if (descramble)
                for (char& c : expected) c = static_cast<char>(c ^ SCRAMBLE_BYTE);
            EXPECT_EQ(readFile(dir.file(L"target.bin")), expected);
        }
    }
}

TEST_F(MediaReader, CopyMediaBlockReportsReadAndWriteErrorsAndStopsWhenCancelled) {
    ASSERT_TRUE(writeFile(dir.file(L"source.bin"), pattern(20000)));
    const auto open = [&](DWORD access, DWORD disposition, const wchar_t* name) {
        return ScopedHandle(CreateFileW(dir.file(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        disposition, 0, nullptr));
    };
    LogCursor log(logPath);
    log.next();
    {  // The source ends early: 1, with what was read copied.
        ScopedHandle in = open(GENERIC_READ, OPEN_EXISTING, L"source.bin");
        ScopedHandle out = open(GENERIC_WRITE, CREATE_ALWAYS, L"target.bin");
        EXPECT_EQ(copyMediaBlock(in.get(), out.get(), 20100, false), 1);
        out.reset();
        EXPECT_EQ(readFile(dir.file(L"target.bin")).size(), 20000u);
        const std::vector<std::string> entries = log.next();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(ERROR: ReadFile failed 0 \d+ 20000)"))) << entries[0];
    }
    {  // The target cannot be written: 2.
        ASSERT_TRUE(writeFile(dir.file(L"readonly.bin"), ""));
        ScopedHandle in = open(GENERIC_READ, OPEN_EXISTING, L"source.bin");
        ScopedHandle out = open(GENERIC_READ, OPEN_EXISTING, L"readonly.bin");
        EXPECT_EQ(copyMediaBlock(in.get(), out.get(), 10000, false), 2);
        EXPECT_EQ(log.next(), std::vector<std::string>{"ERROR: WriteFile failed 10000 5"}) << "the first chunk";
    }
    {  // Cancelled: the chunk in hand is written, then 0.
        ASSERT_TRUE(writeFile(dir.file(L"large.bin"), pattern(3 * MEDIA_COPY_CHUNK)));
        requestCancel();
        ScopedHandle in = open(GENERIC_READ, OPEN_EXISTING, L"large.bin");
        ScopedHandle out = open(GENERIC_WRITE, CREATE_ALWAYS, L"target.bin");
        EXPECT_EQ(copyMediaBlock(in.get(), out.get(), 3 * MEDIA_COPY_CHUNK, true), 0);
        out.reset();
        EXPECT_EQ(readFile(dir.file(L"target.bin")).size(), size_t{MEDIA_COPY_CHUNK});
    }
}

// A media that begins beyond 4 GiB (a sparse file): the header passes, the
// recorded offset, the integrity check and a block copy from there.
TEST_F(MediaReader, PositionsBeyondFourGibibytes) {
    constexpr uint64_t mediaStart = 0x110000000ull;
    const std::string config = MediaBytes()
                                   .int32(1).int32(122).str("far.Main")
                                   .int32(1).int32(20013).wstr(L"Far Setup")
                                   .int32(0)
                                   .bytes;
    std::string included = "payload";
    for (char& c : included) c = static_cast<char>(c ^ SCRAMBLE_BYTE);
    const std::string checked = config + MediaBytes().int64(7).raw(included).bytes;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(checked.data()),
                                                     static_cast<uInt>(checked.size())));
    const std::wstring path = dir.file(L"far.exe");
    ASSERT_TRUE(writeImageWithMedia(path, mediaStart, checkedMedia(1, crc, static_cast<int64_t>(checked.size()), checked)));
    setMediaPath(path);

    readConfigStrings();
    readMessagesAndLanguage({L"setup.exe"});
    EXPECT_EQ(getConfigStringCopy(122), "far.Main");
    EXPECT_EQ(getMessage(20013), L"Far Setup");
    EXPECT_EQ(static_cast<uint64_t>(includedFilesOffset), mediaStart + MEDIA_HEADER_SIZE + config.size());

    LogCursor log(logPath);
    log.next();
    EXPECT_FALSE(observeEnd([] { verifyMedia(nullptr); }).ended);
    const std::vector<std::string> entries = log.next();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "starting at " + std::to_string(mediaStart));

    ScopedHandle in(openMedia());
    LARGE_INTEGER at;
    at.QuadPart = includedFilesOffset;
    ASSERT_TRUE(SetFilePointerEx(in.get(), at, nullptr, FILE_BEGIN));
    const int64_t size = readLong(in.get());
    ScopedHandle out(CreateFileW(dir.file(L"payload.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_EQ(copyMediaBlock(in.get(), out.get(), size, true), 0);
    out.reset();
    EXPECT_EQ(readFile(dir.file(L"payload.txt")), "payload");
}

}  // namespace
