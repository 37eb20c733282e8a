// The Java executable probe: version lists and bounds, the beta rule, PE
// headers, "java.exe -version" with the stand-in runtime, the version cache
// in the registry, Java homes and the non-working list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "discovery/runtime_account.h"
#include "discovery_support.h"
#include "transcript.h"
#include "windows_answers.h"

using namespace qlxtest;

namespace {

class JavaProbe : public DiscoveryTest {};

// Renders a VersionList as its elements in decimal, joined by commas, so expected lists can be
// written and compared as plain strings. For example {1,8,0,301} gives "1,8,0,301", and an empty
// list gives "". A comma is put before every element except the first, which is the only time text
// is still empty.
std::string joined(const VersionList& version) {
    std::string text;
    for (int element : version) {
        if (!text.empty()) text += ',';
        text += std::to_string(element);
    }
    return text;
}

// Taken together, the cases show these parsing rules. '.', '_', '+' and '-' all split elements.
// Runs of separators add nothing, so "1..8" gives 1,8 and "+-._" gives an empty list. A leading
// blank is skipped. A part without digits counts as 0, so "x.2" gives 0,2 and "11-ea" gives 11,0.
// A number too big for int is clamped to 2147483647 instead of wrapping.
TEST(VersionList, ParsesElementsAtEverySeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.8.0_301", "1,8,0,301"}, {"17.0.2+8", "17,0,2,8"}, {"11-ea", "11,0"}, {"", ""},
        {"1..8", "1,8"},            {" 9", "9"},              {"x.2", "0,2"},    {"21.0.1+12-LTS", "21,0,1,12,0"},
        {"99999999999999.1", "2147483647,1"},  // clamped, not wrapped
        {"+-._", ""},
    };
    // The input text is streamed into each failure message, so a failing case shows which string
    // it came from.
    for (const auto& [text, expected] : cases) EXPECT_EQ(joined(parseVersion(text)), expected) << text;
}

TEST(VersionList, BoundsAreInclusiveStrictOrLenient) {
    // One row checks both modes of versionWithinBound for the same bound, version and direction.
    // isMaximum chooses whether the version must lie at or below the bound, or at or above it.
    struct Case {
        const char* bound;
        const char* version;
        bool isMaximum;
        bool strict;   // versionWithinBound, strict
        bool lenient;  // versionWithinBound, lenient
    };
    const Case cases[] = {
        {"1.8", "1.8", false, true, true},
        {"1.8", "1.8.0_301", false, true, true},
        {"1.8", "11", false, true, true},
        {"1.8", "1.7.0_80", false, false, false},
        {"1.8", "1.8.0_301", true, true, true},  // positions beyond the bound are not looked at
        {"1.8", "9", true, false, false},
        {"1.8", "1.7", true, true, true},
        {"1.8.0.200", "1.8", false, false, true},  // missing elements count as 0 unless lenient
        {"1.8.0.200", "1.8.0.201", false, true, true},
        {"17", "17.0.2", true, true, true},
        {"17.0.1", "17", true, true, true},
        {"", "1.2", false, true, true},  // no bound
        {"", "", true, true, true},
        {"11", "", false, false, true},
    };
    for (const Case& c : cases) {
        // The trace reads like "1.8 min 1.7.0_80", so a failure names the bound, the direction and
        // the version.
        SCOPED_TRACE(std::string(c.bound) + (c.isMaximum ? " max " : " min ") + c.version);
        // The last argument chooses the mode. false is the strict column and true the lenient one,
        // as the two EXPECTs pair them with c.strict and c.lenient.
        EXPECT_EQ(versionWithinBound(parseVersion(c.bound), parseVersion(c.version), c.isMaximum, false), c.strict);
        EXPECT_EQ(versionWithinBound(parseVersion(c.bound), parseVersion(c.version), c.isMaximum, true), c.lenient);
    }
}

TEST(VersionList, NewerVersionOrdersNewestFirst) {
    // These cases show that isNewerVersion is a strict ordering. Equal versions give false both
    // ways. When one version extends the other, the longer one is newer, so "1.8.0" is newer than
    // "1.8". Elements compare as numbers, not text, so 17.0.10 is newer than 17.0.2. Any version
    // is newer than an empty one.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"1.8.1", "1.8", true},  {"1.8", "1.8.1", false},  {"1.8", "1.8.0", false}, {"1.8.0", "1.8", true},
        {"17", "17", false},     {"11", "1.8.0_301", true}, {"", "1", false},        {"1", "", true},
        {"17.0.2", "17.0.10", false},
    };
    for (const auto& [a, b, newer] : cases) EXPECT_EQ(isNewerVersion(a, b), newer) << a << " vs " << b;

    std::vector<std::string> versions = {"11", "17.0.2", "1.8.0_301", "17", "21-ea", "1.8"};
    // Because isNewerVersion is a strict "greater than", using it as the sort comparator puts the
    // newest version first. "21-ea" parses as 21,0, so it leads. "17.0.2" comes before "17", and
    // "1.8.0_301" comes before "1.8".
    std::sort(versions.begin(), versions.end(), isNewerVersion);
    EXPECT_EQ(versions, (std::vector<std::string>{"21-ea", "17.0.2", "17", "11", "1.8.0_301", "1.8"}));
}

