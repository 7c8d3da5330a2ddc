#pragma once

// Starting the application with a given page table. `kvo::run` starts it with the table
// built into the executable; test harnesses start it with their own page and hooks.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "embed/embedded.hpp"
#include "lib/dispatch.hpp"

namespace kvo::shell {

// What a harness hook may ask of the running application.
class Running {
public:
    virtual ~Running() = default;
    virtual App& app() = 0;
    // Ends the event loop; the process then exits with `status`.
    virtual void quit(int status) = 0;
};

struct LaunchOptions {
    std::span<const embedded::File> page_files;
    // Harnesses only: tried before the program's commands; true when it took the call.
    std::function<bool(Running&, std::string_view name, const Json& args, Reply& reply)> extra_commands;
    // Harnesses only: run in the page once its document has loaded.
    std::string user_script;
    // Harnesses only: the page's console messages go to standard output.
    bool console_to_stdout = false;
    // Harnesses only: the self-updater's feed, key and loopback switch instead of the built-in ones.
    struct UpdaterOverride {
        std::string feed_url;
        std::string pubkey;
        bool allow_loopback_http = false;
    };
    std::optional<UpdaterOverride> updater;
    // Benchmarks only: compositing on or off instead of the shell's default; none: the default.
    std::optional<bool> compositing;
    // Harnesses only: the stand-in system root instead of the built-in one.
    std::optional<std::filesystem::path> system_root;
    // Harnesses only: in place of the built-in settings (e.g. a loopback web service).
    std::optional<Settings> settings;
    // Benchmarks and harnesses: called on the main thread as the start passes each of its stages,
    // and with "closing" once the event loop has ended and the window is gone, before the events
    // still due are run.
    std::function<void(std::string_view stage)> on_stage;
};

// Builds the application and runs the event loop on the main thread; never comes back.
[[noreturn]] void launch(LaunchOptions options);

} // namespace kvo::shell
