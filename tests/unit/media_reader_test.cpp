// The media reader in-process: where the media begins, the read primitives
// on good and bad input (over a file and over memory), the configuration
// block and its failures, the integrity check with its progress and cancel,
// the block copy, and positions beyond 4 GiB.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <regex>

#include "host/handles.h"
#include "in_process.h"
#include "launcher_runs.h"
#include "media/crc32.h"
#include "media/media_file.h"
#include "media/media_parser.h"
#include "media/settings.h"
#include "qlxpack.h"

using namespace qlxtest;

namespace {

// True when `text` begins with `prefix`. An empty prefix always matches.
bool startsWith(const std::wstring& text, const std::wstring& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// regex_match must match the whole entry, so each pattern describes a complete log line.
bool anyMatches(const std::vector<std::string>& entries, const std::string& pattern) {
    const std::regex expression(pattern);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return std::regex_match(entry, expression); });
}

// rfind(start, 0) only looks at position 0, which makes it a prefix test.
bool anyStartsWith(const std::vector<std::string>& entries, const std::string& start) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return entry.rfind(start, 0) == 0; });
}

// Progress whose cancel is asked for on the `cancelAt`-th question.
struct CancelOnAsk : Progress {
    // `at` counts questions from 1. CancelOnAsk(2) answers false on the first question and true
    // from the second on.
    explicit CancelOnAsk(int at) : cancelAt(at) {}
    // The count grows on each call, which is why `asks` is mutable in this const method.
    bool cancelled() const override { return ++asks >= cancelAt; }
    int cancelAt;
    mutable int asks = 0;
};

// Where the file's handle stands.
uint64_t handlePosition(HANDLE file) { return FileSource(file).position(); }

// This fixture shares its name with the reader type, so inside the tests the reader is written
// ::MediaReader.
class MediaReader : public ::testing::Test {
protected:
    // The tests read the log entries the code under test writes, so a log path is required.
    void SetUp() override {
        ASSERT_FALSE(inProcessLog.path().empty());
        logPath = inProcessLog.path();
    }
    // dir\name = a stand-in image with `media` behind it.
    std::wstring useMedia(const std::string& media, const std::wstring& name = L"media.exe") {
        // The stub image comes first and `media` follows it; the reads below find the media start
        // at 512.
        const std::wstring path = dir.file(name);
        EXPECT_TRUE(writeFile(path, stubImage() + media));
        return path;
    }
    // An installer packed by the builder onto the stand-in image.
    std::wstring packOnStub(const std::string& manifest, const std::wstring& name = L"packed.exe") {
        return packOnStubImage(dir, manifest, name);
    }

    InProcessLog inProcessLog;
    TempDir dir;
    std::wstring logPath;
};

TEST_F(MediaReader, FindsTheMediaBehindTheLastSectionOfTheLauncher) {
    const std::wstring installer = dir.file(L"setup.exe");
    // The builder returns an empty error text on success.
    ASSERT_EQ(packInstaller(testManifest(R"("cfgApplicationType": 1)",
                                         R"("files": [{"name": "a.txt", "text": "included"}])"),
                            installer, dir.path()),
              "");
    const Result<ConfigBlock> block = readConfiguration(installer);
    ASSERT_TRUE(block.ok()) << narrow(failureText(block.status()));
    const Result<Messages> messages = selectMessages(*block, {L"setup.exe"});
    ASSERT_TRUE(messages.ok()) << narrow(failureText(messages.status()));
    EXPECT_EQ(Settings(block->settings).text(122), "test.Main");
    EXPECT_EQ(messages->text(20013), L"Test Setup");

    qlxpack::MediaContents contents;
    std::string error;
    ASSERT_TRUE(qlxpack::readMedia(installer, contents, error)) << error;
    // Compares the reader's results with the builder's own parse of the same file: the media start
    // and the offset of the included files.
    EXPECT_EQ(contents.mediaStart, templateSize());
    EXPECT_EQ(block->includedFilesOffset, contents.includedFilesOffset);

    LogCursor log(logPath);
    // The first next() passes over earlier entries, so the following call returns only what
    // verifyMedia logged.
    log.next();
    const Status verified = verifyMedia(installer, true, noProgress());
    EXPECT_TRUE(verified.ok()) << narrow(failureText(verified, *messages));
    const std::vector<std::string> entries = log.next();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "starting at " + std::to_string(templateSize()));
    EXPECT_EQ(entries[1], "verifying integrity length " + std::to_string(contents.checkedLength));
    const std::string crc = std::to_string(contents.storedCrc);
    const std::string signedCrc = std::to_string(static_cast<int32_t>(contents.storedCrc));
    // The last entry holds the computed CRC, the stored CRC, and the same two as signed int32. On
    // an intact media each pair is equal.
    EXPECT_EQ(entries[2], "checksums: " + crc + " " + crc + " " + signedCrc + " " + signedCrc);
}

