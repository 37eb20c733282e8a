// Thousands of deterministic corruptions of a valid media, each run through
// the configuration, the choice of the messages and the integrity check
// in-process: every one succeeds or fails with one of the reader's messages
// and exit code 1, none crashes.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "in_process.h"
#include "media/media_file.h"
#include "media/settings.h"

using namespace qlxtest;

namespace {

// Classifies each outcome into a tally, so the summary shows how often each failure was reached.
// Any failure outside the expected kinds fails the test.
TEST(MediaMutation, CorruptedMediaNeverCrashesTheHeaderPasses) {
    const InProcessLog log;
    TempDir dir;
    // Carries settings, a default language with region and language-less variants, and two
    // included files. The corruptions therefore reach settings, messages and file blocks.
    const std::string manifest = testManifest(
        R"("cfgApplicationType": 1, "cfgMinJavaVersion": "11", "cfgVmOptionLine": "-Xmx256m -Da=b",
           "cfgWorkingDirectory": "work", "cfgProductFamily": "e", "10004": "lib;bin", "2005": "x")",
        R"("languages": [{"code": "de", "messages": {"20013": "Installation", "20016": "Defekt."}},
                         {"code": "de_CH", "messages": {"20013": "Installation CH"}},
                         {"code": "", "messages": {"1000": "Fehler"}},
                         {"code": "fr", "messages": {"20013": "Installation FR"}}],
           "files": [{"name": "qlxparams.conf", "text": "a=b\nc=d\n"}, {"name": "qlxruntime.jar", "text": "PK..."}])");
    const std::wstring valid = packOnStubImage(dir, manifest, L"valid.exe");
    const std::string original = readFile(valid);
    // At least some media behind the 512-byte stub image, so the mutation offsets below have room.
    ASSERT_GT(original.size(), 600u);
    const std::wstring mutated = dir.file(L"mutated.exe");
    // Asks for de_CH, so selecting the messages walks the language entries as well.
    const ArgumentList arguments{L"setup.exe", L"-Dquillix.language=de_CH"};

    // Every corruption stays behind the stub image, which keeps the search for the media start
    // unchanged.
    const size_t mediaStart = 512;
    const size_t mediaSize = original.size() - mediaStart;
    // A fixed seed makes all 4000 mutations the same on every run, so a failing mutation number
    // can be replayed.
    std::mt19937 random(20240611);
    // Yields 0 to n-1. For example, below(3) is 0, 1 or 2.
    const auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // Boundary values for lengths and counts: zero, negatives, the int32 limits, and the media
    // size and one past it, which ends a block exactly at or just beyond the end.
    const int32_t interesting[] = {0, 1, -1, 2, INT32_MAX, INT32_MIN, 0x7FFFFFF0, static_cast<int32_t>(mediaSize),
                                   static_cast<int32_t>(mediaSize) + 1, 0x10000};

    std::map<std::string, int> outcomes;
    constexpr int MUTATIONS = 4000;
    for (int i = 0; i < MUTATIONS; ++i) {
        std::string bytes = original;
        // i % 4 rotates the four kinds, so each runs 1000 times.
        switch (i % 4) {
        case 0:  // one to three flipped bits
            for (size_t n = 1 + below(3); n > 0; --n) bytes[mediaStart + below(mediaSize)] ^= static_cast<char>(1 << below(8));
            break;
        case 1: {  // an int32 replaced by a value that lengths and counts trip over
            // Keeps the four written bytes inside the file: the last possible start is
            // original.size() - 5.
            const size_t at = mediaStart + below(mediaSize - 4);
            storeLe32(reinterpret_cast<unsigned char*>(&bytes[at]), static_cast<uint32_t>(interesting[below(10)]));
            break;
        }
        case 2:  // cut short
            // Truncates somewhere in the media, never into the stub image.
            bytes.resize(mediaStart + below(mediaSize));
            break;
        default:  // a run of random bytes
            for (size_t at = mediaStart + below(mediaSize), n = 1 + below(16); n > 0 && at < bytes.size(); --n, ++at)
                bytes[at] = static_cast<char>(random());
            break;
        }
        ASSERT_TRUE(writeFile(mutated, bytes));

        std::wstring damaged, internal34;
        Messages messages;
        // Runs the launcher's order: configuration, message choice, then the integrity check. An
        // early failure returns before messages is filled, so it may stay empty.
        const Status status = [&]() -> Status {
            const Result<ConfigBlock> block = readConfiguration(mutated);
            if (!block) return block.status();
            const Result<Messages> selected = selectMessages(*block, arguments);
            if (!selected) return selected.status();
            messages = *selected;
            const Settings settings(block->settings);
            // Message 20016 and message 1009, read from this mutated media, are what the two named
            // failures must show.
            damaged = messages.text(20016);
            internal34 = messages.textOrSetting(1009, settings);
            // Only the first "{0}" is replaced; "34" is the detail the 1009 failure is expected to
            // carry.
            if (internal34.find(L"{0}") != std::wstring::npos) internal34.replace(internal34.find(L"{0}"), 3, L"34");
            return verifyMedia(mutated, true, noProgress());
        }();
        std::string kind = "passed";
        if (!status.ok()) {
            const Failure& failure = status.failure();
            // Whatever the damage, the exit code must be 1.
            ASSERT_EQ(failure.exitCode, 1) << "mutation " << i;
            const std::wstring text = failureText(status, messages);
            // Internal errors are tallied by their own text, such as "Internal Error: readInt",
            // which keeps the primitives apart in the summary.
            if (failure.messageId == 0 && text.rfind(L"Internal Error: ", 0) == 0) kind = narrow(text);
            else if (failure.messageId == 20016 && failure.display == Failure::Display::MediaBox &&
                     (damaged.empty() || text == damaged))
                kind = "damaged";
            else if (failure.messageId == 1009 && failure.hasDetail && failure.text == L"34" &&
                     (messages.text(1009).empty() || text == internal34))
                kind = "internal error 34";
            else FAIL() << "mutation " << i << " failed with \"" << narrow(text) << "\"";
        }
        // A mutation that passes the check is counted as "passed".
        ++outcomes[kind];
    }
    // The tallies are printed even on success, so the spread of outcomes is visible in the test
    // output.
    std::string summary;
    for (const auto& [kind, count] : outcomes) summary += kind + ": " + std::to_string(count) + "\n";
    std::printf("%s", summary.c_str());
    // The corruptions reach the reader's different failures.
    for (const char* kind : {"damaged", "Internal Error: magic", "Internal Error: readInt", "Internal Error: readString",
                             "Internal Error: readWString"})
        EXPECT_GT(outcomes[kind], 0) << kind << "\n" << summary;
}

}  // namespace
