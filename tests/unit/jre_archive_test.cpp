// The runtime archive: tar archives built here (ustar headers, gzip through
// zlib) untarred by the launcher's reader, good, cut short, garbage and
// hostile; the carried stand-in runtime untarred and unpacked in the
// extraction directory, with and without packed archives; the unpack tool
// that cannot be started and one that never ends; and the corrupted archive
// in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <cwchar>
#include <thread>

#include "discovery_support.h"
#include "media/config_ids.h"
#include "host/text.h"
#include "media/jre_archive.h"
#include "media/untar_writer.h"
#include "tar_support.h"
#include "transcript.h"

using namespace qlxtest;

namespace {

std::string pattern(size_t size, int seed = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return bytes;
}

std::string currentDirectory() {
    char path[MAX_PATH * 4] = "";
    GetCurrentDirectoryA(sizeof path, path);
    return path;
}

class JreArchive : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        target = narrow(dir.file(L"target"));
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        savedDirectory = currentDirectory();
    }
    void TearDown() override {
        SetCurrentDirectoryA(savedDirectory.c_str());
        DiscoveryTest::TearDown();
    }

    // Untars `bytes` (gzip-compressed unless told otherwise) into `target`.
    Status untarBytes(const std::string& bytes, bool gzip = true, Progress& to = noProgress(), int total = 0) {
        const std::wstring archive = dir.file(L"archive.tar.gz");
        EXPECT_TRUE(gzip ? writeGz(archive, bytes) : writeFile(archive, bytes));
        entries();
        return untar(narrow(archive), target, to, total);
    }
    std::string inTarget(const std::string& name) const { return target + "\\" + name; }
    void emptyTarget() {
        removeTree(widen(target));
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    }
    // Untars a file named first, then the entries under test, then a file
    // named last, into an empty target.
    Status untarBetween(const char* first, const Tar& middle, const char* last) {
        emptyTarget();
        Tar tar = Tar().file(first, first);
        tar.raw(middle.bytes).file(last, last).end();
        return untarBytes(tar.bytes);
    }

    // Lays out a stand-in runtime at dir\<name> and writes it as
    // dir\extract\jre.tar.gz; the current directory becomes dir\extract.
    std::string carryRuntime(const std::wstring& name, const std::map<std::string, std::string>& extraFiles = {}) {
        const std::wstring home = dir.file(name);
        EXPECT_EQ(standin::layoutRuntime(home), "");
        for (const auto& [file, data] : extraFiles) {
            CreateDirectoryW((home + L"\\lib").c_str(), nullptr);
            CreateDirectoryW((home + L"\\lib\\ext").c_str(), nullptr);
            EXPECT_TRUE(writeFile(home + L"\\" + widen(file), data));
        }
        Tar tar;
        addTree(tar, home);
        tar.end();
        extraction = dir.file(L"extract");
        EXPECT_TRUE(CreateDirectoryW(extraction.c_str(), nullptr));
        EXPECT_TRUE(writeGz(extraction + L"\\jre.tar.gz", tar.bytes));
        EXPECT_TRUE(SetCurrentDirectoryW(extraction.c_str()));
        // The unpacked runtime's libraries are freed when the test ends.
        Runtime unpacked;
        unpacked.home = extraction + L"\\jre";
        unpacked.bin = unpacked.home + L"\\bin";
        runtimes.push_back(unpacked);
        return std::to_string(tar.bytes.size());
    }

    std::string target, savedDirectory;
    std::wstring extraction;
};

