// Native tests of the builder: manifest reading, the media written behind a
// template, the runtime archive, the command line and its errors.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <sstream>

#include "../../src/media/config_ids.h"
#include "../../src/media/media_format.h"
#include "fake_image.h"
#include "qlxpack.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string rather than an error, which the comparisons
// then show.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Missing parent directories are created first, so nested paths such as jre17/lib/... need no
// setup; the temporary stream is closed at the end of the statement, so the data are on disk when
// the call returns.
void writeAll(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Runs a shell command; returns its exit status, standard output and error
// in `output`.
int runCommand(const std::string& command, std::string& output) {
    // "2>&1" merges standard error into the pipe, so `output` holds both streams as the tool wrote
    // them.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    output.clear();
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose returns the wait status, and WEXITSTATUS takes the exit code from it, for example 2
    // for a manifest problem and 1 for a read or write failure.
    return WEXITSTATUS(pclose(pipe));
}

class QlxpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name carries the process id and the test's name, so different tests and concurrent
        // runs use different directories; the remove_all below clears what a crashed earlier run
        // left.
        dir = fs::temp_directory_path() /
              ("qlxpack_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Every test starts with the unsigned fake image as its template, and several tests
        // overwrite it.
        writeAll(dir / "template.exe", fakeImage());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Packs `manifest` (written to the directory) and returns the builder's error.
    std::string build(const std::string& manifest, const fs::path& out) {
        writeAll(dir / "manifest.json", manifest);
        qlxpack::Manifest m;
        std::string error;
        // Loading and building stop at the first failure and return its message; an empty string
        // means both succeeded, which is what the callers compare against.
        if (!qlxpack::loadManifest(dir / "manifest.json", m, error)) return error;
        if (!qlxpack::buildInstaller(m, dir / "template.exe", out, error)) return error;
        return {};
    }

    // Packs setting 122, message 1000 and the one included file a.bin holding
    // `content`, reads the media back into `contents` and returns the
    // installer's bytes.
    std::string packOneFile(const std::string& content, qlxpack::MediaContents& contents) {
        writeAll(dir / "a.bin", content);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; callers check HasFailure() after the call.
        EXPECT_EQ(build(R"({"settings": {"122": "M"}, "messages": {"1000": "E"},
                            "files": [{"name": "a.bin", "path": "a.bin"}]})",
                        dir / "out.exe"),
                  "");
        std::string error;
        EXPECT_TRUE(qlxpack::readMedia(dir / "out.exe", contents, error)) << error;
        return readAll(dir / "out.exe");
    }

    // Runs the command-line tool; returns its exit status, output in `output`.
    int runTool(const std::string& args, std::string& output) {
        // The arguments are joined with single spaces and not quoted, so a path containing a space
        // must be quoted by the caller, as the signing test does.
        return runCommand(std::string(QLXPACK_EXE) + " " + args, output);
    }
    // `qlxpack build` of `manifest` (in the directory) with the directory's
    // template into out.exe.
    int runBuild(const std::string& manifest, std::string& output, const std::string& more = "") {
        // `more` is appended as is and must start with its own space, as " --verbose" does.
        return runTool("build " + (dir / manifest).string() + " -t " + (dir / "template.exe").string() + " -o " +
                           (dir / "out.exe").string() + more,
                       output);
    }

    fs::path dir;
};

// Covers settings given by number and by cfg name, a number and a boolean as values, text outside
// ASCII, a surrogate pair in a message, three language blocks including one with an empty code,
// included files from a path and from inline text, a runtime directory, integrity, and further
// data.
const char* const FULL_MANIFEST = R"({
  "settings": {"122": "com.example.Main", "cfgMinJavaVersion": "11", "cfgApplicationType": 1,
               "cfgNoProgressDialog": true, "10201": "caf\u00e9 \u20ac"},
  "messages": {"1000": "Error", "20013": "Setup \u00fc \ud83d\ude00"},
  "languages": [{"code": "de", "messages": {"20013": "Installation"}},
                {"code": "de_CH", "messages": {"20013": "Installation CH", "1000": "Fehler"}},
                {"code": "", "messages": {}}],
  "files": [{"name": "qlxruntime.jar", "path": "payload/runtime.jar"},
            {"name": "empty.txt", "path": "payload/empty.txt"},
            {"name": "sub\\qlxparams.conf", "text": "a=b\n"}],
  "jre": "jre17",
  "integrity": true,
  "data": "payload/java-side.bin"
})";

void writeFullInputs(const fs::path& dir) {
    std::string jar;
    // 70000 bytes that vary with position, so a misplaced or repeated block would change the
    // extracted content.
    for (int i = 0; i < 70000; ++i) jar += static_cast<char>(i * 7 + (i >> 8));
    writeAll(dir / "payload/runtime.jar", jar);
    writeAll(dir / "payload/empty.txt", "");
    writeAll(dir / "payload/java-side.bin", "JAVA-SIDE-DATA");
    writeAll(dir / "jre17/bin/java.exe", "java");
    writeAll(dir / "jre17/release", "JAVA_VERSION=\"17\"\n");
    // The 120-character directory makes the path longer than the 100-byte name field of a tar
    // header, so the archive needs long-name entries; the tar check below relies on this.
    writeAll(dir / "jre17/lib" / std::string(120, 'x') / "long.jar", std::string(1000, 'L'));
}

// Returns the stored bytes rather than decoded text; "<absent>" matches no value the tests expect,
// so a missing setting fails the comparison visibly.
std::string settingValue(const qlxpack::MediaContents& c, int id) {
    for (const auto& s : c.settings)
        if (s.id == id) return s.bytes;
    return "<absent>";
}

