/*
 * Finds Java runtimes through three registry sources and picks the newest one that passes
 * checkJavaExe within the version bounds. scanVendorKey walks one vendor key's version sub-keys,
 * newest first. scanVendorRegistry runs it over VENDOR_KEYS and keeps the newest result from each
 * key, while scanLocatedRuntimes does the same over hand-located java.exe paths stored as sub-key
 * names in each hive. findRegisteredRuntime compares those two results, and
 * findPreviousInstallationRuntime reads a list of installation directories stored under the
 * application id. Every rejected candidate is reported to the DiscoveryContext with a reason, and
 * the loops return false as soon as the context reports stopped.
 */
#include "discovery/registry_scan.h"

#include <algorithm>
#include <vector>

#include "host/handles.h"
#include "host/native_log.h"
#include "host/text.h"
#include "media/config_ids.h"

namespace {

// One registry key to scan: its hive, its path below the context's registry prefix, and the layout
// of its sub-keys.
struct VendorKey {
    HKEY hive;
    const char* path;
    VendorLayout layout;
    bool runtimeOnly;  // skipped when a development kit is required
};

// In the order they are scanned: the twelve keys of old, then the later
// vendors' keys, machine before user.
const VendorKey VENDOR_KEYS[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\JRE", VendorLayout::JavaHome, true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\JDK", VendorLayout::JavaHome, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\Java Runtime Environment", VendorLayout::JavaHome, true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\Java Development Kit", VendorLayout::JavaHome, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\JDK", VendorLayout::Msi, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Eclipse Adoptium\\JDK", VendorLayout::Msi, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Eclipse Adoptium\\JRE", VendorLayout::Msi, true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Azul Systems\\Zulu", VendorLayout::Zulu, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\JDK", VendorLayout::Msi, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Eclipse Adoptium\\JDK", VendorLayout::Msi, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Eclipse Adoptium\\JRE", VendorLayout::Msi, true},
    {HKEY_CURRENT_USER, "SOFTWARE\\Azul Systems\\Zulu", VendorLayout::Zulu, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\AdoptOpenJDK\\JDK", VendorLayout::EarlyMsi, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\AdoptOpenJDK\\JRE", VendorLayout::EarlyMsi, true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Eclipse Foundation\\JDK", VendorLayout::Msi, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Semeru\\JDK", VendorLayout::Msi, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Semeru\\JRE", VendorLayout::Msi, true},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\BellSoft\\Liberica", VendorLayout::Liberica, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\SapMachine\\JDK", VendorLayout::JavaHome, false},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\SapMachine\\JRE", VendorLayout::JavaHome, true},
    {HKEY_CURRENT_USER, "SOFTWARE\\AdoptOpenJDK\\JDK", VendorLayout::EarlyMsi, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\AdoptOpenJDK\\JRE", VendorLayout::EarlyMsi, true},
    {HKEY_CURRENT_USER, "SOFTWARE\\Eclipse Foundation\\JDK", VendorLayout::Msi, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Semeru\\JDK", VendorLayout::Msi, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\Semeru\\JRE", VendorLayout::Msi, true},
    {HKEY_CURRENT_USER, "SOFTWARE\\BellSoft\\Liberica", VendorLayout::Liberica, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\SapMachine\\JDK", VendorLayout::JavaHome, false},
    {HKEY_CURRENT_USER, "SOFTWARE\\SapMachine\\JRE", VendorLayout::JavaHome, true},
};

// Where a layout keeps the home below a version's sub-key, in the order
// tried, and the value that holds it.
struct HomePlaces {
    std::vector<const char*> subKeys;
    const char* value;
};

// An empty sub-key string means the home value is read from the version sub-key itself, because
// the opened path is then just the version name.
HomePlaces homePlaces(VendorLayout layout) {
    switch (layout) {
    case VendorLayout::Msi:
        return {{"\\hotspot\\MSI", "\\openj9\\MSI"}, "Path"};
    case VendorLayout::EarlyMsi:
        return {{"\\hotspot\\MSI", "\\openj9\\MSI", "\\MSI"}, "Path"};
    case VendorLayout::Zulu:
    case VendorLayout::Liberica:
        return {{""}, "InstallationPath"};
    case VendorLayout::JavaHome:
    default:
        return {{""}, "JavaHome"};
    }
}

// The located-runtime key without its closing backslash, for opening.
std::string locatedRuntimesKey(const std::string& prefix) {
    const std::string key = prefix + LOCATED_RUNTIMES_KEY;
    // Drops exactly one character, the trailing backslash that LOCATED_RUNTIMES_KEY carries so
    // that rememberLocatedRuntime can append a runtime's name directly.
    return key.substr(0, key.size() - 1);
}

// A java.exe that passed its check, with the version text it reported, as compared between keys
// and hives.
struct Candidate {
    std::string javaExe;
    std::string version;
};

// A version sub-key's name, kept for building home paths, and the version text derived from it,
// used for the range test and the ordering.
struct SubKey {
    std::string name;
    std::string version;
};

// The names of a key's sub-keys, in the order the registry lists them.
std::vector<std::string> subKeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[6000];
    for (DWORD index = 0;; ++index) {
        // Reset on every pass because RegEnumKeyExA replaces it with the length of the name it
        // wrote, without the terminator.
        DWORD size = sizeof name;
        // The loop ends at ERROR_NO_MORE_ITEMS but also at any other error, so a failing key
        // yields only the names listed so far.
        if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    return names;
}

// A string value of at most 6000 bytes; false when it is missing, of
// another type or empty.
bool readStringValue(HKEY key, const char* name, std::string& value) {
    char data[6000];
    // One byte is held back so that a terminator can always be written after the data, which the
    // registry does not guarantee to end with one.
    DWORD type = 0, size = sizeof data - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    data[size] = '\0';
    value = data;  // up to the first terminator
    return !value.empty();
}

// The version text a vendor's sub-key stands for: its name, less a
// "zulu-" prefix, or for Liberica the "CurrentVersion" value (the name less
// its kind when the value is missing).
std::string versionOfSubKey(HKEY key, const std::string& name, VendorLayout layout) {
    // "zulu-17.0.9" gives "17.0.9"; a Zulu name without the prefix keeps the whole name, as do the
    // names of every layout except Liberica.
    if (layout == VendorLayout::Zulu && startsWith(name, "zulu-")) return name.substr(5);
    if (layout != VendorLayout::Liberica) return name;
    ScopedRegKey subKey;
    std::string full;
    // Liberica names such as "jdk-17" carry only a major version, so the full text is taken from
    // the sub-key's CurrentVersion value when it can be read.
    if (RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, subKey.out()) == ERROR_SUCCESS &&
        readStringValue(subKey.get(), "CurrentVersion", full))
        return full;
    // Fallback when CurrentVersion is missing: "jdk-17" and "jre-17" both give "17", and any other
    // name stays whole.
    return startsWith(name, "jdk-") || startsWith(name, "jre-") ? name.substr(4) : name;
}

// The newest by version text, first of equals.
bool newestFirst(const Candidate& a, const Candidate& b) { return isNewerVersion(a.version, b.version); }

}  // namespace

// Works in two passes. First, every sub-key is filtered by version and ordered newest first. Then
// each kept version's home places are tried in that order until one java.exe passes checkJavaExe.
// The first pass ends the scan, so older versions in the same key are never probed.
bool scanVendorKey(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                   const VersionBounds& bounds, HKEY hive, const char* keyPath, VendorLayout layout) {
    const std::string path = context.registryPrefix + keyPath;
    ScopedRegKey key;
    // An absent vendor key yields no candidate and is not recorded as a rejection.
    if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
    const std::string hiveName = hive == HKEY_CURRENT_USER ? "HKCU\\" : "HKLM\\";
    const bool developmentKitRequired = context.settings.flag(cfgRequireJdk);

    // The sub-keys in range, each with the version text it stands for,
    // ordered by that text: a "zulu-" or "jdk-" name sorts by its version.
    std::vector<SubKey> kept;
    for (const std::string& name : subKeyNames(key.get())) {
        const std::string version = versionOfSubKey(key.get(), name, layout);
        nativeLog(L"test key name %hs %hs", version.c_str(), name.c_str());
        // Each rejection in this iteration is made while this scope, named "registry", is alive.
        const SourceScope source(context, "registry");
        const std::string keyName = hiveName + path + "\\" + name;
        // Checked before the range test, so a Liberica "jre-" key is reported as lacking a
        // development kit even when its version is also out of range.
        if (layout == VendorLayout::Liberica && developmentKitRequired && startsWith(name, "jre-")) {
            context.reject(keyName, Rejection::NoDevelopmentKit);
            continue;
        }
        if (versionInRange(version, bounds.minimum, bounds.maximum))
            kept.push_back({name, version});
        else
            context.reject(keyName, Rejection::VersionOutOfBounds, version);
    }
    // stable_sort keeps the registry's listing order among versions that compare equal, so of two
    // equal versions the one listed first is tried first.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const SubKey& a, const SubKey& b) { return isNewerVersion(a.version, b.version); });
    for (const SubKey& entry : kept) nativeLog(L"found in %hs: %hs", path.c_str(), entry.name.c_str());

    const HomePlaces places = homePlaces(layout);
    for (const SubKey& entry : kept) {
        for (const char* place : places.subKeys) {
            // Checked before each home place, not only before each version, so a stop takes effect
            // between registry reads and probes.
            if (context.stopped()) return false;
            const std::string homeKeyPath = entry.name + place;
            ScopedRegKey homeKey;
            // A missing place is normal, for example an Msi version that has only "\openj9\MSI",
            // and it is not reported.
            if (RegOpenKeyExA(key.get(), homeKeyPath.c_str(), 0, KEY_READ, homeKey.out()) != ERROR_SUCCESS) continue;
            const std::string keyName = hiveName + path + "\\" + homeKeyPath;
            // This scope names the full home key, so rejections from the checks below are made
            // under that name.
            const SourceScope source(context, "registry " + keyName);
            std::string home, candidate, version;
            if (!readStringValue(homeKey.get(), places.value, home)) {
                context.reject(keyName, Rejection::NoHome, places.value);
                continue;
            }
            if (!javaExeFromHome(context, candidate, home)) {
                context.reject(home, Rejection::NoDevelopmentKit);
                continue;
            }
            // The first candidate that passes ends the scan of this key; a failed check moves on
            // to the next place, then to the next version.
            if (checkJavaExe(context, candidate, version, bounds, false, true, true)) {
                javaExe = candidate;
                versionText = version;
                return true;
            }
        }
    }
    return false;
}

// Each vendor key contributes at most one candidate, its own newest. The final pick is the newest
// across keys, and stable_sort lets the key earlier in VENDOR_KEYS win a tie.
bool scanVendorRegistry(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                        const VersionBounds& bounds) {
    const bool developmentKitRequired = context.settings.flag(cfgRequireJdk);
    std::vector<Candidate> candidates;
    for (const VendorKey& vendor : VENDOR_KEYS) {
        // Runtime-only keys are skipped entirely when a development kit is required, so they
        // produce neither candidates nor rejections.
        if (developmentKitRequired && vendor.runtimeOnly) continue;
        Candidate found;
        if (scanVendorKey(context, found.javaExe, found.version, bounds, vendor.hive, vendor.path, vendor.layout))
            candidates.push_back(found);
    }
    if (candidates.empty()) return false;
    std::stable_sort(candidates.begin(), candidates.end(), newestFirst);
    for (const Candidate& candidate : candidates)
        nativeLog(L"found registry jre %hs %hs", candidate.javaExe.c_str(), candidate.version.c_str());
    javaExe = candidates.front().javaExe;
    versionText = candidates.front().version;
    return true;
}

// Keeps one best candidate per hive and then compares the two. Within a hive, a later sub-key
// replaces the best only when it is strictly newer, so the first one listed wins a tie.
bool scanLocatedRuntimes(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                         const VersionBounds& bounds) {
    // Index 0 holds the user hive's best and index 1 the machine hive's, matching the order of
    // hives.
    Candidate best[2];  // user, machine
    const HKEY hives[2] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    for (int h = 0; h < 2; ++h) {
        const SourceScope source(context, h == 0 ? "located runtimes (user)" : "located runtimes (machine)");
        ScopedRegKey key;
        if (RegOpenKeyExA(hives[h], locatedRuntimesKey(context.registryPrefix).c_str(), 0, KEY_READ, key.out()) !=
            ERROR_SUCCESS)
            continue;
        for (const std::string& name : subKeyNames(key.get())) {
            if (context.stopped()) return false;
            std::string path = name, version;
            // rememberLocatedRuntime stored the names with slashes; this restores the Windows
            // path, turning C:/jdk/bin/java.exe back into C:\jdk\bin\java.exe.
            std::replace(path.begin(), path.end(), '/', '\\');
            // Entries whose path contains "qlx_jres" are passed over without a check and without a
            // rejection.
            if (path.find("qlx_jres") != std::string::npos) continue;
            if (!checkJavaExe(context, path, version, bounds, true, true, true)) continue;
            if (best[h].javaExe.empty() || isNewerVersion(version, best[h].version)) best[h] = {path, version};
        }
    }
    const Candidate& user = best[0];
    const Candidate& machine = best[1];
    if (user.javaExe.empty() && machine.javaExe.empty()) return false;
    // With user 17 and machine 17, neither is newer, so the machine's runtime is taken; only a
    // strictly newer user version, or a missing machine one, picks the user's.
    const bool takeUser =
        machine.javaExe.empty() || (!user.javaExe.empty() && isNewerVersion(user.version, machine.version));
    javaExe = takeUser ? user.javaExe : machine.javaExe;
    versionText = takeUser ? user.version : machine.version;
    return true;
}

// Runs both scans every time, even when the first finds a runtime, so both scans record their
// rejections and both results can be compared.
bool findRegisteredRuntime(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                           const VersionBounds& bounds) {
    if (context.settings.flag(cfgNoRegistrySearch)) return false;
    Candidate vendor, located;
    const bool vendorFound = scanVendorRegistry(context, vendor.javaExe, vendor.version, bounds);
    if (vendorFound) nativeLog(L"found sun %hs %hs", vendor.javaExe.c_str(), vendor.version.c_str());
    const bool locatedFound = scanLocatedRuntimes(context, located.javaExe, located.version, bounds);
    if (locatedFound) nativeLog(L"found located %hs %hs", located.javaExe.c_str(), located.version.c_str());
    if (!vendorFound && !locatedFound) return false;
    // Vendor 21 against located 17 gives the vendor's runtime; vendor 17 against located 17 gives
    // the located one, because the vendor's must be strictly newer.
    const bool takeVendor = !locatedFound || (vendorFound && isNewerVersion(vendor.version, located.version));
    javaExe = takeVendor ? vendor.javaExe : located.javaExe;
    versionText = takeVendor ? vendor.version : located.version;
    return true;
}

// Tries four places in order: the user hive, then the machine hive, each in the default view and
// then in the 64-bit view. It returns the runtime of the first listed directory that passes; a
// directory that fails moves the search on to the next one in the same list.
bool findPreviousInstallationRuntime(DiscoveryContext& context, std::string& javaExe, std::string& versionText,
                                     const VersionBounds& bounds) {
    // The application id serves as the name of the value that lists the installation directories.
    const std::string applicationId = context.settings.text(cfgApplicationId, 6000);
    const std::string installationsKey = context.registryPrefix + INSTALLATIONS_KEY;
    const HKEY hives[2] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    for (HKEY hive : hives) {
        // A zero view leaves the choice to the process's default, so a 64-bit process opens the
        // same key in both passes.
        for (REGSAM view : {static_cast<REGSAM>(0), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
            nativeLog(L"checking app id %hs (%d, %p)", applicationId.c_str(), static_cast<int>(view),
                      reinterpret_cast<void*>(hive));
            // An empty id is tested inside the loop, so it is logged once for each hive and view
            // before being skipped.
            if (applicationId.empty()) continue;
            ScopedRegKey key;
            const LSTATUS opened = RegOpenKeyExA(hive, installationsKey.c_str(), 0, KEY_READ | view, key.out());
            if (opened != ERROR_SUCCESS) {
                nativeLog(L"could not open installation node %d", static_cast<int>(opened));
                continue;
            }
            std::string directories;
            if (!readStringValue(key.get(), applicationId.c_str(), directories)) {
                nativeLog(L"could not query value node %d", 0);
                continue;
            }
            nativeLog(L"found installations: %hs", directories.c_str());
            // Each listed directory gets "\jre" appended, so C:\App becomes C:\App\jre before its
            // java.exe is sought.
            for (const std::string& directory : splitList(directories)) {
                if (context.stopped()) return false;
                const SourceScope source(context, "previous installation");
                const std::string home = directory + "\\jre";
                std::string candidate, version;
                if (!javaExeFromHome(context, candidate, home)) {
                    nativeLog(L"did not find java in %hs", home.c_str());
                    context.reject(home, Rejection::NoDevelopmentKit);
                } else if (checkJavaExe(context, candidate, version, bounds, false, true, true)) {
                    nativeLog(hive == HKEY_CURRENT_USER ? L"found JRE from previous installation (user) %hs"
                                                        : L"found JRE from previous installation (machine) %hs",
                              candidate.c_str());
                    javaExe = candidate;
                    versionText = version;
                    return true;
                } else {
                    nativeLog(L"java version did not match in %hs", home.c_str());
                }
            }
        }
    }
    return false;
}

// Creates the key in the machine hive first and returns on success. Only when that fails, for
// instance for lack of rights, is the user hive used, and a failure there is ignored. The runtime
// is recorded by the key name alone, with no values.
void rememberLocatedRuntime(const std::string& javaExe, const std::string& registryPrefix) {
    std::string name = javaExe;
    // Backslashes become slashes because a registry key name cannot contain a backslash;
    // scanLocatedRuntimes reverses this when it reads the names back.
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::string path = registryPrefix + LOCATED_RUNTIMES_KEY + name;
    ScopedRegKey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(),
                        nullptr) == ERROR_SUCCESS)
        return;
    ScopedRegKey userKey;
    RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, userKey.out(), nullptr);
}