TEST_F(JreArchive, UntarCases) {
    const std::string large = pattern(70000);
    const Tar good = Tar().dir("./").dir("bin/").file("bin/java.exe", "MZ stand-in").dir("lib/")
                         .file("lib/modules", large).file("lib/block", pattern(512, 3)).file("empty", "");
    const std::string longName = "lib/" + std::string(150, 'n') + ".jar";
    std::string truncated = Tar().file("cut.bin", pattern(5000)).bytes;
    truncated.resize(512 + 1000);
    struct Case {
        const char* what;
        std::string tar;
        bool gzip;
        bool result;
        std::map<std::string, std::string> files;  // below the target
        std::vector<std::string> absent;           // below the target
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"directories and files", Tar(good).end().bytes, true, true,
         {{"bin\\java.exe", "MZ stand-in"}, {"lib\\modules", large}, {"lib\\block", pattern(512, 3)}, {"empty", ""}},
         {},
         {"extracting " + inTarget("bin\\java.exe") + " (size 11)", "untaring JRE was successful"}},
        {"no end blocks: ends well at the end of the file", good.bytes, true, true,
         {{"lib\\modules", large}, {"empty", ""}}, {}, {"untaring JRE was successful"}},
        {"a long name names the next entry", Tar().dir("lib/").longName(longName).file("short", "long").end().bytes,
         true, true, {{"lib\\" + std::string(150, 'n') + ".jar", "long"}}, {"short"},
         {"untaring JRE was successful"}},
        {"old-style and contiguous files are files, a volume label is no file",
         Tar().entry("label", 'V', "").entry("old.txt", '\0', "old data").entry("contiguous", '7', "c").end().bytes,
         true, true, {{"old.txt", "old data"}, {"contiguous", "c"}}, {"label"},
         {"tar entry label is a volume label: skipped", "untaring JRE was successful"}},
        {"a file in directories the archive does not list", Tar().file("a/b/c.txt", "deep").end().bytes, true, true,
         {{"a\\b\\c.txt", "deep"}}, {}, {"untaring JRE was successful"}},
        {"a hard link is a copy of the earlier member",
         Tar().dir("lib/").file("lib/first", "shared").link("lib/second", "lib/first").link("third", "lib/second")
             .end().bytes,
         true, true, {{"lib\\first", "shared"}, {"lib\\second", "shared"}, {"third", "shared"}}, {},
         {"extracting " + inTarget("lib\\second") + " as a copy of lib\\first", "untaring JRE was successful"}},
        {"a POSIX name prefix", Tar().raw(tarHeader("file.jar", octal(4), '0', "", "lib/deep")).raw(padded("jar!"))
                                    .end().bytes,
         true, true, {{"lib\\deep\\file.jar", "jar!"}}, {"file.jar"}, {"untaring JRE was successful"}},
        {"pax path and size name the next entry; a global header of times changes nothing",
         Tar().pax(paxRecord("mtime", "1.5"), 'g').pax(paxRecord("path", "elsewhere/pax.txt") + paxRecord("size", "5"))
             .raw(tarHeader("short", octal(0), '0')).raw(padded("12345")).file("after", "after").end().bytes,
         true, true, {{"elsewhere\\pax.txt", "12345"}, {"after", "after"}}, {"short", "PaxHeaders"},
         {"untaring JRE was successful"}},
        {"a long name at the end names nothing", Tar().file("a", "a").longName("b").end().bytes, true, false,
         {{"a", "a"}}, {"b"},
         {"ERROR: the archive ends with a long name or pax header that names no entry",
          "ERROR: untaring JRE was unsuccessful"}},
        {"a pax header at the end of the file names nothing", Tar().file("a", "a").pax(paxRecord("path", "b")).bytes,
         true, false, {{"a", "a"}}, {"b"},
         {"ERROR: the archive ends with a long name or pax header that names no entry"}},
        {"a malformed pax header", Tar().pax("99 path=x\n").file("a", "a").end().bytes, true, false, {}, {"a", "x"},
         {"ERROR: pax record with a wrong length", "ERROR: untaring JRE was unsuccessful"}},
        {"a hard link to a member not yet extracted", Tar().link("second", "first").file("first", "x").end().bytes,
         true, false, {}, {"second", "first"},
         {"ERROR: tar entry " + inTarget("second") + " links to first, which the archive does not hold before it"}},
        {"a hard link out of the target", Tar().file("a", "a").link("b", "../outside.txt").end().bytes, true, false,
         {{"a", "a"}}, {"b"},
         {"ERROR: tar entry " + inTarget("b") + " links to ..\\outside.txt, which leaves the target directory: refused"}},
        {"a garbage block after a file", Tar().file("a", "a").raw(std::string(512, 'g')).file("b", "b").end().bytes,
         true, false, {{"a", "a"}}, {"b"}, {"ERROR: no magic number", "ERROR: untaring JRE was unsuccessful"}},
        {"a header with a wrong checksum", [] {
             std::string bad = tarHeader("b", octal(1), '0');
             bad[0] = 'c';
             return Tar().file("a", "a").raw(bad).raw(padded("b")).end().bytes;
         }(),
         true, false, {{"a", "a"}}, {"b", "c"}, {"ERROR: tar header checksum does not match"}},
        {"truncated inside a file", truncated, true, false, {}, {},
         {"ERROR: sizes don't match: 1000, 5000", "ERROR: extract file failed", "ERROR: untaring JRE was unsuccessful"}},
        {"truncated inside a header", Tar().file("a", "a").raw(tarHeader("b", octal(1), '0').substr(0, 300)).bytes,
         true, false, {{"a", "a"}}, {"b"}, {"ERROR: unexpected eof", "ERROR: untaring JRE was unsuccessful"}},
        {"a skipped entry larger than the archive",
         Tar().file("a", "a").raw(tarHeader("label", octal(1 << 20), 'V')).bytes, true, false, {{"a", "a"}}, {},
         {"ERROR: unexpected eof", "ERROR: untaring JRE was unsuccessful"}},
        {"a file larger than the archive", Tar().file("a", "a").raw(tarHeader("big", octal(100000), '0'))
                                               .raw(pattern(1000)).end().bytes,
         true, false, {{"a", "a"}}, {}, {"ERROR: sizes don't match: 2024, 100000", "ERROR: extract file failed"}},
        {"bad first block", std::string(1024, 'x'), true, false, {}, {},
         {"ERROR: no magic number", "ERROR: untaring JRE was unsuccessful"}},
        {"only the end blocks", Tar().end().bytes, true, false, {}, {}, {"ERROR: no magic number"}},
        {"not compressed, not a tar", std::string(2048, 'q'), false, false, {}, {}, {"ERROR: no magic number"}},
        {"an empty file", "", false, false, {}, {}, {"ERROR: unexpected eof", "ERROR: untaring JRE was unsuccessful"}},
        {"a size that is not octal", Tar().raw(tarHeader("a", "00000000089", '0')).raw(padded("123456789")).end().bytes,
         true, false, {}, {"a"}, {"ERROR: invalid size in tar header", "ERROR: untaring JRE was unsuccessful"}},
        {"a size beyond 2 GiB", Tar().raw(tarHeader("a", "77777777777", '0')).raw(padded("x")).end().bytes, true,
         false, {}, {"a"}, {"ERROR: invalid size in tar header"}},
        {"a long name beyond 5999 bytes", Tar().longName(std::string(6000, 'n')).file("short", "x").end().bytes, true,
         false, {}, {"short"}, {"ERROR: long file name too long", "ERROR: untaring JRE was unsuccessful"}},
        {"a long name cut short", Tar().raw(tarHeader("././@LongLink", octal(300), 'L')).raw("lib/abc").bytes, true,
         false, {}, {}, {"ERROR: gzread failed for long file name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emptyTarget();
        const Status status = untarBytes(c.tar, c.gzip);
        EXPECT_EQ(status.ok(), c.result);
        if (!c.result && !status.ok()) {
            EXPECT_EQ(status.failure().text, CORRUPTED_RUNTIME_TEXT);
            EXPECT_EQ(status.failure().exitCode, 1);
        }
        EXPECT_EQ(currentDirectory(), savedDirectory);
        for (const auto& [name, data] : c.files) EXPECT_EQ(readFile(widen(inTarget(name))), data) << name;
        for (const std::string& name : c.absent) EXPECT_FALSE(fileExists(widen(inTarget(name)))) << name;
        const std::vector<std::string> logged = entries();
        for (const std::string& line : c.logged) EXPECT_TRUE(has(logged, line)) << line;
    }
}

TEST_F(JreArchive, NamesThatLeaveTheTargetFailTheArchive) {
    // An absolute name lands at the root of the current drive; a drive
    // name at the root of C:.
    const std::string unique = narrow(uniqueName(L"qlx_jre_"));
    struct Case {
        const char* what;
        Tar tar;
        std::string refused;  // as logged, separators converted
        std::vector<std::string> outside;
    };
    const std::string outside = narrow(dir.file(L"outside.txt"));
    const Case cases[] = {
        {"parent", Tar().file("../outside.txt", "x"), "..\\outside.txt", {outside}},
        {"parent inside", Tar().dir("sub/").file("sub/../../outside.txt", "x"), "sub\\..\\..\\outside.txt",
         {outside}},
        {"parent directory", Tar().dir("../outdir/"), "..\\outdir\\", {narrow(dir.file(L"outdir"))}},
        {"rooted", Tar().file("/" + unique + ".txt", "x"), "\\" + unique + ".txt", {"\\" + unique + ".txt"}},
        {"backslash rooted", Tar().file("\\" + unique + ".txt", "x"), "\\" + unique + ".txt",
         {"\\" + unique + ".txt"}},
        {"drive", Tar().file("C:/" + unique + ".txt", "x"), "C:\\" + unique + ".txt", {"C:\\" + unique + ".txt"}},
        {"drive relative", Tar().file("C:" + unique + ".txt", "x"), "C:" + unique + ".txt", {}},
        {"long name", Tar().longName("../../" + unique + ".txt").file("short", "x"), "..\\..\\" + unique + ".txt",
         {narrow(dir.file(L"..\\" + widen(unique) + L".txt"))}},
        {"POSIX prefix", Tar().raw(tarHeader("outside.txt", octal(1), '0', "", "..")).raw(padded("x")),
         "..\\outside.txt", {outside}},
        {"pax path", Tar().pax(paxRecord("path", "../outside.txt")).file("short", "x"), "..\\outside.txt",
         {outside}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good file first: the refusal fails the archive all the same.
        const Status status = untarBetween("good", c.tar, "later");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.failure().text, CORRUPTED_RUNTIME_TEXT);
        EXPECT_EQ(currentDirectory(), savedDirectory);
        EXPECT_EQ(readFile(widen(inTarget("good"))), "good");
        EXPECT_FALSE(fileExists(widen(inTarget("later"))));
        for (const std::string& path : c.outside) EXPECT_FALSE(fileExists(widen(path))) << path;
        const std::vector<std::string> logged = entries();
        EXPECT_TRUE(has(logged, "ERROR: tar entry " + c.refused + " leaves the target directory: refused"));
        EXPECT_TRUE(has(logged, "ERROR: untaring JRE was unsuccessful"));
    }
}

// Entries the reader cannot represent on Windows fail the archive with a
// message that names them; nothing after them is extracted.
TEST_F(JreArchive, UnsupportedEntriesAreRefusedByName) {
    struct Case {
        Tar tar;
        std::string name, kind;
    };
    const Case cases[] = {
        {Tar().raw(tarHeader("bin/java", octal(0), '2', "java.exe")), "bin\\java", "symbolic link"},
        {Tar().entry("dev/console", '3', ""), "dev\\console", "character device"},
        {Tar().entry("dev/disk", '4', ""), "dev\\disk", "block device"},
        {Tar().entry("pipe", '6', ""), "pipe", "FIFO"},
        {Tar().entry("sparse.bin", 'S', pattern(100)), "sparse.bin", "GNU sparse file"},
        {Tar().entry("odd", 'Z', pattern(700)), "odd", "entry of an unknown type"},
        {Tar().longName("lib/" + std::string(120, 'n')).raw(tarHeader("short", octal(0), '2', "x")),
         "lib\\" + std::string(120, 'n'), "symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status status = untarBetween("before", c.tar, "after");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.failure().exitCode, 1);
        EXPECT_EQ(status.failure().text, L"The bundled JRE cannot be unpacked: its archive holds " + widen(c.name) +
                                             L", a " + widen(c.kind) + L", which this setup does not support.");
        EXPECT_EQ(readFile(widen(inTarget("before"))), "before");
        EXPECT_FALSE(fileExists(widen(inTarget("after"))));
        const std::vector<std::string> logged = entries();
        EXPECT_EQ(starting(logged, "ERROR: tar entry " + c.name + " is a " + c.kind + " (type 0x").size(), 1u);
        EXPECT_TRUE(has(logged, "ERROR: untaring JRE was unsuccessful"));
    }
    // A global pax header that would rename every entry is no archive the
    // reader can follow.
    const Status global = untarBytes(Tar().pax(paxRecord("path", "all"), 'g').file("a", "a").end().bytes);
    ASSERT_FALSE(global.ok());
    EXPECT_NE(global.failure().text.find(L"PaxHeaders\\entry"), std::wstring::npos);
    EXPECT_TRUE(has(entries(),
                    "ERROR: a global pax header sets the path, link path or size of all entries: not supported"));
}

// The gzip layer: a stream cut short or with a wrong checksum is damage,
// also after the last file of the archive.
TEST_F(JreArchive, GzipDamageIsDamage) {
    const std::wstring whole = dir.file(L"whole.tar.gz");
    ASSERT_TRUE(writeGz(whole, Tar().file("a", pattern(3000)).end().bytes));
    const std::string gz = readFile(whole);
    std::string noTrailer = gz.substr(0, gz.size() - 8);
    std::string badCrc = gz;
    badCrc[gz.size() - 8] = static_cast<char>(badCrc[gz.size() - 8] ^ 0x55);
    std::string cutInData = gz.substr(0, gz.size() / 2);
    // zlib's reason ends the entry ("<archive>: <reason>").
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"the trailer missing", noTrailer, ": unexpected end of file"},
        {"a wrong checksum", badCrc, ": incorrect data check"},
        {"cut inside the data", cutInData, "extract file failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Status status = untarBytes(c.bytes, false);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.failure().text, CORRUPTED_RUNTIME_TEXT);
        const std::vector<std::string> logged = entries();
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& entry) {
            return startsWith(entry, "ERROR: ") && endsWith(entry, c.reason);
        })) << (logged.size() < 2 ? "" : logged[logged.size() - 2]);
        EXPECT_FALSE(has(logged, "untaring JRE was successful"));
    }
    // The same stream whole is fine.
    EXPECT_TRUE(untarBytes(gz, false).ok());
}

