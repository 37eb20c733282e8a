// The runtime archive: tar archives built here (ustar headers, gzip through
// zlib) untarred by the launcher's reader, good, cut short, garbage and
// hostile; the whole preparation of a carried stand-in runtime with and
// without packed archives; the unpack tool that cannot be started; and the
// corrupted archive in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <map>

#include "discovery_support.h"
#include "media/config_ids.h"
#include "media/jre_archive.h"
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
        jreUnpackFinished = false;
        target = narrow(dir.file(L"target"));
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        savedDirectory = currentDirectory();
    }
    void TearDown() override {
        SetCurrentDirectoryA(savedDirectory.c_str());
        DiscoveryTest::TearDown();
    }

    // Untars `bytes` (gzip-compressed unless told otherwise) into `target`.
    bool untarBytes(const std::string& bytes, bool gzip = true, HWND window = nullptr, int total = 0) {
        const std::wstring archive = dir.file(L"archive.tar.gz");
        EXPECT_TRUE(gzip ? writeGz(archive, bytes) : writeFile(archive, bytes));
        entries();
        return untar(narrow(archive), target, window, total);
    }
    std::string inTarget(const std::string& name) const { return target + "\\" + name; }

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

TEST_F(JreArchive, TarSizeFields) {
    struct Case {
        std::string field;
        bool valid;
        int64_t size;
    };
    const Case cases[] = {
        {"00000001750", true, 1000},     {std::string("00000001750\0", 12), true, 1000},
        {"   1750 ", true, 1000},          {"000000000000", true, 0},
        {std::string(12, '\0'), true, 0}, {"777777777777", true, 68719476735},
        {"17 50", true, 15},               {"00000001758", false, 0},
        {"0000000175a", false, 0},         {"-0000001750", false, 0},
        {"\x80\0\0\0\0\0\0\0\0\0\x10\0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.field + "\"");
        char field[12] = {};
        c.field.copy(field, 12);
        int64_t size = -1;
        EXPECT_EQ(parseTarSize(field, size), c.valid);
        if (c.valid) {
            EXPECT_EQ(size, c.size);
        }
    }
}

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
        {"old-style, link, pax and unknown entries are skipped",
         Tar().entry("old.txt", '\0', "old data").entry("link", '2', "").entry("hard", '1', "")
             .entry("pax", 'x', "30 path=elsewhere/pax.txt\n").entry("odd", 'Z', pattern(700)).file("after", "after")
             .end().bytes,
         true, true, {{"after", "after"}}, {"old.txt", "link", "hard", "pax", "odd", "elsewhere"},
         {"untaring JRE was successful"}},
        {"truncated inside a file", truncated, true, false, {}, {},
         {"ERROR: sizes don't match: 1000, 5000", "ERROR: extract file failed", "ERROR: untaring JRE was unsuccessful"}},
        {"truncated inside a header", Tar().file("a", "a").raw(tarHeader("b", octal(1), '0').substr(0, 300)).bytes,
         true, false, {{"a", "a"}}, {"b"}, {"ERROR: unexpected eof", "ERROR: untaring JRE was unsuccessful"}},
        {"a skipped entry larger than the archive",
         Tar().file("a", "a").raw(tarHeader("link", octal(1 << 20), '2')).bytes, true, false, {{"a", "a"}}, {},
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
        removeTree(widen(target));
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        EXPECT_EQ(untarBytes(c.tar, c.gzip), c.result);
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
        {"long name", Tar().longName("../../" + unique + ".txt").file("short", "x"), "../../" + unique + ".txt",
         {narrow(dir.file(L"..\\" + widen(unique) + L".txt"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeTree(widen(target));
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        // A good file first: the refusal fails the archive all the same.
        Tar tar = Tar().file("good", "good");
        tar.raw(c.tar.bytes).file("later", "later").end();
        EXPECT_FALSE(untarBytes(tar.bytes));
        EXPECT_EQ(currentDirectory(), savedDirectory);
        EXPECT_EQ(readFile(widen(inTarget("good"))), "good");
        EXPECT_FALSE(fileExists(widen(inTarget("later"))));
        for (const std::string& path : c.outside) EXPECT_FALSE(fileExists(widen(path))) << path;
        const std::vector<std::string> logged = entries();
        EXPECT_TRUE(has(logged, "ERROR: tar entry " + c.refused + " leaves the target directory: refused"));
        EXPECT_TRUE(has(logged, "ERROR: untaring JRE was unsuccessful"));
    }
}

TEST_F(JreArchive, MissingArchiveAndUncreatableFile) {
    entries();
    EXPECT_FALSE(untar(narrow(dir.file(L"none.tar.gz")), target, nullptr, 0));
    EXPECT_TRUE(has(entries(), "ERROR: Could not open gz-file"));

    // A file in a directory the archive does not create ends the run.
    const std::string bytes = Tar().file("nodir/file", "x").end().bytes;
    const Outcome ended = observeEnd([&] { untarBytes(bytes); });
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.code, 1);
    const std::wstring text = L"Could not open file " + widen(inTarget("nodir\\file")) + L"\n";
    EXPECT_EQ(ended.text.substr(0, text.size()), text);
    EXPECT_EQ(currentDirectory(), savedDirectory);
    EXPECT_FALSE(starting(entries(), "ERROR: Could not open file " + inTarget("nodir\\file")).empty());
}

TEST_F(JreArchive, ProgressGoesFrom100To200) {
    const ProgressWindow progress;
    ASSERT_NE(progress.bar, nullptr) << "needs a display";
    HWND window = progress.window, bar = progress.bar;
    // Three files of 100000 bytes: before the third one the archive is
    // about two thirds through.
    const Tar tar = Tar().file("a", pattern(100000)).file("b", pattern(100000)).file("c", pattern(100000)).end();
    const int total = static_cast<int>(tar.bytes.size());
    EXPECT_TRUE(untarBytes(tar.bytes, true, window, total));
    const LRESULT position = SendMessageW(bar, PBM_GETPOS, 0, 0);
    EXPECT_GE(position, 100 + 2 * 100512 * 100 / total);
    EXPECT_LE(position, 200);
    // Without a known size the bar stays at the start of the step.
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    EXPECT_TRUE(untarBytes(tar.bytes, true, window, 0));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 100);
}

TEST_F(JreArchive, PrepareUntarsDeletesAndLoadsTheCarriedRuntime) {
    useSettings("\"151\": \"" + carryRuntime(L"runtime") + "\"");
    jreExtractionMillis = 0xFFFFFFFF;
    entries();
    EXPECT_FALSE(observeEnd([] { prepareJreArchive(nullptr); }).ended);
    EXPECT_TRUE(fileExists(extraction + L"\\jre\\bin\\server\\jvm.dll"));
    EXPECT_TRUE(fileExists(extraction + L"\\jre\\bin\\java.exe"));
    EXPECT_FALSE(fileExists(extraction + L"\\jre.tar.gz"));
    EXPECT_LT(jreExtractionMillis.load(), 60000u) << "the duration is stored";
    EXPECT_FALSE(jreUnpackFinished.load());
    ASSERT_NE(loadedJvm.createJavaVM, nullptr);
    EXPECT_EQ(lower(loadedJvm.libraryDirectory), lower(narrow(extraction)) + "\\jre\\bin");
    const std::vector<std::string> logged = entries();
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "extracting JRE");
    EXPECT_TRUE(has(logged, "untaring JRE was successful"));
    EXPECT_TRUE(has(logged, "JRE dir: " + narrow(extraction) + "\\jre"));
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
    EXPECT_FALSE(observeEnd([] { prepareJreArchive(nullptr); }).ended);
    const std::wstring jre = extraction + L"\\jre";
    EXPECT_EQ(readFile(jre + L"\\lib\\rt.jar"), "packed rt");
    EXPECT_EQ(readFile(jre + L"\\lib\\ext\\ext.jar"), "packed ext");
    EXPECT_FALSE(fileExists(jre + L"\\lib\\rt.jar.pack"));
    EXPECT_FALSE(fileExists(jre + L"\\lib\\ext\\ext.jar.pack"));
    EXPECT_EQ(readFile(jre + L"\\lib\\kept.jar"), "kept jar") << "a jar that exists is left alone";
    EXPECT_TRUE(fileExists(jre + L"\\lib\\kept.jar.pack"));
    EXPECT_TRUE(jreUnpackFinished.load());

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
    ASSERT_NE(loadedJvm.createJavaVM, nullptr);
}

