// Version texts of Java runtimes over plain text: the list of numbers, the
// bounds, the ordering, the beta marks, the banner of "java -version" and
// the patterns of the version-specific option rows.
#ifndef QLX_DISCOVERY_JAVA_VERSION_H
#define QLX_DISCOVERY_JAVA_VERSION_H

#include <string>
#include <vector>

// The integers of a version text split at ".", "_", "-" and "+". As a
// bound, an empty list means no bound.
using VersionList = std::vector<int>;

VersionList parseVersion(const std::string& text);
// Inclusive bound test; positions beyond the bound's length are not looked
// at. A missing version element counts as 0, or with `lenient` accepts.
bool versionWithinBound(const VersionList& bound, const VersionList& version, bool isMaximum, bool lenient);
// Whether `a` is a newer version than `b` (equal is not newer; 1.8.0 is
// newer than 1.8). As an ordering it sorts newest first.
bool isNewerVersion(const std::string& a, const std::string& b);
// Whether a version text marks a beta ("beta", "-ea", "-rc").
bool isBetaVersion(const std::string& versionText);
// Lenient bounds, no beta rule.
bool versionInRange(const std::string& versionText, const VersionList& minimum, const VersionList& maximum);

// The versions in the output of "java -version", one per line that has
// " version \"": the text up to the next quote (without one: the rest of
// the line less its last two characters). The banner's version is the last.
std::vector<std::string> bannerVersions(const std::string& output);

// Whether `text` matches `pattern` as a whole ("*" any run, "?" any one
// character, everything else itself, case-sensitively).
bool matchesVersionPattern(const std::string& pattern, const std::string& text);

// The major version of a version text: the first number, or the second
// when the first is 1; -1 without numbers.
int majorJavaVersion(const std::string& versionText);

#endif
