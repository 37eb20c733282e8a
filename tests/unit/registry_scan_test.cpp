// The registry scan: vendor keys with stand-in runtimes behind them, the
// located-runtime key, previous installations. Every key lies below the
// test's own prefix (see DiscoveryTest), except in the one test of the
// unprefixed keys, which uses version names no other test uses.
#include <gtest/gtest.h>

#include "discovery_support.h"

using namespace qlxtest;

namespace {

// Fixture helpers that write entries below the test's prefix in the shape each vendor key uses,
// wipe both hives between cases, and pull the tested sub-key names out of the log.
class RegistryScan : public DiscoveryTest {
protected:
    // A vendor sub-key `name` of `key` that names `home`, in the key's
    // layout.
    void vendorEntry(HKEY hive, const std::string& key, const std::string& name, const std::string& home) {
        // The match is on substrings of the key path, so any key containing either word takes this
        // layout: the home sits one level further down, under hotspot\MSI, in a value named Path.
        const bool msi = key.find("Microsoft") != std::string::npos || key.find("Adoptium") != std::string::npos;
        // Keys containing this word store the home in InstallationPath directly under the version
        // key; every other key uses JavaHome.
        const bool zulu = key.find("Zulu") != std::string::npos;
        // The prefix goes first so the entry lands below the test's own root. For example, name 17
        // under a plain key becomes prefix + key + \17, and its home goes in JavaHome.
        const std::string path = prefix + key + "\\" + name + (msi ? "\\hotspot\\MSI" : "");
        ASSERT_TRUE(setRegString(hive, path, msi ? "Path" : zulu ? "InstallationPath" : "JavaHome", home));
    }
    // A located-runtime entry is a bare key named after the java.exe path. Backslashes become
    // forward slashes because a backslash in a key name would start a sub-key.
    void locatedEntry(HKEY hive, const std::string& javaExe) {
        std::string name = javaExe;
        std::replace(name.begin(), name.end(), '\\', '/');
        ASSERT_TRUE(createRegKey(hive, prefix + LOCATED_RUNTIMES_KEY + name));
    }
    // Deletes the prefix tree in both hives so a case starts with no entries at all. The result is
    // ignored, since the tree may not exist yet.
    void clearKeys() {
        RegDeleteTreeA(HKEY_CURRENT_USER, prefixRoot.c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, prefixRoot.c_str());
    }
    // The names of the "test key name" lines, in order.
    static std::vector<std::string> testedNames(const std::vector<std::string>& log) {
        // Keeps the last space-separated word of each such line, which is the sub-key name as
        // read. For example, "test key name 17.0.2 zulu-17.0.2" yields zulu-17.0.2.
        std::vector<std::string> names;
        for (const std::string& entry : starting(log, "test key name "))
            names.push_back(entry.substr(entry.rfind(' ') + 1));
        return names;
    }
};

// Bounds 1.8 to 17 admit 11, 17 and 17.0.2, so an upper bound of 17 lets 17.0.2 through. 21 lies
// above the bound, and garbage yields no version.
TEST_F(RegistryScan, SubKeysAreTriedNewestFirstWithinTheLenientBounds) {
    const Runtime r11 = layout(L"11", withVersion("11.0.2"));
    const Runtime r17 = layout(L"17", withVersion("17"));
    const Runtime r21 = layout(L"21", withVersion("21"));
    const std::string key = "SOFTWARE\\JavaSoft\\JDK";
    vendorEntry(HKEY_LOCAL_MACHINE, key, "11", r11.homeNarrow);
    vendorEntry(HKEY_LOCAL_MACHINE, key, "17", r17.homeNarrow);
    // The home directory is never created, so this key passes the version check but leads to no
    // java.exe.
    vendorEntry(HKEY_LOCAL_MACHINE, key, "17.0.2", narrow(dir.file(L"gone")));  // its home is missing
    vendorEntry(HKEY_LOCAL_MACHINE, key, "21", r21.homeNarrow);
    // This entry points at a real runtime's home, so the zero run count below shows the name was
    // rejected before any probe.
    vendorEntry(HKEY_LOCAL_MACHINE, key, "garbage", r21.homeNarrow);
    std::string javaExe, version;
    ASSERT_TRUE(scanVendorKey(ctx(), javaExe, version, {parseVersion("1.8"), parseVersion("17")}, HKEY_LOCAL_MACHINE,
                              key.c_str(), VendorLayout::JavaHome));
    EXPECT_EQ(javaExe, r17.javaExe);
    EXPECT_EQ(version, "17");
    const std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "test key name 17.0.2 17.0.2"));
    const std::string found = "found in " + prefix + key + ": ";
    // Candidates are listed newest first, 17.0.2 then 17 then 11; neither 21 nor garbage is ever
    // listed.
    EXPECT_EQ(starting(log, found), (std::vector<std::string>{found + "17.0.2", found + "17", found + "11"}));
    // 17.0.2 was tried first (no java.exe), then 17, which passed: 11 never ran.
    EXPECT_TRUE(has(log, "checkJavaExe (" + narrow(dir.file(L"gone")) + "\\bin\\java.exe, [out], 2, 1, 0)"));
    // 17 passed before 11 was reached, so 11 is never run. 21 is out of bounds, so it is never run
    // either.
    EXPECT_EQ(r11.runs(), 0u);
    EXPECT_EQ(r21.runs(), 0u);

    // Nothing in range, and a missing key.
    EXPECT_FALSE(scanVendorKey(ctx(), javaExe, version, {parseVersion("22"), {}}, HKEY_LOCAL_MACHINE, key.c_str(),
                               VendorLayout::JavaHome));
    // Nothing was written under the prefix in the user hive, so the key is missing and the scan
    // returns false.
    EXPECT_FALSE(scanVendorKey(ctx(), javaExe, version, {}, HKEY_CURRENT_USER, key.c_str(), VendorLayout::JavaHome));
}

