// Extraction of the included files from crafted media: records in the order
// of the names, the one directory level, empty records, names running out,
// the position behind the records, read and write failures, and names that
// would leave the extraction directory.
#include <gtest/gtest.h>

#include "discovery_support.h"
#include "host/handles.h"
#include "media/included_files.h"

using namespace qlxtest;

namespace {

// One record: the size, then the bytes scrambled.
std::string record(const std::string& data, int64_t size) {
    // The size is written as given rather than taken from the data, so a record can promise more
    // bytes than follow (100 over 10) or carry a zero or negative size; the data bytes are XORed
    // with SCRAMBLE_BYTE, and the extracted files come back unscrambled.
    std::string scrambled = data;
    for (char& c : scrambled) c = static_cast<char>(c ^ SCRAMBLE_BYTE);
    return MediaBytes().int64(size).raw(scrambled).bytes;
}
// An honest record, e.g. record("abc"): an 8-byte size of 3, then 3 scrambled bytes, 11 bytes in
// all.
std::string record(const std::string& data) { return record(data, static_cast<int64_t>(data.size())); }

// Each test gets a fresh "extract" directory below the fixture's directory; `directory` is its
// narrow form, which the log entries compared through path() use.
class IncludedFiles : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        extraction = dir.file(L"extract");
        ASSERT_TRUE(CreateDirectoryW(extraction.c_str(), nullptr));
        directory = narrow(extraction);
    }

    // An installer whose settings name the files (2002 and 2003) and whose
    // included-file area is `area`, byte for byte.
    void useMedia(const std::string& count, const std::string& names, const std::string& area) {
        // 2002 carries the count and 2003 the semicolon-separated names; message 1009 holds "{0}"
        // so that failureText can render "Internal error 11.".
        useSettings("\"2002\": \"" + count + "\", \"2003\": \"" + jsonEscape(names) + "\"",
                    R"("1000": "Error", "1009": "Internal error {0}.")");
        // The configuration tells where the included-file area begins; the file is cut there and
        // `area` appended, so every byte from that offset on is the test's own.
        const Result<ConfigBlock> block = readConfiguration(mediaPath);
        ASSERT_TRUE(block.ok()) << narrow(failureText(block.status()));
        includedFilesOffset = static_cast<int64_t>(block->includedFilesOffset);
        const std::string bytes = readFile(mediaPath);
        ASSERT_LE(static_cast<size_t>(includedFilesOffset), bytes.size());
        ASSERT_TRUE(writeFile(mediaPath, bytes.substr(0, static_cast<size_t>(includedFilesOffset)) + area));
        // The entries logged so far are read and dropped, so the lists compared later start at
        // "extracting files".
        entries();
    }
    // Extracts the files of the media into the extraction directory.
    Result<ExtractionOutcome> extract() {
        return extractIncludedFiles(mediaPath, includedFilesOffset, settings, directory, progress);
    }
    // The code of an extraction that is to return one (no failure).
    int extractedCode() {
        // A failed extraction yields -1, a code no test expects, and leaves
        // afterIncludedFilesOffset unchanged.
        const Result<ExtractionOutcome> outcome = extract();
        EXPECT_TRUE(outcome.ok()) << narrow(failureText(outcome.status(), messages));
        if (!outcome) return -1;
        afterIncludedFilesOffset = outcome->afterIncludedFilesOffset;
        return outcome->code;
    }
    std::string extracted(const std::wstring& name) const { return readFile(extraction + L"\\" + name); }
    bool present(const std::wstring& name) const { return qlxtest::fileExists(extraction + L"\\" + name); }
    std::string path(const std::string& name) const { return directory + "\\" + name; }

    std::wstring extraction;
    std::string directory;
    int64_t includedFilesOffset = 0;
    // Stays -1 until a successful extraction reports where the records end.
    int64_t afterIncludedFilesOffset = -1;
};