TEST_F(JavaProbe, BetaVersionsNeedPermission) {
    struct Case {
        const char* version;
        bool allowBeta;
        bool accepted;
    };
    // A suffix of "-ea", "-rc" or "beta" makes the version a beta, which is refused unless
    // allowBeta is set. A "-b09" build tag is no beta. Upper-case "EA" is not matched, which is
    // why that row is marked case-sensitive.
    const Case cases[] = {
        {"17-ea", false, false}, {"17-ea", true, true},         {"9-rc", false, false},
        {"1.9.0beta", false, false}, {"1.8.0_301-b09", false, true}, {"17-EA", false, true},  // case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The result is discarded so that earlier log lines are cleared. The has(entries(), ...)
        // check below then sees only this case's lines.
        entries();
        EXPECT_EQ(versionAcceptable(c.version, {}, {}, c.allowBeta), c.accepted);
        // No bounds are given, so in this table a refusal can only come from the beta rule. The
        // log line is therefore expected exactly when the version is refused.
        EXPECT_EQ(has(entries(), "beta vm not allowed"), !c.accepted);
    }
    // Setting 130 lets the probe pass beta versions without the caller's
    // permission.
    const Runtime beta = layout(L"beta", withVersion("17-ea"));
    std::string javaExe = beta.javaExe, version;
    entries();
    // The version is handed back even though the probe refuses it. This refused first probe also
    // wrote its result to the cache, which is what lets the second probe below answer without
    // running java.exe.
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_EQ(version, "17-ea");
    EXPECT_TRUE(has(entries(), "beta vm not allowed"));
    // Only the setting changes between the two probes. The same cached "17-ea" passes once
    // cfgAllowBetaJvm is "1", even though the call arguments are the same.
    useSettings(R"("cfgAllowBetaJvm": "1")");
    EXPECT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_FALSE(has(entries(), "beta vm not allowed"));
    EXPECT_EQ(beta.runs(), 1u);  // the second probe came from the cache
    // versionInRange is lenient and knows no beta rule.
    EXPECT_TRUE(versionInRange("17-ea", parseVersion("17.0.1"), {}));
    EXPECT_FALSE(versionAcceptable("17-ea", parseVersion("17.0.1"), {}, true));
}

TEST_F(JavaProbe, VersionBoundsComeFromTheSettings) {
    useSettings(R"("cfgMinJavaVersion": "1.8.0_200", "cfgMaxJavaVersion": "17")");
    // readVersionBounds parses both bound settings into version lists and logs them together in
    // one line.
    const VersionBounds read = readVersionBounds(settings);
    EXPECT_EQ(joined(read.minimum), "1,8,0,200");
    EXPECT_EQ(joined(read.maximum), "17");
    EXPECT_TRUE(has(entries(), "MinVersion: 1.8.0_200, MaxVersion: 17"));
}

