/*
 * Tests shell::Version: parsing major.minor.patch with optional pre-release and build parts, and
 * the refusal of malformed texts. It also tests ordering by precedence, extended so that build
 * metadata breaks ties after the pre-release comparison, which makes equality include it.
 */
#include "shell/text/semver.h"

#include <gtest/gtest.h>

namespace {

// A text that fails to parse is recorded as a failure but still yields a default Version, so the
// comparison that called it can proceed.
shell::Version v(const char* text) {
    auto parsed = shell::Version::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(shell::Version{});
}

TEST(Version, OrdersByPrecedence) {
    // Each is lower than the next.
    const std::vector<const char*> ascending = {
        "0.3.14-rc.1", "0.3.14",        "0.3.15-alpha",  "0.3.15-alpha.1", "0.3.15-alpha.beta",
        "0.3.15-beta", "0.3.15-beta.1", "0.3.15-beta.2", "0.3.15-beta.11", "0.3.15-rc.1",
        "0.3.15",      "0.4.0",         "1.0.0",
    };
    // Only neighbours are compared, so the whole chain relies on the ordering being transitive.
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    }
}

TEST(Version, ComparesBuildMetadataAfterThePreRelease) {
    // Each is lower than the next: no build metadata first, then identifier by identifier as
    // pre-release identifiers compare (numbers by value and below words, longer lists win).
    const std::vector<const char*> ascending = {
        "0.3.14-rc.1",
        "0.3.14-rc.1+build.1",
        "0.3.14",
        "0.3.14+1",
        "0.3.14+01",
        "0.3.14+2",
        "0.3.14+10",
        "0.3.14+build",
        "0.3.14+build.1",
        "0.3.14+build.1.a",
        "0.3.14+build.2",
        "0.3.14+build.10",
        "0.3.14+build.alpha",
        "0.3.14+zeta",
        "0.3.15-beta.1",
        "0.3.15",
    };
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
        // Versions that differ only in build metadata are unequal. Even +1 and +01 are distinct,
        // with +01 ordered between +1 and +2.
        EXPECT_NE(v(ascending[i]), v(ascending[i + 1])) << ascending[i];
    }
    EXPECT_EQ(v("0.3.14+build.7"), v("0.3.14+build.7"));
    EXPECT_GT(v("0.3.14+build.1"), v("0.3.14"));
}

TEST(Version, ParsesTheParts) {
    auto version = v("0.3.14");
    EXPECT_EQ(version.major, 0u);
    EXPECT_EQ(version.minor, 3u);
    EXPECT_EQ(version.patch, 14u);
    EXPECT_TRUE(version.pre.empty());
    EXPECT_EQ(v("1.2.3-beta.1+sha.5").to_string(), "1.2.3-beta.1+sha.5");
    // Refused texts have missing or extra core parts, leading zeros in numbers or numeric
    // pre-release identifiers, an empty pre-release, build part or identifier, a v prefix, or a
    // non-numeric core part.
    for (const char* bad : {"", "0.3", "0.3.14.1", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                            "v1.2.3", "1.2.x", "1..3", "1.2.3-a..b"}) {
        EXPECT_FALSE(shell::Version::parse(bad)) << bad;
    }
}

}  // namespace
