/*
 * Turns Java version texts into lists of integers and compares them: bounds, newest-first
 * ordering, beta marks, the version lines of a "java -version" banner, wildcard patterns and the
 * major version. Every comparison parses its texts afresh with parseVersion, so all share its
 * splitting rules. versionInRange chains a minimum and a maximum versionWithinBound test.
 */
#include "discovery/java_version.h"

#include <algorithm>
#include <climits>

VersionList parseVersion(const std::string& text) {
    VersionList version;
    size_t start = 0;
    while (start < text.size()) {
        // A segment ends at the next separator or the text's end; consecutive separators give
        // empty segments, which are skipped, not counted as 0.
        const size_t end = std::min(text.find_first_of("._-+", start), text.size());
        if (end > start) {
            size_t at = start;
            while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
            long long value = 0;
            for (; at < end && text[at] >= '0' && text[at] <= '9'; ++at)
                value = std::min<long long>(value * 10 + (text[at] - '0'), INT_MAX);
            version.push_back(static_cast<int>(value));
        }
        start = end + 1;
    }
    return version;
}

bool versionWithinBound(const VersionList& bound, const VersionList& version, bool isMaximum, bool lenient) {
    for (size_t i = 0; i < bound.size(); ++i) {
        // Missing elements count as 0 when not lenient: version [11] against minimum [11, 0, 2]
        // fails at the third element, 0 < 2.
        if (i >= version.size() && lenient) return true;
        const int element = i < version.size() ? version[i] : 0;
        if (element == bound[i]) continue;
        // The first differing element decides: minimum [1, 8] against [1, 7, 0] fails, since 7 <
        // 8. Equal elements all the way fall through to acceptance.
        return isMaximum ? element < bound[i] : element > bound[i];
    }
    return true;
}

bool isNewerVersion(const std::string& a, const std::string& b) {
    const VersionList va = parseVersion(a), vb = parseVersion(b);
    // An unparsable `a` is never newer, not even than another unparsable text.
    if (va.empty()) return false;
    for (size_t i = 0; i < vb.size(); ++i) {
        if (i >= va.size() || va[i] < vb[i]) return false;
        if (va[i] > vb[i]) return true;
    }
    // With every element of `b` equal, the longer list wins, so "1.8.0" beats "1.8", and any
    // non-empty `a` beats an empty `b`.
    return va.size() > vb.size();
}

bool isBetaVersion(const std::string& versionText) {
    for (const char* mark : {"beta", "-ea", "-rc"})
        if (versionText.find(mark) != std::string::npos) return true;
    return false;
}

bool versionInRange(const std::string& versionText, const VersionList& minimum, const VersionList& maximum) {
    const VersionList version = parseVersion(versionText);
    return versionWithinBound(minimum, version, false, true) && versionWithinBound(maximum, version, true, true);
}

std::vector<std::string> bannerVersions(const std::string& output) {
    static const std::string marker = " version \"";
    std::vector<std::string> versions;
    size_t start = 0;
    while (start < output.size()) {
        // Lines are split only at "\n", so a "\r" stays at the end of a line.
        const size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + marker.size());
        const size_t quote = rest.find('"');
        versions.push_back(quote != std::string::npos ? rest.substr(0, quote)
                                                      : rest.substr(0, rest.size() >= 2 ? rest.size() - 2 : 0));
    }
    return versions;
}

bool matchesVersionPattern(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0;
    size_t star = std::string::npos, resume = 0;  // the last "*" and where its run ends
    while (t < text.size()) {
        // A "*" of the pattern is always a wildcard, even where the text
        // holds a "*" too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // On a mismatch after a "*", that star absorbs one more text character and matching
            // restarts just after it: "1.8*" matches "1.8.0_202", while "1.8?" fails with text
            // left over.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

int majorJavaVersion(const std::string& versionText) {
    const VersionList numbers = parseVersion(versionText);
    if (numbers.empty()) return -1;
    // "1.8.0_202" gives 8, "17.0.2" gives 17, a lone "1" gives 1.
    return numbers[0] == 1 && numbers.size() > 1 ? numbers[1] : numbers[0];
}