// With the Zulu layout a leading "zulu-" is dropped from a name to get its version. Names are then
// sorted by that version, not by the raw string.
TEST_F(RegistryScan, ZuluNamesGiveTheirVersionAndSortByIt) {
    const Runtime r11 = layout(L"11", withVersion("11"));
    const Runtime r25 = layout(L"25", withVersion("25"));
    const std::string key = "SOFTWARE\\Azul Systems\\Zulu";
    // These three point at a home that does not exist, so only zulu-25 can pass.
    for (const char* name : {"zulu-11", "21", "zulu-17.0.2"}) vendorEntry(HKEY_CURRENT_USER, key, name, "c:\\none");
    vendorEntry(HKEY_CURRENT_USER, key, "zulu-25", r25.homeNarrow);
    std::string javaExe, version;
    ASSERT_TRUE(scanVendorKey(ctx(), javaExe, version, {}, HKEY_CURRENT_USER, key.c_str(), VendorLayout::Zulu));
    EXPECT_EQ(javaExe, r25.javaExe);
    const std::vector<std::string> log = entries();
    EXPECT_TRUE(has(log, "test key name 17.0.2 zulu-17.0.2"));
    EXPECT_TRUE(has(log, "test key name 21 21"));
    const std::string found = "found in " + prefix + key + ": ";
    // The order is 25, 21, 17.0.2, 11 by stripped version. The bare 21 sits between prefixed
    // names, which a string sort would not give.
    EXPECT_EQ(starting(log, found),
              (std::vector<std::string>{found + "zulu-25", found + "21", found + "zulu-17.0.2", found + "zulu-11"}));
    // Without the Zulu rule the prefix is part of the version.
    EXPECT_FALSE(
        scanVendorKey(ctx(), javaExe, version, {parseVersion("11"), {}}, HKEY_CURRENT_USER, key.c_str(), VendorLayout::JavaHome));
    // The log shows the name used unchanged as its own version.
    EXPECT_TRUE(has(entries(), "test key name zulu-25 zulu-25"));
}

// One entry per vendor key of the table, in the hive the table names, plus
// decoys in the other hive that must not be read.
struct VendorRow {
    // The hive in which the scan is expected to read this key.
    HKEY hive;
    const char* key;
    const char* name;
    // Marks a runtime-only key, one the scan skips when a development kit is required.
    bool runtimeOnly;
};
// Rows follow the order in which the scan reads the keys, the machine hive's eight first and then
// the user's four. Versions rise down the table, so the last row is the newest.
const VendorRow VENDOR_ROWS[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\JRE", "1.8.0_01", true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\JDK", "1.8.0_02", false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\Java Runtime Environment", "1.8.0_03", true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\Java Development Kit", "1.8.0_04", false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\JDK", "11.0.5", false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Eclipse Adoptium\\JDK", "11.0.6", false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Eclipse Adoptium\\JRE", "11.0.7", true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Azul Systems\\Zulu", "zulu-11.0.8", false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\JDK", "17.0.9", false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Eclipse Adoptium\\JDK", "17.0.10", false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Eclipse Adoptium\\JRE", "17.0.11", true},
    {HKEY_CURRENT_USER, "SOFTWARE\\Azul Systems\\Zulu", "zulu-17.0.12", false},
};