// The same reads over the launcher's file and over the bytes in memory.
template <class Check>
void overFileAndMemory(const std::wstring& path, Check check) {
    // Runs the same checks against a reader over the opened file and a reader over the file's
    // bytes in memory, so both sources must behave alike. Each run is traced separately.
    Result<ScopedHandle> file = openMediaFile(path);
    ASSERT_TRUE(file.ok());
    {
        SCOPED_TRACE("file");
        FileSource source(file->get());
        ::MediaReader reader(source);
        check(reader);
    }
    const std::string bytes = readFile(path);
    {
        SCOPED_TRACE("memory");
        // The memory holds the whole file, stub included, so seekMediaStart has to find offset 512
        // here too.
        MemorySource source(bytes.data(), bytes.size());
        ::MediaReader reader(source);
        check(reader);
    }
}

TEST_F(MediaReader, PrimitivesReadLittleEndianValues) {
    const std::wstring path = useMedia(MediaBytes()
                                           .int32(-2)
                                           .int64(0x0123456789ABCDEFll)
                                           .int16(-3)
                                           .str("abc")
                                           .str("")
                                           .wstr(L"\u00e4\u00f6\u20ac")
                                           .str("skip!")
                                           .int32(42)
                                           .bytes);
    overFileAndMemory(path, [](::MediaReader& reader) {
        uint64_t start = 0;
        // seekMediaStart reports where the media begins and leaves the reader standing there.
        ASSERT_TRUE(seekMediaStart(reader, start));
        EXPECT_EQ(start, 512u);
        EXPECT_EQ(reader.position(), 512u);
        int32_t i = 0;
        int64_t l = 0;
        int16_t s = 0;
        // Starts non-empty so the read of "" is seen to replace the old value.
        std::string text = "x";
        std::u16string wide;
        EXPECT_TRUE(reader.readInt(i));
        EXPECT_EQ(i, -2);
        EXPECT_TRUE(reader.readLong(l));
        EXPECT_EQ(l, 0x0123456789ABCDEFll);
        EXPECT_TRUE(reader.readShort(s));
        EXPECT_EQ(s, -3);
        EXPECT_TRUE(reader.readString(text));
        EXPECT_EQ(text, "abc");
        EXPECT_TRUE(reader.readString(text));
        EXPECT_EQ(text, "");
        EXPECT_TRUE(reader.readWString(wide));
        EXPECT_EQ(wide, u"\u00e4\u00f6\u20ac");
        // Skips the length-prefixed "skip!" block, so the next int read must be the 42 behind it.
        EXPECT_TRUE(reader.skipBlock());
        EXPECT_TRUE(reader.readInt(i));
        EXPECT_EQ(i, 42);
        // After a run of good reads the reader has no error.
        EXPECT_TRUE(reader.ok());
    });
}

// One damaged primitive read: the bytes behind the stub, the read to try, the failure text it must
// produce, and optionally the log entry.
struct BadPrimitiveCase {
    const char* what;
    std::string media;
    std::function<bool(::MediaReader&)> read;
    const wchar_t* message;
    const char* logged = nullptr;  // the entry the failure logs, as a regular expression
};