TEST_F(JavaProbe, PeMachineOfImagesAndGarbage) {
    // Builds the smallest image readPeMachine accepts: 0x90 zero bytes, "MZ" at the start, and the
    // header offset 0x80 in the 32-bit field at byte 60. At 0x80 it places "PE\0\0" followed by
    // the machine field, little-endian 0x8664.
    std::string image(0x90, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[60] = static_cast<char>(0x80);
    // The 6-byte length is given explicitly because the literal holds NUL bytes; built from a
    // plain C string, it would stop at the first NUL.
    image.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
    std::string x86 = image;
    // Overwriting the two machine bytes turns 0x8664 into 0x014C, which is 332, as the x86 row
    // expects.
    x86[0x84] = 0x4C;
    x86[0x85] = 0x01;
    std::string distant = image;
    distant[60] = 0;
    distant[63] = 0x70;  // header offset beyond the end of the file
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t machine;
        const char* log;  // the entry, before the path
    };
    // Each damaged image cuts off or breaks a different step of the header walk, and each maps to
    // its own log text. An empty file or a text file fails the "MZ" check. "MZ" alone, or an image
    // cut at 62 bytes, cannot supply the 4-byte offset. A distant offset or an "NE" signature
    // fails at the header. An image cut at 0x85 leaves only one byte of the machine field.
    const Case cases[] = {
        {"x64.exe", image, 0x8664, nullptr},
        {"x86.exe", x86, 332, nullptr},
        {"empty.exe", "", 0, "no PE32 file "},
        {"text.exe", "#!/bin/sh\n", 0, "no PE32 file "},
        {"mz.exe", "MZ", 0, "no PE32 file 3 "},  // the seek to 60 works past the end; the read does not
        {"short.exe", image.substr(0, 62), 0, "no PE32 file 3 "},
        {"distant.exe", distant, 0, "no PE32 file 5 "},
        {"nope.exe", image.substr(0, 0x80) + "NE\0\0\x64\x86", 0, "no PE32 file 5 "},
        {"cut.exe", image.substr(0, 0x85), 0, "no PE32 file 6 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = dir.file(widen(c.name));
        ASSERT_TRUE(writeFile(path, c.bytes));
        entries();
        // Every failure case gives 0; only an intact header gives a nonzero machine.
        EXPECT_EQ(readPeMachine(narrow(path)), c.machine);
        if (c.log) {
            // The log text is matched with the path appended directly, so the expected strings
            // keep their trailing blank.
            EXPECT_TRUE(has(entries(), c.log + narrow(path)));
        }
    }
    entries();
    EXPECT_EQ(readPeMachine(narrow(dir.file(L"missing.exe"))), 0);
    // starting() counts the lines with this prefix, so the open failure must be logged once, not
    // repeated.
    EXPECT_EQ(starting(entries(), "could not open " + narrow(dir.file(L"missing.exe")) + " 2 ").size(), 1u);

    // The stand-in's 32-bit image.
    standin::RuntimeSpec spec;
    // The layout can build its java.exe with a chosen machine field; 0x014C reads back as 332.
    spec.machine = 0x014C;
    const Runtime runtime = layout(L"x86", spec);
    EXPECT_EQ(readPeMachine(runtime.javaExe), 332);
}

// The version run starts through CreateProcessW; with 8.3 names switched off
// (the seam answers GetShortPathNameW with the long path) it gets the long
// path. The seam records the command line and starts the stand-in for real.
std::vector<std::wstring> startedCommands;

// Has the same signature as CreateProcessW, so it can be put into the javaProbeCreateProcess hook.
// The command line is copied before the real call, because CreateProcessW may write into that
// buffer. After that, every argument is passed through unchanged, so the child really starts.
BOOL WINAPI recordingCreateProcess(LPCWSTR application, LPWSTR command, LPSECURITY_ATTRIBUTES processAttributes,
                                   LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags, LPVOID environment,
                                   LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
    startedCommands.emplace_back(command);
    return CreateProcessW(application, command, processAttributes, threadAttributes, inherit, flags, environment,
                          directory, startup, info);
}

TEST_F(JavaProbe, VersionRunStartsThroughTheWideCallWithTheLongPath) {
    const Runtime runtime = layout(L"A Long Runtime Name", withVersion("17.0.9"));
    startedCommands.clear();
    // The hook is global. It is put back before the first ASSERT below, because a failing ASSERT
    // returns from the test and would otherwise leave later tests recording into startedCommands.
    const auto saved = javaProbeCreateProcess;
    javaProbeCreateProcess = recordingCreateProcess;
    std::string version;
    VersionRun ran = VersionRun::NotStarted;
    {
        // The guard lives in its own block, so short names return as soon as the run is over and
        // before any assertion can end the test.
        const NoShortNames off;
        ran = runJavaVersion(runtime.javaExe, FILETIME{}, version, 60000, noProgress());
    }
    javaProbeCreateProcess = saved;
    ASSERT_EQ(ran, VersionRun::Found);
    EXPECT_EQ(version, "17.0.9");
    // Exactly one process was started. Its command line is the quoted long path followed by "
    // -version", because GetShortPathNameW answered with the long path.
    EXPECT_EQ(startedCommands, std::vector<std::wstring>{L"\"" + widen(runtime.javaExe) + L"\" -version"});
    EXPECT_EQ(runtime.runs(), 1u);
}

TEST_F(JavaProbe, ColdProbeRunsOnceAndCachesWarmProbeRunsNothing) {
    const Runtime runtime = layout(L"rt", withVersion("11.0.12"));
    // The path is built by hand from bin. The probe hands back its canonical form, the full
    // lower-case path, which is why it is compared with runtime.javaExe afterwards.
    std::string javaExe = narrow(runtime.bin) + "\\java.exe", version;
    ASSERT_TRUE(checkJavaExe(ctx(), javaExe, version, {parseVersion("1.8"), {}}, false, true, true));
    EXPECT_EQ(javaExe, runtime.javaExe);  // canonical: the full path, lower case
    EXPECT_EQ(version, "11.0.12");
    EXPECT_EQ(runtime.runs(), 1u);
    std::vector<std::string> log = entries();
    // The first logged argument is the path as it was passed in, not the canonical one.
    EXPECT_TRUE(has(log, "checkJavaExe (" + narrow(runtime.bin) + "\\java.exe, [out], 2, 0, 0)"));
    EXPECT_TRUE(has(log, "Java version2: 11.0.12"));
    // 34404 is 0x8664, the machine field read from the x64 image.
    EXPECT_TRUE(has(log, "got version from execution 11.0.12 34404"));
    EXPECT_TRUE(has(log, "checkJavaExe returning 1"));

    // The cache entry holds three values. LastWriteTime is 8 binary bytes, the size of a FILETIME,
    // and must equal the file's current time. Version is a string. Machine is a DWORD.
    const CacheEntry entry = readCacheEntry(runtime.javaExe);
    ASSERT_TRUE(entry.present);
    EXPECT_EQ(entry.lastWriteTimeType, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(entry.lastWriteTimeSize, 8u);
    EXPECT_TRUE(sameFileTime(entry.lastWriteTime, fileTime(runtime.javaExe)));
    EXPECT_EQ(entry.versionType, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(entry.version, "11.0.12");
    EXPECT_EQ(entry.machineType, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(entry.machine, 34404u);

    // Warm: the cache answers, java.exe does not run.
    version.clear();
    ASSERT_TRUE(checkJavaExe(ctx(), javaExe, version, {parseVersion("1.8"), {}}, false, true, true));
    EXPECT_EQ(version, "11.0.12");
    EXPECT_EQ(runtime.runs(), 1u);
    EXPECT_TRUE(has(entries(), "got version from registry 11.0.12 34404"));

    // Without reading the cache it runs again.
    ASSERT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, false, true));
    EXPECT_EQ(runtime.runs(), 2u);

    // A changed java.exe (new last-write time) runs once more and is cached
    // with its new time; then the cache answers again.
    ASSERT_TRUE(standin::writeJavaConfig(runtime.bin, withVersion("17.0.2")));
    ASSERT_TRUE(touchFile(runtime.javaExe, 3600));
    ASSERT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_EQ(version, "17.0.2");
    EXPECT_EQ(runtime.runs(), 3u);
    const CacheEntry renewed = readCacheEntry(runtime.javaExe);
    EXPECT_EQ(renewed.version, "17.0.2");
    EXPECT_TRUE(sameFileTime(renewed.lastWriteTime, fileTime(runtime.javaExe)));
    EXPECT_FALSE(sameFileTime(renewed.lastWriteTime, entry.lastWriteTime));
    ASSERT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    // The renewed entry carries the new time, so this probe is answered from the cache and runs
    // stays at 3.
    EXPECT_EQ(runtime.runs(), 3u);
}

TEST_F(JavaProbe, ProbeWithoutWriteCacheLeavesNoEntry) {
    const Runtime runtime = layout(L"rt");
    std::string javaExe = runtime.javaExe, version;
    // The last argument false forbids writing for a runtime that answers normally. Compare the
    // failing runtime further down, whose result is written anyway.
    ASSERT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, false));
    EXPECT_FALSE(readCacheEntry(runtime.javaExe).present);
}

// Writes one value of the cache entry of `javaExe` (creating the key).
void setCacheValue(const std::string& javaExe, const char* name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, standin::versionCacheKey(widen(javaExe)).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

// Opens the key rather than creating it, so the entry must already exist. The test writes a whole
// entry before each deletion.
void deleteCacheValue(const std::string& javaExe, const char* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, standin::versionCacheKey(widen(javaExe)).c_str(), 0, KEY_ALL_ACCESS,
                            &key),
              ERROR_SUCCESS);
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