TEST_F(RegistryScan, TwelveVendorKeysInOrderNewestCandidateWins) {
    for (const VendorRow& row : VENDOR_ROWS) {
        const std::string name = row.name;
        // The runtime reports its version without the "zulu-" prefix; for example, zulu-17.0.12
        // reports 17.0.12.
        const std::string version = name.rfind("zulu-", 0) == 0 ? name.substr(5) : name;
        // Runtimes are created in table order; the lookups below take runtimes[i] to be row i's
        // runtime.
        const Runtime runtime = layout(widen(name), withVersion(version));
        vendorEntry(row.hive, row.key, name, runtime.homeNarrow);
    }
    // Decoys: user-hive entries in two keys that are expected to be read only in the machine hive.
    // Version 99 would outrank every row, so the winner 17.0.12 shows the decoys were not read.
    for (const char* javaSoft : {"SOFTWARE\\JavaSoft\\JRE", "SOFTWARE\\JavaSoft\\JDK"})
        vendorEntry(HKEY_CURRENT_USER, javaSoft, "99", runtimes.front().homeNarrow);  // JavaSoft: machine only

    std::vector<std::string> expectedNames;
    for (const VendorRow& row : VENDOR_ROWS) expectedNames.push_back(row.name);
    std::string javaExe, version;
    // Empty bounds accept all twelve rows.
    ASSERT_TRUE(scanVendorRegistry(ctx(), javaExe, version, {}));
    EXPECT_EQ(version, "17.0.12");
    EXPECT_EQ(javaExe, runtimes.back().javaExe);
    std::vector<std::string> log = entries();
    EXPECT_EQ(testedNames(log), expectedNames);
    // One found line per row, ranked newest first: 17.0.12, then 17.0.11, down to 1.8.0_01.
    const std::vector<std::string> ranked = starting(log, "found registry jre ");
    ASSERT_EQ(ranked.size(), 12u);
    EXPECT_EQ(ranked.front(), "found registry jre " + runtimes.back().javaExe + " 17.0.12");
    EXPECT_EQ(ranked[1], "found registry jre " + runtimes[10].javaExe + " 17.0.11");
    EXPECT_EQ(ranked.back(), "found registry jre " + runtimes.front().javaExe + " 1.8.0_01");

    // A development kit required: the four runtime-only keys are not read.
    useSettings(R"("cfgRequireJdk": "1")");
    // Each bin gets a javac.exe so that every home can count as a kit once the setting requires
    // one.
    for (const Runtime& runtime : runtimes) ASSERT_TRUE(writeFile(runtime.bin + L"\\javac.exe", "MZ"));
    expectedNames.clear();
    for (const VendorRow& row : VENDOR_ROWS)
        if (!row.runtimeOnly) expectedNames.push_back(row.name);
    // The newest row, 17.0.12, is in a kit key, so it still wins.
    ASSERT_TRUE(scanVendorRegistry(ctx(), javaExe, version, {}));
    EXPECT_EQ(version, "17.0.12");
    log = entries();
    EXPECT_EQ(testedNames(log), expectedNames);
    // Twelve rows minus the four runtime-only ones leaves 8.
    EXPECT_EQ(starting(log, "found registry jre ").size(), 8u);

    // Vendor candidates are probed with the cache: one run each in all.
    for (const Runtime& runtime : runtimes) EXPECT_EQ(runtime.runs(), 1u) << runtime.javaExe;
}

