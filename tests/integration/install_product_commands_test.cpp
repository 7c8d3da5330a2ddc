#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "lib/hub.hpp"
#include "support/fake_app.hpp"
#include "support/standin_env.hpp"

namespace kvo {
namespace {

namespace fs = std::filesystem;

// Built-in settings are enough here, since none of these commands contact a server.
struct ProductCommands : ::testing::Test {
    test::StandinEnv env;
    test::FakeApp app{built_in_settings(), env.platform()};
    Hub hub;

    void SetUp() override {
        HubEntry glow;
        glow.product.id = "glow";
        glow.product.name = "Glow";
        glow.product.kind = "plugin";
        glow.product.bundle = "Glow";
        HubEntry app_entry;
        app_entry.product.id = "pad";
        app_entry.product.name = "Pad";
        app_entry.product.kind = "app";
        app_entry.product.app_name = "Pad";
        // replace swaps the whole list, and this order is the order rescan reports.
        hub.replace({glow, app_entry});
    }

    void set_manual(std::string vi, std::string en) {
        HubEntry entry;
        entry.product.id = "m";
        entry.product.name = "M";
        entry.product.kind = "plugin";
        entry.product.manual = {std::move(vi), std::move(en)};
        hub.replace({entry});
    }

    Result<Json> call(std::string_view name, const Json& args) { return test::call(app, hub, name, args); }