// Archives as GNU tar writes them in its three formats: names over 100
// bytes (a ustar prefix, a long-name record, a pax path), hard links (also
// with a long link name), a UTF-8 name.
TEST_F(JreArchive, ArchivesOfARealTool) {
    const std::string deep = "rt\\lib\\a-directory-name-of-some-length-0123456789\\another-directory-name-0123456789";
    for (const char* format : {"ustar", "gnu", "posix"}) {
        SCOPED_TRACE(format);
        emptyTarget();
        std::string fixture = std::string("Z:") + QLX_SOURCE_DIR + "/tests/fixtures/tar/runtime-" + format + ".tar.gz";
        std::replace(fixture.begin(), fixture.end(), '/', '\\');
        entries();
        const Status status = untar(fixture, target, noProgress(), 0);
        ASSERT_TRUE(status.ok()) << narrow(failureText(status));
        const std::wstring root = widen(target) + L"\\";
        EXPECT_EQ(readFile(root + L"rt\\bin\\java.exe"), "MZ java stand-in");
        EXPECT_EQ(readFile(root + widen(deep) + L"\\a-file-name-that-makes-the-path-long.jar"), "deep file");
        EXPECT_EQ(readFile(root + L"rt\\lib\\first.dat"), "shared data");
        EXPECT_EQ(readFile(root + L"rt\\lib\\second.dat"), "shared data");
        EXPECT_EQ(readFile(root + L"rt\\lib\\na\u00efve.txt"), "utf-8 name");
        if (std::string(format) != "ustar") {
            EXPECT_EQ(readFile(root + L"rt\\lib\\link-to-deep.dat"), "linked deep");
        }
        EXPECT_FALSE(fileExists(root + L"PaxHeaders")) << "pax headers are no files";
        EXPECT_FALSE(fileExists(root + L"rt\\PaxHeaders"));
        const std::vector<std::string> logged = entries();
        EXPECT_TRUE(starting(logged, "ERROR:").empty()) << starting(logged, "ERROR:").front();
    }
}