// The later vendors' layouts as their installers write them: one row per
// layout and hive, names with and without suffixes, homes with and
// without a closing backslash.
struct LayoutRow {
    HKEY hive;
    const char* key;
    const char* name;            // the version's sub-key
    const char* place;           // the home's key below it
    const char* value;           // the home's value
    const char* currentVersion;  // Liberica's full version; null: none
    const char* reported;        // what the runtime's "-version" says
    bool closingBackslash;
    bool runtimeOnly;            // a runtime, not a development kit
};
const LayoutRow LAYOUT_ROWS[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\AdoptOpenJDK\\JDK", "11.0.10.9", "\\hotspot\\MSI", "Path", nullptr, "11.0.10",
     false, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\AdoptOpenJDK\\JRE", "8.0.282.8", "\\openj9\\MSI", "Path", nullptr, "1.8.0_282",
     true, true},
    {HKEY_CURRENT_USER, "SOFTWARE\\AdoptOpenJDK\\JDK", "11.0.4.11", "\\MSI", "Path", nullptr, "11.0.4", false, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Eclipse Foundation\\JDK", "16.0.2.7", "\\hotspot\\MSI", "Path", nullptr,
     "16.0.2", true, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Eclipse Adoptium\\JDK", "17.0.8.101", "\\openj9\\MSI", "Path", nullptr, "17.0.8",
     false, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Semeru\\JDK", "17.0.5.8", "\\openj9\\MSI", "Path", nullptr, "17.0.5", false,
     false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Semeru\\JRE", "11.0.17.0", "\\openj9\\MSI", "Path", nullptr, "11.0.17", true,
     true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\BellSoft\\Liberica", "jdk-17", "", "InstallationPath", "17.0.6+10", "17.0.6",
     true, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\BellSoft\\Liberica", "jre-11", "", "InstallationPath", "11.0.18+10", "11.0.18",
     false, true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\SapMachine\\JDK", "21", "", "JavaHome", nullptr, "21", true, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\SapMachine\\JRE", "17.0.7", "", "JavaHome", nullptr, "17.0.7", false, true},
};

TEST_F(RegistryScan, LaterVendorsLayoutsAreFoundAlikeAndTheNewestWins) {
    std::vector<Runtime> rowRuntimes;
    // Writes row i's home, with or without a trailing backslash, under name + place. When the row
    // has a CurrentVersion, it is also written on the version key itself.
    auto writeRow = [&](size_t i) {
        const LayoutRow& row = LAYOUT_ROWS[i];
        const std::string sub = prefix + row.key + "\\" + row.name;
        ASSERT_TRUE(setRegString(row.hive, sub + row.place, row.value,
                                 rowRuntimes[i].homeNarrow + (row.closingBackslash ? "\\" : "")));
        if (row.currentVersion) {
            ASSERT_TRUE(setRegString(row.hive, sub, "CurrentVersion", row.currentVersion));
        }
    };
    for (const LayoutRow& row : LAYOUT_ROWS) {
        standin::RuntimeSpec spec = withVersion(row.reported);
        spec.toolsJar = true;
        // Homes are named row0, row1 and so on, so rowRuntimes[i] matches LAYOUT_ROWS[i].
        rowRuntimes.push_back(layout(L"row" + std::to_wstring(rowRuntimes.size()), spec));
    }

    // Each alone.
    for (size_t i = 0; i < std::size(LAYOUT_ROWS); ++i) {
        SCOPED_TRACE(std::string(LAYOUT_ROWS[i].key) + "\\" + LAYOUT_ROWS[i].name);
        // Each row is scanned with no other entries present, so the result can only come from that
        // row's layout.
        clearKeys();
        writeRow(i);
        std::string javaExe, version;
        ASSERT_TRUE(scanVendorRegistry(renewContext(), javaExe, version, {}));
        EXPECT_EQ(javaExe, rowRuntimes[i].javaExe);
        // The version returned is the runtime's own report; for example, 1.8.0_282 comes from the
        // key named 8.0.282.8.
        EXPECT_EQ(version, LAYOUT_ROWS[i].reported);
        if (LAYOUT_ROWS[i].currentVersion) {  // the full version, not the name, is compared
            // For jdk-17 the logged tested version is 17.0.6+10, taken from CurrentVersion.
            EXPECT_TRUE(has(entries(), std::string("test key name ") + LAYOUT_ROWS[i].currentVersion + " " +
                                           LAYOUT_ROWS[i].name));
        }
    }

    // All at once, and a key whose home value is missing: the newest wins.
    clearKeys();
    for (size_t i = 0; i < std::size(LAYOUT_ROWS); ++i) writeRow(i);
    // A version key with no home value: the scan must record it as considered, with reason NoHome,
    // and go on.
    ASSERT_TRUE(createRegKey(HKEY_LOCAL_MACHINE, prefix + "SOFTWARE\\SapMachine\\JDK\\22"));
    std::string javaExe, version;
    // entries() returns the log and clears it, so the count below covers only this scan.
    entries();
    ASSERT_TRUE(scanVendorRegistry(renewContext(), javaExe, version, {}));
    // 21 is the newest reported version among all rows.
    EXPECT_EQ(version, "21");
    // Every row's key produces one found line; the home-less 22 key produces none.
    EXPECT_EQ(starting(entries(), "found registry jre ").size(), std::size(LAYOUT_ROWS));
    // Considered paths carry the hive in its short form, HKLM.
    const std::string missingHome = "HKLM\\" + prefix + "SOFTWARE\\SapMachine\\JDK\\22";
    ASSERT_EQ(ctx().considered.size(), 1u);
    EXPECT_EQ(ctx().considered[0].path, missingHome);
    EXPECT_EQ(ctx().considered[0].reason, Rejection::NoHome);

    // A development kit required: the runtime keys and names are passed over.
    useSettings(R"("cfgRequireJdk": "1", "cfgMaxJavaVersion": "17")");
    entries();
    ASSERT_TRUE(scanVendorRegistry(ctx(), javaExe, version, bounds()));
    // 17.0.8 is the newest kit row within the bound of 17.
    EXPECT_EQ(version, "17.0.8");
    const std::vector<std::string> log = entries();
    for (const LayoutRow& row : LAYOUT_ROWS) {
        const bool read = has(log, "found in " + prefix + row.key + ": " + row.name);
        // Runtime-only rows are passed over whether the key marks them (a JRE key) or only the
        // name does (jre-11 in a key shared with jdk-17). 21 is the one kit row above the bound.
        EXPECT_EQ(read, !row.runtimeOnly && std::string(row.name) != "21") << row.key << "\\" << row.name;
    }

    // One probe run per runtime in all: the rest came from the cache.
    for (const Runtime& runtime : rowRuntimes) EXPECT_EQ(runtime.runs(), 1u) << runtime.javaExe;
}

