// Version texts, bounds and the "-version" banner. The input is split at
// 0xFF bytes: three version texts, then the output of a run. Oracles: the
// ordering is a strict weak order (irreflexive, antisymmetric, transitive),
// a version is within the bounds it makes itself, an element never goes
// below 0, a banner's versions are one-line pieces of the output, and a
// text matches itself as a pattern, "*" matches everything.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/java_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && fields.size() < 4)
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    fields.resize(4);
    const std::string& a = fields[0];
    const std::string& b = fields[1];
    const std::string& c = fields[2];
    const std::string& output = fields[3];

    const VersionList va = parseVersion(a);
    for (int element : va)
        if (element < 0) __builtin_trap();
    if (isNewerVersion(a, a)) __builtin_trap();
    if (isNewerVersion(a, b) && isNewerVersion(b, a)) __builtin_trap();
    if (isNewerVersion(a, b) && isNewerVersion(b, c) && !isNewerVersion(a, c)) __builtin_trap();
    // Equal lists are equivalent: neither is newer than the other.
    if (parseVersion(a) == parseVersion(b) && (isNewerVersion(a, b) || isNewerVersion(b, a))) __builtin_trap();
    for (bool lenient : {false, true}) {
        if (!versionWithinBound(va, va, false, lenient) || !versionWithinBound(va, va, true, lenient)) __builtin_trap();
        // Within [b, c] strictly is within it leniently too.
        const VersionList vb = parseVersion(b), vc = parseVersion(c);
        if (versionWithinBound(vb, va, false, false) && versionWithinBound(vc, va, true, false) &&
            !versionInRange(a, vb, vc))
            __builtin_trap();
    }
    // A newer version than b is never below b as a minimum.
    if (isNewerVersion(a, b) && !versionWithinBound(parseVersion(b), va, false, false)) __builtin_trap();

    for (const std::string& version : bannerVersions(output)) {
        if (version.find('\n') != std::string::npos || version.size() > output.size()) __builtin_trap();
        if (output.find(version) == std::string::npos) __builtin_trap();
    }
    if (bannerVersions(output).empty() != (output.find(" version \"") == std::string::npos)) __builtin_trap();

    if (!matchesVersionPattern(a, a)) __builtin_trap();
    if (!matchesVersionPattern("*", a)) __builtin_trap();
    matchesVersionPattern(a, b);
    const int major = majorJavaVersion(a);
    if (major < -1 || (major == -1) != va.empty()) __builtin_trap();
    return 0;
}
