/*
 * Checks version_cmp against a table of version-text pairs, each row compared in both orders. The
 * rows fix how text is read: leading lowercase v's drop, parts compare as unsigned numbers, and
 * missing or empty parts count as 0.
 */
#include <gtest/gtest.h>

#include "catalog/version.hpp"

namespace kvo::catalog {
namespace {

// Turns an ordering into a word, so a failed EXPECT_EQ prints lower, higher or equal instead of an
// opaque ordering value.
const char* name(std::strong_ordering o) { return o < 0 ? "lower" : o > 0 ? "higher" : "equal"; }

// 0 <=> o swaps less and greater and keeps equal, the ordering of the second text against the
// first.
std::strong_ordering reversed(std::strong_ordering o) { return 0 <=> o; }

TEST(VersionCmp, OrdersEveryRowBothWaysRound) {
    using std::strong_ordering;
    struct Case {
        std::string first;
        std::string second;
        strong_ordering expected;
    };
    // A part ends at its first non-digit and a leading space or V makes the first part 0, so "
    // 1.2" reads 0,2 and falls below 1.2. A hyphen or plus opens a part as a dot does:
    // "1.2.3-rc.1" gains a fourth part 1 and ranks above 1.2.3, while "-1" reads 0,1.
    const Case cases[] = {
        {"1.2", "1.2.0", strong_ordering::equal},
        {"v1.2", "1.2", strong_ordering::equal},
        {"vv1.2", "1.2", strong_ordering::equal},
        {"V1.2", "1.2", strong_ordering::less}, // uppercase V is kept: first part 0
        {"1.10", "1.9", strong_ordering::greater},
        {"1.2.3-beta", "1.2.3", strong_ordering::equal},
        {"1.2.3-rc.1", "1.2.3", strong_ordering::greater},
        {"1.2.3+5", "1.2.3", strong_ordering::greater},
        {"2.0b3", "2.0", strong_ordering::equal},
        {"01.002", "1.2", strong_ordering::equal},
        {"1.2.", "1.2", strong_ordering::equal},
        {"1..2", "1.0.2", strong_ordering::equal},
        {"-1", "0.1", strong_ordering::equal},
        {"", "0", strong_ordering::equal},
        {"", "0.0.1", strong_ordering::less},
        {"18446744073709551615", "1", strong_ordering::greater},
        {"18446744073709551616", "1", strong_ordering::less},
        {" 1.2", "1.2", strong_ordering::less},
        {"1.2 ", "1.2", strong_ordering::equal},
        // Beyond the table: the full unsigned range, and a piece cut at its first non-digit.
        {"18446744073709551615", "18446744073709551614", strong_ordering::greater},
        {"1.99999999999999999999", "1.0", strong_ordering::equal},
        {"1.2abc3", "1.2", strong_ordering::equal},
        {"v", "", strong_ordering::equal},
    };
    for (const auto& c : cases) {
        // The second check expects the reversed ordering, so a comparison that is not
        // antisymmetric fails one of the pair.
        EXPECT_EQ(name(version_cmp(c.first, c.second)), name(c.expected)) << '"' << c.first << "\" vs \"" << c.second << '"';
        EXPECT_EQ(name(version_cmp(c.second, c.first)), name(reversed(c.expected)))
            << '"' << c.second << "\" vs \"" << c.first << '"';
    }
}

} // namespace
} // namespace kvo::catalog