TEST_F(JavaProbe, DamagedOrOutdatedCacheEntriesAreMissesAndRewritten) {
    const Runtime runtime = layout(L"rt", withVersion("17.0.2"));
    const std::string exe = runtime.javaExe;
    const FILETIME time = fileTime(exe);
    // timeBytes is the FILETIME in memory order, exactly as an intact entry stores it. other flips
    // the lowest bit, so it differs by a single tick and must still count as a mismatch.
    const std::string timeBytes(reinterpret_cast<const char*>(&time), sizeof time);
    FILETIME other = time;
    other.dwLowDateTime ^= 1;
    const DWORD x64 = 34404;
    // The four bytes of the DWORD 34404, used below as wrongly typed or wrongly sized data.
    const std::string machineBytes(reinterpret_cast<const char*>(&x64), 4);
    struct Case {
        const char* what;
        const char* value;  // the value changed; null: deleted
        DWORD type;
        std::string data;
    };
    // Each row damages one value and leaves the other two intact. Wrong size, wrong type, a time
    // off by one tick, an oversized string, and the versions "1.7.", "1.6.", "1.5." and "1.0.0"
    // all have to count as misses.
    const Case cases[] = {
        {"no LastWriteTime", "LastWriteTime", 0, ""},
        {"7-byte LastWriteTime", "LastWriteTime", REG_BINARY, timeBytes.substr(0, 7)},
        {"9-byte LastWriteTime", "LastWriteTime", REG_BINARY, timeBytes + "x"},
        {"other LastWriteTime", "LastWriteTime", REG_BINARY, std::string(reinterpret_cast<char*>(&other), 8)},
        {"LastWriteTime of another type", "LastWriteTime", REG_SZ, timeBytes},
        {"no Version", "Version", 0, ""},
        {"oversized Version", "Version", REG_SZ, std::string(7000, '1')},
        {"Version of another type", "Version", REG_DWORD, machineBytes},
        {"Version 1.7.", "Version", REG_SZ, "1.7."},
        {"Version 1.6.", "Version", REG_SZ, "1.6."},
        {"Version 1.5.", "Version", REG_SZ, "1.5."},
        {"Version 1.0.0 (a failed run)", "Version", REG_SZ, "1.0.0"},
        {"no Machine", "Machine", 0, ""},
        {"2-byte Machine", "Machine", REG_BINARY, machineBytes.substr(0, 2)},
        {"8-byte Machine", "Machine", REG_QWORD, machineBytes + machineBytes},
    };
    // Counts the runs each case should add. Every case must cost exactly one java.exe run, no more
    // and no fewer.
    size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh, whole entry, so only the one value named in the row is
        // damaged.
        ASSERT_TRUE(standin::writeVersionCacheEntry(widen(exe), "17.0.2", 34404));
        // The row is deleted when its type is 0, not when value is null. Every row names a value.
        if (c.type == 0)
            deleteCacheValue(exe, c.value);
        else
            setCacheValue(exe, c.value, c.type, c.data);
        std::string javaExe = exe, version;
        EXPECT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
        EXPECT_EQ(version, "17.0.2");
        EXPECT_EQ(runtime.runs(), ++runs);  // a miss: java.exe ran
        const CacheEntry entry = readCacheEntry(exe);
        // After the miss, the probe rewrote all three values, not just the damaged one.
        EXPECT_EQ(entry.version, "17.0.2");  // and the entry is whole again
        EXPECT_TRUE(sameFileTime(entry.lastWriteTime, time));
        EXPECT_EQ(entry.machine, 34404u);
    }
    // An intact entry is a hit, and "1.7.0_80" is no outdated form.
    ASSERT_TRUE(standin::writeVersionCacheEntry(widen(exe), "1.7.0_80", 34404));
    std::string javaExe = exe, version;
    // machine starts at 1 so the check can tell that the read overwrote it with 34404.
    DWORD machine = 1;
    EXPECT_TRUE(readVersionCache(exe, time, version, machine));
    EXPECT_EQ(version, "1.7.0_80");
    EXPECT_EQ(machine, 34404u);
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {parseVersion("1.8"), {}}, false, true, true));
    EXPECT_EQ(runtime.runs(), runs);
    // A miss hands back what it read.
    ASSERT_TRUE(standin::writeVersionCacheEntry(widen(exe), "1.6.", 34404));
    // A miss still fills version with what was read, so a caller must go by the return value, not
    // by whether version is empty.
    EXPECT_FALSE(readVersionCache(exe, time, version, machine));
    EXPECT_EQ(version, "1.6.");
}

TEST_F(JavaProbe, FailingRuntimeIsCachedAsOneZeroZeroAndRunAgainNextTime) {
    standin::RuntimeSpec spec;
    spec.javaExitCode = 3;
    const Runtime runtime = layout(L"rt", spec);
    std::string javaExe = runtime.javaExe, version;
    // Exit code 3 leads to a refusal. "1.0.0" is stored with the machine and the file time even
    // though writeCache is false, as the existing remark says.
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {}, false, true, false));  // written whatever writeCache says
    std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "Exit Code 3"));
    EXPECT_TRUE(has(log, "couldn't get version"));
    EXPECT_TRUE(has(log, "checkJavaExe returning 0"));
    const CacheEntry entry = readCacheEntry(runtime.javaExe);
    EXPECT_EQ(entry.version, "1.0.0");
    EXPECT_EQ(entry.machine, 34404u);
    EXPECT_TRUE(sameFileTime(entry.lastWriteTime, fileTime(runtime.javaExe)));

    // "1.0.0" is never taken from the cache: the runtime is asked again.
    ASSERT_TRUE(standin::writeJavaConfig(runtime.bin, {}));
    EXPECT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_EQ(runtime.runs(), 2u);
    EXPECT_EQ(readCacheEntry(runtime.javaExe).version, "17.0.2");
}

TEST_F(JavaProbe, HangingRuntimeIsTerminatedAndNotCached) {
    standin::RuntimeSpec spec;
    spec.javaDelayMs = 60000;
    const Runtime runtime = layout(L"rt", spec);
    // ctx() hands back the context the probe reads, so this time-out applies to the checkJavaExe
    // call below.
    ctx().versionTimeoutMs = 1500;
    std::string javaExe = runtime.javaExe, version;
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    const ULONGLONG elapsed = GetTickCount64() - start;
    // The lower bound sits just below 1500 to allow for tick resolution. The upper bound is far
    // below the 60000 ms delay, so the probe did not wait for the child to end on its own.
    EXPECT_GE(elapsed, 1400u);
    EXPECT_LT(elapsed, 30000u);  // the banner's open pipe did not hold the wait either
    const std::vector<std::string> log = entries();
    // 259 is what GetExitCodeProcess reports for a process still running. It is logged just before
    // the process is terminated.
    EXPECT_TRUE(has(log, "Exit Code 259"));
    EXPECT_TRUE(has(log, "Terminating process"));
    EXPECT_TRUE(has(log, "couldn't get version"));
    EXPECT_FALSE(readCacheEntry(runtime.javaExe).present);
    EXPECT_EQ(runtime.runs(), 1u);
}

