#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvo {

// `text` with its "%XX" escapes decoded; a '%' not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view text);

// A form-encoded value ('+' is a space) with its "%XX" escapes decoded, or none when a '%'
// is followed by two bytes that are not both hexadecimal digits. A '%' with fewer than two
// bytes after it stays.
std::optional<std::string> form_decode(std::string_view text);

} // namespace kvo
