/*
 * Acts on the copies that detect::installed finds for a product: it opens the first one, reveals a
 * path, or uninstalls them all, and it hands web addresses to the open tool without waiting.
 * Applications go to the Trash one by one through a Finder script run by osascript. Plug-in
 * bundles are removed as the user first, and only what is left goes into one administrator script
 * that also forgets the product's package receipts.
 */
#include "installer/products.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "detect/detect.hpp"
#include "installer/process.hpp"
#include "installer/tools.hpp"

namespace kvo::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view UNINSTALL_PROMPT = "KVO Hub cần quyền quản trị để gỡ {}.";
constexpr const char* FINDER_DELETE = "tell application \"Finder\" to delete (POSIX file (item 1 of argv) as alias)";

Result<void> move_to_trash(const platform::Platform& platform, const std::string& path) {
    // The path travels as the script's argument, item 1 of argv, so it never becomes part of the
    // script text.
    auto finished = spawn_wait(platform.tools.osascript, {"-e", "on run argv", "-e", FINDER_DELETE, "-e", "end run", path});
    if (!finished || !finished->succeeded())
        return Err("uninstall_failed");
    return {};
}

Result<void> uninstall_app(const platform::Platform& platform, const std::vector<std::string>& paths) {
    // Every copy is checked before any is moved, so one running copy leaves all copies in place.
    for (const auto& path : paths)
        if (app_running(platform, path))
            return Err("app_running");
    for (const auto& path : paths)
        if (auto moved = move_to_trash(platform, path); !moved)
            return moved; // later copies stay where they are
    return {};
}

Result<void> uninstall_plugin(const platform::Platform& platform, const catalog::Product& product,
                              const std::vector<std::string>& paths, const RemoveTree& remove) {
    std::vector<std::string> leftovers;
    for (const auto& path : paths) {
        // An empty error_code means removed; when an error is reported but the path is gone
        // anyway, it is not a leftover.
        if (!remove(path))
            continue;
        std::error_code ec;
        if (fs::exists(fs::status(path, ec)))
            leftovers.push_back(path);
    }
    if (leftovers.empty())
        return {};

    // One password dialog for the rest; the receipts are forgotten only here. The script always
    // ends with status 0: a later rescan shows what is really left.
    std::string script;
    // Commands are joined with "; " so that each one runs even when an earlier one fails.
    const auto add = [&](const std::string& command) {
        if (!script.empty())
            script += "; ";
        script += command;
    };
    for (const auto& path : leftovers)
        add(script_word(platform.tools.rm) + " -rf " + quote_sh(path)); // the detected bytes, unchanged
    // Example: one leftover and one receipt give, with the tools' paths and quoting, "rm -rf
    // <path>; pkgutil --forget <id> >/dev/null 2>&1; true".
    for (const auto& id : product.pkg_ids)
        add(script_word(platform.tools.pkgutil) + " --forget " + quote_sh(id) + " >/dev/null 2>&1");
    script += "; true";

    std::string prompt(UNINSTALL_PROMPT);
    prompt.replace(prompt.find("{}"), 2, product.name);
    return run_admin(platform, script, prompt);
}

} // namespace

Result<void> open_app(const platform::Platform& platform, const catalog::Product& product) {
    const auto installed = detect::installed(platform, product);
    if (!installed)
        return Err("not_installed");
    if (!run(platform.tools.open, {installed->locations.front().path}))
        return Err("open_failed");
    return {};
}

Result<void> reveal(const platform::Platform& platform, std::string_view path) {
    if (!run(platform.tools.open, {"-R", std::string(path)}))
        return Err("open_failed");
    return {};
}

Result<void> uninstall(const platform::Platform& platform, const catalog::Product& product, const RemoveTree& remove) {
    const auto installed = detect::installed(platform, product);
    // A product that detection does not find counts as already uninstalled.
    if (!installed)
        return {};
    std::vector<std::string> paths;
    for (const auto& location : installed->locations)
        paths.push_back(location.path);
    // Any kind other than "app" takes the plug-in path.
    if (product.kind == "app")
        return uninstall_app(platform, paths);
    return uninstall_plugin(platform, product, paths, remove);
}

Result<void> open_url(const platform::Platform& platform, std::string_view address) {
    // Only a failed start is reported; how open ends is never looked at.
    if (!spawn_detached(platform.tools.open, {std::string(address)}))
        return Err("browser");
    return {};
}

} // namespace kvo::installer
