#include "shell/bridge_call.hpp"

#include <utility>

namespace kvo::shell {

Result<PageCall> read_page_call(std::string_view text) {
    // Linear in the text: a page may send an argument object of any size.
    auto call = parse_ordered(text);
    if (!call || !call->is_object())
        return Err(NOT_A_PAGE_CALL);
    auto cmd = call->find("cmd");
    if (cmd == call->end() || !cmd->is_string())
        return Err(NOT_A_PAGE_CALL);
    PageCall read{cmd->get<std::string>(), Json::object()};
    if (auto args = call->find("args"); args != call->end() && !args->is_null())
        read.args = std::move(*args);
    return read;
}

} // namespace kvo::shell
