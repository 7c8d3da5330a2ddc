/*
 * Turns the launch option and environment value into one compositing decision.
 */
#include "shell/compositing.hpp"

namespace kvo::shell {

bool composited(std::optional<bool> compositing, std::optional<std::string_view> no_compositing) {
    return compositing.value_or(false) && (!no_compositing || *no_compositing == "0");
}

} // namespace kvo::shell