TEST_F(JavaProbe, CancelDuringAHangingProbeEndsTheChildAndCachesNothing) {
    standin::RuntimeSpec spec;
    spec.javaDelayMs = 120000;  // answers, then does not end
    const Runtime runtime = layout(L"rt", spec);
    // The default time-out is checked to be 60000. An elapsed time under 20000 can then only come
    // from the cancel.
    ASSERT_EQ(ctx().versionTimeoutMs, 60000u);  // the usual time-out: only the cancel can end the wait early
    const std::wstring image = runtime.bin + L"\\java.exe";
    std::string javaExe = runtime.javaExe, version;
    entries();
    // The canceller is handed the cancel flag, the image path to watch for, and 300; it is joined
    // after the probe returns.
    CancelWhileRunning canceller(progress.cancel, image, 300);
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    const ULONGLONG elapsed = GetTickCount64() - start;
    // The join comes before sawImage is read, so the thread has finished writing it.
    canceller.join();
    EXPECT_TRUE(canceller.sawImage);  // the cancel came while java.exe ran
    EXPECT_LT(elapsed, 20000u);       // not the time-out: the cancel ended the wait
    // No process of that image is left, so the child was ended, not left running.
    EXPECT_TRUE(processesOfImage(image).empty());
    const std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "Exit Code 259"));
    EXPECT_TRUE(has(log, "Terminating process"));
    EXPECT_TRUE(has(log, "couldn't get version"));
    EXPECT_TRUE(has(log, "checkJavaExe returning 0"));
    EXPECT_FALSE(readCacheEntry(runtime.javaExe).present);
    EXPECT_EQ(runtime.runs(), 1u);
}

TEST_F(JavaProbe, VerboseRuntimeIsDrainedBeforeTheWait) {
    standin::RuntimeSpec spec;
    spec.version = "1.8.0_301";
    // Output this large fills the pipe. If the probe waited before reading, the child would block
    // on its write and the wait would run into the time-out. The probe finding the version shows
    // that it reads while the child runs.
    spec.verboseBytes = 300000;  // far more than a pipe holds
    const Runtime runtime = layout(L"rt", spec);
    std::string javaExe = runtime.javaExe, version;
    EXPECT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_EQ(version, "1.8.0_301");
}

TEST_F(JavaProbe, BannerLinesGiveTheVersionLastMatchWins) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool found;
        const char* version;
    };
    // A match needs a blank before "version" and a quote after it. The text runs up to the closing
    // quote, and the last matching line wins. With no closing quote, two characters are cut from
    // the end; with nothing after the quote, the version is empty but still counts as found.
    const Case cases[] = {
        {"classic", {"java version \"1.8.0_301\"", "Java(TM) SE Runtime Environment"}, true, "1.8.0_301"},
        {"last wins", {"openjdk version \"11\"", "x version \"17.0.2\" later"}, true, "17.0.2"},
        {"no closing quote", {"openjdk version \"17.0.2"}, true, "17.0."},  // CR and one character go
        {"nothing after the quote", {"openjdk version \""}, true, ""},
        {"no blank before", {"version \"17\""}, false, ""},
        {"no quote after", {"openjdk version 17"}, false, ""},
        {"garbage", {std::string("\x01\xff\0\x7f", 4), std::string(5000, 'v')}, false, ""},
        {"empty", {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin::RuntimeSpec spec;
        // The empty case still gives the runtime one blank line to print.
        spec.bannerLines = c.lines.empty() ? std::vector<std::string>{""} : c.lines;
        // The directory name carries the case index, taken from the pointer difference, so every
        // case has its own java.exe and its own cache entry.
        const Runtime runtime = layout(widen(std::string("rt_") + std::to_string(&c - cases)), spec);
        std::string javaExe = runtime.javaExe, version;
        const bool passed = checkJavaExe(ctx(), javaExe, version, {}, true, true, true);
        const std::vector<std::string> log = entries();
        EXPECT_EQ(has(log, "couldn't get version"), !c.found);
        if (c.found) {
            EXPECT_EQ(version, c.version);
            EXPECT_TRUE(has(log, std::string("Java version2: ") + c.version));
        } else {
            EXPECT_FALSE(passed);
            // A run that gives no version leaves no cache entry. Compare the exit-code failure
            // above, which stores "1.0.0".
            EXPECT_FALSE(readCacheEntry(runtime.javaExe).present);
        }
    }
}

TEST_F(JavaProbe, JavaOptionVariablesAreRemovedForTheRunAndRestoredOnEveryPath) {
    const Runtime good = layout(L"good");
    standin::RuntimeSpec failing;
    failing.javaExitCode = 1;
    const Runtime bad = layout(L"bad", failing);
    standin::RuntimeSpec hanging;
    hanging.javaDelayMs = 60000;
    const Runtime hung = layout(L"hung", hanging);
    // A java.exe that cannot be started.
    const std::wstring brokenBin = dir.file(L"broken\\bin");
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"broken").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(brokenBin.c_str(), nullptr));
    ASSERT_TRUE(writeFile(brokenBin + L"\\java.exe", "MZ not really"));

    // The characters lie outside the ANSI code page, so the value comes back unchanged only if
    // saving and restoring use the wide calls.
    const std::wstring options = L"-Xmx1g \u00e9\u4e2d";  // beyond the ANSI code page: must come back as it was
    SetEnvironmentVariableW(L"_JAVA_OPTIONS", options.c_str());
    SetEnvironmentVariableW(L"JAVA_TOOL_OPTIONS", L"-Dtool=1");
    // JDK_JAVA_OPTIONS is unset, to check that restoring does not create it.
    SetEnvironmentVariableW(L"JDK_JAVA_OPTIONS", nullptr);
    ctx().versionTimeoutMs = 1000;
    const std::string candidates[] = {good.javaExe, bad.javaExe, hung.javaExe, lower(narrow(brokenBin)) + "\\java.exe"};
    for (const std::string& candidate : candidates) {
        SCOPED_TRACE(candidate);
        std::string javaExe = candidate, version;
        // Reading and writing the cache are both off, so every candidate is really started (or
        // tried) and goes through the remove-and-restore path.
        checkJavaExe(ctx(), javaExe, version, {}, false, false, false);
        wchar_t value[100] = L"";
        // With a large enough buffer, GetEnvironmentVariableW returns the length without the
        // terminator, so the lengths compare with options.size(), with 8 for "-Dtool=1", and with
        // 0 for an unset variable.
        EXPECT_EQ(GetEnvironmentVariableW(L"_JAVA_OPTIONS", value, 100), options.size());
        EXPECT_EQ(std::wstring(value), options);
        EXPECT_EQ(GetEnvironmentVariableW(L"JAVA_TOOL_OPTIONS", value, 100), 8u);
        EXPECT_EQ(GetEnvironmentVariableW(L"JDK_JAVA_OPTIONS", value, 100), 0u);
    }
    const std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "JAVA_TOOL_OPTIONS is -Dtool=1"));
    EXPECT_TRUE(has(log, "Exit Code 1"));
    EXPECT_TRUE(has(log, "Terminating process"));
    // Only the broken java.exe fails to start, so exactly one such line appears.
    EXPECT_EQ(starting(log, "Could not create process \"").size(), 1u);
    // What the runtimes saw: none of the three.
    for (const Runtime* runtime : {&good, &bad, &hung}) {
        // Each runtime records what it saw in a transcript next to it. The broken file never
        // started, so it is not in this loop.
        const std::vector<qlxtranscript::Line> runs =
            qlxtranscript::readTranscript(runtime->bin + L"\\java-standin.runs");
        // Three "env" lines per runtime, and each shows a null second field: all three option
        // variables were absent inside the child.
        ASSERT_EQ(qlxtranscript::countLines(runs, "env"), 3u);
        for (const qlxtranscript::Line& line : qlxtranscript::linesOf(runs, "env")) EXPECT_TRUE(line.isNull(1));
    }
    SetEnvironmentVariableW(L"_JAVA_OPTIONS", nullptr);
    SetEnvironmentVariableW(L"JAVA_TOOL_OPTIONS", nullptr);
}