TEST_F(JreArchive, MissingArchiveAndWriteFailures) {
    entries();
    const Status missing = untar(narrow(dir.file(L"none.tar.gz")), target, noProgress(), 0);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().text, CORRUPTED_RUNTIME_TEXT);
    EXPECT_TRUE(has(entries(), "ERROR: Could not open gz-file"));

    // What cannot be written is a write failure, message 20018 of the media,
    // with the system's reason in the log; never "corrupted".
    const std::string longSegment(300, 's');
    struct Case {
        const char* what;
        std::string tar;
        std::string logged;  // the start of the error entry
        std::string reason;  // and what it says at its end
    };
    const Case cases[] = {
        {"a file where a directory is", Tar().dir("taken/").file("taken", "x").end().bytes,
         "ERROR: Could not open file " + inTarget("taken") + ": error 5", ""},
        {"a name longer than file systems take", Tar().longName(longSegment).file("short", "x").end().bytes,
         "ERROR: Could not open file " + inTarget(longSegment) + ": error ",
         " (a name in the path is 300 characters long; file systems take 255)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emptyTarget();
        const Status failed = untarBytes(c.tar);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.failure().messageId, 20018);
        EXPECT_EQ(failed.failure().display, Failure::Display::MediaBox);
        EXPECT_EQ(failed.failure().exitCode, 1);
        EXPECT_EQ(currentDirectory(), savedDirectory);
        const std::vector<std::string> logged = entries();
        const std::vector<std::string> errors = starting(logged, c.logged);
        ASSERT_EQ(errors.size(), 1u) << c.logged;
        EXPECT_TRUE(endsWith(errors[0], c.reason)) << errors[0];
        EXPECT_TRUE(has(logged, "ERROR: untaring JRE was unsuccessful"));
    }
}

// A full disk (a link to /dev/full): the write failure, not "corrupted".
TEST_F(JreArchive, AFullDiskIsAWriteFailure) {
    const UnixSymlink full(L"Z:\\dev\\full", widen(inTarget("full.bin")));
    ScopedHandle probe(CreateFileW(widen(inTarget("full.bin")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                   nullptr));
    if (!probe.valid()) GTEST_SKIP() << "CreateFileW cannot open /dev/full through a link made with ln -s";
    probe.reset();
    const Status failed = untarBytes(Tar().file("full.bin", pattern(100000)).end().bytes);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure().messageId, 20018);
    EXPECT_EQ(failed.failure().display, Failure::Display::MediaBox);
    const std::vector<std::string> logged = entries();
    EXPECT_EQ(starting(logged, "ERROR: Could not write " + inTarget("full.bin") + ": error 112").size(), 1u);
    EXPECT_FALSE(has(logged, "ERROR: sizes don't match: 0, 100000"));
}

