/*
 * Orders version texts by number: parts turns a text into its numeric pieces, and version_cmp
 * compares them position by position, counting missing positions as 0.
 */
#include "catalog/version.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace kvo::catalog {
namespace {

bool is_separator(char c) { return c == '.' || c == '-' || c == '+'; }

// The number of the piece's leading digits; 0 when there are none or they overflow 64 bits.
std::uint64_t piece_value(std::string_view piece) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit exceeds the maximum exactly when value > (max - digit) / 10; an
        // overflowing piece such as 99999999999999999999 then counts as 0 and sorts below "1".
        if (value > (max - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::uint64_t> parts(std::string_view text) {
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    std::vector<std::uint64_t> result;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // i runs to the end inclusive so the last piece is kept; "1.2-rc1" gives [1, 2, 0], and an
        // empty text or adjacent separators give pieces of 0.
        if (i == text.size() || is_separator(text[i])) {
            result.push_back(piece_value(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return result;
}

} // namespace

std::strong_ordering version_cmp(std::string_view first, std::string_view second) {
    const auto a = parts(first);
    const auto b = parts(second);
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x <=> y;
    }
    return std::strong_ordering::equal;
}

} // namespace kvo::catalog