TEST_F(JavaProbe, CommandLineUsesTheShortPath) {
    const Runtime runtime = layout(L"a long directory name");
    std::string javaExe = runtime.javaExe, version;
    // Short names stay switched on here, so the command line must not contain the long directory
    // name. It is still quoted and ends with " -version".
    ASSERT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, false, false));
    const std::vector<qlxtranscript::Line> runs = qlxtranscript::readTranscript(runtime.bin + L"\\java-standin.runs");
    const qlxtranscript::Line* run = qlxtranscript::findLine(runs, "run");
    ASSERT_NE(run, nullptr);
    const std::string commandLine = run->at(1);
    EXPECT_EQ(commandLine.front(), '"');
    EXPECT_EQ(commandLine.find("a long directory name"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.substr(commandLine.size() - 10), "\" -version");
}

TEST_F(JavaProbe, ThirtyTwoBitRuntimeIsRejectedFromItsCacheEntry) {
    standin::RuntimeSpec spec;
    spec.machine = 0x014C;
    const Runtime runtime = layout(L"x86", spec);
    // Such an image cannot run here; its entry is prepared as a probe run
    // would have left it.
    ASSERT_TRUE(standin::writeVersionCacheEntry(runtime.bin + L"\\java.exe", "17.0.2", 332));
    std::string javaExe = runtime.javaExe, version;
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_EQ(version, "17.0.2");
    const std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "got version from registry 17.0.2 332"));
    EXPECT_TRUE(has(log, "checkJavaExe returning 0"));
    EXPECT_EQ(runtime.runs(), 0u);
    EXPECT_EQ(readCacheEntry(runtime.javaExe).machine, 332u);
}

TEST_F(JavaProbe, ThirtyTwoBitRuntimeRunIsCachedWithItsMachine) {
    standin::RuntimeSpec spec;
    spec.machine = 0x014C;
    const Runtime runtime = layout(L"x86", spec);
    ASSERT_TRUE(standin::writeVersionCacheEntry(runtime.bin + L"\\java.exe", "17.0.2", 332));
    // Moving the file time makes the entry stale, so the probe has to run java.exe.
    ASSERT_TRUE(touchFile(runtime.javaExe, 60));  // the entry is stale: the probe has to run it
    std::string javaExe = runtime.javaExe, version;
    entries();
    const bool passed = checkJavaExe(ctx(), javaExe, version, {}, false, true, true);
    const std::vector<std::string> run = entries();
    // Whether this host can start a 0x014C image decides the branch. If it cannot, the stale entry
    // keeps its old time and the test skips.
    if (!starting(run, "Could not create process ").empty()) {
        // What happens when it cannot start: rejected, and the stale entry
        // is left as it was.
        EXPECT_FALSE(passed);
        EXPECT_TRUE(has(run, "couldn't get version"));
        EXPECT_FALSE(sameFileTime(readCacheEntry(runtime.javaExe).lastWriteTime, fileTime(runtime.javaExe)));
        GTEST_SKIP() << "CreateProcess cannot start the 0x014C image (no 32-bit java.exe can be built or run "
                        "here): the run that caches machine 332 is checked through the prepared entry only";
    }
    // If the run did happen, the x86 runtime is still refused, but its machine 332 is written to
    // the entry.
    EXPECT_FALSE(passed);
    EXPECT_TRUE(has(run, "got version from execution 17.0.2 332"));
    EXPECT_EQ(readCacheEntry(runtime.javaExe).machine, 332u);
}