// A deep target: the base of 214 characters that a long temporary
// directory gives; the runtime's own deep names pass MAX_PATH.
TEST_F(JreArchive, ADeepTargetWorks) {
    std::wstring base = dir.path();
    while (base.size() < 214) {
        base += L"\\" + std::wstring(std::min<size_t>(40, 214 - base.size() - 1), L'd');
        if (base.back() == L'\\') base += L'd';
        ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr)) << narrow(base);
    }
    ASSERT_EQ(base.size(), 214u);
    const std::wstring deepTarget = base + L"\\qlx1234567.dir\\jre";
    ASSERT_TRUE(CreateDirectoryW((base + L"\\qlx1234567.dir").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(deepTarget.c_str(), nullptr));
    std::string fixture = std::string("Z:") + QLX_SOURCE_DIR + "/tests/fixtures/tar/runtime-gnu.tar.gz";
    std::replace(fixture.begin(), fixture.end(), '/', '\\');
    entries();
    const Status status = untar(fixture, narrow(deepTarget), noProgress(), 0);
    ASSERT_TRUE(status.ok()) << narrow(failureText(status));
    const std::wstring jar = deepTarget +
                             L"\\rt\\lib\\a-directory-name-of-some-length-0123456789\\another-directory-name-0123456789"
                             L"\\a-file-name-that-makes-the-path-long.jar";
    ASSERT_GT(jar.size(), static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(readFile(L"\\\\?\\" + jar), "deep file");
    EXPECT_EQ(readFile(L"\\\\?\\" + deepTarget + L"\\rt\\lib\\link-to-deep.dat"), "linked deep");
    EXPECT_TRUE(starting(entries(), "ERROR:").empty());
}

TEST_F(JreArchive, ProgressGoesFrom100To200) {
    // Three files of 100000 bytes: before the third one the archive is
    // about two thirds through.
    const Tar tar = Tar().file("a", pattern(100000)).file("b", pattern(100000)).file("c", pattern(100000)).end();
    const int total = static_cast<int>(tar.bytes.size());
    RecordingProgress progress;
    EXPECT_TRUE(untarBytes(tar.bytes, true, progress, total).ok());
    ASSERT_FALSE(progress.positions.empty());
    const int position = progress.positions.back();
    EXPECT_GE(position, 100 + 2 * 100512 * 100 / total);
    EXPECT_LE(position, 200);
    EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
    EXPECT_GE(progress.positions.front(), 100);
    EXPECT_TRUE(progress.ranges.empty());
    // Without a known size the bar stays at the start of the step.
    RecordingProgress unknown;
    EXPECT_TRUE(untarBytes(tar.bytes, true, unknown, 0).ok());
    ASSERT_FALSE(unknown.positions.empty());
    EXPECT_EQ(std::count(unknown.positions.begin(), unknown.positions.end(), 100),
              static_cast<std::ptrdiff_t>(unknown.positions.size()));
}

// The files below `root`, counted through every directory.
size_t countFiles(const std::wstring& root) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    size_t files = 0;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        files += found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? countFiles(root + L"\\" + name) : 1;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return files;
}

TEST_F(JreArchive, UntarRuntimeUntarsAndDeletesTheCarriedRuntime) {
    useSettings("\"151\": \"" + carryRuntime(L"runtime") + "\"");
    entries();
    const Result<DWORD> untarred = untarRuntime(settings.integer(151), progress);
    ASSERT_TRUE(untarred.ok()) << narrow(failureText(untarred.status()));
    EXPECT_TRUE(fileExists(extraction + L"\\jre\\bin\\server\\jvm.dll"));
    EXPECT_TRUE(fileExists(extraction + L"\\jre\\bin\\java.exe"));
    EXPECT_EQ(readFile(extraction + L"\\jre\\bin\\java.exe"), readFile(dir.file(L"runtime\\bin\\java.exe")));
    EXPECT_FALSE(fileExists(extraction + L"\\jre.tar.gz"));
    EXPECT_LT(*untarred, 60000u) << "the duration is returned";
    EXPECT_EQ(currentDirectory(), narrow(extraction)) << "the current directory stays";
    // The archive's whole size was given: the bar moves within 100 to 200.
    ASSERT_FALSE(progress.positions.empty());
    for (const int position : progress.positions) {
        EXPECT_GE(position, 100);
        EXPECT_LE(position, 200);
    }
    const std::vector<std::string> logged = entries();
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "extracting JRE");
    EXPECT_TRUE(has(logged, "untaring JRE was successful"));
    EXPECT_FALSE(has(logged, "JRE is packed"));
    EXPECT_TRUE(starting(logged, "ERROR:").empty()) << starting(logged, "ERROR:").front();
}

TEST_F(JreArchive, PackedArchivesAreRestoredWithTheRuntimesTool) {
    useSettings("\"153\": \"1\"");
    carryRuntime(L"runtime", {{"lib\\rt.jar.pack", "packed rt"},
                              {"lib\\ext\\ext.jar.pack", "packed ext"},
                              {"lib\\kept.jar.pack", "packed kept"},
                              {"lib\\kept.jar", "kept jar"}});
    entries();
    ASSERT_TRUE(untarRuntime(settings.integer(151), progress).ok());
    const Status unpacked = unpackRuntime(progress);
    EXPECT_TRUE(unpacked.ok()) << narrow(failureText(unpacked, messages));
    const std::wstring jre = extraction + L"\\jre";
    EXPECT_EQ(readFile(jre + L"\\lib\\rt.jar"), "packed rt");
    EXPECT_EQ(readFile(jre + L"\\lib\\ext\\ext.jar"), "packed ext");
    EXPECT_FALSE(fileExists(jre + L"\\lib\\rt.jar.pack"));
    EXPECT_FALSE(fileExists(jre + L"\\lib\\ext\\ext.jar.pack"));
    EXPECT_EQ(readFile(jre + L"\\lib\\kept.jar"), "kept jar") << "a jar that exists is left alone";
    EXPECT_TRUE(fileExists(jre + L"\\lib\\kept.jar.pack"));
    // The console is told once.
    EXPECT_EQ(progress.announcements, std::vector<std::string>{"Preparing JRE ...\n"});

    // The tool ran once per missing jar, with the pack and the jar.
    const auto runs = qlxtranscript::readTranscript(jre + L"\\bin\\unpack200-standin.runs");
    ASSERT_EQ(runs.size(), 2u);
    const std::string rt = "jre\\lib\\rt.jar";
    EXPECT_EQ(runs[0].at(0), "-r \"" + rt + ".pack\" \"" + rt + "\"");

    const std::vector<std::string> logged = entries();
    EXPECT_TRUE(has(logged, "JRE is packed"));
    EXPECT_TRUE(has(logged, "checking jre\\lib\\kept.jar"));
    EXPECT_EQ(count(logged, "Unpacking JRE"), 1u);
    EXPECT_EQ(count(logged, "Unpacking JRE done"), 1u);
    EXPECT_EQ(count(logged, "waiting for unpack200 to finish"), 2u);
    EXPECT_TRUE(starting(logged, "ERROR:").empty()) << starting(logged, "ERROR:").front();
}