TEST_F(IncludedFiles, RecordsBecomeFilesInTheOrderOfTheNames) {
    std::string large(70000, '\0');
    // A byte pattern without a short period, so a misplaced or repeated chunk would not compare
    // equal.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 300);
    // The trailing text stands for the data behind the records and must not be consumed.
    const std::string area = record("abc") + record(large) + record("z") + "data for the Java side";
    // The empty name between "sub\large.bin" and "last" takes no record: the third record ("z")
    // still lands in "last".
    useMedia("3", "first.txt;sub\\large.bin;;last", area);
    EXPECT_EQ(extractedCode(), 0);
    EXPECT_EQ(extracted(L"first.txt"), "abc");
    EXPECT_EQ(extracted(L"sub\\large.bin"), large);
    EXPECT_EQ(extracted(L"last"), "z");
    // Three records of 8+3, 8+70000 and 8+1 bytes: the records end 70028 bytes after
    // includedFilesOffset.
    EXPECT_EQ(afterIncludedFilesOffset,
              includedFilesOffset + static_cast<int64_t>(area.size() - std::string("data for the Java side").size()));
    const std::vector<std::string> expected = {
        "extracting files",
        "Included files: 3",
        "extracting " + path("first.txt") + " (size: 3)",
        "creating directory " + path("sub"),
        "extracting " + path("sub\\large.bin") + " (size: 70000)",
        "extracting " + path("last") + " (size: 1)",
        "extracting files done",
    };
    EXPECT_EQ(entries(), expected);
}

TEST_F(IncludedFiles, CountAndNamesDecideHowManyRecordsAreRead) {
    struct Case {
        const char* what;
        const char* count;
        const char* names;
        std::vector<std::wstring> created, absent;
        size_t recordsRead;
    };
    // Sizes 11, 8, 8 and 12 bytes; the size-0 and size--5 records carry no data bytes.
    const std::string records[] = {record("one"), record("", 0), record("", -5), record("four")};
    // Case 2: "a" takes "one", "b" takes the empty record and gets no file, and the names run out,
    // so two records are read (19 bytes). Case 1 reads all four (39 bytes), case 3 only the first
    // (11).
    const Case cases[] = {
        {"empty and negative records create no file", "4", "a;b;c;d", {L"a", L"d"}, {L"b", L"c"}, 4},
        {"names run out before the count", "9", ";;a;;b;", {L"a"}, {L"b", L"c", L"d"}, 2},
        {"the count ends before the names", "1", "a;b;c;d", {L"a"}, {L"b", L"c", L"d"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files left by the previous case would otherwise satisfy present().
        removeTree(extraction);
        ASSERT_TRUE(CreateDirectoryW(extraction.c_str(), nullptr));
        useMedia(c.count, c.names, records[0] + records[1] + records[2] + records[3] + "trailing");
        EXPECT_EQ(extractedCode(), 0);
        for (const std::wstring& name : c.created) EXPECT_TRUE(present(name)) << narrow(name);
        for (const std::wstring& name : c.absent) EXPECT_FALSE(present(name)) << narrow(name);
        int64_t end = includedFilesOffset;
        for (size_t i = 0; i < c.recordsRead; ++i) end += static_cast<int64_t>(records[i].size());
        EXPECT_EQ(afterIncludedFilesOffset, end);
        EXPECT_TRUE(has(entries(), "extracting files done"));
    }
}

TEST_F(IncludedFiles, NoFilesOpenNothing) {
    useMedia("0", "a;b", record("x"));
    // With a count of 0 the media path is swapped for a file that does not exist; success shows
    // extraction never opens it.
    mediaPath = dir.file(L"no such file.exe");  // would fail if it were opened
    EXPECT_EQ(extractedCode(), 0);
    EXPECT_FALSE(present(L"a"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"extracting files", "Included files: 0"}));
    // The data for the Java side begins right behind the configuration.
    EXPECT_EQ(afterIncludedFilesOffset, includedFilesOffset);
}

// Only the first directory level is created: "x" is made, "x\y" is not, so creating the file fails
// with message 1009 and detail "11".
TEST_F(IncludedFiles, OnlyTheFirstDirectoryLevelIsCreated) {
    useMedia("1", "x\\y\\z.txt", record("deep"));
    const Result<ExtractionOutcome> failed = extract();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure().messageId, 1009);
    EXPECT_EQ(failed.failure().text, L"11");
    EXPECT_EQ(failed.failure().exitCode, 1);
    // "Internal error 11." is exactly 18 characters.
    EXPECT_EQ(failureText(failed.status(), messages).substr(0, 18), L"Internal error 11.");
    const std::vector<std::string> logged = entries();
    EXPECT_TRUE(has(logged, "creating directory " + path("x")));
    EXPECT_FALSE(starting(logged, "ERROR: could not create " + path("x\\y\\z.txt")).empty());
    EXPECT_TRUE(present(L"x")) << "the media layer removes nothing; the launcher's exit routine clears up";
    EXPECT_FALSE(present(L"x\\y"));

    // With "x\y" already present, the same name extracts; useMedia rewrites the media and drops
    // the earlier log entries.
    ASSERT_TRUE(CreateDirectoryW((extraction + L"\\x\\y").c_str(), nullptr));
    useMedia("1", "x\\y\\z.txt", record("deep"));
    EXPECT_EQ(extractedCode(), 0);
    EXPECT_EQ(extracted(L"x\\y\\z.txt"), "deep");
    EXPECT_FALSE(has(entries(), "ERROR: failed to create directory " + path("x"))) << "it existed already";
}