TEST_F(QlxpackTest, RoundTripsEveryKindOfEntry) {
    writeFullInputs(dir);
    ASSERT_EQ(build(FULL_MANIFEST, dir / "out.exe"), "");

    qlxpack::MediaContents c;
    std::string error;
    ASSERT_TRUE(qlxpack::readMedia(dir / "out.exe", c, error)) << error;
    EXPECT_EQ(c.mediaStart, 0x1800u);  // PointerToRawData + SizeOfRawData of the last section
    // The installer's first 0x1800 bytes equal the template, so the media is appended behind it
    // and the template's bytes are left unchanged.
    EXPECT_EQ(readAll(dir / "out.exe").substr(0, 0x1800), readAll(dir / "template.exe"));
    EXPECT_EQ(c.magic, MEDIA_MAGIC);
    EXPECT_EQ(c.integrityFlag, 1);
    // Asserted first, so the comparison of checksums below really compares two computed values.
    ASSERT_TRUE(c.crcComputed);
    EXPECT_EQ(c.computedCrc, c.storedCrc);
    // The checked length runs from behind the media header to the end of the file, so it includes
    // the further data.
    EXPECT_EQ(static_cast<uint64_t>(c.checkedLength), c.fileSize - c.mediaStart - MEDIA_HEADER_SIZE);

    EXPECT_EQ(settingValue(c, cfgMainClass), "com.example.Main");
    EXPECT_EQ(settingValue(c, cfgMinJavaVersion), "11");
    // The JSON number 1 and the boolean true are both stored as the text "1".
    EXPECT_EQ(settingValue(c, cfgApplicationType), "1");
    EXPECT_EQ(settingValue(c, cfgNoProgressDialog), "1");
    EXPECT_EQ(settingValue(c, 10201), "caf\xE9 \x80");  // code page 1252
    // Three files come from the manifest, and the builder adds the runtime archive jre.tar.gz as
    // the last one.
    EXPECT_EQ(settingValue(c, cfgIncludedFileCount), "4");
    EXPECT_EQ(settingValue(c, cfgIncludedFileNames), "qlxruntime.jar;empty.txt;sub\\qlxparams.conf;jre.tar.gz");

    ASSERT_EQ(c.messages.size(), 2u);
    EXPECT_EQ(c.messages[0].id, 1000);
    EXPECT_EQ(c.messages[0].text, u"Error");
    EXPECT_EQ(c.messages[1].text, u"Setup \u00fc \U0001F600");
    ASSERT_EQ(c.languages.size(), 3u);
    EXPECT_EQ(c.languages[0].code, "de");
    EXPECT_EQ(c.languages[1].code, "de_CH");
    ASSERT_EQ(c.languages[1].messages.size(), 2u);
    EXPECT_EQ(c.languages[1].messages[0].text, u"Installation CH");
    EXPECT_EQ(c.languages[1].messages[1].id, 1000);
    EXPECT_EQ(c.languages[2].code, "");

    ASSERT_EQ(c.files.size(), 4u);
    std::string content;
    // Index 0 is the 70000-byte jar, and extraction returns its unscrambled content.
    ASSERT_TRUE(qlxpack::extractIncludedFile(dir / "out.exe", c, 0, content, error));
    EXPECT_EQ(content, readAll(dir / "payload/runtime.jar"));
    // The empty file is recorded with size 0 but is still counted and named.
    EXPECT_EQ(c.files[1].size, 0);
    ASSERT_TRUE(qlxpack::extractIncludedFile(dir / "out.exe", c, 2, content, error));
    EXPECT_EQ(content, "a=b\n");
    // The stored bytes are scrambled.
    const std::string raw = readAll(dir / "out.exe").substr(c.files[2].offset, 4);
    // Each stored byte is the content byte XORed with 0x6D.
    EXPECT_EQ(raw, std::string({'a' ^ 0x6D, '=' ^ 0x6D, 'b' ^ 0x6D, '\n' ^ 0x6D}));
    // The further data follow the included files unscrambled and run to the end of the file.
    EXPECT_EQ(readAll(dir / "out.exe").substr(c.afterIncludedFilesOffset), "JAVA-SIDE-DATA");

    // The runtime archive: GNU tar reads it, and setting 151 is its tar size.
    ASSERT_TRUE(qlxpack::extractIncludedFile(dir / "out.exe", c, 3, content, error));
    writeAll(dir / "x/jre.tar.gz", content);
    // A nonzero status from tar fails the test, so GNU tar must be able to read the archive, long
    // names included.
    ASSERT_EQ(std::system(("cd " + (dir / "x").string() + " && tar xzf jre.tar.gz").c_str()), 0);
    EXPECT_EQ(readAll(dir / "x/bin/java.exe"), "java");
    EXPECT_EQ(readAll(dir / "x/lib" / std::string(120, 'x') / "long.jar"), std::string(1000, 'L'));
    gzFile gz = gzopen((dir / "x/jre.tar.gz").c_str(), "rb");
    char buffer[65536];
    // Summing what gzread returns gives the decompressed tar's length, which setting 151 must
    // equal.
    uint64_t tarSize = 0;
    int n;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0) tarSize += static_cast<uint64_t>(n);
    gzclose(gz);
    EXPECT_EQ(settingValue(c, cfgJreArchiveSize), std::to_string(tarSize));
    // A tar consists of 512-byte blocks, so its length is a multiple of 512.
    EXPECT_EQ(tarSize % 512, 0u);

    // inspect prints every part.
    std::string output;
    ASSERT_EQ(runTool("inspect " + (dir / "out.exe").string(), output), 0) << output;
    // inspect prints settings converted back to UTF-8 and escapes backslashes in names; "further
    // data: 14 bytes" is the length of JAVA-SIDE-DATA.
    for (const char* expected :
         {"media start: 6144", "magic: 0xE8E413D5 (ok)", "(match)", "122 cfgMainClass = \"com.example.Main\"",
          "10201 = \"caf\xC3\xA9 \xE2\x82\xAC\"", "20013 = \"Setup \xC3\xBC \xF0\x9F\x98\x80\"",
          "\"de_CH\": 2 messages", "\"sub\\\\qlxparams.conf\" 4 bytes", "\"jre.tar.gz\"",
          "further data: 14 bytes"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
}

TEST_F(QlxpackTest, ExplicitFileSettingsAndIntegrityOffAreKept) {
    writeAll(dir / "a.bin", "AAAA");
    // When given explicitly, the file count, the names and the archive size are kept as written,
    // even 151 = "7" with no runtime, so the one file is listed under the manifest's name
    // renamed.bin.
    ASSERT_EQ(build(R"({"settings": {"2002": "1", "2003": "renamed.bin", "151": "7"},
                        "files": [{"name": "a.bin", "path": "a.bin"}], "integrity": false})",
                    dir / "out.exe"),
              "");
    qlxpack::MediaContents c;
    std::string error;
    ASSERT_TRUE(qlxpack::readMedia(dir / "out.exe", c, error)) << error;
    EXPECT_EQ(c.integrityFlag, 0);
    EXPECT_EQ(settingValue(c, cfgIncludedFileNames), "renamed.bin");
    EXPECT_EQ(settingValue(c, cfgJreArchiveSize), "7");
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.files[0].name, "renamed.bin");
}

TEST_F(QlxpackTest, Utf8SettingsWithCodePage65001) {
    // Under code page 65001 the setting's UTF-8 bytes are stored unchanged; the same text is
    // rejected under the default code page 1252, as an error case below shows.
    ASSERT_EQ(build(R"({"codePage": 65001, "settings": {"146": "\u0434\u0438\u0440"}})", dir / "out.exe"), "");
    qlxpack::MediaContents c;
    std::string error;
    ASSERT_TRUE(qlxpack::readMedia(dir / "out.exe", c, error)) << error;
    EXPECT_EQ(settingValue(c, cfgWorkingDirectory), "\xD0\xB4\xD0\xB8\xD1\x80");
}

