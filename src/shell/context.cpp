/*
 * Builds the one Context from compile-time macros, fixed constants and the built-in settings,
 * checking the version and development address before anything is filled in. The updater entry is
 * stored as JSON and read back by updater_config, which needs its endpoints array to hold at least
 * one string and a pubkey string, or at() throws. The spans in the Context point at static arrays
 * or at the caller's page table rather than owning them.
 */
#include "shell/context.hpp"

#include <array>
#include <stdexcept>

#include "core/settings.hpp"
#include "shell/shell_commands.hpp"

#ifndef KVO_DEV_SERVER_URL
// Left empty when the build defines no address, which passes the check in inner and keeps the
// embedded page.
#define KVO_DEV_SERVER_URL ""
#endif

namespace kvo::shell {

namespace {

constexpr int WINDOW_WIDTH = 1120;
constexpr int WINDOW_HEIGHT = 720;
constexpr int WINDOW_MIN_WIDTH = 900;
constexpr int WINDOW_MIN_HEIGHT = 600;
constexpr int ICON_SIZE = 32;

// Static storage, so the bundle_icons span stays valid for the program's life.
constexpr std::array<std::string_view, 5> BUNDLE_ICONS{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// Only a loopback http address on the development port is accepted.
bool is_dev_address(std::string_view url) {
    // Exact comparison: a trailing slash, https or another port fails, and inner then throws.
    return url == "http://127.0.0.1:1430" || url == "http://localhost:1430";
}

} // namespace

// Only a build against the loopback stand-ins of the maker's servers (cmake/Standin.cmake) lets the
// updater reach its hosting by plain http, and then only on 127.0.0.1; signatures are checked as ever.
#ifndef KVO_UPDATE_LOOPBACK_HTTP
#define KVO_UPDATE_LOOPBACK_HTTP 0
#endif

updater::Config updater_config(const Context& context, const std::filesystem::path& executable_path) {
    return updater::Config{
        .feed_url = context.updater.at("endpoints").at(0).get<std::string>(),
        .pubkey = context.updater.at("pubkey").get<std::string>(),
        .current_version = context.version,
        .target = executable_path.parent_path(),
        .fetch = updater::http_fetcher(),
        .allow_loopback_http_for_tests = KVO_UPDATE_LOOPBACK_HTTP != 0,
        .executable = executable_path.filename().string(),
    };
}

namespace run {

Context inner(std::span<const embedded::File> page_files) {
    // Checked first, so a malformed VERSION throws before any part of the context is built.
    auto version = updater::parse_semver(VERSION);
    if (!version)
        throw std::runtime_error("the version is not a semantic version");
    std::string dev_url = KVO_DEV_SERVER_URL;
    if (!dev_url.empty() && !is_dev_address(dev_url))
        throw std::runtime_error("the development address is not a loopback address on port 1430");

    Context context;
    context.product_name = PRODUCT_NAME;
    context.version = VERSION;
    context.identifier = IDENTIFIER;
    context.package = PackageInfo{
        .name = PRODUCT_NAME,
        .version = *version,
        .authors = "Morvain Audio",
        .description = "KVO Hub - by Morvain Audio",
        .package_name = "kvo-hub",
    };
    context.window = WindowConfig{
        .label = MAIN_WINDOW,
        .start_page = "index.html",
        .title = PRODUCT_NAME,
        .width = WINDOW_WIDTH,
        .height = WINDOW_HEIGHT,
        .min_width = WINDOW_MIN_WIDTH,
        .min_height = WINDOW_MIN_HEIGHT,
    };
    // Only the view is stored, so the caller's page table must outlive the context.
    context.page_files = page_files;
    context.bundle_icons = BUNDLE_ICONS;
    context.default_icon = Icon{ICON_SIZE, ICON_SIZE, default_icon_png()};
    const Settings& settings = built_in_settings();
    context.updater = Json{
        {"endpoints", Json::array({settings.update_feed_url})},
        {"pubkey", settings.update_pubkey},
        {"windows", Json{{"installMode", "passive"}}},
    };
    context.allowed_commands = allowed_commands();
    context.dev_url = std::move(dev_url);
    return context;
}

} // namespace run

} // namespace kvo::shell