// Located entries from both hives are ranked by version, and the machine entry wins a tie. 21-ea
// shows that a pre-release is still accepted.
TEST_F(RegistryScan, LocatedRuntimesMachineWinsATieQlxJresNeverCount) {
    const Runtime r17a = layout(L"17a", withVersion("17.0.2"));
    const Runtime r17b = layout(L"17b", withVersion("17.0.2"));
    const Runtime r21 = layout(L"21", withVersion("21-ea"));
    // Its path contains qlx_jres, so it is expected never to count and never to be run.
    const Runtime private99 = layout(L"qlx_jres99", withVersion("99"));
    struct Case {
        const char* what;
        std::vector<std::pair<HKEY, const Runtime*>> entries;
        const Runtime* expected;
    };
    // Each case lists its entries and the expected winner; nullptr means the scan must return
    // false. In the tie, r17b wins because it is in the machine hive.
    const Case cases[] = {
        {"tie", {{HKEY_CURRENT_USER, &r17a}, {HKEY_LOCAL_MACHINE, &r17b}}, &r17b},
        {"user newer (beta allowed)", {{HKEY_CURRENT_USER, &r21}, {HKEY_LOCAL_MACHINE, &r17b}}, &r21},
        {"machine newer", {{HKEY_CURRENT_USER, &r17a}, {HKEY_LOCAL_MACHINE, &r21}}, &r21},
        {"user only", {{HKEY_CURRENT_USER, &r17a}}, &r17a},
        {"newest of a hive", {{HKEY_LOCAL_MACHINE, &r17a}, {HKEY_LOCAL_MACHINE, &r21}}, &r21},
        {"qlx_jres", {{HKEY_CURRENT_USER, &private99}, {HKEY_LOCAL_MACHINE, &r17a}}, &r17a},
        {"only qlx_jres", {{HKEY_LOCAL_MACHINE, &private99}}, nullptr},
        {"none", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries of earlier cases are removed, so each case sees only its own.
        clearKeys();
        for (const auto& [hive, runtime] : c.entries) locatedEntry(hive, runtime->javaExe);
        std::string javaExe, version;
        EXPECT_EQ(scanLocatedRuntimes(ctx(), javaExe, version, {parseVersion("11"), {}}), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(javaExe, c.expected->javaExe);
        }
    }
    // Even as the only entry, the qlx_jres runtime was skipped without a probe.
    EXPECT_EQ(private99.runs(), 0u);
}

TEST_F(RegistryScan, RegisteredRuntimeLocatedWinsATieAndTheSwitchTurnsItOff) {
    const Runtime vendor17 = layout(L"v17", withVersion("17.0.2"));
    const Runtime vendor21 = layout(L"v21", withVersion("21"));
    const Runtime located17 = layout(L"l17", withVersion("17.0.2"));
    // The same version, 17.0.2, is registered as located and in a vendor key; the located one must
    // win the tie.
    locatedEntry(HKEY_CURRENT_USER, located17.javaExe);
    vendorEntry(HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\JDK", "17.0.2", vendor17.homeNarrow);
    std::string javaExe, version;
    ASSERT_TRUE(findRegisteredRuntime(ctx(), javaExe, version, {}));
    EXPECT_EQ(javaExe, located17.javaExe);
    std::vector<std::string> log = entries();
    // Both candidates appear in the log, which shows both sources were scanned before the choice.
    EXPECT_TRUE(has(log, "found sun " + vendor17.javaExe + " 17.0.2"));
    EXPECT_TRUE(has(log, "found located " + located17.javaExe + " 17.0.2"));

    // A newer vendor entry beats the located one, so source only decides ties.
    vendorEntry(HKEY_CURRENT_USER, "SOFTWARE\\Eclipse Adoptium\\JDK", "21", vendor21.homeNarrow);
    ASSERT_TRUE(findRegisteredRuntime(ctx(), javaExe, version, {}));
    EXPECT_EQ(javaExe, vendor21.javaExe);
    EXPECT_EQ(version, "21");

    useSettings(R"("cfgNoRegistrySearch": "1")");
    // Clears the log so the emptiness check below covers only this call.
    entries();
    EXPECT_FALSE(findRegisteredRuntime(ctx(), javaExe, version, {}));
    EXPECT_TRUE(entries().empty());  // nothing was scanned
}

TEST_F(RegistryScan, PreviousInstallationIsTheFirstListedThatPasses) {
    useSettings(R"("cfgApplicationId": "com.example.app")");
    const Runtime old = layout(L"app1\\jre", withVersion("1.7.0_80"));
    const Runtime good = layout(L"app2\\jre", withVersion("17.0.2"));
    const Runtime later = layout(L"app3\\jre", withVersion("21"));
    const std::string installations = prefix + INSTALLATIONS_KEY;
    const std::string app0 = narrow(dir.file(L"app0")), app1 = narrow(dir.file(L"app1"));
    // A semicolon list of install directories, with an empty item between app0 and app1. Each
    // directory's jre sub-directory is the runtime tried.
    const std::string list = app0 + ";;" + app1 + ";" + narrow(dir.file(L"app2")) + ";" + narrow(dir.file(L"app3"));
    ASSERT_TRUE(setRegString(HKEY_LOCAL_MACHINE, installations, "com.example.app", list));
    std::string javaExe, version;
    // With a lower bound of 1.8, app0 has no runtime and app1's 1.7.0_80 is too old. app2 passes,
    // so app3 is never run.
    ASSERT_TRUE(findPreviousInstallationRuntime(ctx(), javaExe, version, {parseVersion("1.8"), {}}));
    EXPECT_EQ(javaExe, good.javaExe);
    std::vector<std::string> log = entries();
    // The user's key first, in both views, then the machine's.
    const std::vector<std::string> looks = starting(log, "checking app id com.example.app (");
    // Three looks: the first two are the user's key in its two views, where nothing is found, and
    // the machine's key succeeds on the third.
    ASSERT_EQ(looks.size(), 3u);
    EXPECT_EQ(looks[0].rfind("checking app id com.example.app (0, ", 0), 0u);
    EXPECT_EQ(looks[1].rfind("checking app id com.example.app (256, ", 0), 0u);
    EXPECT_EQ(count(log, "could not open installation node 2"), 2u);
    EXPECT_TRUE(has(log, "found installations: " + list));
    EXPECT_TRUE(has(log, "java version did not match in " + app0 + "\\jre"));
    EXPECT_TRUE(has(log, "java version did not match in " + app1 + "\\jre"));
    EXPECT_TRUE(has(log, "found JRE from previous installation (machine) " + good.javaExe));
    EXPECT_EQ(later.runs(), 0u);

    // The user's list comes first; a kit required skips homes without one.
    ASSERT_TRUE(setRegString(HKEY_CURRENT_USER, installations, "com.example.app", narrow(dir.file(L"app3"))));
    ASSERT_TRUE(findPreviousInstallationRuntime(ctx(), javaExe, version, {parseVersion("1.8"), {}}));
    EXPECT_EQ(javaExe, later.javaExe);
    EXPECT_TRUE(has(entries(), "found JRE from previous installation (user) " + later.javaExe));
    // No home holds a javac.exe, so with a kit required nothing passes.
    useSettings(R"("cfgApplicationId": "com.example.app", "cfgRequireJdk": "1")");
    EXPECT_FALSE(findPreviousInstallationRuntime(ctx(), javaExe, version, {}));
    EXPECT_TRUE(has(entries(), "did not find java in " + narrow(dir.file(L"app3")) + "\\jre"));

    // No id, or no value for it.
    useSettings("");
    EXPECT_FALSE(findPreviousInstallationRuntime(ctx(), javaExe, version, {}));
    // With nothing found, all four hive and view pairs are looked at, here with an empty id.
    EXPECT_EQ(starting(entries(), "checking app id  (").size(), 4u);
    useSettings(R"("cfgApplicationId": "other.app")");
    EXPECT_FALSE(findPreviousInstallationRuntime(ctx(), javaExe, version, {}));
    // The keys exist but hold no value for this id, so every one of the four looks logs a failed
    // query.
    EXPECT_EQ(count(entries(), "could not query value node 0"), 4u);
}

TEST_F(RegistryScan, PickedRuntimeIsRememberedForTheMachine) {
    const Runtime runtime = layout(L"rt");
    // The key must be written in the machine hive only, under the same slash-form name that
    // locatedEntry builds.
    rememberLocatedRuntime(runtime.javaExe, ctx().registryPrefix);
    std::string name = runtime.javaExe;
    std::replace(name.begin(), name.end(), '\\', '/');
    EXPECT_TRUE(regKeyExists(HKEY_LOCAL_MACHINE, prefix + LOCATED_RUNTIMES_KEY + name));
    EXPECT_FALSE(regKeyExists(HKEY_CURRENT_USER, prefix + LOCATED_RUNTIMES_KEY + name));
    std::string javaExe, version;
    // The located scan then finds the remembered runtime.
    ASSERT_TRUE(scanLocatedRuntimes(ctx(), javaExe, version, {}));
    EXPECT_EQ(javaExe, runtime.javaExe);
}

// The keys themselves, without a prefix: a version name no other test uses,
// and bounds that let only it count.
TEST_F(RegistryScan, UnprefixedKeysAreTheRealOnes) {
    // An empty prefix sends reads and writes to the real key locations.
    ctx().registryPrefix.clear();
    // 98.<pid> differs per run, and bounds equal to it exclude any other sub-key the real key may
    // hold.
    const std::string name = "98." + std::to_string(GetCurrentProcessId());
    const Runtime runtime = layout(L"rt", withVersion(name));
    const std::string key = std::string("SOFTWARE\\JavaSoft\\JDK\\") + name;
    ASSERT_TRUE(setRegString(HKEY_LOCAL_MACHINE, key, "JavaHome", runtime.homeNarrow));
    std::string javaExe, version;
    const bool found = scanVendorKey(ctx(), javaExe, version, {parseVersion(name), parseVersion(name)},
                                     HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\JDK", VendorLayout::JavaHome);
    // The key is deleted before the expectations, so a failing check still leaves nothing behind.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
    EXPECT_TRUE(found);
    EXPECT_EQ(javaExe, runtime.javaExe);

    rememberLocatedRuntime(runtime.javaExe, ctx().registryPrefix);
    std::string located = runtime.javaExe;
    std::replace(located.begin(), located.end(), '\\', '/');
    const std::string locatedKey = std::string(LOCATED_RUNTIMES_KEY) + located;
    EXPECT_TRUE(regKeyExists(HKEY_LOCAL_MACHINE, locatedKey));
    // Removes the remembered entry, which was written to the real machine key.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, locatedKey.c_str());
}

}  // namespace