TEST_F(JreArchive, CancelledPreparationStopsAfterTheEntryInHand) {
    carryRuntime(L"runtime");
    requestCancel();
    entries();
    EXPECT_FALSE(observeEnd([] { prepareJreArchive(nullptr); }).ended);
    EXPECT_TRUE(fileExists(extraction + L"\\jre.tar.gz")) << "the archive stays";
    EXPECT_EQ(loadedJvm.createJavaVM, nullptr) << "nothing is loaded";
    const std::vector<std::string> logged = entries();
    EXPECT_TRUE(starting(logged, "JRE dir:").empty());
    EXPECT_FALSE(has(logged, "ERROR: Could not untar JRE"));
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

    unpackFile(runtime.homeNarrow, runtime.homeNarrow + "\\lib\\none.jar.pack");
    EXPECT_TRUE(has(entries(), "pack path doesn't exists"));

    const Outcome ended = observeEnd([&] { unpackFile(runtime.homeNarrow, pack); });
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.code, 1);
    const std::wstring message = L"Could not unpack the runtime.";
    EXPECT_EQ(ended.text.substr(0, message.size()), message);
    EXPECT_EQ(readFile(widen(pack)), "packed") << "the pack stays";
    EXPECT_TRUE(has(entries(), "ERROR: could not create unpack process"));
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
