/*
 * Tests the account text helpers: trimming by the Unicode White_Space property, lossy UTF-8
 * decoding and validation, splitting at white-space runs, and random version-4 UUIDs written as
 * hex.
 */
#include <gtest/gtest.h>

#include "account/random.hpp"
#include "account/text.hpp"

namespace kvo::account {
namespace {

// Non-ASCII spaces such as U+00A0, U+3000, U+2003 and U+0085 are trimmed too, but inner spaces
// stay.
TEST(AccountText, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"  a@b.c \t\n", "a@b.c"},
        {"\u00A0\u3000a b\u2003\u0085", "a b"},
        {"12 34\n", "12 34"},
        {"\u200Bx", "\u200Bx"}, // zero-width space is not White_Space
        {" \u3000 ", ""},
        {"", ""},
        {"é", "é"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(AccountText, LossyDecodeReplacesEachInvalidSequence) {
    EXPECT_EQ(decode_utf8_lossy("ok é"), "ok é");
    EXPECT_EQ(decode_utf8_lossy("a\xff" "b"), "a\uFFFDb");
    EXPECT_EQ(decode_utf8_lossy("\xE2\x9C"), "\uFFFD");      // cut sequence: one replacement
    EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD"); // surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x8E\xB5"));
}

TEST(AccountText, SplitsAtWhiteSpaceRuns) {
    // The five pieces are "GET", "/?a=b", "HTTP/1.1", "Host:" and "x"; the no-break space also
    // separates.
    auto pieces = split_white_space("GET  /?a=b\u00A0HTTP/1.1\r\nHost: x");
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[1], "/?a=b");
    EXPECT_TRUE(split_white_space(" \r\n").empty());
}

// Each id is 32 lowercase hex digits with no dashes. Digit 12 is the version 4, and digit 16 is
// the variant, one of 8, 9, a or b.
TEST(AccountRandom, UuidsAreVersion4AndDistinct) {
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
} // namespace kvo::account
