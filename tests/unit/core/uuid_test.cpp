/*
 * Checks that two uuid_v4_hex results differ and are 32 lowercase hex digits, with 4 at index 12
 * and 8, 9, a or b at index 16.
 */
#include <gtest/gtest.h>

#include "core/uuid.hpp"

namespace kvo {
namespace {

TEST(Uuid, IsVersion4AndDistinct) {
    auto a = uuid_v4_hex();
    auto b = uuid_v4_hex();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const auto& id : {*a, *b}) {
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(id[12], '4');
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
    }
}

} // namespace
} // namespace kvo
