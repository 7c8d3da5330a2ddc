/*
 * Checks the built-in configuration that run::inner builds around the page files it is given, and
 * how updater_config turns that configuration and an executable path into updater settings. It
 * also checks the embedded default icon and the rules for page files and page addresses. A page
 * file is served only by its exact path and only when its Brotli data unpacks, and an address
 * counts as the page only on its own origin.
 */
#include "shell/context.hpp"

#include <tuple>

#include <gtest/gtest.h>

#include "shell/page_files.hpp"
#include "shell/shell_commands.hpp"
#include "support/brotli_pack.hpp"

namespace kvo::shell {
namespace {

TEST(Context, HoldsTheBuiltInConfiguration) {
    const embedded::File files[] = {{"/index.html", "x"}};
    // Only one page file is passed in, so page_files must hold exactly that one.
    Context context = run::inner(files);
    EXPECT_EQ(context.product_name, "KVO Hub");
    EXPECT_EQ(context.version, "1.2.9");
    EXPECT_EQ(context.identifier, "com.morvainaudio.hub");
    EXPECT_EQ(context.package.package_name, "kvo-hub");
    EXPECT_EQ(context.package.description, "KVO Hub - by Morvain Audio");
    // Packs the three fields into one number, major*10000 + minor*100 + patch, so 1, 2, 9 gives
    // 10209 and a swapped field shows.
    EXPECT_EQ(context.package.version.major * 10000 + context.package.version.minor * 100 + context.package.version.patch,
              10209u);
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.start_page, "index.html");
    EXPECT_EQ(context.window.title, "KVO Hub");
    EXPECT_EQ(std::pair(context.window.width, context.window.height), std::pair(1120, 720));
    EXPECT_EQ(std::pair(context.window.min_width, context.window.min_height), std::pair(900, 600));
    EXPECT_FALSE(context.window.shell_drop_handling);
    EXPECT_FALSE(context.window.private_storage);
    EXPECT_EQ(context.page_files.size(), 1u);
    EXPECT_EQ(context.bundle_icons.front(), "icons/32x32.png");
    // Must match the count that allowed_commands() is held to in the commands test.
    EXPECT_EQ(context.allowed_commands.size(), 102u);
    EXPECT_TRUE(context.dev_url.empty()) << "the development server is off by default";

    const Json& updater = context.updater;
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    EXPECT_TRUE(updater.at("endpoints").at(0).get<std::string>().ends_with("plugins/updates/hub-latest.json"));
    EXPECT_EQ(updater.at("windows"), (Json{{"installMode", "passive"}}));
    // Exactly three keys: endpoints, windows and the pubkey that the next test reads.
    EXPECT_EQ(updater.size(), 3u);
}

TEST(Context, UpdaterReplacesTheProgramFolderAndKeepsTheRunningExecutableName) {
    const embedded::File files[] = {{"/index.html", "x"}};
    const Context context = run::inner(files);
    // A renamed program: a release must hold the file the restart starts again.
    for (const auto& [path, folder, name] : {std::tuple{"/opt/KVO Hub/kvo-hub", "/opt/KVO Hub", "kvo-hub"},
                                             std::tuple{"/home/a/apps/hub/My Hub", "/home/a/apps/hub", "My Hub"}}) {
        // The target is the executable's parent folder and the executable is its file name with
        // spaces kept, so a renamed program restarts under its own name.
        updater::Config config = updater_config(context, path);
        EXPECT_EQ(config.target, folder);
        EXPECT_EQ(config.executable, name);
        EXPECT_EQ(config.current_version, "1.2.9");
        EXPECT_EQ(config.feed_url, context.updater.at("endpoints").at(0).get<std::string>());
        EXPECT_EQ(config.pubkey, context.updater.at("pubkey").get<std::string>());
        EXPECT_FALSE(config.allow_loopback_http_for_tests);
    }
}

TEST(Context, CarriesTheDefaultIconAsPng) {
    std::string_view png = default_icon_png();
    // An empty view means no icon was built in, and the test is skipped rather than failed.
    if (png.empty())
        GTEST_SKIP() << "built without icons/32x32.png";
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
}

TEST(PageFiles, ExactLookupUnpacksWithTheContentType) {
    const std::string html = test::brotli_pack("<!doctype html><div id=\"root\"></div>");
    const std::string script = test::brotli_pack("console.log(1)");
    // The third file is not Brotli data, so looking it up must fail rather than hand out the raw
    // bytes.
    const embedded::File files[] = {{"/index.html", html}, {"/assets/app.js", script}, {"/broken.css", "not brotli"}};

    auto page = find_page_file(files, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes, "<!doctype html><div id=\"root\"></div>");
    EXPECT_EQ(page->content_type, embedded::content_type_for("/index.html"));
    EXPECT_EQ(find_page_file(files, "/assets/app.js")->bytes, "console.log(1)");
    // Lookup is exact: the root gets no index, and there is no match without the leading slash, by
    // case folding, for a folder or with a trailing slash.
    for (const char* path : {"/", "index.html", "/INDEX.html", "/assets", "/assets/app.js/", "/broken.css"})
        EXPECT_FALSE(find_page_file(files, path)) << path;
}

TEST(PageFiles, OnlyTheOwnOriginIsThePage) {
    EXPECT_EQ(page_address("index.html"), "kvo://app/index.html");
    EXPECT_TRUE(is_page_address("kvo://app/index.html"));
    // An origin with no path, a host that merely starts with app, other hosts and other schemes
    // are all refused.
    for (const char* address : {"kvo://app", "kvo://apple/index.html", "kvo://other/index.html", "http://127.0.0.1:1430/",
                                "about:blank", "file:///index.html", ""})
        EXPECT_FALSE(is_page_address(address)) << address;
}

} // namespace
} // namespace kvo::shell
