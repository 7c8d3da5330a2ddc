#include <gtest/gtest.h>

#include <filesystem>

#include "lib/hub.hpp"
#include "support/fake_app.hpp"
#include "support/hosting.hpp"
#include "support/standin_env.hpp"

namespace kvo {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;

// The whole road with the stand-ins and the loopback hosting: load, install, rescan, update
// offered, uninstall, rescan.
TEST(EndToEnd, InstallUpdateAndRemoveTwoProducts) {
    test::StandinEnv env;
    test::Hosting hosting;
    test::FakeApp app{hosting.settings(), env.platform()};
    Hub hub;

    // bundle and pkg_ids must match the bundle and package id built into the payload below, or
    // detection would not find the installed plugin.
    Json glow = test::plugin_row("kvo-glow");
    glow["name"] = "Glow";
    glow["bundle"] = "Glow";
    glow["pkg_ids"] = {"com.kvo.glow.vst3"};
    // The app row is built by hand, with feed_kind app so its feed is read in the application
    // form.
    Json pad = Json::object();
    pad["id"] = "kvo-pad";
    pad["name"] = "Pad";
    pad["kind"] = "app";
    pad["app_name"] = "Pad";
    pad["feed"] = "updates/kvo-pad.json";
    pad["feed_kind"] = "app";
    hosting.put_catalog(test::catalog_text({glow, pad}));
    hosting.put_feed("kvo-glow.json", test::feed_text("v1.0.0", "first", "download/Glow.pkg"));
    hosting.put_feed("kvo-pad.json", test::feed_text("1.0.0", "first", "download/Pad.dmg"));

    const fs::path payload = env.base() / "payload";
    // Places Glow.vst3 under the VST3 folder in the payload, so installing the package puts it
    // where detection looks.
    test::make_bundle(payload / "Library/Audio/Plug-Ins/VST3/Glow.vst3", "1.0.0");
    test::make_pkg(env.base() / "served/Glow.pkg", {"com.kvo.glow.vst3"}, payload);
    hosting.put("download/Glow.pkg", HttpReply::text(200, test::read_file(env.base() / "served/Glow.pkg")));
    const fs::path volume = env.base() / "volume";
    test::make_bundle(volume / "Pad.app", "1.0.0");
    test::make_dmg(env.base() / "served/Pad.dmg", volume);
    hosting.put("download/Pad.dmg", HttpReply::text(200, test::read_file(env.base() / "served/Pad.dmg")));

    // Returns an empty list when the call failed, after recording that failure.
    const auto statuses = [](const Result<Json>& state) {
        std::vector<std::string> out;
        EXPECT_TRUE(state.has_value());
        if (state)
            for (const auto& view : (*state)["products"])
                out.push_back(view["status"]);
        return out;
    };
    using Statuses = std::vector<std::string>;

    EXPECT_EQ(statuses(test::call(app, hub, "hub_load", Json::object())), (Statuses{"available", "available"}));

    // Install answers an empty array; progress comes as events, and the only final phases must be
    // one done per product, in request order.
    EXPECT_EQ(test::call(app, hub, "hub_install", {{"ids", {"kvo-glow", "kvo-pad"}}}), Json::array());
    std::vector<std::string> finals;
    for (const auto& event : app.events())
        if (event.payload["phase"] == "done" || event.payload["phase"] == "error")
            finals.push_back(event.payload["id"].get<std::string>() + ":" + event.payload["phase"].get<std::string>());
    EXPECT_EQ(finals, (Statuses{"kvo-glow:done", "kvo-pad:done"}));

    auto state = test::call(app, hub, "hub_rescan", {{"source", "online"}});
    EXPECT_EQ(statuses(state), (Statuses{"installed", "installed"}));
    EXPECT_EQ((*state)["products"][0]["installed"]["version"], "1.0.0");
    EXPECT_EQ((*state)["products"][1]["installed"]["locations"][0]["path"],
              env.system("/Applications/Pad.app").string());
    EXPECT_EQ((*state)["products"][1]["installed"]["version"], "1.0.0");

    // Raising both feeds above the installed 1.0.0 turns each status into update on the next load.
    hosting.put_feed("kvo-glow.json", test::feed_text("1.1.0", "newer", "download/Glow.pkg"));
    hosting.put_feed("kvo-pad.json", test::feed_text("1.0.1", "newer", "download/Pad.dmg"));
    EXPECT_EQ(statuses(test::call(app, hub, "hub_load", Json::object())), (Statuses{"update", "update"}));

    EXPECT_EQ(test::call(app, hub, "hub_uninstall", {{"id", "kvo-glow"}}), Json(nullptr));
    EXPECT_EQ(test::call(app, hub, "hub_uninstall", {{"id", "kvo-pad"}}), Json(nullptr));
    EXPECT_TRUE(fs::exists(env.home() / ".Trash/Pad.app"));
    EXPECT_EQ(statuses(test::call(app, hub, "hub_rescan", {{"source", "online"}})), (Statuses{"available", "available"}));
    // Install and uninstall leave nothing behind in the downloads or temporary folders.
    EXPECT_TRUE(fs::is_empty(env.downloads()));
    EXPECT_TRUE(fs::is_empty(env.tmp()));
}

} // namespace
} // namespace kvo