TEST_F(JavaProbe, MissingExecutableAndBoundsFailTheProbe) {
    const Runtime runtime = layout(L"rt", withVersion("1.7.0_80"));
    std::string javaExe = runtime.binNarrow + "\\nothing.exe", version;
    // A missing file is refused before any run and logged as "file doesn't exist".
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_TRUE(has(entries(), "file doesn't exist"));
    javaExe = runtime.javaExe;
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {parseVersion("1.8"), {}}, false, true, true));
    EXPECT_EQ(version, "1.7.0_80");
    // The second probe is answered from the cache. Traced: maximum 1.7 looks only at the first two
    // positions, 1 and 7, so "1.7.0_80" lies within it.
    EXPECT_TRUE(checkJavaExe(ctx(), javaExe, version, {{}, parseVersion("1.7")}, false, true, true));
    EXPECT_EQ(runtime.runs(), 1u);  // the second probe came from the cache
}

TEST_F(JavaProbe, WindowedLauncherHandsBackJavaw) {
    // This setting makes checkJavaExe hand back javaw.exe from the same directory.
    useSettings(R"("cfgApplicationType": "1")");
    const Runtime withJavaw = layout(L"w");
    std::string javaExe = withJavaw.javaExe, version;
    EXPECT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_EQ(javaExe, withJavaw.binNarrow + "\\javaw.exe");

    standin::RuntimeSpec spec;
    spec.javaw = false;
    const Runtime without = layout(L"nw", spec);
    javaExe = without.javaExe;
    // Without javaw.exe the probe fails, but javaExe has already been rewritten to the javaw.exe
    // path.
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    EXPECT_EQ(javaExe, without.binNarrow + "\\javaw.exe");
}

TEST_F(JavaProbe, NonWorkingListRejectsSilentlyAndHoldsFifty) {
    const Runtime runtime = layout(L"rt");
    std::string javaExe = runtime.javaExe, version;
    ASSERT_TRUE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    entries();
    EXPECT_TRUE(addNonWorkingJava(ctx(), runtime.javaExe));
    EXPECT_TRUE(has(entries(), "add non-working java " + runtime.javaExe));
    // A listed path is refused without the usual "checkJavaExe returning" line.
    EXPECT_FALSE(checkJavaExe(ctx(), javaExe, version, {}, false, true, true));
    const std::vector<std::string> log = entries();
    EXPECT_TRUE(starting(log, "checkJavaExe returning").empty());
    // The list is compared exactly: the path in another letter case is
    // another java.exe to it.
    std::string upper = runtime.binNarrow + "\\JAVA.EXE";
    EXPECT_TRUE(addNonWorkingJava(ctx(), upper));

    // i starts at 3 so that the names continue the count after the two paths added above. The adds
    // for i from 3 through 49 succeed, and x50 and x51 are both refused.
    for (int i = 3; i < 50; ++i) EXPECT_TRUE(addNonWorkingJava(ctx(), "c:\\x" + std::to_string(i) + "\\java.exe")) << i;
    EXPECT_FALSE(addNonWorkingJava(ctx(), "c:\\x50\\java.exe"));
    EXPECT_FALSE(addNonWorkingJava(ctx(), "c:\\x51\\java.exe"));
}

TEST_F(JavaProbe, JavaExeOfAHomeAndTheDevelopmentKitRule) {
    standin::RuntimeSpec jdk8;
    jdk8.toolsJar = true;
    jdk8.privateJreJvmSubdirs = {L"server"};
    const Runtime kit8 = layout(L"jdk8", jdk8);
    const Runtime kit17 = layout(L"jdk17");
    ASSERT_TRUE(writeFile(kit17.bin + L"\\javac.exe", "MZ"));
    const Runtime jre = layout(L"jre");
    struct Case {
        const Runtime* home;
        bool requireJdk;
        bool found;
        std::string javaExe;
    };
    // A kit with lib\tools.jar and a private jre yields home\jre\bin\java.exe. A kit with
    // bin\javac.exe and no jre yields bin\java.exe. A plain jre fails when a kit is required, yet
    // javaExe is still set to its bin path.
    const Case cases[] = {
        {&jre, false, true, jre.binNarrow + "\\java.exe"},
        {&kit8, false, true, kit8.homeNarrow + "\\jre\\bin\\java.exe"},
        {&jre, true, false, jre.binNarrow + "\\java.exe"},
        {&kit8, true, true, kit8.homeNarrow + "\\jre\\bin\\java.exe"},  // lib\tools.jar
        {&kit17, true, true, kit17.binNarrow + "\\java.exe"},          // bin\javac.exe, no jre
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home->homeNarrow + (c.requireJdk ? " (kit required)" : ""));
        useSettings(c.requireJdk ? R"("cfgRequireJdk": "1")" : "");
        std::string javaExe;
        EXPECT_EQ(javaExeFromHome(ctx(), javaExe, c.home->homeNarrow), c.found);
        EXPECT_EQ(javaExe, c.javaExe);
        std::string version;
        // The minimum 9 is met by the layouts' default version, so checkJavaHome agrees with
        // javaExeFromHome in every row.
        EXPECT_EQ(checkJavaHome(ctx(), javaExe, version, c.home->homeNarrow, {parseVersion("9"), {}}, false, false),
                  c.found);
    }
}

TEST_F(JavaProbe, TrustedHomesAreAcceptedWithoutAPassingProbe) {
    const Runtime old = layout(L"old", withVersion("1.6.0_45"));
    std::string javaExe, version;
    EXPECT_FALSE(checkJavaHome(ctx(), javaExe, version, old.homeNarrow, {parseVersion("1.8"), {}}, false, false));
    // The last argument true trusts the home. A 1.6 runtime passes despite minimum 1.8, and so
    // does the nonexistent home below.
    EXPECT_TRUE(checkJavaHome(ctx(), javaExe, version, old.homeNarrow, {parseVersion("1.8"), {}}, false, true));
    EXPECT_EQ(javaExe, old.javaExe);
    EXPECT_EQ(version, "1.6.0_45");
    EXPECT_TRUE(checkJavaHome(ctx(), javaExe, version, narrow(dir.file(L"none")), {}, false, true));
    // A trusted probe neither reads nor writes the cache.
    EXPECT_EQ(old.runs(), 2u);
    EXPECT_TRUE(checkJavaHome(ctx(), javaExe, version, old.homeNarrow, {}, false, true));
    EXPECT_EQ(old.runs(), 3u);
    EXPECT_TRUE(readCacheEntry(old.javaExe).present);  // from the untrusted probe
    // A language restart trusts without probing.
    ctx().languageRestart = true;
    EXPECT_TRUE(checkJavaHome(ctx(), javaExe, version, old.homeNarrow, {}, false, true));
    EXPECT_EQ(old.runs(), 3u);
    // A relative home lies below the launcher's directory.
    ctx().languageRestart = false;
    EXPECT_FALSE(checkJavaHome(ctx(), javaExe, version, "no such jre", {}, false, false));
    // The relative name is joined below the lower-cased launcher directory before "\bin\java.exe"
    // is added.
    EXPECT_EQ(javaExe, lower(narrow(binDir())) + "\\no such jre\\bin\\java.exe");
}

