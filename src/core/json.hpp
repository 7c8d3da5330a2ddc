#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kvo {

// Records with a declared key order use ordered_json; web-service bodies use json (sorted keys).
using Json = nlohmann::ordered_json;

// Compact JSON for the page; invalid UTF-8 (paths hold any bytes) is replaced, never thrown.
inline std::string to_page_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
inline std::string to_page_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kvo