TEST_F(MediaReader, ShortReadsAndBadLengthsFailWithThePrimitivesMessage) {
    const auto readInt_ = [](::MediaReader& r) { int32_t v; return r.readInt(v); };
    const auto readLong_ = [](::MediaReader& r) { int64_t v; return r.readLong(v); };
    const auto readShort_ = [](::MediaReader& r) { int16_t v; return r.readShort(v); };
    const auto readString_ = [](::MediaReader& r) { std::string v; return r.readString(v); };
    const auto readWString_ = [](::MediaReader& r) { std::u16string v; return r.readWString(v); };
    const auto skipBlock_ = [](::MediaReader& r) { return r.skipBlock(); };
    // Each media begins at 512, so 512 is the offset every entry names. Wide lengths count bytes:
    // length 6 with only "abcde" behind it is one byte short. The skip with no length fails in
    // readInt, because skipBlock reads its length with readInt.
    const BadPrimitiveCase cases[] = {
        {"int of 3 bytes", "abc", readInt_, L"Internal Error: readInt"},
        {"int at the end", "", readInt_, L"Internal Error: readInt"},
        {"long of 7 bytes", "abcdefg", readLong_, L"Internal Error: readLong"},
        {"short of 1 byte", "a", readShort_, L"Internal Error: readShort"},
        {"string without length", "ab", readString_, L"Internal Error: readString"},
        {"string length -1", MediaBytes().int32(-1).raw("abc").bytes, readString_, L"Internal Error: readString",
         "ERROR: block length -1 at 512 exceeds the media"},
        {"string length INT_MIN", MediaBytes().int32(INT32_MIN).bytes, readString_, L"Internal Error: readString",
         "ERROR: block length -2147483648 at 512 exceeds the media"},
        {"string length 2^31-1", MediaBytes().int32(INT32_MAX).raw("abc").bytes, readString_,
         L"Internal Error: readString", "ERROR: block length 2147483647 at 512 exceeds the media"},
        {"string one byte short", MediaBytes().int32(10).raw("123456789").bytes, readString_,
         L"Internal Error: readString", "ERROR: block length 10 at 512 exceeds the media"},
        {"wide string without length", "ab", readWString_, L"Internal Error: readWString"},
        {"wide string length -2", MediaBytes().int32(-2).raw("abcd").bytes, readWString_,
         L"Internal Error: readWString", "ERROR: block length -2 at 512 exceeds the media"},
        {"wide string length 2^31-2", MediaBytes().int32(0x7FFFFFFE).raw("abcd").bytes, readWString_,
         L"Internal Error: readWString"},
        {"wide string one byte short", MediaBytes().int32(6).raw("abcde").bytes, readWString_,
         L"Internal Error: readWString"},
        {"skip without length", "ab", skipBlock_, L"Internal Error: readInt"},
        {"skip length -4", MediaBytes().int32(-4).raw("abcd").bytes, skipBlock_, L"Internal Error: skipBlock",
         "ERROR: block length -4 at 512 exceeds the media"},
        {"skip past the end", MediaBytes().int32(5).raw("abcd").bytes, skipBlock_, L"Internal Error: skipBlock",
         "ERROR: block length 5 at 512 exceeds the media"},
    };
    LogCursor log(logPath);
    for (const BadPrimitiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = useMedia(c.media);
        overFileAndMemory(path, [&](::MediaReader& reader) {
            uint64_t start = 0;
            ASSERT_TRUE(seekMediaStart(reader, start));
            // The read must fail and leave the reader in its error state.
            EXPECT_FALSE(c.read(reader));
            ASSERT_FALSE(reader.ok());
            const MediaError error = reader.error();
            // The offset is where the failing read began, not where it stopped. For "abc" the int
            // read begins at 512 even though three bytes were consumed.
            EXPECT_EQ(error.offset, 512u) << "where the read began";
            // Every later read fails too, and the first error stays.
            int32_t value = 0;
            // The first error is kept: a later read fails as well and does not replace it.
            EXPECT_FALSE(reader.readInt(value));
            EXPECT_EQ(reader.error().primitive, error.primitive);
            // Drops what the read itself logged, so the entry checked below must come from
            // mediaReadFailure reporting the error.
            log.next();
            // A read error becomes a failure with no message id, whose text names the primitive,
            // with exit code 1 and shown as a plain message.
            const Failure failure = mediaReadFailure(error);
            EXPECT_EQ(failure.messageId, 0);
            EXPECT_EQ(failure.text, c.message);
            EXPECT_EQ(failureText(Status(failure)), c.message);
            EXPECT_EQ(failure.exitCode, 1);
            EXPECT_EQ(failure.display, Failure::Display::Message);
            if (c.logged) {
                EXPECT_TRUE(anyMatches(log.next(), c.logged)) << c.logged;
            }
        });
    }
    // Exactly what fits is fine.
    overFileAndMemory(useMedia(MediaBytes().int32(4).raw("abcd").bytes), [](::MediaReader& reader) {
        uint64_t start = 0;
        ASSERT_TRUE(seekMediaStart(reader, start));
        std::string text;
        EXPECT_TRUE(reader.readString(text));
        EXPECT_EQ(text, "abcd");
        EXPECT_TRUE(reader.ok());
    });
}

TEST_F(MediaReader, MissingFileFailsWithTheOpenMessage) {
    const std::wstring missing = dir.file(L"missing.exe");
    // All three entry points open the media the same way, so each must fail with the same text and
    // log entry.
    const std::pair<const char*, std::function<Status()>> calls[] = {
        {"openMediaFile", [&] { return openMediaFile(missing).status(); }},
        {"readConfiguration", [&] { return readConfiguration(missing).status(); }},
        {"verifyMedia", [&] { return verifyMedia(missing, true, noProgress()); }},
    };
    LogCursor log(logPath);
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        log.next();
        const Status status = call();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.failure().messageId, 0);
        EXPECT_EQ(status.failure().text, L"Error opening media file.");
        EXPECT_EQ(status.failure().exitCode, 1);
        // Exactly one entry, ending with the narrowed path of the missing file.
        EXPECT_EQ(log.next(), std::vector<std::string>{"ERROR: Could not open FFFFFFFFFFFFFFFF 2 " + narrow(missing)});
    }
}

// Damaged media through the configuration: the header and the settings
// fail readConfiguration; damage behind the settings is kept in the block
// and reported only when the messages are selected.
enum class FailsIn { Nothing, Configuration, Messages };

// One damaged media: which step must fail, the expected text (null when nothing fails), and the
// entry the reporting step logs.
struct HeaderCase {
    const char* what;
    std::string media;
    FailsIn failsIn;
    const wchar_t* message;        // null: nothing fails
    const char* logged = nullptr;  // the entry the reporting step logs, as a regular expression
};