TEST_F(JreArchive, CancelledUntarStopsAfterTheEntryInHand) {
    carryRuntime(L"runtime");
    progress.cancel = true;
    entries();
    const Result<DWORD> untarred = untarRuntime(settings.integer(151), progress);
    EXPECT_TRUE(untarred.ok()) << "a cancel is no failure";
    EXPECT_TRUE(fileExists(extraction + L"\\jre.tar.gz")) << "the archive stays";
    EXPECT_LE(countFiles(extraction + L"\\jre"), 1u) << "at most the entry in hand";
    const std::vector<std::string> logged = entries();
    EXPECT_FALSE(has(logged, "untaring JRE was successful"));
    EXPECT_FALSE(has(logged, "ERROR: Could not untar JRE"));
    EXPECT_FALSE(has(logged, "ERROR: untaring JRE was unsuccessful"));
}

// The writer's WriteFile, replaced for one test and put back after it.
struct WriteSeam {
    explicit WriteSeam(BOOL(WINAPI* write)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)) {
        untarWriteFileSeam = write;
    }
    ~WriteSeam() { untarWriteFileSeam = WriteFile; }
};

std::atomic<int> g_writes{0};

// The third write fails as Windows fails it on a full disk. (Wine's own
// answer on a full disk is only seen when /dev/full can be opened, see
// AFullDiskIsAWriteFailure.)
BOOL WINAPI failThirdWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (++g_writes == 3) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return WriteFile(file, data, size, written, overlapped);
}

// A failure on the writer's thread ends the whole untar with the write
// failure: the reading side stops, nothing queued behind the failed file
// is written, and the call returns.
TEST_F(JreArchive, AWriteFailureOfTheWriterEndsTheUntar) {
    const WriteSeam seam(failThirdWrite);
    g_writes = 0;
    Tar tar;
    char name[16];
    for (int i = 0; i < 60; ++i) {
        std::snprintf(name, sizeof name, "f%02d", i);
        tar.file(name, pattern(100000, i));
    }
    const Status failed = untarBytes(tar.end().bytes);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure().messageId, 20018);
    EXPECT_EQ(failed.failure().display, Failure::Display::MediaBox);
    EXPECT_EQ(readFile(widen(inTarget("f01"))), pattern(100000, 1));
    EXPECT_FALSE(fileExists(widen(inTarget("f03"))));
    EXPECT_FALSE(fileExists(widen(inTarget("f59"))));
    const std::vector<std::string> logged = entries();
    EXPECT_EQ(starting(logged, "ERROR: Could not write " + inTarget("f02") + ": error 112").size(), 1u);
    EXPECT_EQ(starting(logged, "ERROR: Could not").size(), 1u) << "one failure, no follow-up";
    EXPECT_TRUE(has(logged, "ERROR: untaring JRE was unsuccessful"));
    EXPECT_TRUE(starting(logged, "ERROR: sizes don't match").empty());
}

HANDLE g_writeEntered = nullptr;
HANDLE g_writeReleased = nullptr;

// A write that takes as long as the test wants: a slow or stalled disk.
BOOL WINAPI heldWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    SetEvent(g_writeEntered);
    WaitForSingleObject(g_writeReleased, INFINITE);
    return WriteFile(file, data, size, written, overlapped);
}

// Every write of the untar held until release(), at the latest until this
// goes out of scope (declared after the writer, it goes first).
struct HeldWrites {
    const WriteSeam seam{heldWrite};
    const ScopedHandle entered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    const ScopedHandle released{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HeldWrites() {
        g_writeEntered = entered.get();
        g_writeReleased = released.get();
    }
    ~HeldWrites() { release(); }
    bool writeEntered() const { return WaitForSingleObject(entered.get(), 30000) == WAIT_OBJECT_0; }
    void release() const { SetEvent(released.get()); }
};

// A file of one piece for the writer.
UntarWrite wholeFile(const std::wstring& path, const std::string& data) {
    UntarWrite step;
    step.path = step.shown = path;
    step.first = step.last = true;
    step.data.assign(data.begin(), data.end());
    return step;
}

struct AlwaysCancelled : Progress {
    bool cancelled() const override { return true; }
};

// While the writer is held the queue fills up to its bound and no
// further; a cancel then frees the producer that waits for room, and the
// writer drops what is queued and finishes only its write in hand.
TEST_F(JreArchive, ACancelWhileTheQueueIsFullEndsTheWait) {
    const std::wstring root = L"\\\\?\\" + widen(target);
    auto fileStep = [&](int i) { return wholeFile(root + L"\\f" + std::to_wstring(i), "xxxxxxxxxx"); };
    AlwaysCancelled cancelled;
    {
        UntarWriter writer(root, cancelled);
        const HeldWrites held;
        ASSERT_TRUE(writer.push(fileStep(0)));
        ASSERT_TRUE(held.writeEntered()) << "the writer took the first file";
        size_t queued = 0;
        while (queued <= UNTAR_QUEUE_STEPS && writer.push(fileStep(static_cast<int>(queued) + 1))) ++queued;
        EXPECT_EQ(queued, UNTAR_QUEUE_STEPS) << "the queue holds its bound, then the cancel ends the wait";
        // The write in hand ends only once the queue is dropped: released
        // before, the writer could take the next file first.
        std::thread abandoning([&] { writer.abandon(); });
        while (!writer.abandoned()) Sleep(1);
        held.release();
        abandoning.join();
        EXPECT_FALSE(writer.failed());
    }
    EXPECT_EQ(readFile(widen(inTarget("f0"))), "xxxxxxxxxx") << "the write in hand is done";
    EXPECT_FALSE(fileExists(widen(inTarget("f1")))) << "what was queued is dropped";
    EXPECT_EQ(countFiles(widen(target)), 1u);
}

// The writers split the archive by directory: every file arrives whole,
// pieces in order; a name given twice (in another case) ends with the later
// data; a hard link waits for its source, written by another writer just
// before it, and what replaces the source waits for the link.
TEST_F(JreArchive, SeveralWritersKeepEachDirectoryInOrder) {
    Tar tar;
    std::map<std::string, std::string> expected;
    for (int d = 0; d < 12; ++d) {
        for (int f = 0; f < 20; ++f) {
            const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f);
            // Every seventh file spans several pieces of the writer's queue.
            const std::string data = pattern(f % 7 == 0 ? 600000 + static_cast<size_t>(d) : 300 + f, d * 20 + f);
            tar.file(name, data);
            expected["d" + std::to_string(d) + "\\f" + std::to_string(f)] = data;
        }
    }
    tar.file("d3/Twice", "first").file("D3/twice", "second");
    expected["d3\\Twice"] = "second";
    const std::string big = pattern(3000000, 99);
    // d0 and d1 fall to different writers, with two, three or four.
    tar.file("d0/big", big).link("d1/link", "d0/big").file("d0/big", "replaced after the link");
    expected["d0\\big"] = "replaced after the link";
    expected["d1\\link"] = big;

