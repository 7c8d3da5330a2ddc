#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kvo {

// Records with a declared key order use ordered_json; web-service bodies use json (sorted keys).
using Json = nlohmann::ordered_json;

// Reads `text` as one JSON value (white space around it only), keeping the order of object members,
// in time linear in its size: a repeated member name keeps its first place and its last value, as
// `Json::parse` does. None when the text is not JSON.
std::optional<Json> parse_ordered(std::string_view text);

// Compact JSON for the page; invalid UTF-8 (paths hold any bytes) is replaced, never thrown.
inline std::string to_page_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
inline std::string to_page_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kvo