TEST_F(MediaReader, DamagedMediaFailsTheConfigurationOrTheMessages) {
    // A valid header with nothing behind it. Behind it come three sections: settings (count, then
    // id and string each), default messages (count, then id and wide string each), and languages
    // (count, then code, entry count and entries each).
    const auto header = [] { return MediaBytes().header(); };
    const HeaderCase cases[] = {
        {"no media", "", FailsIn::Configuration, L"Internal Error: readInt"},
        {"header cut in the flag", MediaBytes().int32(static_cast<int32_t>(MEDIA_MAGIC)).raw("ab").bytes,
         FailsIn::Configuration, L"Internal Error: readInt"},
        {"header cut in the length",
         MediaBytes().int32(static_cast<int32_t>(MEDIA_MAGIC)).int32(1).int32(7).int32(0).bytes,
         FailsIn::Configuration, L"Internal Error: readLong"},
        {"wrong magic", MediaBytes().int32(0x12345678).int32(0).int32(0).int64(0).int32(0).int32(0).int32(0).bytes,
         FailsIn::Configuration, L"Internal Error: magic"},
        {"empty configuration", header().int32(0).int32(0).int32(0).bytes, FailsIn::Nothing, nullptr},
        {"setting count beyond the data", header().int32(1000).int32(1).str("x").bytes, FailsIn::Configuration,
         L"Internal Error: readInt"},
        {"setting length negative", header().int32(1).int32(122).int32(-1).raw("xxxx").bytes,
         FailsIn::Configuration, L"Internal Error: readString", R"(ERROR: block length -1 at \d+ exceeds the media)"},
        {"setting length beyond the file", header().int32(1).int32(122).int32(100).raw("x").bytes,
         FailsIn::Configuration, L"Internal Error: readString"},
        // The settings are read once, as text: a negative length fails
        // there (skipBlock's own failure is among the primitives).
        {"setting length negative, longer block", header().int32(1).int32(122).int32(-8).raw("xxxxxxxx").bytes,
         FailsIn::Configuration, L"Internal Error: readString"},
        {"message count beyond the data", header().int32(0).int32(5).int32(1).wstr(L"x").bytes, FailsIn::Messages,
         L"Internal Error: readInt"},
        {"message length negative", header().int32(0).int32(1).int32(1).int32(-2).raw("xxxx").bytes,
         FailsIn::Messages, L"Internal Error: readWString", R"(ERROR: block length -2 at \d+ exceeds the media)"},
        {"message length beyond the file", header().int32(0).int32(1).int32(1).int32(1 << 30).bytes,
         FailsIn::Messages, L"Internal Error: readWString"},
        {"language code beyond the file", header().int32(0).int32(0).int32(1).int32(99).raw("de").bytes,
         FailsIn::Messages, L"Internal Error: readString", R"(ERROR: block length 99 at \d+ exceeds the media)"},
        {"language entries beyond the data",
         header().int32(0).int32(0).int32(1).str("de").int32(3).int32(1).wstr(L"x").bytes, FailsIn::Messages,
         L"Internal Error: readInt"},
        {"settings intact, messages damaged",
         header().int32(1).int32(122).str("kept.Main").int32(1).int32(20013).int32(-6).raw("xx").bytes,
         FailsIn::Messages, L"Internal Error: readWString", R"(ERROR: block length -6 at \d+ exceeds the media)"},
    };
    // For each case, first readConfiguration, then selectMessages when the configuration succeeds
    // and damage is expected later.
    LogCursor log(logPath);
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = useMedia(c.media);
        // Drops older entries so configurationEntries holds only what readConfiguration logged.
        log.next();
        const Result<ConfigBlock> block = readConfiguration(path);
        const std::vector<std::string> configurationEntries = log.next();
        if (c.failsIn == FailsIn::Configuration) {
            ASSERT_FALSE(block.ok());
            EXPECT_EQ(block.failure().messageId, 0);
            EXPECT_EQ(block.failure().text, c.message);
            EXPECT_EQ(block.failure().exitCode, 1);
            if (c.logged) {
                EXPECT_TRUE(anyMatches(configurationEntries, c.logged)) << c.logged;
            }
            continue;
        }
        ASSERT_TRUE(block.ok()) << narrow(failureText(block.status()));
        // Damaged messages do not fail the configuration; the error is kept in messagesError until
        // the messages are selected.
        EXPECT_EQ(block->messagesError.has_value(), c.failsIn == FailsIn::Messages);
        if (c.logged) {
            // The messages' error entry must not be logged while the configuration is read; it
            // appears only when selectMessages reports it.
            EXPECT_FALSE(anyMatches(configurationEntries, c.logged)) << "reported by the messages only";
        }
        const Result<Messages> messages = selectMessages(*block, {L"setup.exe"});
        if (c.failsIn == FailsIn::Nothing) {
            EXPECT_TRUE(messages.ok()) << narrow(failureText(messages.status()));
            continue;
        }
        ASSERT_FALSE(messages.ok());
        EXPECT_EQ(messages.failure().messageId, 0);
        EXPECT_EQ(messages.failure().text, c.message);
        EXPECT_EQ(messages.failure().exitCode, 1);
        if (c.logged) {
            EXPECT_TRUE(anyMatches(log.next(), c.logged)) << c.logged;
        }
    }
    // The settings in front of damaged messages are there.
    const Result<ConfigBlock> kept = readConfiguration(useMedia(cases[std::size(cases) - 1].media));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(Settings(kept->settings).text(122), "kept.Main");

    const Result<ConfigBlock> empty = readConfiguration(useMedia(header().int32(0).int32(0).int32(0).bytes));
    ASSERT_TRUE(empty.ok());
    // With three zero counts the configuration is 12 bytes, so the files start at 512 +
    // MEDIA_HEADER_SIZE + 12.
    EXPECT_EQ(empty->includedFilesOffset, 512u + MEDIA_HEADER_SIZE + 12);
}