    const Status done = untarBytes(tar.end().bytes);
    const std::vector<std::string> errors = starting(entries(), "ERROR:");
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_TRUE(done.ok());
    for (const auto& [name, data] : expected) EXPECT_EQ(readFile(widen(inTarget(name))), data) << name;
}

// While one writer is held in a write, a file in another directory is
// still created: the directories' writers work at once.
TEST_F(JreArchive, AHeldWriteHoldsOnlyItsOwnDirectory) {
    const std::wstring root = L"\\\\?\\" + widen(target);
    UntarWriter writer(root, noProgress());
    if (writer.lanes() < 2) GTEST_SKIP() << "one processor: one writer";
    const HeldWrites held;
    ASSERT_TRUE(writer.push(wholeFile(root + L"\\d0\\held", "hhhhhhhhhh")));
    ASSERT_TRUE(held.writeEntered());
    // Empty files: created and closed, no write of their own.
    for (int d = 1; d < 10; ++d)
        ASSERT_TRUE(writer.push(wholeFile(root + L"\\d" + std::to_wstring(d) + L"\\empty", "")));
    auto anotherWritten = [&] {
        for (int d = 1; d < 10; ++d)
            if (fileExists(widen(inTarget("d" + std::to_string(d) + "\\empty")))) return true;
        return false;
    };
    bool seen = false;
    for (int wait = 0; wait < 300 && !(seen = anotherWritten()); ++wait) Sleep(100);
    EXPECT_TRUE(seen) << "a file of another directory, written while the first write is held";
    held.release();
    ASSERT_TRUE(writer.finish().ok());
    EXPECT_EQ(readFile(widen(inTarget("d0\\held"))), "hhhhhhhhhh");
    for (int d = 1; d < 10; ++d) EXPECT_TRUE(fileExists(widen(inTarget("d" + std::to_string(d) + "\\empty")))) << d;
}

TEST_F(JreArchive, UnpackFileWithoutItsToolOrItsPack) {
    useSettings("", R"("1000": "Error", "1021": "Could not unpack the runtime.")");
    standin::RuntimeSpec spec;
    spec.unpack200 = false;
    const Runtime runtime = layout(L"notool", spec);
    ASSERT_TRUE(CreateDirectoryW((runtime.home + L"\\lib").c_str(), nullptr));
    const std::string pack = runtime.homeNarrow + "\\lib\\rt.jar.pack";
    ASSERT_TRUE(writeFile(widen(pack), "packed"));
    entries();

    EXPECT_TRUE(unpackFile(runtime.homeNarrow, runtime.homeNarrow + "\\lib\\none.jar.pack", progress).ok());
    EXPECT_TRUE(has(entries(), "pack path doesn't exists"));

    const Status failed = unpackFile(runtime.homeNarrow, pack, progress);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure().messageId, 1021);
    EXPECT_EQ(failed.failure().exitCode, 1);
    const std::wstring message = L"Could not unpack the runtime.";
    EXPECT_EQ(failureText(failed, messages).substr(0, message.size()), message);
    EXPECT_EQ(readFile(widen(pack)), "packed") << "the pack stays";
    EXPECT_FALSE(fileExists(runtime.home + L"\\lib\\rt.jar"));
    EXPECT_TRUE(has(entries(), "ERROR: could not create unpack process"));

    // Through the directory walk, the failure comes back unchanged.
    const Status walked = unpackJre(runtime.homeNarrow, progress);
    ASSERT_FALSE(walked.ok());
    EXPECT_EQ(walked.failure().messageId, 1021);
}

// The processes whose image is `image` (compared without regard to case).
std::vector<DWORD> processesOf(const std::wstring& image) {
    std::vector<DWORD> found;
    const ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, L"unpack200.exe") != 0) continue;
        const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        wchar_t path[MAX_PATH * 4];
        DWORD size = static_cast<DWORD>(std::size(path));
        if (process.valid() && QueryFullProcessImageNameW(process.get(), 0, path, &size) &&
            _wcsicmp(path, image.c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    }
    return found;
}

