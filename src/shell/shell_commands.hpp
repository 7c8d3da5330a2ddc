#pragma once

// The shell's own commands ("plugin:<group>|<command>"): the list granted to the window
// "main" and the routing of those the page uses. No GTK here, so tests call it directly.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "lib/dispatch.hpp"
#include "shell/context.hpp"
#include "updater/updater.hpp"

namespace kvo::shell {

// The 102 shell commands that the window "main" may call.
std::span<const std::string_view> allowed_commands();

// "plugin:" names go to the shell; every other name is one of the program's commands.
bool is_shell_command(std::string_view name);

// True when `command` is granted to the window labelled `window`.
bool is_allowed(std::string_view window, std::string_view command);

// The shell's error for a command that the window may not call.
std::string not_allowed(std::string_view window, std::string_view command);

// The version of our application shell (the page may ask for it).
inline constexpr const char* SHELL_VERSION = "1.2.9";

// What the shell commands ask of the running application.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual Runtime& runtime() = 0;
    // One message of a channel named by the page; delivered in order with events and answers.
    virtual void send_channel(std::uint64_t channel, const Json& message) = 0;
    // Ends the event loop and starts the program again as the only copy.
    virtual Result<void> restart() = 0;
};

class ShellCommands {
public:
    ShellCommands(const Context& context, ShellHost& host, updater::Updater& updater);

    // Carries out one shell command sent by `window`; answers exactly once, on any thread.
    void call(std::string_view window, std::string_view name, const Json& args, Reply reply);

private:
    Result<Json> app_query(std::string_view command) const;
    void updater_command(std::string_view command, const Json& args, Reply reply);

    const Context& m_context;
    ShellHost& m_host;
    updater::Updater& m_updater;
    std::atomic<std::uint64_t> m_next_listener{1};
};

// Routes one call from the page in `window`: shell commands are checked against the allowed
// list; every other name goes to the program's dispatcher, whatever the window.
void route(ShellCommands& shell, App& app, Hub& hub, std::string_view window, std::string_view name, const Json& args,
           Reply reply);

} // namespace kvo::shell
