#pragma once

// Whether WebKit composites, decided without a window so that the rule can be tested alone.

#include <optional>
#include <string_view>

namespace kvo::shell {

// Switches WebKit's compositing off when set to anything but "0".
inline constexpr const char* NO_COMPOSITING_VARIABLE = "WEBKIT_DISABLE_COMPOSITING_MODE";

// `compositing`: the launch option (none: the shell's default, off); `no_compositing`: the value
// of NO_COMPOSITING_VARIABLE (none: unset). Composited only when asked for and not switched off
// in the environment.
bool composited(std::optional<bool> compositing, std::optional<std::string_view> no_compositing);

} // namespace kvo::shell