    // Addresses handed to the opener (it runs without being waited for).
    std::vector<std::vector<std::string>> opened(std::size_t expected) {
        // Up to 300 rounds of 10 ms, about 3 s, before returning whatever was recorded.
        for (int i = 0; i < 300 && env.calls_of("open").size() < expected; ++i)
            ::usleep(10'000);
        return env.calls_of("open");
    }
};

TEST_F(ProductCommands, ManualPicksTheLanguageAndNeedsHttps) {
    struct Case {
        const char* vi;
        const char* en;
        bool want_en;
        Result<Json> answer;
        const char* opened; // nullptr: nothing opened
    };
    const Case cases[] = {
        {"https://vi", "https://en", true, Json(nullptr), "https://en"},
        {"https://vi", "https://en", false, Json(nullptr), "https://vi"},
        {"https://vi", "", true, Json(nullptr), "https://vi"},  // falls back when empty
        {"", "https://en", false, Json(nullptr), "https://en"},
        {"https://vi", "http://en", true, Err("no_manual"), nullptr}, // a bad preferred one is not skipped
        {"", "", true, Err("no_manual"), nullptr},
        {"HTTPS://vi", "", false, Err("no_manual"), nullptr},
        {"https://", "", false, Json(nullptr), "https://"},
        {" https://vi", "", false, Err("no_manual"), nullptr},
    };
    for (const auto& c : cases) {
        // Cleared so each case sees only its own opener calls.
        env.clear_calls();
        set_manual(c.vi, c.en);
        EXPECT_EQ(call("hub_manual", {{"id", "m"}, {"en", c.want_en}}), c.answer) << c.vi << " / " << c.en;
        if (c.opened)
            EXPECT_EQ(opened(1), (std::vector<std::vector<std::string>>{{c.opened}})) << c.vi << " / " << c.en;
        else
            EXPECT_TRUE(env.calls_of("open").empty());
    }
    // Ids match case-sensitively, so M is unknown.
    EXPECT_EQ(call("hub_manual", {{"id", "M"}, {"en", true}}), Err("unknown"));
}

TEST_F(ProductCommands, LinksOpenTheirSettings) {
    app.mutable_settings().link_website = "https://site.test/";
    app.mutable_settings().link_privacy = "https://static.test/privacy.html";
    app.mutable_settings().link_facebook_group = "https://social.test/group";
    app.mutable_settings().link_pellow_web = "https://pellow.test/";
    const std::pair<const char*, const char*> links[] = {
        {"website", "https://site.test/"},
        {"privacy", "https://static.test/privacy.html"},
        {"facebook_group", "https://social.test/group"},
        {"pellow_web", "https://pellow.test/"},
    };
    for (const auto& [key, address] : links) {
        env.clear_calls();
        EXPECT_EQ(call("open_link", {{"key", key}}), Json(nullptr)) << key;
        EXPECT_EQ(opened(1), (std::vector<std::vector<std::string>>{{address}})) << key;
    }
    env.clear_calls();
    // Keys must match exactly: other case, inner or trailing spaces and an empty key all give
    // bad_link.
    for (const char* key : {"Website", "web site", "", "privacy "})
        EXPECT_EQ(call("open_link", {{"key", key}}), Err("bad_link")) << key;
    ::usleep(50'000);
    EXPECT_TRUE(env.calls_of("open").empty());
}

TEST_F(ProductCommands, NoOpenerMeansNoBrowser) {
    // With no opener program, both the manual and a link report browser.
    app.mutable_platform().tools.open = (env.base() / "no-open").string();
    set_manual("https://vi", "");
    EXPECT_EQ(call("hub_manual", {{"id", "m"}, {"en", false}}), Err("browser"));
    EXPECT_EQ(call("open_link", {{"key", "website"}}), Err("browser"));
}

TEST_F(ProductCommands, RevealOnlyWhatDetectionReports) {
    const fs::path vst3 = env.system("/Library/Audio/Plug-Ins/VST3/Glow.vst3");
    // Before the bundle exists, detection reports no copy, so the path is refused.
    EXPECT_EQ(call("hub_reveal", {{"id", "glow"}, {"path", vst3.string()}}), Err("not_installed"));
    test::make_bundle(vst3, "1.0");
    const fs::path elsewhere = env.base() / "Glow.vst3";
    fs::create_directories(elsewhere);
    const struct {
        std::string path;
        Result<Json> answer;
    } cases[] = {
        {vst3.string(), Json(nullptr)},
        {vst3.string() + "/", Err("not_installed")},
        {(vst3.parent_path() / "." / "Glow.vst3").string(), Err("not_installed")},
        {elsewhere.string(), Err("not_installed")}, // exists, but not a detected copy
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("hub_reveal", {{"id", "glow"}, {"path", c.path}}), c.answer) << c.path;
    // Only the one accepted reveal ran the opener, with -R and the path.
    EXPECT_EQ(env.calls_of("open"), (std::vector<std::vector<std::string>>{{"-R", vst3.string()}}));
    EXPECT_EQ(call("hub_reveal", {{"id", "nope"}, {"path", vst3.string()}}), Err("unknown"));

    app.mutable_platform().tools.open = (env.base() / "no-open").string();
    // A missing opener gives open_failed here, not browser as for links and manuals.
    EXPECT_EQ(call("hub_reveal", {{"id", "glow"}, {"path", vst3.string()}}), Err("open_failed"));
}

TEST_F(ProductCommands, OpenTheFirstDetectedCopy) {
    EXPECT_EQ(call("hub_open", {{"id", "pad"}}), Err("not_installed"));
    EXPECT_EQ(call("hub_open", {{"id", "nope"}}), Err("unknown"));
    // Both copies exist; the system one is the one opened, which is the first copy detection
    // reports.
    test::make_bundle(env.home() / "Applications/Pad.app", "1.0");
    test::make_bundle(env.system("/Applications/Pad.app"), "1.0");
    EXPECT_EQ(call("hub_open", {{"id", "pad"}}), Json(nullptr));
    EXPECT_EQ(env.calls_of("open"),
              (std::vector<std::vector<std::string>>{{env.system("/Applications/Pad.app").string()}}));
    app.mutable_platform().tools.open = (env.base() / "no-open").string();
    EXPECT_EQ(call("hub_open", {{"id", "pad"}}), Err("open_failed"));
}

TEST_F(ProductCommands, RescanRebuildsTheViewsWithoutNetwork) {
    Hub empty;
    // Even a Hub with no products answers the source given, os, hub_version and an empty list.
    EXPECT_EQ(test::call(app, empty, "hub_rescan", {{"source", "bundled"}}),
              Json::parse(R"({"source":"bundled","os":"macos","hub_version":"1.2.9","products":[]})"));
    test::make_bundle(env.system("/Applications/Pad.app"), "3.1");
    // The source is echoed as given, whatever its text.
    auto state = call("hub_rescan", {{"source", "whatever it is"}});
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ((*state)["source"], "whatever it is");
    ASSERT_EQ((*state)["products"].size(), 2u);
    // glow has no feed and no copy, so it is unreleased, while pad's copy is found at 3.1.
    EXPECT_EQ((*state)["products"][0]["status"], "unreleased");
    EXPECT_EQ((*state)["products"][1]["status"], "installed");
    EXPECT_EQ((*state)["products"][1]["installed"]["version"], "3.1");
}

} // namespace
} // namespace kvo