TEST_F(IncludedFiles, ADirectoryThatCannotBeMadeIsOnlyLogged) {
    // "|" cannot appear in a Windows name, so the directory cannot be made; that is only logged,
    // and the file's creation then fails with the same internal error.
    useMedia("1", "bad|name\\file.txt", record("x"));
    const std::string error = "ERROR: failed to create directory " + path("bad|name");
    const Result<ExtractionOutcome> failed = extract();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure().exitCode, 1);
    EXPECT_EQ(failureText(failed.status(), messages).substr(0, 18), L"Internal error 11.");
    EXPECT_TRUE(has(entries(), error));
}

TEST_F(IncludedFiles, ReadFailuresReturnOneAndKeepWhatWasWritten) {
    // The record promises more bytes than the media holds.
    useMedia("2", "cut.bin;never.bin", MediaBytes().int64(100).raw(std::string(10, 'x')).bytes);
    // A read failure is a return code of 1, not a failure status.
    EXPECT_EQ(extractedCode(), 1);
    EXPECT_EQ(extracted(L"cut.bin").size(), 10u);
    EXPECT_FALSE(present(L"never.bin"));
    const std::vector<std::string> logged = entries();
    const std::vector<std::string> readFailures = starting(logged, "ERROR: ReadFile failed 0 ");
    ASSERT_EQ(readFailures.size(), 1u);
    // The entry's last field is the count of bytes read before the failure.
    EXPECT_EQ(readFailures[0].substr(readFailures[0].size() - 3), " 10");  // after the ten bytes there were
    EXPECT_EQ(logged.back(), "ERROR: Failed to extract " + path("cut.bin"));

    // A size field cut short fails with the read primitive's message.
    useMedia("1", "a", std::string("\x01\x02\x03", 3));
    const Result<ExtractionOutcome> cut = extract();
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.failure().exitCode, 1);
    EXPECT_EQ(cut.failure().messageId, 0);
    EXPECT_EQ(cut.failure().text, L"Internal Error: readLong");
    EXPECT_FALSE(present(L"a"));
}

