// Native tests of the untar core: the name check that keeps every entry
// below the root, and how the core drives a sink (entries in order, a
// file's data whole, long names and pax records applied, hard links to
// earlier files only, a sink that stops or cancels ends it at once).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/media/untar_core.h"
#include "../unit/tar_builder.h"

using namespace qlxtest;

namespace {

// Each name either maps to a normalised path below the extraction root or is refused.
TEST(UntarCore, NamesBelowTheRoot) {
    struct Case {
        std::string name;
        bool below;
        std::string path;
    };
    // Accepted names lose "." parts, doubled slashes and a trailing slash, and backslashes become
    // slashes; "." and "./" map to the empty root path. Refused are empty and absolute names, any
    // ".." part even where it stays below the root (lib\..\x), drive letters, any colon, parts
    // ending in a dot or blank, and device names in any case, with an extension or a trailing
    // blank; COM10 and console pass as they are not exact device names.
    const Case cases[] = {
        {"bin/java.exe", true, "bin/java.exe"},
        {"./bin//./java.exe", true, "bin/java.exe"},
        {"lib\\modules", true, "lib/modules"},
        {"lib/", true, "lib"},
        {"./", true, ""},
        {".", true, ""},
        {"a..b/c...d.txt", true, "a..b/c...d.txt"},
        {"console/config.txt", true, "console/config.txt"},
        {"COM10", true, "COM10"},
        {"", false, ""},
        {"/etc/passwd", false, ""},
        {"\\\\server\\share\\x", false, ""},
        {"../outside", false, ""},
        {"lib/../../outside", false, ""},
        {"lib\\..\\x", false, ""},
        {"C:/x", false, ""},
        {"C:x", false, ""},
        {"file.txt:stream", false, ""},
        {"lib/name.", false, ""},
        {"lib/name /x", false, ""},
        {"lib/...", false, ""},
        {"CON", false, ""},
        {"lib/nul.txt", false, ""},
        {"aux .dll", false, ""},
        {"Com1", false, ""},
        {"lpt9.log", false, ""},
        {"conout$", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to a stale value so an accepted name that leaves the path unwritten fails; for
        // refused names the path is not checked.
        std::string path = "stale";
        EXPECT_EQ(entryPathBelowRoot(c.name, path), c.below);
        if (c.below) {
            EXPECT_EQ(path, c.path);
        }
    }
}

// Writes down what the core hands it: one line per call, data counted.
class RecordingSink : public UntarSink {
public:
    bool directory(const UntarEntry& entry) override { return record("dir " + entry.path); }
    bool beginFile(const UntarEntry& entry, int64_t size) override {
        // Cleared at each file's start so each "end" line shows only that file's bytes.
        data_.clear();
        return record("file " + entry.path + " " + std::to_string(size));
    }
    bool fileData(const char* data, size_t size) override {
        data_.append(data, size);
        // With stopAt "data" the first chunk is refused once two lines exist, which in the stop
        // test means after "dir d" and "file d/a 1000", so no "end" line follows.
        return stopAt != "data" || lines.size() < 2;
    }
    bool endFile() override { return record("end " + data_); }
    bool hardLink(const UntarEntry& entry, const UntarEntry& target) override {
        return record("link " + entry.path + " <- " + target.path);
    }
    // Counts each question; with cancelAfter 2 the second question answers true, and 0 never
    // cancels.
    bool cancelled() override { return cancelAfter > 0 && ++questions >= cancelAfter; }
    void damage(const std::string& text) override { lines.push_back("damage " + text); }
    void skipped(const UntarEntry& entry) override { lines.push_back("skipped " + entry.name); }
    // The reason is written as its numeric enum value, so the expected lines read 0 for a bad
    // entry name, 1 for a bad link name and 2 for a missing link target.
    void refused(UntarRefusal why, const UntarEntry& entry, const std::string& link) override {
        lines.push_back("refused " + std::to_string(static_cast<int>(why)) + " " + entry.name + " " + link);
    }

    std::vector<std::string> lines;
    std::string stopAt;  // a line that the sink answers with false, or "data"
    int cancelAfter = 0;
    int questions = 0;

private:
    // Returns false only for the line equal to stopAt, so the sink refuses exactly that call after
    // recording it.
    bool record(const std::string& line) {
        lines.push_back(line);
        return line != stopAt;
    }
    std::string data_;
};

UntarResult untarInto(const std::string& tar, RecordingSink& sink) {
    // The core reads the whole archive from memory through the source and reports every event to
    // the sink.
    BytesUntarSource source(tar);
    return untarStream(source, sink);
}

TEST(UntarCore, DrivesTheSink) {
    const std::string big(300000, 'b');  // more than one read of the core
    struct Case {
        const char* what;
        std::string tar;
        UntarResult::Kind kind;
        std::string reason;
        std::vector<std::string> lines;
    };
    // The root "./" yields no line and "./empty" arrives as "empty". A long name or pax path and
    // size bind only the next header, so "s" with size 0 is read as p/pax.txt of 3 bytes. Link
    // targets match earlier files without regard to case but are reported by the link's normalised
    // text. A missing or directory target, or a name out of the root, ends the run Damaged with
    // the raw names in the refusal. A symbolic link ends it Unsupported with an empty reason. Cut
    // data gives no "end" line, and an archive with no file at all is Damaged with "no magic
    // number".
    const Case cases[] = {
        {"entries in order, the root itself given to nobody",
         Tar().dir("./").dir("bin/").file("bin/java.exe", "MZ").file("./empty", "").end().bytes, UntarResult::Done, "",
         {"dir bin", "file bin/java.exe 2", "end MZ", "file empty 0", "end "}},
        {"a large file arrives whole", Tar().file("lib/modules", big).end().bytes, UntarResult::Done, "",
         {"file lib/modules 300000", "end " + big}},
        {"long name, pax path and size apply to the next entry only",
         Tar().longName("lib/" + std::string(150, 'n')).file("short", "x")
             .pax(paxRecord("path", "p/pax.txt") + paxRecord("size", "3")).raw(tarHeader("s", octal(0), '0'))
             .raw(padded("abc")).file("after", "y").end().bytes,
         UntarResult::Done, "",
         {"file lib/" + std::string(150, 'n') + " 1", "end x", "file p/pax.txt 3", "end abc", "file after 1",
          "end y"}},
        {"hard links copy earlier files, names compared without case",
         Tar().file("Lib/First", "1").link("second", "lib/first").link("third", "./second").end().bytes,
         UntarResult::Done, "", {"file Lib/First 1", "end 1", "link second <- lib/first", "link third <- second"}},
        {"a hard link to a later file", Tar().link("second", "first").file("first", "1").end().bytes,
         UntarResult::Damaged, "hard link to a missing member", {"refused 2 second first"}},
        {"a hard link to a directory", Tar().dir("d/").link("second", "d").end().bytes, UntarResult::Damaged,
         "hard link to a missing member", {"dir d", "refused 2 second d"}},
        {"a hard link out of the root", Tar().file("a", "a").link("b", "../a").end().bytes, UntarResult::Damaged,
         "corrupted link name", {"file a 1", "end a", "refused 1 b ../a"}},
        {"a name out of the root after a good file", Tar().file("a", "a").file("x/../../b", "b").end().bytes,
         UntarResult::Damaged, "corrupted entry name", {"file a 1", "end a", "refused 0 x/../../b "}},
        {"a file that names the root", Tar().file("./", "x").end().bytes, UntarResult::Damaged,
         "corrupted entry name", {"refused 0 ./ "}},
        {"a volume label is skipped", Tar().entry("label", 'V', "data").file("a", "a").end().bytes,
         UntarResult::Done, "", {"skipped label", "file a 1", "end a"}},
        {"a symbolic link", Tar().file("a", "a").raw(tarHeader("s", octal(0), '2', "a")).end().bytes,
         UntarResult::Unsupported, "", {"file a 1", "end a"}},
        {"data cut short", Tar().file("a", "a").raw(tarHeader("b", octal(5000), '0')).raw("12345").bytes,
         UntarResult::Damaged, "extract file failed",
         {"file a 1", "end a", "file b 5000", "damage sizes don't match: 5, 5000"}},
        {"no file at all", Tar().dir("d/").end().bytes, UntarResult::Damaged, "", {"dir d", "damage no magic number"}},
        {"only end blocks", Tar().end().bytes, UntarResult::Damaged, "", {"damage no magic number"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink sink;
        const UntarResult result = untarInto(c.tar, sink);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(sink.lines, c.lines);
    }
}

// A sink that stops, or a cancel, ends the untar at once: nothing more
// reaches the sink.
TEST(UntarCore, StopsWhenTheSinkSaysSo) {
    // The 1000-byte file lets a stop or cancel land between the file's header, its data and its
    // end.
    const std::string tar = Tar().dir("d/").file("d/a", std::string(1000, 'a')).file("b", "b").end().bytes;
    struct Case {
        std::string stopAt;
        int cancelAfter;
        UntarResult::Kind kind;
        std::vector<std::string> lines;
    };
    // Each stop keeps the refusing line and nothing after it. A cancel answered at the first
    // question still shows "dir d", and at the second shows the file's start but not its end, so
    // the core asks before going on past each of these points.
    const Case cases[] = {
        {"dir d", 0, UntarResult::SinkStopped, {"dir d"}},
        {"file d/a 1000", 0, UntarResult::SinkStopped, {"dir d", "file d/a 1000"}},
        {"data", 0, UntarResult::SinkStopped, {"dir d", "file d/a 1000"}},
        {"end " + std::string(1000, 'a'), 0, UntarResult::SinkStopped,
         {"dir d", "file d/a 1000", "end " + std::string(1000, 'a')}},
        {"", 1, UntarResult::Cancelled, {"dir d"}},
        {"", 2, UntarResult::Cancelled, {"dir d", "file d/a 1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt + " " + std::to_string(c.cancelAfter));
        RecordingSink sink;
        sink.stopAt = c.stopAt;
        sink.cancelAfter = c.cancelAfter;
        EXPECT_EQ(untarInto(tar, sink).kind, c.kind);
        EXPECT_EQ(sink.lines, c.lines);
    }
}

}  // namespace