TEST_F(QlxpackTest, VerifyDetectsEveryFlippedByteInTheCheckedRange) {
    qlxpack::MediaContents c;
    // 3000 bytes give a checked range of several thousand positions, and each one is flipped once
    // below.
    const std::string good = packOneFile(std::string(3000, 'q'), c);
    ASSERT_FALSE(HasFailure());
    // The checked range begins right behind the media header.
    const uint64_t first = c.mediaStart + MEDIA_HEADER_SIZE;
    // Nothing follows the included file, so the range ends at the end of the file.
    ASSERT_EQ(first + static_cast<uint64_t>(c.checkedLength), good.size());
    uint32_t expected = c.storedCrc;
    for (uint64_t at = first; at < good.size(); ++at) {
        std::string bad = good;
        // Flips one bit, chosen by position: at offset 6170 it is bit 2, since 6170 % 8 = 2.
        bad[at] ^= static_cast<char>(1 << (at % 8));
        // crc32_z(0, nullptr, 0) gives zlib's initial value; computing the CRC here costs no
        // process start for each flip, and CRC-32 detects every single-bit change, so the
        // assertion must hold at every position.
        const uint32_t crc = static_cast<uint32_t>(
            crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bad.data() + first), bad.size() - first));
        ASSERT_NE(crc, expected) << "flip at " << at;
    }
    // The command line on a sample of flips, and on the intact file.
    std::string output;
    // verify exits 0 on the intact file and 1 on a mismatch.
    EXPECT_EQ(runTool("verify " + (dir / "out.exe").string(), output), 0) << output;
    // Samples the first byte, two bytes near the start, the middle and the last byte of the
    // checked range.
    for (uint64_t at : {first, first + 7, first + 100, first + (good.size() - first) / 2, uint64_t(good.size() - 1)}) {
        std::string bad = good;
        bad[at] ^= 0x10;
        writeAll(dir / "bad.exe", bad);
        EXPECT_EQ(runTool("verify " + (dir / "bad.exe").string(), output), 1) << "flip at " << at << ": " << output;
    }
}

