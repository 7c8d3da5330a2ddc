#pragma once

// The application context: everything that fixes what the program is and how its one
// window looks, built once at start from values compiled into the executable.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "embed/embedded.hpp"
#include "updater/updater.hpp"

namespace kvo::shell {

inline constexpr const char* MAIN_WINDOW = "main";

// Package information as the application handle reports it.
struct PackageInfo {
    std::string name;
    updater::SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The settings of the one window; what is not named here is left at the toolkit's default.
struct WindowConfig {
    std::string label;
    std::string start_page; // a page of the embedded table, not a web address
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool shell_drop_handling = false; // off: dropped files reach the page
    bool private_storage = false;     // off: the web view keeps its storage between runs
    bool keyboard_zoom = false;      // the web view has no zoom keys of its own; none are added
};

struct Icon {
    int width = 0, height = 0;
    std::string_view png; // the PNG bytes carried in the executable; empty when none was built in
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package;
    WindowConfig window;
    std::span<const embedded::File> page_files;
    std::span<const std::string_view> bundle_icons;
    Icon default_icon;
    Json updater; // {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "passive"}}
    std::span<const std::string_view> allowed_commands; // shell commands granted to "main"
    std::string dev_url;                                // empty: always the embedded page
};

// The updater's settings for the program started from `executable_path`: its folder is the one
// an update replaces, and a release must hold an executable of the same file name, the one the
// restart starts again.
updater::Config updater_config(const Context& context, const std::filesystem::path& executable_path);

// The PNG of the default window icon (icons/32x32.png), empty when the build had none.
std::string_view default_icon_png();

namespace run {

// Builds the context from the built-in values and the page table. Reads nothing from disk,
// the environment or the network. Throws only when a fixed value does not parse.
Context inner(std::span<const embedded::File> page_files);

} // namespace run

} // namespace kvo::shell
