#pragma once

// How the bridge reads one call of the page, apart from the web view so tests call it directly.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace kvo::shell {

// One call from the page: {"cmd": name, "args": value}.
struct PageCall {
    std::string name;
    Json args; // an empty object when the page sent none or null
};

// The bridge's answer to a text that is not such a call.
inline constexpr const char* NOT_A_PAGE_CALL = "the bridge takes {\"cmd\", \"args\"}";

// Reads the page's message text; `args` keeps its members in the page's order.
Result<PageCall> read_page_call(std::string_view text);

} // namespace kvo::shell
