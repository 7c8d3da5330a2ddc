/*
 * Checks and carries out the shell's "plugin:" commands for the page. route sends a "plugin:" name
 * to ShellCommands::call. call refuses any name not granted to the calling window, splits the rest
 * into group and command, and answers app queries, event ids, resource closes and restart on the
 * calling thread. Updater commands run as jobs on the host's runtime through spawn_answering,
 * which sends download progress to a page channel when one was given. An allowed command with no
 * branch here answers with command_not_found.
 */
#include "shell/shell_commands.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

namespace kvo::shell {

namespace {

constexpr std::string_view SHELL_PREFIX = "plugin:";

// What "main" is granted: the default sets of the nine built-in groups, the updater's default
// set and, of the process group, restart alone (its exit stays out of reach of the page).
// The window group's default holds queries and the maximise toggle only.
constexpr std::array<std::string_view, 102> ALLOWED{
    // app (8)
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|shell_version", "plugin:app|supports_multiple_windows", "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // event (4)
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image (5)
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    // menu (22)
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup", "plugin:menu|create_default",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled",
    "plugin:menu|set_enabled", "plugin:menu|set_accelerator", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // path (9)
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    "plugin:path|separator",
    // resources (1)
    "plugin:resources|close",
    // tray (16)
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|is_visible", "plugin:tray|rect", "plugin:tray|tooltip", "plugin:tray|title", "plugin:tray|icon",
    // updater (4)
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
    // webview (4)
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window (28)
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|is_always_on_top",
    "plugin:window|is_on_all_workspaces", "plugin:window|title", "plugin:window|theme",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
    "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|internal_toggle_maximize",
    "plugin:window|toggle_maximize",
    // process (1)
    "plugin:process|restart",
};

// Accepts numbers stored as unsigned and signed integers from zero up, so 5 passes however it was
// parsed, while -1 and 2.5 fail.
bool is_unsigned(const Json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Reads an unsigned integer argument; the error names the command and the key.
Result<std::uint64_t> unsigned_arg(std::string_view name, const Json& args, const char* key) {
    // Args that are not an object, such as null or an array, report the key as missing, the same
    // as an absent key.
    if (!args.is_object() || !args.contains(key))
        return Err(invalid_argument(name, key, "missing required key"));
    const Json& value = args.at(key);
    if (!is_unsigned(value))
        return Err(invalid_argument(name, key, "expected a non-negative integer"));
    return value.get<std::uint64_t>();
}

// Same checks as unsigned_arg, but for a string value.
Result<std::string> string_arg(std::string_view name, const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key))
        return Err(invalid_argument(name, key, "missing required key"));
    const Json& value = args.at(key);
    if (!value.is_string())
        return Err(invalid_argument(name, key, "expected a string"));
    return value.get<std::string>();
}

// A channel is an argument written {"__channel": id}; none when the page passed none.
std::optional<std::uint64_t> channel_arg(const Json& args) {
    // The first member whose value is an object with only the key "__channel", holding a
    // non-negative integer, names the channel. {"onEvent": {"__channel": 7}} gives 7, while
    // {"__channel": 7, "x": 1} is not a channel.
    if (!args.is_object())
        return std::nullopt;
    for (const auto& [key, value] : args.items())
        if (value.is_object() && value.size() == 1 && value.contains("__channel") &&
            is_unsigned(value.at("__channel")))
            return value.at("__channel").get<std::uint64_t>();
    return std::nullopt;
}

// Runs `body` on the runtime and answers with its result; a body that throws still answers,
// and the fault never reaches the runtime's thread (where it would end the program).
void spawn_answering(Runtime& runtime, Reply reply, std::function<Result<Json>()> body) {
    // The reply and the body move into the job, so the caller's reply is spent once this returns.
    runtime.spawn([reply = std::move(reply), body = std::move(body)] {
        // Stays "internal_error" when the body throws something that is not a std::exception.
        Result<Json> result = Err("internal_error");
        try {
            result = body();
        } catch (const std::exception& error) {
            result = Err(std::string("internal_error:") + error.what());
        } catch (...) {
        }
        // Answers once, on the runtime's thread, whatever the body did.
        reply(std::move(result));
    });
}

} // namespace

std::span<const std::string_view> allowed_commands() { return ALLOWED; }

bool is_shell_command(std::string_view name) { return name.starts_with(SHELL_PREFIX); }

bool is_allowed(std::string_view window, std::string_view command) {
    // Only the window named MAIN_WINDOW gets any shell command; every other window is refused all
    // of them. The lookup is a linear search of the 102 names.
    return window == MAIN_WINDOW && std::ranges::find(ALLOWED, command) != ALLOWED.end();
}

std::string not_allowed(std::string_view window, std::string_view command) {
    return std::string(command) + " not allowed on window " + std::string(window);
}

ShellCommands::ShellCommands(const Context& context, ShellHost& host, updater::Updater& updater)
    : m_context(context), m_host(host), m_updater(updater) {}

