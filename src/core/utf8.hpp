#pragma once

// UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing past U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::utf8 {

// U+FFFD, encoded.
inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
// U+FEFF at the start of a text, encoded.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Length of the well-formed sequence at `pos` (1 to 4) with its code point, or 0 when it is
// ill-formed (`code_point` then unchanged).
std::size_t decode(std::string_view text, std::size_t pos, char32_t& code_point);

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD.
std::string lossy(std::string_view bytes);

bool is_valid(std::string_view bytes);

// The Unicode White_Space property (tab, line feed, no-break space, ideographic space...).
bool is_white_space(char32_t code_point);

// Without Unicode white space at both ends.
std::string trim(std::string_view text);

// The pieces between runs of Unicode white space.
std::vector<std::string_view> split(std::string_view text);

} // namespace kvo::utf8