// The bytes vary with position: i * 7 alone would repeat every 256 bytes, and adding i / 251
// shifts each run of 251. A misplaced chunk therefore changes the CRC.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Builds a header by hand: magic, flag, stored CRC as int32, checked length as int64, then `rest`.
// This makes 4 + 4 + 4 + 8 bytes before `rest`.
std::string checkedMedia(int32_t flag, uint32_t crc, int64_t length, const std::string& rest = "") {
    return MediaBytes().int32(static_cast<int32_t>(MEDIA_MAGIC)).int32(flag).int32(static_cast<int32_t>(crc))
               .int64(length).raw(rest).bytes;
}

TEST_F(MediaReader, VerifyMediaAcceptsOnlyAMatchingChecksum) {
    const std::string manifest = testManifest("", R"("files": [{"name": "a.txt", "text": "some included text"}])");
    // Three zero counts, an empty configuration of 12 bytes, whose CRC the cases below store.
    const std::string configOnly = MediaBytes().int32(0).int32(0).int32(0).bytes;
    const uint32_t configCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(configOnly.data()), 12));
    // Three and a half reads' worth behind the configuration.
    const std::string big = configOnly + pattern(3 * (1 << 20) + (1 << 19));
    const uint32_t bigCrc =
        static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(big.data()), big.size()));
    // A read past the end logs the count of bytes actually behind the header, here the whole of
    // `big`.
    const std::string bigPastTheEnd = R"(ERROR: check ReadFile failed 0 \d+ )" + std::to_string(big.size());
    // One verification case. A failing case names the start of the failure text; `logged` is a
    // pattern one new entry must match.
    struct Case {
        const char* what;
        std::function<std::wstring()> prepare;  // the media's path
        const char* ends;    // null: passes; else the start of the text the failure names
        const char* logged;  // a regular expression some new entry matches, or null
        bool checks;         // the checked range is read
        bool enabled = true;  // false: the run's "-nocheck"
    };
    // In the patterns, "(\d+) \1" requires the computed CRC to equal the stored one, and "(?!\1)"
    // requires them to differ. "L negative" checks nothing: the CRC of no bytes is 0 and matches
    // the stored 0. The header cut at 10 bytes ends inside the CRC (4 + 4 + 2); the cut at 16 ends
    // inside the length (12 + 4).
    const Case cases[] = {
        {"intact", [&] { return packOnStub(manifest); }, nullptr, R"(checksums: (\d+) \1 (-?\d+) \2)", true},
        {"flipped byte",
         [&] {
             const std::wstring path = packOnStub(manifest);
             flipByte(path, 512 + 40);
             return path;
         },
         "The installer is damaged.", R"(checksums: (\d+) (?!\1)\d+ .*)", true},
        {"flipped byte, -nocheck",
         [&] {
             const std::wstring path = packOnStub(manifest);
             flipByte(path, 512 + 40);
             return path;
         },
         nullptr, nullptr, false, false},
        {"flipped byte, flag off",
         [&] {
             const std::wstring path = packOnStub(testManifest("", R"("integrity": false)"));
             flipByte(path, 512 + 30);
             return path;
         },
         nullptr, nullptr, false},
        {"wrong magic",
         [&] {
             const std::wstring path = packOnStub(manifest);
             flipByte(path, 512);
             return path;
         },
         "The installer is damaged.", nullptr, false},
        {"L = 0, CRC 0", [&] { return useMedia(checkedMedia(1, 0, 0, configOnly)); }, nullptr, "checksums: 0 0 0 0",
         true},
        {"L = 0, CRC not 0", [&] { return useMedia(checkedMedia(1, 5, 0, configOnly)); }, "The installer is damaged.",
         "checksums: 0 5 0 5", true},
        {"L negative", [&] { return useMedia(checkedMedia(1, 0, -5, configOnly)); }, nullptr, "checksums: 0 0 0 0",
         true},
        {"L covering the configuration", [&] { return useMedia(checkedMedia(1, configCrc, 12, configOnly)); },
         nullptr, nullptr, true},
        // The standard CRC-32 check value: "123456789" gives 0xCBF43926.
        {"CRC-32 check value", [&] { return useMedia(checkedMedia(1, 0xCBF43926u, 9, "123456789")); }, nullptr,
         "checksums: 3421780262 3421780262 -873187034 -873187034", true},
        {"L past the end", [&] { return useMedia(checkedMedia(1, configCrc, 13, configOnly)); },
         "Internal error 34.", R"(ERROR: check ReadFile failed 0 \d+ 12)", true},
        // Media longer than one read: the reads run ahead of the check.
        {"several reads, intact",
         [&] { return useMedia(checkedMedia(1, bigCrc, static_cast<int64_t>(big.size()), big)); }, nullptr,
         R"(checksums: (\d+) \1 (-?\d+) \2)", true},
        {"several reads, last byte differs",
         [&] { return useMedia(checkedMedia(1, bigCrc ^ 1, static_cast<int64_t>(big.size()), big)); },
         "The installer is damaged.", R"(checksums: (\d+) (?!\1)\d+ .*)", true},
        {"several reads, L past the end",
         [&] { return useMedia(checkedMedia(1, bigCrc, static_cast<int64_t>(big.size()) + 1, big)); },
         "Internal error 34.", bigPastTheEnd.c_str(), true},
        {"header cut in the CRC", [&] { return useMedia(checkedMedia(1, 0, 0).substr(0, 10)); },
         "Internal Error: readInt", nullptr, false},
        {"header cut in L", [&] { return useMedia(checkedMedia(1, 0, 0).substr(0, 16)); },
         "Internal Error: readLong", nullptr, false},
    };
    // The messages of the test installers, for the texts the failures name.
    const Messages messages = packedConfiguration(dir, testManifest(), L"messages.exe").messages;
    LogCursor log(logPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = c.prepare();
        log.next();
        // c.enabled false has the same effect as the run's "-nocheck": the checked range is not
        // read.
        const Status status = verifyMedia(path, c.enabled, noProgress());
        EXPECT_EQ(status.ok(), c.ends == nullptr);
        if (c.ends) {
            EXPECT_EQ(status.failure().exitCode, 1);
            EXPECT_TRUE(startsWith(failureText(status, messages), widen(c.ends))) << narrow(failureText(status, messages));
            const bool damaged = std::string(c.ends) == "The installer is damaged.";
            // A damaged media is shown in the media box with message 20016. Every other failure is
            // a plain message.
            EXPECT_EQ(status.failure().display, damaged ? Failure::Display::MediaBox : Failure::Display::Message);
            if (damaged) {
                EXPECT_EQ(status.failure().messageId, 20016);
            }
        }
        const std::vector<std::string> entries = log.next();
        if (c.logged) {
            EXPECT_TRUE(anyMatches(entries, c.logged)) << c.logged;
        }
        // "verifying integrity length" is logged exactly when the checked range is read.
        EXPECT_EQ(anyStartsWith(entries, "verifying integrity length"), c.checks);
    }
}

