#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvo::account {

// Unicode White_Space property (tab, line feed, no-break space, ideographic space...).
bool is_white_space(char32_t code_point);

// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space; `text` must be valid UTF-8.
std::string trim_white_space(std::string_view text);

// The pieces between runs of Unicode white space; `text` must be valid UTF-8.
std::vector<std::string_view> split_white_space(std::string_view text);

} // namespace kvo::account