void ShellCommands::call(std::string_view window, std::string_view name, const Json& args, Reply reply) {
    // Checked first, so every branch below sees only listed names, and each of them has a '|'
    // after the prefix.
    if (!is_allowed(window, name)) {
        reply(Err(not_allowed(window, name)));
        return;
    }
    // "plugin:event|listen" gives qualified "event|listen", group "event" and command "listen".
    std::string_view qualified = name.substr(SHELL_PREFIX.size());
    std::string_view group = qualified.substr(0, qualified.find('|'));
    std::string_view command = qualified.substr(group.size() + 1);

    if (group == "app") {
        // The empty error that app_query gives for a name it lacks, such as register_listener,
        // becomes command_not_found.
        reply(app_query(command).or_else([&](const std::string&) -> Result<Json> { return Err(command_not_found(name)); }));
        return;
    }
    if (group == "event" && command == "listen") {
        // The page keeps the handler; the shell hands out the id it unlistens with.
        auto event = string_arg(name, args, "event");
        if (!event) {
            reply(Err(event.error()));
            return;
        }
        // Ids start at 1 and go up by one per listen; fetch_add is atomic, so two concurrent calls
        // never get the same id.
        reply(Json(m_next_listener.fetch_add(1)));
        return;
    }
    if (group == "event" && command == "unlisten") {
        auto event = string_arg(name, args, "event");
        // The event name is checked before the id, so a call that lacks both reports the event.
        auto id = event ? unsigned_arg(name, args, "eventId") : Result<std::uint64_t>(Err(event.error()));
        reply(id ? Result<Json>(Json()) : Result<Json>(Err(id.error())));
        return;
    }
    if (group == "resources" && command == "close") {
        // Updater releases are the only resources; they live as long as the updater.
        auto rid = unsigned_arg(name, args, "rid");
        // Nothing is freed here; only the rid's form is checked before the answer of null.
        reply(rid ? Result<Json>(Json()) : Result<Json>(Err(rid.error())));
        return;
    }
    if (group == "process" && command == "restart") {
        // A failed restart answers with its error; a successful one answers null.
        auto restarted = m_host.restart();
        reply(restarted ? Result<Json>(Json()) : Result<Json>(Err(restarted.error())));
        return;
    }
    if (group == "updater") {
        updater_command(command, args, std::move(reply));
        return;
    }
    // Allowed but not carried out by this shell.
    reply(Err(command_not_found(name)));
}

// Unknown commands give an empty error, which call turns into command_not_found.
Result<Json> ShellCommands::app_query(std::string_view command) const {
    if (command == "name")
        return Json(m_context.package.name);
    if (command == "version")
        return Json(m_context.version);
    if (command == "identifier")
        return Json(m_context.identifier);
    if (command == "bundle_type")
        return Json(); // not run from an installed bundle on this host
    if (command == "shell_version")
        return Json(SHELL_VERSION);
    if (command == "supports_multiple_windows")
        return Json(true);
    return Err(std::string());
}

void ShellCommands::updater_command(std::string_view command, const Json& args, Reply reply) {
    // The full name, used only in the texts of argument errors.
    std::string name = "plugin:updater|" + std::string(command);
    if (command == "check") {
        // check needs no rid; it answers with the release's JSON, or null when the updater found
        // no release.
        spawn_answering(m_host.runtime(), std::move(reply), [this]() -> Result<Json> {
            auto release = m_updater.check();
            if (!release)
                return Err(release.error());
            return *release ? (*release)->to_json() : Json();
        });
        return;
    }

    // install, download and download_and_install all need a rid; a missing or negative one is
    // answered at once, before any job starts.
    auto rid = unsigned_arg(name, args, "rid");
    if (!rid) {
        reply(Err(rid.error()));
        return;
    }
    if (command == "install") {
        spawn_answering(m_host.runtime(), std::move(reply), [this, id = *rid]() -> Result<Json> {
            auto installed = m_updater.install(id);
            return installed ? Result<Json>(Json()) : Result<Json>(Err(installed.error()));
        });
        return;
    }

    // Without a channel in args, progress messages are dropped and only the final answer goes out.
    auto send = [this, channel = channel_arg(args)](const Json& message) {
        if (channel)
            m_host.send_channel(*channel, message);
    };
    if (command == "download") {
        spawn_answering(m_host.runtime(), std::move(reply), [this, id = *rid, send]() -> Result<Json> {
            // Only the first chunk sends Started, with contentLength null when the length is
            // unknown; each chunk then sends Progress with its size.
            bool started = false;
            auto downloaded = m_updater.download(id, [&](std::size_t chunk, std::optional<std::uint64_t> length) {
                if (!started) {
                    started = true;
                    send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json()}}}});
                }
                send(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
            });
            // Finished goes out only after a successful download, and before the answer.
            if (downloaded)
                send(Json{{"event", "Finished"}});
            return downloaded ? Result<Json>(Json()) : Result<Json>(Err(downloaded.error()));
        });
        return;
    }
    // download_and_install
    spawn_answering(m_host.runtime(), std::move(reply), [this, id = *rid, send]() -> Result<Json> {
        // The updater sends its own channel messages through send.
        auto done = m_updater.download_and_install(id, send);
        return done ? Result<Json>(Json()) : Result<Json>(Err(done.error()));
    });
}

void route(ShellCommands& shell, App& app, Hub& hub, std::string_view window, std::string_view name, const Json& args,
           Reply reply) {
    // A "plugin:" name never falls through to the program's dispatcher, even when the window may
    // not call it.
    if (is_shell_command(name)) {
        shell.call(window, name, args, std::move(reply));
        return;
    }
    // When dispatch returns false, the shell answers with command_not_found.
    if (!dispatch(app, hub, name, args, reply))
        reply(Err(command_not_found(name)));
}

} // namespace kvo::shell