// A processor without carry-less multiplication (older machines that still
// run Windows 7) checks with zlib's CRC instead; here the switch forces that
// path, since every machine the tests run on has the instruction.
TEST_F(MediaReader, VerifyMediaGivesTheSameAnswerWithoutFolding) {
    ASSERT_TRUE(writeFile(dir.file(L"big.bin"), pattern(3 * (1 << 20) + 99)));
    const std::wstring intact = packOnStub(testManifest("", R"("files": [{"name": "big.bin", "path": "big.bin"}])"));
    const std::wstring damaged = packOnStub(testManifest("", R"("files": [{"name": "big.bin", "path": "big.bin"}])"),
                                            L"damaged.exe");
    // The flipped byte lies inside the 3 MiB file, well into the checked range.
    flipByte(damaged, 512 + 2000000);
    for (const bool folding : {true, false}) {
        SCOPED_TRACE(folding ? "folding" : "zlib");
        // false forces zlib's CRC; true allows the folding path.
        crc32AllowFastPath(folding);
        EXPECT_TRUE(verifyMedia(intact, true, noProgress()).ok());
        const Status status = verifyMedia(damaged, true, noProgress());
        EXPECT_FALSE(status.ok());
        if (!status.ok()) {
            EXPECT_EQ(status.failure().messageId, 20016);
        }
    }
    // Restores the fast path so the tests after this one run with it allowed.
    crc32AllowFastPath(true);
}

TEST_F(MediaReader, VerifyMediaReportsProgress) {
    ASSERT_TRUE(writeFile(dir.file(L"big.bin"), std::string(2000000, 'b')));
    const std::wstring path = packOnStub(testManifest("", R"("files": [{"name": "big.bin", "path": "big.bin"}])"));
    RecordingProgress progress;
    EXPECT_TRUE(verifyMedia(path, true, progress).ok());
    const std::vector<int>& positions = progress.positions;
    EXPECT_TRUE(progress.ranges.empty());
    // 2,000,000 bytes in 64 KiB chunks makes about 30 reads, so at least 25 positions are
    // expected.
    ASSERT_GE(positions.size(), 25u);  // 2 MB in chunks of 64 KiB
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // Sorted with no equal neighbours means each percent is strictly greater than the one before.
    EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "only growing percents";
    EXPECT_GT(positions.front(), 0);
    EXPECT_EQ(positions.back(), 100);

    // Without a check: the range becomes 100 to 400 and the position 101.
    RecordingProgress unchecked;
    EXPECT_TRUE(verifyMedia(path, false, unchecked).ok());
    EXPECT_EQ(unchecked.ranges, (std::vector<std::pair<int, int>>{{100, 400}}));
    // Without a check there is one range, (100, 400), and one position, 101.
    EXPECT_EQ(unchecked.positions, std::vector<int>{101});
}

