#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace kvo {

class Hub;

// Answers one page call; called exactly once per known command.
using Reply = std::function<void(Result<Json>)>;

// The shell's own error texts.
inline std::string command_not_found(std::string_view name) {
    return "command " + std::string(name) + " not found";
}
inline std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// Runs one of the seventeen commands. Answers false, and does nothing, for an unknown name;
// the shell then answers `command_not_found`. Called on the main thread.
bool dispatch(App& app, Hub& hub, std::string_view name, const Json& args, Reply reply);

} // namespace kvo
