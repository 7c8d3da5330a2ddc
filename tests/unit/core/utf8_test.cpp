/*
 * Tests the UTF-8 helpers: decoding one sequence, lossy replacement, is_valid, and trimming and
 * splitting at Unicode white space. One decode table pairs each byte string with its lossy text,
 * so validity is read off as the lossy text equalling the input.
 */
#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace kvo::utf8 {
namespace {

// The replacement sequence as a std::string, so cases can join it with +.
const std::string FFFD(REPLACEMENT);

TEST(Utf8, DecodesWellFormedSequencesAndReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;        // lossy
        std::size_t first_length; // of the sequence at 0, 0 when ill-formed
        char32_t first = 0;
    };
    // A truncated but well-begun sequence gives one replacement, while overlong, surrogate and
    // past-range forms give one per byte, as no prefix of them can begin a well-formed sequence.
    const Case cases[] = {
        {"empty", "", "", 0},
        {"ascii", "plain", "plain", 1, U'p'},
        {"two bytes", "\xC3\xA9", "\xC3\xA9", 2, 0xE9},
        {"four bytes", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5", 4, 0x1F3B5},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"lone continuation byte", "\x80" "a", FFFD + "a", 0},
        {"byte never in UTF-8", "a\xFF" "b", "a" + FFFD + "b", 1, U'a'},
        {"truncated at the end", "\xF0\x9F\x8E", FFFD, 0},
        {"truncated before ASCII", "\xE2\x82" "A", FFFD + "A", 0},
        {"overlong two bytes", "\xC0\x80", FFFD + FFFD, 0},
        {"overlong three bytes", "\xE0\x80\xAF", FFFD + FFFD + FFFD, 0},
        {"surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy(c.bytes), c.text) << c.what;
        // A string is valid exactly when lossy changes nothing, so the one table serves both
        // checks.
        EXPECT_EQ(is_valid(c.bytes), c.bytes == c.text) << c.what;
        if (c.bytes.empty())
            continue;
        char32_t code_point = 0;
        // decode returns the byte length of a well-formed sequence at the offset and 0 for an
        // ill-formed one; the a\xFF row reads only its plain first byte.
        EXPECT_EQ(decode(c.bytes, 0, code_point), c.first_length) << c.what;
        EXPECT_EQ(code_point, c.first) << c.what;
    }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a@b.c \t\n", "a@b.c"},
        {"\u00A0\u3000a b\u2003\u0085", "a b"},
        {"12 34\n", "12 34"},
        {"\u200Bx", "\u200Bx"}, // zero-width space is not White_Space
        {" \u3000 ", ""},
        {"", ""},
        {"é", "é"},
        {"\u3000\x80", "\x80"}, // a stray byte after white space stays
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trim(in), out) << in;
}

TEST(Utf8, SplitsAtWhiteSpaceRuns) {
    // Two spaces, a no-break space and CRLF each act as one separator, giving GET, the target, the
    // protocol, the header name and x.
    auto pieces = split("GET  /?a=b\u00A0HTTP/1.1\r\nHost: x");
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[1], "/?a=b");
    // Only white space gives no pieces, not one empty piece.
    EXPECT_TRUE(split(" \r\n").empty());
}

} // namespace
} // namespace kvo::utf8
