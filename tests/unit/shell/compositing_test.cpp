/*
 * Checks composited() over a table of environment values: compositing happens only when asked for
 * with true and the variable is unset or exactly "0"; false or no preference never composites.
 */
#include "shell/compositing.hpp"

#include <gtest/gtest.h>

namespace kvo::shell {
namespace {

TEST(Compositing, OnlyWhenAskedForAndNotSwitchedOffInTheEnvironment) {
    struct Case {
        std::optional<std::string_view> variable; // none: unset
        bool composited_when_asked;
    };
    // Only an exact "0" leaves it on, while empty, padded, doubled and word values all switch it
    // off.
    const Case cases[] = {
        {std::nullopt, true}, {"0", true},   {"1", false},    {"", false},
        {"00", false},        {" 0", false}, {"true", false}, {"false", false},
    };
    for (const auto& c : cases) {
        const std::string shown = c.variable ? "\"" + std::string(*c.variable) + "\"" : "unset";
        EXPECT_EQ(composited(true, c.variable), c.composited_when_asked) << "asked for, variable " << shown;
        EXPECT_FALSE(composited(false, c.variable)) << "refused, variable " << shown;
        EXPECT_FALSE(composited(std::nullopt, c.variable)) << "the default, variable " << shown;
    }
}

} // namespace
} // namespace kvo::shell