TEST_F(IncludedFiles, WriteFailuresReturnTwo) {
    // A link to /dev/full: every write fails with "disk full".
    const UnixSymlink full(L"Z:\\dev\\full", extraction + L"\\full");
    // Wine gives a device no file attributes: try to open it for writing.
    ScopedHandle probe(CreateFileW((extraction + L"\\full").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    if (!probe.valid()) GTEST_SKIP() << "CreateFileW cannot open /dev/full through a link made with ln -s";
    // The probe opened the device with no sharing, so it is closed before the extraction opens the
    // same path.
    probe.reset();
    useMedia("1", "full", record("some bytes"));
    // A write failure returns 2; "10" in the entry matches the ten bytes of "some bytes".
    EXPECT_EQ(extractedCode(), 2);
    const std::vector<std::string> logged = entries();
    EXPECT_TRUE(has(logged, "ERROR: WriteFile failed 10 112")) << logged[logged.size() - 2];
    EXPECT_EQ(logged.back(), "ERROR: Failed to extract " + path("full"));
}

TEST_F(IncludedFiles, NamesLeavingTheDirectoryAreRefused) {
    // Parent references with either slash, drive-absolute, drive-relative, root-relative and UNC
    // names are all refused, including "sub\..\x.txt", which would resolve back inside.
    const char* const refused[] = {
        "..\\evil.txt", "sub\\..\\..\\evil.txt", "sub\\..\\x.txt", "../evil.txt", "sub/../../evil.txt",
        "C:\\evil.txt", "c:evil.txt", "\\evil.txt", "/evil.txt", "\\\\server\\share\\evil.txt",
    };
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        // "fine.txt" comes first to show that records before a refused name stay extracted and the
        // run returns 1.
        useMedia("2", std::string("fine.txt;") + name, record("fine") + record("evil"));
        EXPECT_EQ(extractedCode(), 1);
        EXPECT_EQ(extracted(L"fine.txt"), "fine");
        const std::vector<std::string> logged = entries();
        EXPECT_TRUE(has(logged, std::string("ERROR: included file name ") + name +
                                    " leaves the extraction directory: refused"));
        EXPECT_EQ(logged.back(), "ERROR: Failed to extract " + path(name));
        // No "sub" directory appears, so the name is checked before any directory is made for it.
        EXPECT_FALSE(has(logged, "creating directory " + path("sub")));
        EXPECT_FALSE(qlxtest::fileExists(dir.file(L"evil.txt")));
        EXPECT_FALSE(qlxtest::fileExists(L"C:\\evil.txt"));
    }
    // Dots that are no parent reference are ordinary names.
    useMedia("3", "a..b.txt;..hidden;sub\\.x", record("1") + record("2") + record("3"));
    EXPECT_EQ(extractedCode(), 0);
    EXPECT_EQ(extracted(L"a..b.txt"), "1");
    EXPECT_EQ(extracted(L"..hidden"), "2");
    EXPECT_EQ(extracted(L"sub\\.x"), "3");
}

TEST_F(IncludedFiles, CancelStopsAfterTheChunkInHand) {
    // Three chunks of data; cancelling before the start still lets exactly one chunk be written
    // before the progress is polled.
    std::string large(3 * MEDIA_COPY_CHUNK, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + i / 4096);
    useMedia("2", "large.bin;next.txt", record(large) + record("next"));
    progress.cancel = true;
    // A cancel returns 0, not a failure, and skips the later files and the closing "extracting
    // files done" entry.
    EXPECT_EQ(extractedCode(), 0);
    EXPECT_EQ(extracted(L"large.bin"), large.substr(0, MEDIA_COPY_CHUNK)) << "one chunk, then the poll";
    EXPECT_FALSE(present(L"next.txt"));
    const std::vector<std::string> logged = entries();
    EXPECT_TRUE(has(logged, "extracting " + path("large.bin") + " (size: " + std::to_string(large.size()) + ")"));
    EXPECT_FALSE(has(logged, "extracting files done"));
}

}  // namespace