TEST_F(MediaReader, VerifyMediaStopsReadingWhenCancelled) {
    ASSERT_TRUE(writeFile(dir.file(L"big.bin"), std::string(2000000, 'b')));
    const std::wstring path = packOnStub(testManifest("", R"("files": [{"name": "big.bin", "path": "big.bin"}])"));
    LogCursor log(logPath);
    // Cancelled before the check, or after the first or third position:
    // success (the launcher sees the cancel), and no further reads.
    for (const size_t cancelAfter : {size_t{0}, size_t{1}, size_t{3}}) {
        SCOPED_TRACE(cancelAfter);
        RecordingProgress progress;
        // With 0 the cancel is set from the start; otherwise it is raised after that many
        // positions.
        progress.cancel = cancelAfter == 0;
        progress.cancelAfterPositions = cancelAfter;
        log.next();
        const Status status = verifyMedia(path, true, progress);
        // A cancel is not a failure: the status is ok, and the missing "checksums:" entry shows
        // the check did not finish.
        EXPECT_TRUE(status.ok()) << narrow(failureText(status));
        EXPECT_EQ(progress.positions.size(), cancelAfter) << "the positions stop";
        const std::vector<std::string> entries = log.next();
        EXPECT_TRUE(anyStartsWith(entries, "verifying integrity length"));
        EXPECT_FALSE(anyStartsWith(entries, "checksums:")) << "the check did not end";
    }
}