// An unpack tool that would run for minutes: the user's cancel ends it, the
// call returns, and what was not done is not claimed.
TEST_F(JreArchive, CancelEndsAnUnpackToolThatNeverFinishes) {
    const Runtime runtime = layout(L"hanging");
    ASSERT_TRUE(writeFile(runtime.bin + L"\\unpack200-standin.cfg", "delay=120000\n"));
    const std::wstring runs = runtime.bin + L"\\unpack200-standin.runs";
    const std::wstring tool = runtime.bin + L"\\unpack200.exe";
    ASSERT_TRUE(CreateDirectoryW((runtime.home + L"\\lib").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((runtime.home + L"\\lib\\ext").c_str(), nullptr));
    ASSERT_TRUE(writeFile(runtime.home + L"\\lib\\rt.jar.pack", "packed rt"));
    ASSERT_TRUE(writeFile(runtime.home + L"\\lib\\ext\\ext.jar.pack", "packed ext"));
    entries();

    // The user cancels about 300 ms after the tool has started.
    std::atomic<bool> started{false};
    std::thread user([&] {
        for (int i = 0; i < 600 && !fileExists(runs); ++i) Sleep(50);
        started = fileExists(runs);
        Sleep(300);
        progress.cancel = true;
    });
    const ULONGLONG begin = GetTickCount64();
    const Status status = unpackJre(runtime.homeNarrow, progress);
    const ULONGLONG took = GetTickCount64() - begin;
    user.join();

    ASSERT_TRUE(started) << "the tool never started";
    EXPECT_TRUE(status.ok()) << "a cancel is no failure: " << narrow(failureText(status, messages));
    EXPECT_LT(took, 20000u) << "no hang";
    EXPECT_EQ(qlxtranscript::readTranscript(runs).size(), 1u) << "no further tool runs after the cancel";
    EXPECT_TRUE(processesOf(tool).empty()) << "the tool was ended";
    // The pack of the cancelled run stays and what the tool wrote of its
    // jar goes (the stand-in writes the jar before it waits), so that the
    // next look at the runtime unpacks it again; the next archive was not
    // touched.
    EXPECT_TRUE(fileExists(runtime.home + L"\\lib\\rt.jar.pack"));
    EXPECT_FALSE(fileExists(runtime.home + L"\\lib\\rt.jar"));
    EXPECT_TRUE(fileExists(runtime.home + L"\\lib\\ext\\ext.jar.pack"));
    EXPECT_FALSE(fileExists(runtime.home + L"\\lib\\ext\\ext.jar"));
    const std::vector<std::string> logged = entries();
    EXPECT_EQ(count(logged, "waiting for unpack200 to finish"), 1u);
    EXPECT_TRUE(has(logged, "unpack200 ended: cancelled"));
    EXPECT_FALSE(has(logged, "unpack done"));
    EXPECT_FALSE(has(logged, "Unpacking JRE done"));
    EXPECT_TRUE(starting(logged, "ERROR:").empty()) << starting(logged, "ERROR:").front();

    // One archive on its own: the same.
    ASSERT_TRUE(DeleteFileW(runs.c_str()));
    RecordingProgress cancelling;
    std::thread again([&] {
        for (int i = 0; i < 600 && !fileExists(runs); ++i) Sleep(50);
        Sleep(300);
        cancelling.cancel = true;
    });
    const std::string pack = runtime.homeNarrow + "\\lib\\ext\\ext.jar.pack";
    const Status single = unpackFile(runtime.homeNarrow, pack, cancelling);
    again.join();
    EXPECT_TRUE(single.ok());
    EXPECT_EQ(qlxtranscript::readTranscript(runs).size(), 1u);
    EXPECT_TRUE(processesOf(tool).empty()) << "the tool was ended";
    EXPECT_TRUE(fileExists(widen(pack))) << "the pack of an unfinished run stays";
    EXPECT_FALSE(fileExists(runtime.home + L"\\lib\\ext\\ext.jar")) << "and its jar goes";
    EXPECT_FALSE(has(entries(), "unpack done"));
}

// The installer's own process: a packed runtime tells the console, a
// corrupted archive ends the run with code 1 and its message.
TEST_F(JreArchive, InAProcessOfItsOwn) {
    const std::wstring probe = binDir() + L"\\qlx_host_probe.exe";
    const std::wstring installer = dir.file(L"setup-probe.exe");
    ASSERT_EQ(packInstaller(testManifest(R"("153": "1")"), installer, dir.path(), probe), "");

    carryRuntime(L"runtime", {{"lib\\rt.jar.pack", "packed rt"}});
    SetCurrentDirectoryA(savedDirectory.c_str());
    const LauncherRun good = runLauncher(installer, L"jre " + quoteArg(extraction));
    EXPECT_EQ(good.process.exitCode, 0u) << good.process.err;
    EXPECT_NE(good.process.out.find("Preparing JRE ...\r\n"), std::string::npos) << good.process.out;
    EXPECT_NE(good.process.out.find("loaded " + lower(narrow(extraction)) + "\\jre\\bin"), std::string::npos)
        << good.process.out;
    EXPECT_EQ(readFile(extraction + L"\\jre\\lib\\rt.jar"), "packed rt");
    EXPECT_TRUE(good.log().has("Unpacking JRE done"));

    const std::wstring broken = dir.file(L"broken");
    ASSERT_TRUE(CreateDirectoryW(broken.c_str(), nullptr));
    ASSERT_TRUE(writeGz(broken + L"\\jre.tar.gz", std::string(4096, 'x')));
    const LauncherRun corrupted = runLauncher(installer, L"jre " + quoteArg(broken));
    EXPECT_EQ(corrupted.process.exitCode, 1u);
    const std::string message =
        "The bundled JRE is corrupted. If you downloaded the setup file please download it again.";
    EXPECT_NE((corrupted.process.out + corrupted.process.err).find(message), std::string::npos)
        << corrupted.process.out << corrupted.process.err;
    // The log is kept at the message; the exit routine writes on in a new one.
    ASSERT_FALSE(corrupted.logs.empty());
    EXPECT_TRUE(corrupted.logs[0].has("ERROR: no magic number"));
    EXPECT_TRUE(corrupted.logs[0].has("ERROR: Could not untar JRE"));
    EXPECT_FALSE(fileExists(broken)) << "the exit routine removed the extraction directory";
}

}  // namespace
