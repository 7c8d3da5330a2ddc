/*
 * Tests parse_semver, which yields an empty value on malformed text, and compare_semver, which
 * returns -1, 0 or 1 by Semantic Versioning precedence.
 */
#include <gtest/gtest.h>

#include "updater/updater.hpp"

namespace kvo::updater {

TEST(Semver, OrdersVersionsByPrecedence) {
    // Ascending; each entry is newer than every one before it.
    const std::vector<std::string> ascending = {
        "0.9.99",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.2.9-rc.1",
        "1.2.9",         "1.2.10",        "1.10.0",       "2.0.0",            "18446744073709551615.0.0",
    };
    // Compares every ordered pair, each version with itself included, so the expected sign follows
    // from the indices alone; for example, i=0, j=1 compares 0.9.99 with 1.0.0-alpha and expects
    // -1.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            auto a = parse_semver(ascending[i]), b = parse_semver(ascending[j]);
            ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[j];
            int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(compare_semver(*a, *b), expected) << ascending[i] << " vs " << ascending[j];
        }
    }
}

// Build metadata after '+' and a single leading 'v' must not affect the comparison.
TEST(Semver, IgnoresBuildMetadataAndOneLeadingV) {
    auto plain = parse_semver("1.3.0");
    for (const char* same : {"1.3.0+build.5", "v1.3.0", "v1.3.0+x"}) {
        auto other = parse_semver(same);
        ASSERT_TRUE(other) << same;
        EXPECT_EQ(compare_semver(*plain, *other), 0) << same;
    }
}

// Refuses missing or extra parts, leading zeros, empty or badly formed pre-release and build
// parts, surrounding spaces, a doubled v, and a major number one past the largest 64-bit unsigned
// value.
TEST(Semver, RefusesMalformedVersions) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01",
                            "1.2.3-a..b", "1.2.3-a_b", "a.b.c", "1.2.-3", " 1.2.3", "1.2.3 ", "vv1.2.3",
                            "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
}

} // namespace kvo::updater