TEST_F(MediaReader, CopyMediaBlockCopiesAndDescramblesInChunks) {
    constexpr int64_t chunk = MEDIA_COPY_CHUNK;
    const std::string source = pattern(2 * chunk + 20000);
    ASSERT_TRUE(writeFile(dir.file(L"source.bin"), source));
    // The counts cover zero, one, values around 6000, and the chunk boundaries both within one
    // chunk and across several.
    for (const int64_t count : {int64_t{0}, int64_t{1}, int64_t{5999}, int64_t{6000}, int64_t{6001}, int64_t{18005},
                                chunk - 1, chunk, chunk + 1, 2 * chunk + 5}) {
        for (const bool descramble : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (descramble ? " descrambled" : ""));
            ScopedHandle in(CreateFileW(dir.file(L"source.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
            ScopedHandle out(CreateFileW(dir.file(L"target.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                         nullptr));
            EXPECT_EQ(copyMediaBlock(in.get(), out.get(), count, descramble, noProgress()), 0);
            // The source handle stands exactly `count` bytes in, so nothing beyond the block is
            // read.
            EXPECT_EQ(handlePosition(in.get()), static_cast<uint64_t>(count)) << "reads no further than asked";
            out.reset();
            std::string expected = source.substr(0, static_cast<size_t>(count));
            // Descrambling XORs each byte with SCRAMBLE_BYTE.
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
        // Asks for 20,100 bytes from a 20,000-byte source. The result is 1, and the 20,000 bytes
        // that were read are still written.
        EXPECT_EQ(copyMediaBlock(in.get(), out.get(), 20100, false, noProgress()), 1);
        out.reset();
        EXPECT_EQ(readFile(dir.file(L"target.bin")).size(), 20000u);
        const std::vector<std::string> entries = log.next();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(ERROR: ReadFile failed 0 \d+ 20000)"))) << entries[0];
    }
    {  // The target cannot be written: 2.
        ASSERT_TRUE(writeFile(dir.file(L"readonly.bin"), ""));
        ScopedHandle in = open(GENERIC_READ, OPEN_EXISTING, L"source.bin");
        // The target is opened read-only, so the first write fails and the result is 2.
        ScopedHandle out = open(GENERIC_READ, OPEN_EXISTING, L"readonly.bin");
        EXPECT_EQ(copyMediaBlock(in.get(), out.get(), 10000, false, noProgress()), 2);
        EXPECT_EQ(log.next(), std::vector<std::string>{"ERROR: WriteFile failed 10000 5"}) << "the first chunk";
    }
    // Cancelled: the chunk in hand is written, then 0. The cancel is asked
    // after every chunk.
    ASSERT_TRUE(writeFile(dir.file(L"large.bin"), pattern(3 * MEDIA_COPY_CHUNK)));
    RecordingProgress cancelled;
    cancelled.cancel = true;
    CancelOnAsk secondAsk(2);
    // The always-cancelling progress stops after one chunk. CancelOnAsk(2) stops after two,
    // because the cancel is asked once per chunk.
    const std::pair<const Progress*, size_t> cancels[] = {{&cancelled, 1}, {&secondAsk, 2}};
    for (const auto& [progress, chunks] : cancels) {
        SCOPED_TRACE(chunks);
        ScopedHandle in = open(GENERIC_READ, OPEN_EXISTING, L"large.bin");
        ScopedHandle out = open(GENERIC_WRITE, CREATE_ALWAYS, L"target.bin");
        EXPECT_EQ(copyMediaBlock(in.get(), out.get(), 3 * MEDIA_COPY_CHUNK, true, *progress), 0);
        // The source stands at chunks × MEDIA_COPY_CHUNK, so no chunk was read beyond those
        // written.
        EXPECT_EQ(handlePosition(in.get()), chunks * MEDIA_COPY_CHUNK) << "reads no further";
        out.reset();
        EXPECT_EQ(readFile(dir.file(L"target.bin")).size(), chunks * MEDIA_COPY_CHUNK);
    }
    // The cancelled copies log nothing.
    EXPECT_TRUE(log.next().empty()) << "a cancel is no error";
}

// A block of several chunks is read ahead of the writes: a failure on either
// side stops at once, reports what was copied, and leaves the source right
// behind the copied bytes.
TEST_F(MediaReader, CopyMediaBlockReadingAheadStopsAtTheFirstFailure) {
    constexpr int64_t chunk = MEDIA_COPY_CHUNK;
    const std::string source = pattern(2 * chunk + chunk / 2);
    ASSERT_TRUE(writeFile(dir.file(L"source.bin"), source));
    ASSERT_TRUE(writeFile(dir.file(L"readonly.bin"), ""));
    const auto open = [&](DWORD access, DWORD disposition, const wchar_t* name) {
        return ScopedHandle(CreateFileW(dir.file(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        disposition, 0, nullptr));
    };
    LogCursor log(logPath);
    log.next();
    {  // The source ends half-way through the third chunk.
        ScopedHandle in = open(GENERIC_READ, OPEN_EXISTING, L"source.bin");
        ScopedHandle out = open(GENERIC_WRITE, CREATE_ALWAYS, L"target.bin");
        // Three chunks are asked from two and a half. The result is 1, the source stands at its
        // end, and all 2.5 chunks are written descrambled.
        EXPECT_EQ(copyMediaBlock(in.get(), out.get(), 3 * chunk, true, noProgress()), 1);
        EXPECT_EQ(handlePosition(in.get()), source.size());
        out.reset();
        std::string expected = source;
        for (char& c : expected) c = static_cast<char>(c ^ SCRAMBLE_BYTE);
        EXPECT_EQ(readFile(dir.file(L"target.bin")), expected) << "every byte read is written, descrambled";
        const std::vector<std::string> entries = log.next();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(ERROR: ReadFile failed 0 \d+ )" +
                                                            std::to_string(source.size()))))
            << entries[0];
    }
    {  // The first write fails while the next chunks are being read.
        ScopedHandle in = open(GENERIC_READ, OPEN_EXISTING, L"source.bin");
        ScopedHandle out = open(GENERIC_READ, OPEN_EXISTING, L"readonly.bin");
        EXPECT_EQ(copyMediaBlock(in.get(), out.get(), 2 * chunk, false, noProgress()), 2);
        // The reads ran ahead of the failed first write, yet the source is moved back to 0, right
        // behind the zero bytes copied.
        EXPECT_EQ(handlePosition(in.get()), 0u) << "nothing was copied";
        EXPECT_EQ(log.next(), std::vector<std::string>{"ERROR: WriteFile failed " + std::to_string(chunk) + " 5"});
    }
}

// A media that begins beyond 4 GiB (a sparse file): the configuration, the
// recorded offset, the integrity check and a block copy from there.
TEST_F(MediaReader, PositionsBeyondFourGibibytes) {
    // 0x110000000 is 4 GiB plus 256 MiB, so every offset in this test needs more than 32 bits.
    constexpr uint64_t mediaStart = 0x110000000ull;
    const std::string config = MediaBytes()
                                   .int32(1).int32(122).str("far.Main")
                                   .int32(1).int32(20013).wstr(L"Far Setup")
                                   .int32(0)
                                   .bytes;
    // Stored scrambled, so the descrambling copy below must give back "payload".
    std::string included = "payload";
    for (char& c : included) c = static_cast<char>(c ^ SCRAMBLE_BYTE);
    // The checked range is the configuration, the int64 block length 7, and the seven scrambled
    // bytes.
    const std::string checked = config + MediaBytes().int64(7).raw(included).bytes;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(checked.data()),
                                                     static_cast<uInt>(checked.size())));
    const std::wstring path = dir.file(L"far.exe");
    ASSERT_TRUE(writeImageWithMedia(path, mediaStart, checkedMedia(1, crc, static_cast<int64_t>(checked.size()), checked)));

    const Result<ConfigBlock> block = readConfiguration(path);
    ASSERT_TRUE(block.ok()) << narrow(failureText(block.status()));
    const Result<Messages> messages = selectMessages(*block, {L"setup.exe"});
    ASSERT_TRUE(messages.ok());
    EXPECT_EQ(Settings(block->settings).text(122), "far.Main");
    EXPECT_EQ(messages->text(20013), L"Far Setup");
    // The files begin behind the header and the configuration, counted from the start beyond 4
    // GiB.
    EXPECT_EQ(block->includedFilesOffset, mediaStart + MEDIA_HEADER_SIZE + config.size());

    LogCursor log(logPath);
    log.next();
    EXPECT_TRUE(verifyMedia(path, true, noProgress()).ok());
    const std::vector<std::string> entries = log.next();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "starting at " + std::to_string(mediaStart));

    Result<ScopedHandle> in = openMediaFile(path);
    ASSERT_TRUE(in.ok());
    FileSource source(in->get());
    ::MediaReader reader(source);
    // The reader and copyMediaBlock share the handle: after seek and readLong, the handle stands
    // right at the block's 7 bytes, where the copy starts.
    ASSERT_TRUE(reader.seek(block->includedFilesOffset));
    int64_t size = 0;
    ASSERT_TRUE(reader.readLong(size));
    ScopedHandle out(CreateFileW(dir.file(L"payload.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_EQ(copyMediaBlock(in->get(), out.get(), size, true, noProgress()), 0);
    out.reset();
    EXPECT_EQ(readFile(dir.file(L"payload.txt")), "payload");
}

}  // namespace