// Sets an environment variable for the life of the holder, then restores it.
struct ScopedEnv {
    // `before` holds the earlier value and stays empty when the variable was unset.
    std::string name;
    std::optional<std::string> before;
    ScopedEnv(const char* n, const char* value) : name(n) {
        if (const char* old = std::getenv(n)) before = old;
        // A null value unsets the variable while the holder lives.
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    // Restores the earlier state, either the old value or unset, so later tests see the
    // environment as it was.
    ~ScopedEnv() {
        if (before)
            setenv(name.c_str(), before->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// The runtime archive of an installer, decompressed.
std::string tarOf(const fs::path& installer, const fs::path& scratch) {
    qlxpack::MediaContents c;
    std::string error, gzBytes;
    EXPECT_TRUE(qlxpack::readMedia(installer, c, error)) << error;
    // The runtime archive is taken to be the last included file, the place where the builder puts
    // it.
    EXPECT_TRUE(qlxpack::extractIncludedFile(installer, c, c.files.size() - 1, gzBytes, error)) << error;
    writeAll(scratch, gzBytes);
    std::string tar;
    gzFile gz = gzopen(scratch.c_str(), "rb");
    char buffer[65536];
    // Decompressed chunks are appended until gzread returns 0 at the end, or a negative value on
    // error.
    int n;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0) tar.append(buffer, static_cast<size_t>(n));
    gzclose(gz);
    return tar;
}

// The same manifest, files and template give the same bytes: the inputs are
// copied to a second directory, created in another order, with other file
// times and modes, and built a second time (also while SOURCE_DATE_EPOCH is
// unset or set to another value, which is the one thing allowed to change the
// bytes: the times of the runtime archive's entries).
TEST_F(QlxpackTest, RebuildsFromCopiesGiveTheSameBytes) {
    const fs::path first = dir / "first", second = dir / "elsewhere/second";
    writeFullInputs(first);
    // Two names that differ in case; byte order puts B.jar before a.jar, since 'B' is 0x42 and 'a'
    // is 0x61.
    writeAll(first / "jre17/lib/a.jar", "a");
    writeAll(first / "jre17/lib/B.jar", "B");
    writeAll(first / "template.exe", fakeImage());
    writeAll(first / "manifest.json", FULL_MANIFEST);
    // The copy: files created in reverse order (directory listing order
    // differs), times years apart, other modes.
    std::vector<fs::path> sources;
    for (const auto& e : fs::recursive_directory_iterator(first))
        if (e.is_regular_file()) sources.push_back(fs::relative(e.path(), first));
    // Sorting through reverse iterators puts the relative paths in descending order, so the copies
    // are created in the opposite of sorted order.
    std::sort(sources.rbegin(), sources.rend());
    for (const fs::path& rel : sources) {
        writeAll(second / rel, readAll(first / rel));
        // Every copy is dated 900 days earlier than its source.
        fs::last_write_time(second / rel, fs::last_write_time(first / rel) - std::chrono::hours(24 * 900));
        // The modes differ as well: everything for the owner, read for the group, nothing for
        // others.
        fs::permissions(second / rel, fs::perms::owner_all | fs::perms::group_read);
    }
    // A future directory time, in the first tree only; it must not reach the archive either.
    fs::last_write_time(first / "jre17/bin", fs::file_time_type::clock::now() + std::chrono::hours(5));

    // EXPECT inside the lambda, because ASSERT cannot be used in a function that returns a value;
    // a failed build then yields whatever readAll finds at `out`.
    const auto buildFrom = [&](const fs::path& from, const fs::path& out) {
        qlxpack::Manifest m;
        std::string error;
        EXPECT_TRUE(qlxpack::loadManifest(from / "manifest.json", m, error)) << error;
        EXPECT_TRUE(qlxpack::buildInstaller(m, from / "template.exe", out, error)) << error;
        return readAll(out);
    };
    std::string a, b, c;
    {
        ScopedEnv unset("SOURCE_DATE_EPOCH", nullptr);
        a = buildFrom(first, dir / "a.exe");
        // A different directory and a different output name, and neither may change the bytes.
        b = buildFrom(second, second / "other-name.exe");
    }
    {
        // Set only for c; the holder restores the unset state when the block ends.
        ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
        c = buildFrom(second, dir / "c.exe");
    }
    ASSERT_FALSE(a.empty());
    // EXPECT_TRUE on ==, so that a failure does not print whole installers.
    EXPECT_TRUE(a == b) << "the rebuild differs";

    // The gzip header carries no name and no time, and no system of its own.
    qlxpack::MediaContents contents;
    std::string error, gzBytes;
    ASSERT_TRUE(qlxpack::readMedia(dir / "a.exe", contents, error)) << error;
    ASSERT_TRUE(qlxpack::extractIncludedFile(dir / "a.exe", contents, 3, gzBytes, error)) << error;
    ASSERT_GE(gzBytes.size(), 10u);
    // The gzip magic 1f 8b, method 8 (deflate), flags 0 so no name field follows, and a
    // modification time of 0 in bytes 4 to 7.
    EXPECT_EQ(gzBytes.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
    // Byte 9 is the gzip OS field, and 255 means unknown.
    EXPECT_EQ(static_cast<unsigned char>(gzBytes[9]), 255);

    // Every tar entry: in byte order of its name, time 0 (or the epoch),
    // owner and group 0, mode 0644 or 0755.
    for (const auto& [tar, mtime] : {std::pair{tarOf(dir / "a.exe", dir / "a.tgz"), std::string("00000000000")},
                                     std::pair{tarOf(dir / "c.exe", dir / "c.tgz"), std::string("14524770400")}}) {
        // The epoch 1700000000 is 14524770400 in octal, the form the tar mtime field uses.
        std::vector<std::string> names;
        // Walks the 512-byte headers until the end of the archive, marked by a block whose first
        // byte is zero.
        for (size_t at = 0; at + 512 <= tar.size() && tar[at] != '\0'; at += 512) {
            // A full 100-byte name field need not end in a zero, so the name is cut at 100 bytes.
            const std::string name = tar.substr(at, tar.find('\0', at) - at).substr(0, 100);
            // The type flag at offset 156: 'L' is a GNU long-name entry whose data hold the next
            // entry's full name, and '5' is a directory.
            const char type = tar[at + 156];
            // The mtime field at offset 136; long-name entries keep time 0 even when an epoch is
            // set.
            EXPECT_EQ(tar.substr(at + 136, 11), type == 'L' ? "00000000000" : mtime) << name;
            // The owner id at 108 and the group id at 116, each seven octal zeros followed by a
            // zero byte.
            EXPECT_EQ(tar.substr(at + 108, 16), std::string("0000000\0" "0000000\0", 16)) << name;
            const std::string mode = tar.substr(at + 100, 7);
            EXPECT_TRUE(mode == (type == '5' ? "0000755" : "0000644")) << name << " " << mode;
            // The size field is eleven octal digits at offset 124.
            const uint64_t size = std::stoull(tar.substr(at + 124, 11), nullptr, 8);
            if (type != 'L') names.push_back(name);
            // Skips the entry's data rounded up to whole blocks: long.jar's 1000 bytes take 1024.
            at += (size + 511) / 512 * 512;
        }
        // The 120-x directory and its long.jar both appear as "lib/" plus 96 x, the first 100
        // bytes of their names; their full names sit in the skipped 'L' entries.
        EXPECT_EQ(names, (std::vector<std::string>{"bin/", "bin/java.exe", "lib/", "lib/B.jar", "lib/a.jar",
                                                   "lib/" + std::string(96, 'x'), "lib/" + std::string(96, 'x'),
                                                   "release"}));
    }
    EXPECT_NE(a, c);  // the epoch is the one input besides the sources
}

// A template signed as a signing tool does it: the certificate table at the
// end of the file, aligned to 8 behind the last section, named by the
// security directory entry (a file offset and a size).
std::string signedFakeImage(const std::string& certificate, uint32_t padding = 0) {
    // The padding goes between the image and the certificate, so the table's offset is the image
    // size plus the padding.
    std::string image = fakeImage() + std::string(padding, '\0');
    auto* p = reinterpret_cast<unsigned char*>(image.data());
    const uint32_t optional = 0x80 + PE_OPTIONAL_HEADER_OFFSET;
    // Sets the optional header's count of data directories to 16, so that the security entry lies
    // within the counted directories.
    storeLe32(p + optional + PE64_NUMBER_OF_RVA_AND_SIZES, 16);
    // The security entry holds a file offset rather than an address: the table's start here, and
    // its size 4 bytes later.
    storeLe32(p + optional + PE64_SECURITY_DIRECTORY_OFFSET, static_cast<uint32_t>(image.size()));
    storeLe32(p + optional + PE64_SECURITY_DIRECTORY_OFFSET + 4, static_cast<uint32_t>(certificate.size()));
    return image + certificate;
}

// A signed template: its certificate table and security directory entry are
// left out, the build says so, and the installer is the unsigned template
// with its media; the packed file's inspection says it carries no signature.
TEST_F(QlxpackTest, ASignedTemplateLosesItsSignatureBeforeTheMedia) {
    // 16 bytes in all, the size that the build's message below names.
    const std::string certificate = std::string("\x10\x00\x00\x00\x00\x02\x02\x00", 8) + "CERTDATA";
    // The table is placed directly behind the image, and once behind 4 zero bytes.
    for (uint32_t padding : {0u, 4u}) {
        SCOPED_TRACE(padding);
        writeAll(dir / "template.exe", signedFakeImage(certificate, padding));
        writeAll(dir / "manifest.json", R"({"settings": {"122": "M"}})");
        std::string output;
        ASSERT_EQ(runBuild("manifest.json", output),
                  0)
            << output;
        EXPECT_NE(output.find("qlxpack: the template carries a signature: its certificate table (16 bytes) and "
                              "security directory entry are left out"),
                  std::string::npos)
            << output;
        const std::string packed = readAll(dir / "out.exe");
        // The expected head is the plain fake image with only the directory count set to 16, so
        // the security entry and the certificate must not reach the installer.
        std::string expectedHead = fakeImage();
        storeLe32(reinterpret_cast<unsigned char*>(expectedHead.data()) + 0x80 + PE_OPTIONAL_HEADER_OFFSET +
                      PE64_NUMBER_OF_RVA_AND_SIZES,
                  16);
        EXPECT_TRUE(packed.substr(0, expectedHead.size()) == expectedHead);
        // The certificate bytes appear nowhere in the installer.
        EXPECT_EQ(packed.find("CERTDATA"), std::string::npos);
        std::string inspected;
        ASSERT_EQ(runTool("inspect " + (dir / "out.exe").string(), inspected), 0) << inspected;
        EXPECT_NE(inspected.find("signature: none\n"), std::string::npos) << inspected;
        // The media still verifies after the signature has been dropped.
        ASSERT_EQ(runTool("verify " + (dir / "out.exe").string(), inspected), 0) << inspected;
    }
}

// The signing command runs on the finished file before it is put in place:
// a signature appended behind the media is kept and shown by inspect; a
// command that fails, one that damages the media, and one without the
// placeholder leave no output.
TEST_F(QlxpackTest, TheSigningCommandRunsBeforeTheOutputIsInPlace) {
    writeAll(dir / "manifest.json", R"({"settings": {"122": "M"}, "files": [{"name": "a", "text": "abc"}]})");
    // A stand-in signer: appends a certificate table and points the
    // security directory entry at it, as a signing tool does (the real one
    // runs in tests/signing).
    writeAll(dir / "signer.py", R"(import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data += b"\0" * (-len(data) % 8)
cert = struct.pack("<IHH", 16, 0x200, 2) + b"SIGNATUR"
struct.pack_into("<I", data, 0x80 + 24 + 108, 16)
struct.pack_into("<II", data, 0x80 + 24 + 144, len(data), len(cert))
open(path, "wb").write(bytes(data) + cert)
)");
    // The output path contains a space and is single-quoted here, so the signing command must
    // receive the whole path through {file}.
    const std::string base = "build " + (dir / "manifest.json").string() + " -t " + (dir / "template.exe").string() +
                             " -o '" + (dir / "out dir" / "out.exe").string() + "' --sign-command ";
    // The output directory must exist beforehand; the failure cases later check that it is empty.
    fs::create_directories(dir / "out dir");
    std::string output;
    // The single quotes make the whole signing command one argument of the tool.
    ASSERT_EQ(runTool(base + "'python3 " + (dir / "signer.py").string() + " {file}'", output), 0) << output;
    std::string inspected;
    ASSERT_EQ(runTool("inspect '" + (dir / "out dir" / "out.exe").string() + "'", inspected), 0) << inspected;
    EXPECT_NE(inspected.find("signature: certificate table at "), std::string::npos) << inspected;
    EXPECT_NE(inspected.find("16 bytes; the media lies before it (covered by the signature)"), std::string::npos)
        << inspected;
    // Behind the media only the signer's alignment to 8 (6214 -> 6216), not the table.
    EXPECT_NE(inspected.find("further data: 2 bytes"), std::string::npos) << inspected;
    ASSERT_EQ(runTool("verify '" + (dir / "out dir" / "out.exe").string() + "'", inspected), 0) << inspected;
    // Removed so the failure cases below can check that the directory is empty.
    fs::remove(dir / "out dir" / "out.exe");

    struct Case {
        const char* command;
        const char* expected;
    };
    // 'exit 3' names no {file} and is refused; the second command shows that {file} names an
    // existing file when the command runs; the third writes XXXX at offset 6200, inside the media
    // that starts at 6144.
    const std::vector<Case> cases = {
        {"'exit 3'", "no {file} for the file to sign"},
        {"'test -f {file} && exit 3'", "the signing command failed (exit code 3)"},
        {"'printf XXXX | dd of={file} bs=1 seek=6200 conv=notrunc 2>/dev/null'",
         "the signing command damaged the media"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Only a nonzero exit is required; the exact code is not pinned.
        EXPECT_NE(runTool(base + c.command, output), 0);
        EXPECT_NE(output.find("qlxpack: error: "), std::string::npos) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        // Neither the output nor any temporary file remains.
        EXPECT_TRUE(fs::is_empty(dir / "out dir")) << output;
    }
}

// One rejected build: its manifest, its template bytes, and a part of the expected message.
struct ErrorCase {
    const char* name;
    std::string manifest;
    std::string templateBytes;  // empty: the good template
    const char* expected;
};

// A search entry of a kind the launcher does not know is kept (older
// launchers skip newer kinds) but named in a warning; "F" is known.
TEST_F(QlxpackTest, UnknownSearchEntryKindsAreNamedInAWarning) {
    writeAll(dir / "template.exe", fakeImage());
    // The entries are separated by ';', with an empty one between Ajre and F; of the kinds used,
    // only X is outside the known list.
    writeAll(dir / "manifest.json", R"({"settings": {"cfgJvmSearchSequence": "Ajre;;F;Y;Xjre;Q"}})");
    std::string output;
    ASSERT_EQ(runBuild("manifest.json", output),
              0)
        << output;
    EXPECT_NE(output.find("qlxpack: warning: search sequence entry \"Xjre\" has the unknown kind 'X' (known: "
                          "ABRESIYFQ): the launcher skips it\n"),
              std::string::npos)
        << output;
    // A second "warning" after the first would mean that another entry had been flagged.
    EXPECT_EQ(output.find("warning", output.find("warning") + 1), std::string::npos) << output;  // only that one
    std::string inspected;
    ASSERT_EQ(runTool("inspect " + (dir / "out.exe").string(), inspected), 0);
    // The sequence is stored unchanged, unknown entry included.
    EXPECT_NE(inspected.find("Ajre;;F;Y;Xjre;Q"), std::string::npos) << inspected;
}

TEST_F(QlxpackTest, ErrorsNameTheProblemAndLeaveNoOutput) {
    const std::string good = fakeImage();
    const std::vector<ErrorCase> cases = {
        {"unknown setting name", R"({"settings": {"cfgNoSuchThing": "1"}})", "", "unknown setting name \"cfgNoSuchThing\""},
        {"non-numeric setting id", R"({"settings": {"12a": "1"}})", "", "neither a number nor a cfg name"},
        {"non-numeric message id", R"({"messages": {"x1": "a"}})", "", "message id is not a number"},
        {"duplicate setting", R"({"settings": {"122": "a", "cfgMainClass": "b"}})", "", "setting 122 given twice"},
        {"missing included file", R"({"files": [{"name": "a", "path": "nothere.bin"}]})", "", "included file a not found"},
        {"missing data file", R"({"data": "nothere.bin"})", "", "data file not found"},
        {"missing runtime directory", R"({"jre": "nojre"})", "", "runtime directory not found"},
        {"unreadable manifest", R"({"settings": )", "", "manifest is not a JSON object"},
        {"unknown manifest entry", R"({"setings": {}})", "", "unknown manifest entry \"setings\""},
        {"setting outside code page 1252", R"({"settings": {"146": "\u0434"}})", "", "outside code page 1252"},
        {"template not PE", "{}", std::string(5000, 'x'), "not a PE32+ executable"},
        {"template PE32", "{}", fakeImage(0x10B), "not a 64-bit image"},
        {"template with appended data", "{}", good + "MEDIA", "already carries appended data (5 bytes"},
        {"template truncated", "{}", good.substr(0, good.size() - 10), "template is truncated"},
        {"signature not at the end", "{}", signedFakeImage("CERTCERT") + "MORE",
         "certificate table (offset 6144, 8 bytes) is not the end of the file"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty templateBytes selects the good image, so the table only spells out the bad
        // templates.
        writeAll(dir / "template.exe", c.templateBytes.empty() ? good : c.templateBytes);
        writeAll(dir / "manifest.json", c.manifest);
        std::string output;
        const int status = runBuild("manifest.json", output);
        // Only a nonzero status is checked here; other tests pin the exact exit codes.
        EXPECT_NE(status, 0);
        EXPECT_NE(output.find("qlxpack: error: "), std::string::npos) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        // Exactly one line, the error alone.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        // rfind(prefix, 0) tests for a prefix, so temporary files whose names begin with out.exe
        // also count as output.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind("out.exe", 0), std::string::npos) << entry.path();
    }
    std::string output;
    // A manifest path that does not exist.
    EXPECT_NE(runBuild("missing.json", output),
              0);
    EXPECT_NE(output.find("cannot read manifest"), std::string::npos) << output;
}

// A wrong manifest: every problem in one run, each with its JSON path, exit
// code 2, no output; a warning still shows beside them.
TEST_F(QlxpackTest, EveryProblemOfAManifestIsReportedAtOnce) {
    // here.bin exists, so files[7] raises no error.
    writeAll(dir / "here.bin", "x");
    writeAll(dir / "manifest.json", R"({
      "settings": {"cfgMinJavaVersion": "eleven", "cfgMaxJavaVersion": "17.0.2+8", "cfgNoSuchThing": 1,
                   "cfgJvmSearchSequence": "Xjre"},
      "messages": {"x1": "a"},
      "languages": [{"code": "de"}, {"messages": {}}],
      "files": [{"name": "ok.txt", "text": "a"},
                {"name": "OK.TXT", "text": "b"},
                {"name": "gone", "path": "nothere.bin"},
                {"name": "..\\evil.txt", "text": "c"},
                {"name": "C:evil.txt", "text": "c"},
                {"name": "sub\\con.txt", "text": "c"},
                {"name": "a\\b\\c.txt", "text": "c"},
                {"name": "here", "path": "here.bin"}],
      "jre": "nojre",
      "integrity": "yes",
      "extra": 1
    })");
    std::string output;
    const std::string manifest = (dir / "manifest.json").string();
    // Exit code 2 marks manifest problems, while read and write failures end with 1.
    EXPECT_EQ(runBuild("manifest.json", output), 2);
    // Listed in manifest order, each prefixed with the manifest's path; ok.txt only becomes a
    // duplicate through files[1], whose name differs in case.
    const std::vector<std::string> expected = {
        "extra: unknown manifest entry \"extra\"",
        "settings.cfgMinJavaVersion: not a version",
        "settings.cfgNoSuchThing: unknown setting name \"cfgNoSuchThing\"",
        "messages.x1: message id is not a number",
        "languages[1]: every language block needs a \"code\" string",
        "files[1].name: included file name given twice (Windows ignores case): OK.TXT",
        "files[2].path: included file gone not found (no such file): ",
        "files[3].name: the launcher would not extract \"..\\evil.txt\": it has the part \"..\"",
        "files[4].name: the launcher would not extract \"C:evil.txt\": it contains ':'",
        "files[5].name: the launcher would not extract \"sub\\con.txt\": it names the device CON",
        "files[6].name: the launcher would not extract \"a\\b\\c.txt\": it is more than one directory deep",
        "jre: runtime directory not found (no such directory): ",
        "integrity: integrity must be true or false",
    };
    // Checked with find, because the text after two of the lines is not pinned.
    for (const std::string& line : expected)
        EXPECT_NE(output.find("qlxpack: error: " + manifest + ": " + line), std::string::npos) << line << "\n" << output;
    // One line per problem, plus the warning line.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), static_cast<long>(expected.size()) + 1) << output;
    EXPECT_NE(output.find("qlxpack: warning: search sequence entry \"Xjre\""), std::string::npos) << output;
    // "17.0.2+8" is accepted as a version, so it produces no line.
    EXPECT_EQ(output.find("cfgMaxJavaVersion"), std::string::npos) << output;  // a version
    EXPECT_EQ(output.find("files[7]"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

// Included files and further data longer than a read are read ahead of the
// writes: each comes back byte for byte, around every chunk boundary, and
// the stored checksum is the one of what was written.
TEST_F(QlxpackTest, FilesLongerThanAReadRoundTripByteForByte) {
    // 1 MiB; the sizes are one below it, equal to it, one above it, and three chunks plus 17
    // bytes.
    constexpr size_t chunk = 1 << 20;
    const size_t sizes[] = {chunk - 1, chunk, chunk + 1, 3 * chunk + 17};
    std::string manifest = R"({"settings": {"122": "M"}, "data": "data.bin", "files": [)";
    std::vector<std::string> contents;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes(sizes[i], '\0');
        // Each byte depends on its position, on k/4093 and on the file index, so a shifted,
        // repeated or swapped chunk changes the content.
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 31 + k / 4093 + i);
        writeAll(dir / ("f" + std::to_string(i)), bytes);
        manifest += (i ? ", " : "") + std::string(R"({"name": "f)") + std::to_string(i) + R"(", "path": "f)" +
                    std::to_string(i) + R"("})";
        contents.push_back(std::move(bytes));
    }
    // The further data are two chunks plus 5 bytes, so they are also read in several pieces.
    const std::string data(2 * chunk + 5, 'D');
    writeAll(dir / "data.bin", data);
    ASSERT_EQ(build(manifest + "]}", dir / "out.exe"), "");

    qlxpack::MediaContents c;
    std::string error;
    ASSERT_TRUE(qlxpack::readMedia(dir / "out.exe", c, error)) << error;
    EXPECT_TRUE(c.crcComputed);
    EXPECT_EQ(c.computedCrc, c.storedCrc);
    ASSERT_EQ(c.files.size(), std::size(sizes));
    for (size_t i = 0; i < c.files.size(); ++i) {
        std::string extracted;
        ASSERT_TRUE(qlxpack::extractIncludedFile(dir / "out.exe", c, i, extracted, error)) << error;
        // EXPECT_TRUE on ==, so that a failure does not print megabyte strings.
        EXPECT_TRUE(extracted == contents[i]) << "file " << i << " differs";
    }
    const std::string installer = readAll(dir / "out.exe");
    // The further data are the last bytes of the installer.
    EXPECT_EQ(installer.substr(installer.size() - data.size()), data) << "further data, unscrambled, at the end";
}

// Failures to read or write end with code 1, one line naming the cause, and
// no output: a missing template, a disk that fills while the installer or the
// runtime archive is written (the temporary file is a link to /dev/full).
TEST_F(QlxpackTest, ReadAndWriteFailuresEndWithCode1AndNoOutput) {
    writeAll(dir / "jre/bin/java.exe", "java");
    writeAll(dir / "manifest.json", R"({"settings": {"122": "M"}, "files": [{"name": "a", "text": "abc"}]})");
    writeAll(dir / "jre.json", R"({"jre": "jre"})");
    // 3 MiB, more than one read, so the write fails after part of the file has been read ahead.
    writeAll(dir / "large.bin", std::string(3 << 20, 'l'));
    writeAll(dir / "large.json", R"({"files": [{"name": "large.bin", "path": "large.bin"}]})");
    struct Case {
        const char* name;
        const char* manifest;
        const char* templateName;
        const char* fullLink;  // made a link to /dev/full, or ""
        const char* expected;
    };
    // The temporary names are the paths the builder writes to before the result is put in place.
    const std::vector<Case> cases = {
        {"missing template", "manifest.json", "none.exe", "", "template not found"},
        {"disk full (installer)", "manifest.json", "template.exe", "out.exe.qlxpack-tmp",
         "No space left on device"},
        {"disk full (installer, file read ahead)", "large.json", "template.exe", "out.exe.qlxpack-tmp",
         "No space left on device"},
        {"disk full (runtime archive)", "jre.json", "template.exe", "out.exe.jre-tmp.tar.gz",
         "cannot write the runtime archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // /dev/full can be opened, but every write to it fails with ENOSPC, "No space left on
        // device".
        if (*c.fullLink) fs::create_symlink("/dev/full", dir / c.fullLink);
        std::string output;
        EXPECT_EQ(runTool("build " + (dir / c.manifest).string() + " -t " + (dir / c.templateName).string() +
                              " -o " + (dir / "out.exe").string(),
                          output),
                  1);
        EXPECT_NE(output.find("qlxpack: error: "), std::string::npos) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_FALSE(fs::exists(dir / "out.exe"));
        std::error_code ec;
        // symlink_status examines the link itself, which the tool must have removed; cases without
        // a link skip the check through *c.fullLink.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.fullLink, ec)) && *c.fullLink) << "left behind";
    }
    // Removing the link must leave /dev/full itself in place.
    EXPECT_TRUE(fs::exists("/dev/full"));
}

// The progress callback: counts that never fall, ending with done == total == the
// installer's size. (The command line shows it on a terminal after a
// second; a test without a terminal sees no progress line, see above.)
TEST_F(QlxpackTest, ProgressRisesToTheInstallersSize) {
    // 5 MiB, enough for at least five progress calls.
    writeAll(dir / "a.bin", std::string(5 << 20, 'a'));
    writeAll(dir / "manifest.json", R"({"files": [{"name": "a.bin", "path": "a.bin"}]})");
    qlxpack::Manifest m;
    std::string error;
    ASSERT_TRUE(qlxpack::loadManifest(dir / "manifest.json", m, error)) << error;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    qlxpack::BuildOptions options;
    // Records every (done, total) pair in the order of the calls.
    options.progress = [&](uint64_t done, uint64_t total) { calls.push_back({done, total}); };
    ASSERT_TRUE(qlxpack::buildInstaller(m, dir / "template.exe", dir / "out.exe", error, options)) << error;
    ASSERT_GE(calls.size(), 5u);
    // The done count never falls from one call to the next.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);
    EXPECT_LT(calls.front().first, calls.back().first);
    for (const auto& [done, total] : calls) EXPECT_LE(done, total);
    // The last call reports the finished file's full size, both as done and as total.
    EXPECT_EQ(calls.back().first, fs::file_size(dir / "out.exe"));
    EXPECT_EQ(calls.back().second, fs::file_size(dir / "out.exe"));
}

// --verbose lists what was written and its size.
TEST_F(QlxpackTest, VerboseListsThePartsWritten) {
    // Together with the inline text "12", this gives included files of 1234 and 2 bytes.
    writeAll(dir / "a.bin", std::string(1234, 'a'));
    writeAll(dir / "manifest.json", R"({"files": [{"name": "a.bin", "path": "a.bin"}, {"name": "t", "text": "12"}]})");
    std::string output;
    ASSERT_EQ(runBuild("manifest.json", output, " --verbose"),
              0)
        << output;
    qlxpack::MediaContents c;
    std::string error;
    ASSERT_TRUE(qlxpack::readMedia(dir / "out.exe", c, error)) << error;
    // The template's 6144 bytes, and the media making up the rest of the file.
    for (const std::string& line :
         {"  template " + (dir / "template.exe").string() + ": 6144 bytes\n",
          "  media (settings 2, messages 0, languages 0, included files 2): " + std::to_string(c.fileSize - 6144) +
              " bytes\n",
          std::string("    included file a.bin: 1234 bytes\n"), std::string("    included file t: 2 bytes\n")})
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
}

// Whether the JSON Schema validator (python3-jsonschema) accepts `manifest`
// against docs/manifest.schema.json; its message in `output`.
int validateWithSchema(const fs::path& manifest, std::string& output) {
    // argv[1] is the schema and argv[2] the manifest; jsonschema.validate raises on a mismatch, so
    // python exits nonzero and prints the message.
    return runCommand("python3 -c 'import json, sys, jsonschema; "
                      "jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))' " +
                          (fs::path(QLX_SOURCE_DIR) / "docs/manifest.schema.json").string() + " " + manifest.string(),
                      output);
}

// The schema accepts the demo manifest and the manifests of these tests; a
// manifest it rejects is rejected by qlxpack too (exit code 2).
TEST_F(QlxpackTest, TheSchemaAndQlxpackAgree) {
    std::string output;
    // The demo manifest from the source tree must pass the schema.
    ASSERT_EQ(validateWithSchema(fs::path(QLX_SOURCE_DIR) / "demo/manifest.json", output), 0) << output;
    writeFullInputs(dir);
    // A number as the value of 10201 and of cfgMinJavaVersion, code page 65001 and integrity off
    // must pass both the schema and qlxpack.
    for (const char* manifest : {FULL_MANIFEST, R"({"settings": {"cfgJvmSearchSequence": "Ajre;Xjre", "10201": 1}})",
                                 R"({"settings": {"cfgMinJavaVersion": 11, "cfgMaxJavaVersion": "17.0.2+8"},
                                     "codePage": 65001, "integrity": false})"}) {
        writeAll(dir / "good.json", manifest);
        EXPECT_EQ(validateWithSchema(dir / "good.json", output), 0) << manifest << "\n" << output;
        EXPECT_EQ(runBuild("good.json", output),
                  0)
            << manifest << "\n" << output;
        // Removed so that the next case cannot find an old output.
        fs::remove(dir / "out.exe");
    }
    // Each of these manifests must fail both the schema and qlxpack.
    const std::vector<std::string> rejected = {
        R"({"setings": {}})",
        R"({"settings": {"cfgNoSuchThing": "1"}})",
        R"({"settings": {"12a": "1"}})",
        R"({"settings": {"122": {"nested": 1}}})",
        R"({"settings": {"122": 1.5}})",
        R"({"settings": {"cfgMinJavaVersion": "eleven"}})",
        R"({"settings": []})",
        R"({"messages": {"x1": "a"}})",
        R"({"messages": {"1000": 5}})",
        R"({"languages": [{"messages": {}}]})",
        R"({"languages": [{"code": "de", "extra": 1}]})",
        R"({"languages": [{"code": "d\u00e9"}]})",
        R"({"files": [{"path": "payload/empty.txt"}]})",
        R"({"files": [{"name": "a"}]})",
        R"({"files": [{"name": "a", "text": "x", "path": "payload/empty.txt"}]})",
        R"({"files": [{"name": "a", "text": "x", "mode": 1}]})",
        R"({"files": [{"name": "a;b", "text": "x"}]})",
        R"({"files": [{"name": "C:a", "text": "x"}]})",
        R"({"files": [{"name": "sub/a", "text": "x"}]})",
        R"({"files": [{"name": "a?", "text": "x"}]})",
        R"({"files": {}})",
        R"({"jre": ""})",
        R"({"data": 5})",
        R"({"integrity": "yes"})",
        R"({"codePage": 1200})",
        R"([])",
    };
    for (const std::string& manifest : rejected) {
        SCOPED_TRACE(manifest);
        writeAll(dir / "bad.json", manifest);
        EXPECT_NE(validateWithSchema(dir / "bad.json", output), 0) << output;
        // Guards against a rejection that only comes from a missing jsonschema module, which also
        // exits nonzero.
        EXPECT_EQ(output.find("No module named"), std::string::npos) << output;
        EXPECT_EQ(runBuild("bad.json", output),
                  2)
            << output;
        EXPECT_FALSE(fs::exists(dir / "out.exe"));
    }
}

// docs/settings.md is what the table of setting names gives, and the
// schema knows exactly the table's names.
TEST(QlxpackReference, SettingsReferenceAndSchemaFollowTheTable) {
    std::ostringstream generated;
    // Generates the reference in memory, to compare with the file in the tree.
    qlxpack::writeSettingsReference(generated);
    EXPECT_TRUE(readAll(fs::path(QLX_SOURCE_DIR) / "docs/settings.md") == generated.str())
        << "docs/settings.md differs from the table: run build/host/qlxpack settings-reference > docs/settings.md";
    // Each table entry needs its row: the name in backticks, then its number.
    for (const ConfigIdName& entry : CONFIG_ID_NAMES) {
        EXPECT_NE(generated.str().find(std::string("| `") + entry.name + "` | " + std::to_string(entry.id) + " | "),
                  std::string::npos)
            << entry.name;
    }
    const nlohmann::json schema = nlohmann::json::parse(readAll(fs::path(QLX_SOURCE_DIR) / "docs/manifest.schema.json"));
    // The names come from the enum in the second anyOf branch of the settings' property names.
    std::vector<std::string> schemaNames =
        schema["properties"]["settings"]["propertyNames"]["anyOf"][1]["enum"].get<std::vector<std::string>>();
    std::vector<std::string> tableNames;
    for (const ConfigIdName& entry : CONFIG_ID_NAMES) tableNames.push_back(entry.name);
    // Both lists are sorted, so only the names must match, not their order.
    std::sort(schemaNames.begin(), schemaNames.end());
    std::sort(tableNames.begin(), tableNames.end());
    EXPECT_EQ(schemaNames, tableNames) << "docs/manifest.schema.json lists other setting names than the table";
}

TEST_F(QlxpackTest, ReaderRejectsCorruptLengthsWithoutCrashing) {
    // With only one setting and one message, the offsets of the patched fields stay fixed.
    ASSERT_EQ(build(R"({"settings": {"122": "Main"}, "messages": {"1000": "E"}})", dir / "out.exe"), "");
    const std::string good = readAll(dir / "out.exe");
    // Setting count, the first setting's length, the message count.
    const size_t settingCount = 0x1800 + MEDIA_HEADER_SIZE;
    for (size_t at : {settingCount, settingCount + 8, settingCount + 4 + 8 + 4 + 4}) {
        // Read as signed, these are INT32_MAX, INT32_MIN and -1; one million is more than the file
        // holds.
        for (uint32_t value : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 1000000u}) {
            std::string bad = good;
            storeLe32(reinterpret_cast<unsigned char*>(bad.data()) + at, value);
            writeAll(dir / "bad.exe", bad);
            qlxpack::MediaContents c;
            std::string error;
            // Every corrupt value must give false together with a message.
            EXPECT_FALSE(qlxpack::readMedia(dir / "bad.exe", c, error)) << at << " " << value;
            EXPECT_FALSE(error.empty());
        }
    }
    // Truncated anywhere behind the header.
    for (size_t keep = 0x1800; keep < good.size(); ++keep) {
        // Every length from the media start up to one byte short of the full file must fail.
        writeAll(dir / "bad.exe", good.substr(0, keep));
        qlxpack::MediaContents c;
        std::string error;
        EXPECT_FALSE(qlxpack::readMedia(dir / "bad.exe", c, error)) << keep;
    }
}

struct DamagedMedia {
    const char* name;
    std::string bytes;
    std::string expected;
};

TEST_F(QlxpackTest, InspectOfADamagedMediaNamesThePartAndTheOffset) {
    qlxpack::MediaContents c;
    const std::string good = packOneFile("AAAAAAAAAA", c);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(c.files.size(), 1u);
    // The setting count stands right behind the media header.
    const uint64_t settingCount = c.mediaStart + MEDIA_HEADER_SIZE;
    uint64_t messageCount = settingCount + 4;
    // Each setting takes 8 bytes (its id and its length) plus its text, and the sum after the
    // 4-byte count gives the offset of the message count.
    for (const auto& s : c.settings) messageCount += 8 + s.bytes.size();
    // The message count and the first message's id, 4 bytes each, put the first text's length 8
    // bytes further on.
    const uint64_t messageText = messageCount + 8;
    const auto patched = [&](uint64_t at, uint32_t value) {
        std::string bytes = good;
        storeLe32(reinterpret_cast<unsigned char*>(bytes.data()) + at, value);
        return bytes;
    };
    // Formats " at offset N" the way inspect writes it.
    const auto at = [](uint64_t offset) { return " at offset " + std::to_string(offset); };
    // Keeping 10 bytes cuts the header inside the readInt at offset 8; each expected message names
    // the part, the read and the offset at which its field begins.
    const std::vector<DamagedMedia> cases = {
        {"nothing behind the last section", good.substr(0, c.mediaStart), "no media: nothing behind the last section"},
        {"cut in the header", good.substr(0, c.mediaStart + 10), "damaged media in the media header: readInt" + at(c.mediaStart + 8)},
        {"wrong magic", patched(c.mediaStart, 0), "wrong media magic" + at(c.mediaStart)},
        {"setting text length", patched(settingCount + 8, 0x7FFFFFFF),
         "damaged media in the settings: readString" + at(settingCount + 8) + " (block length 2147483647"},
        {"message text length", patched(messageText, 0xFFFFFFFF),
         "damaged media in the messages: readWString" + at(messageText) + " (block length -1"},
        {"cut in a message", good.substr(0, messageText + 3),
         "damaged media in the messages: readWString" + at(messageText) + " (media truncated"},
        {"cut in an included file", good.substr(0, c.files[0].offset + 3),
         "damaged media in the included files: included file" + at(c.files[0].offset) +
             " (media truncated in included file a.bin)"},
    };
    for (const DamagedMedia& d : cases) {
        SCOPED_TRACE(d.name);
        writeAll(dir / "bad.exe", d.bytes);
        std::string output;
        EXPECT_EQ(runTool("inspect " + (dir / "bad.exe").string(), output), 1) << output;
        // rfind(..., 0) == 0 means the output begins with the expected message.
        EXPECT_EQ(output.rfind("qlxpack: error: " + d.expected, 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        // inspect leaves the damaged file unchanged.
        EXPECT_EQ(readAll(dir / "bad.exe"), d.bytes);
    }
}

TEST(QlxpackText, Conversions) {
    std::u16string wide;
    // U+1F600 takes four bytes in UTF-8 and a surrogate pair in UTF-16.
    EXPECT_TRUE(qlxpack::utf8ToUtf16("a\xF0\x9F\x98\x80", wide));
    EXPECT_EQ(wide, u"a\U0001F600");
    EXPECT_EQ(qlxpack::utf16ToUtf8(wide), "a\xF0\x9F\x98\x80");
    EXPECT_FALSE(qlxpack::utf8ToUtf16("\xC3", wide));          // truncated sequence
    EXPECT_FALSE(qlxpack::utf8ToUtf16("\xC0\xAF", wide));      // overlong
    EXPECT_FALSE(qlxpack::utf8ToUtf16("\xED\xA0\x80", wide));  // encoded surrogate
    std::string narrow;
    // The euro sign and U+00FF map to 0x80 and 0xFF in code page 1252.
    EXPECT_TRUE(qlxpack::utf8ToCp1252("\xE2\x82\xAC\xC3\xBF", narrow));
    EXPECT_EQ(narrow, "\x80\xFF");
    EXPECT_EQ(qlxpack::cp1252ToUtf8("\x80\xFF"), "\xE2\x82\xAC\xC3\xBF");
    // A Cyrillic letter has no place in code page 1252.
    EXPECT_FALSE(qlxpack::utf8ToCp1252("\xD0\xB4", narrow));
}

}  // namespace