// This process loads x64 images only: an ARM64 java.exe is refused on
// every path that can hand one over, with its machine named in the log and
// in the account of the search.
TEST_F(JavaProbe, OnlyX64ImagesAreTaken) {
    standin::RuntimeSpec spec;
    spec.machine = 0xAA64;
    const Runtime arm = layout(L"arm64", spec);
    // Every path must log this exact refusal, with the ARM64 machine shown in hex.
    const std::string refusal = arm.javaExe + " is built for ARM64 (0xAA64): only x64 runtimes can be loaded";
    std::string located = arm.javaExe;
    // The located-runtime key is written with forward slashes, so the scan has to map them back to
    // the Windows path.
    std::replace(located.begin(), located.end(), '\\', '/');
    struct Case {
        const char* path;
        std::function<bool(DiscoveryContext&)> take;
    };
    const Case cases[] = {
        {"fresh probe",
         [&](DiscoveryContext& c) {
             std::string javaExe = arm.javaExe, version;
             return checkJavaExe(c, javaExe, version, {}, true, false, false);
         }},
        {"cache",
         [&](DiscoveryContext& c) {
             // Only this case writes an entry. The loop removes it before each case, so the other
             // cases never start from a cached ARM64 entry.
             EXPECT_TRUE(standin::writeVersionCacheEntry(arm.bin + L"\\java.exe", "17.0.2", 0xAA64));
             std::string javaExe = arm.javaExe, version;
             return checkJavaExe(c, javaExe, version, {}, false, true, true);
         }},
        {"trusted home",
         [&](DiscoveryContext& c) {
             std::string javaExe, version;
             return checkJavaHome(c, javaExe, version, arm.homeNarrow, {}, true, true);
         }},
        {"trusted home in a language restart",
         [&](DiscoveryContext& c) {
             c.languageRestart = true;
             std::string javaExe, version;
             return checkJavaHome(c, javaExe, version, arm.homeNarrow, {}, true, true);
         }},
        {"located runtime",
         [&](DiscoveryContext& c) {
             EXPECT_TRUE(createRegKey(HKEY_CURRENT_USER, prefix + LOCATED_RUNTIMES_KEY + located));
             std::string javaExe, version;
             return scanLocatedRuntimes(c, javaExe, version, {});
         }},
        {"chooser",
         [&](DiscoveryContext& c) {
             const Result<LoadedJvm> loaded = LoadDLL(c, true, arm.javaExe.c_str(), true);
             EXPECT_FALSE(loaded.ok());
             if (!loaded.ok()) {
                 // The chooser reports its refusal through the message id of the failure it
                 // returns.
                 EXPECT_EQ(loaded.failure().messageId, 1016);
             }
             return loaded.ok();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        entries();
        standin::removeVersionCacheEntry(arm.bin + L"\\java.exe");
        // renewContext gives each case a fresh context, so considered holds only that case's
        // single rejection.
        EXPECT_FALSE(c.take(renewContext()));
        EXPECT_TRUE(has(entries(), refusal));
        ASSERT_EQ(ctx().considered.size(), 1u);
        EXPECT_EQ(ctx().considered[0].reason, Rejection::Machine);
        EXPECT_EQ(describeRejection(ctx().considered[0]), "built for ARM64 (0xAA64), not for x64");
    }
    // Every case ran after the removal at the top of the loop, and the last one left no entry
    // behind.
    EXPECT_FALSE(readCacheEntry(arm.javaExe).present);  // nothing new was cached
}

TEST_F(JavaProbe, HomeVariablesAndTheSearchPath) {
    const Runtime runtime = layout(L"rt", withVersion("21.0.1"));
    const std::string variable = narrow(uniqueName(L"QLX_HOME_"));
    std::string javaExe, version;
    EXPECT_FALSE(checkJavaHomeVariable(ctx(), javaExe, version, variable.c_str(), {}));  // unset
    std::string forward = narrow(runtime.home);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    SetEnvironmentVariableA(variable.c_str(), forward.c_str());
    // A home written with forward slashes is accepted, and javaExe comes back in the canonical
    // form.
    EXPECT_TRUE(checkJavaHomeVariable(ctx(), javaExe, version, variable.c_str(), {}));
    EXPECT_EQ(javaExe, runtime.javaExe);
    EXPECT_EQ(version, "21.0.1");
    // Six thousand trailing backslashes push the value past the length the check accepts, so it
    // fails.
    SetEnvironmentVariableA(variable.c_str(), (narrow(runtime.home) + std::string(6000, '\\')).c_str());
    EXPECT_FALSE(checkJavaHomeVariable(ctx(), javaExe, version, variable.c_str(), {}));  // too long
    SetEnvironmentVariableA(variable.c_str(), nullptr);

    std::wstring path;
    readPath(path);
    SetEnvironmentVariableW(L"PATH", (runtime.bin + L";" + path).c_str());
    javaExe.clear();
    // The runtime's bin is put first on PATH. Minimum 21 accepts 21.0.1, and minimum 22 refuses
    // it.
    EXPECT_TRUE(findJavaOnPath(ctx(), javaExe, version, {parseVersion("21"), {}}));
    EXPECT_EQ(javaExe, runtime.javaExe);
    EXPECT_FALSE(findJavaOnPath(ctx(), javaExe, version, {parseVersion("22"), {}}));
    SetEnvironmentVariableW(L"PATH", path.c_str());
    // Only the first probe of this runtime ran java.exe; all later probes of it were answered from
    // the cache.
    EXPECT_EQ(runtime.runs(), 1u);
}

}  // namespace
