// Native tests of version texts: the ordering over a table of real version
// texts, the bounds, the banner, and patterns whose text holds a "*".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../src/discovery/java_version.h"

namespace {

TEST(JavaVersion, NewestFirstOrdering) {
    // Newest first, as the search sorts runtimes.
    const std::vector<std::string> sorted = {"21.0.1", "17.0.10", "17.0.2", "11", "1.8.0_292", "1.8.0_45", "1.8",
                                             "1.7.0", ""};
    // Every pair is checked, each version against itself included, so the order must be strict: no
    // version is newer than itself, and the empty text is older than all the others.
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            SCOPED_TRACE(sorted[i] + " against " + sorted[j]);
            EXPECT_EQ(isNewerVersion(sorted[i], sorted[j]), i < j);
        }
    }
    // Sorting the reversed table with isNewerVersion as the comparison must give back the
    // newest-first table.
    std::vector<std::string> shuffled(sorted.rbegin(), sorted.rend());
    std::sort(shuffled.begin(), shuffled.end(), isNewerVersion);
    EXPECT_EQ(shuffled, sorted);
}

TEST(JavaVersion, BannerTakesTheLastVersionLine) {
    const std::string banner = "Picked up _JAVA_OPTIONS: -Dx\r\nopenjdk version \"17.0.2\" 2022-01-18\r\n"
                               "OpenJDK 64-Bit Server VM (build 17.0.2+8, mixed mode)\r\njava version \"1.8.0_292";
    EXPECT_EQ(bannerVersions(banner), (std::vector<std::string>{"17.0.2", "1.8.0_2"}));
    EXPECT_TRUE(bannerVersions("no version here").empty());
}

TEST(JavaVersion, APatternStarIsAWildcardEvenAgainstAStarInTheText) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {{"*", "*1.8", true}, {"1.*", "1.*x", true}, {"*8", "*18", true}, {"*x", "*", false}};
    for (const auto& c : cases)
        EXPECT_EQ(matchesVersionPattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
