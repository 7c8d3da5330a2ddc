#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "lib/hub.hpp"
#include "support/fake_app.hpp"
#include "support/http_server.hpp"
#include "support/standin_env.hpp"

namespace kvo {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;

// One hub-progress event cut down to the fields the tests compare; the defaulted == lets EXPECT_EQ
// compare whole vectors of steps.
struct Step {
    std::string id, phase;
    // In the expected sequences, download starts and errors carry 0, install steps -1 and done
    // steps 1.
    double progress;
    std::string error;
    bool operator==(const Step&) const = default;
};

// gtest looks this overload up by name next to Step and uses it to print steps in failure
// messages.
void PrintTo(const Step& s, std::ostream* os) { *os << "{" << s.id << " " << s.phase << " " << s.progress << " " << s.error << "}"; }

struct InstallSequence : ::testing::Test {
    test::StandinEnv env;
    test::HttpServer server;
    // Built from env's platform, so env must be declared above it, because members are initialised
    // in declaration order.
    test::FakeApp app{built_in_settings(), env.platform()};
    Hub hub;
    // Every entry added so far; the hub is handed the full list on each add.
    std::vector<HubEntry> entries;

    // A plug-in whose package installs <bundle>.vst3 into the system VST3 folder.
    void add_pkg_product(const std::string& id, const std::string& name) {
        const fs::path payload = env.base() / ("payload-" + id);
        test::make_bundle(payload / "Library/Audio/Plug-Ins/VST3" / (name + ".vst3"), "1.0.0");
        const fs::path package = env.base() / "served" / (name + ".pkg");
        test::make_pkg(package, {"com.kvo." + id}, payload);
        server.route("/dl/" + name + ".pkg", HttpReply::text(200, test::read_file(package)));
        add(id, name, "plugin", server.url("/dl/" + name + ".pkg"));
    }
    // An application whose disk image holds <name>.app.
    void add_dmg_product(const std::string& id, const std::string& name, bool with_app = true) {
        const fs::path volume = env.base() / ("volume-" + id);
        // Without an app, a text file still gives the image some content, so the image builds and
        // mounts but holds no .app to copy.
        if (with_app)
            test::make_bundle(volume / (name + ".app"), "2.0.0");
        else
            test::write_file(volume / "Read Me.txt", "no app here");
        const fs::path image = env.base() / "served" / (name + ".dmg");
        test::make_dmg(image, volume);
        server.route("/dl/" + name + ".dmg", HttpReply::text(200, test::read_file(image)));
        add(id, name, "app", server.url("/dl/" + name + ".dmg"));
    }
    // An entry whose bundle and app name are its display name. With a feed it gets a 2.0.0 release
    // at url, and an empty url means there is no release address; without a feed it gets only the
    // error "network" and no Latest. Test MixedOutcomesInTheirOrder shows that both the empty url
    // and the missing Latest end as no_build.
    void add(const std::string& id, const std::string& name, const std::string& kind, const std::string& url,
             bool with_feed = true) {
        HubEntry entry;
        entry.product.id = id;
        entry.product.name = name;
        entry.product.kind = kind;
        entry.product.bundle = name;
        entry.product.app_name = name;
        if (with_feed)
            entry.latest = catalog::Latest{"2.0.0", "", url};
        else
            entry.error = "network";
        entries.push_back(entry);
        // Replacing with the whole list keeps the hub's order equal to the order of the add calls.
        hub.replace(entries);
    }

    // The answer is an array of [id, error] pairs for the products that failed, so a fully
    // successful request answers with an empty array.
    Result<Json> install(const std::vector<std::string>& ids) { return test::call(app, hub, "hub_install", {{"ids", ids}}); }

    // The events with consecutive "download" progress of one product folded into one step
    // (its opening 0 is kept; the rest must rise).
    std::vector<Step> steps() {
        std::vector<Step> out;
        for (const auto& event : app.events()) {
            // Every event the app emitted must be a hub-progress event, not only the ones kept.
            EXPECT_EQ(event.name, "hub-progress");
            Step step{event.payload["id"], event.payload["phase"], event.payload["progress"].get<double>(),
                      event.payload["error"]};
            // A download event is dropped only when the last kept step is a nonzero download of
            // the same product. For example, C 0, C 0.4, C 1, D 0 folds to C 0, D 0, while a
            // second 0 for C would be kept.
            if (!out.empty() && step.phase == "download" && out.back().phase == "download" && out.back().id == step.id &&
                step.progress != 0)
                continue;
            out.push_back(step);
        }
        return out;
    }
    // Looks only in the downloads folder, by file name.
    bool downloaded(const std::string& name) const { return fs::exists(env.downloads() / name); }
};

TEST_F(InstallSequence, MixedOutcomesInTheirOrder) {
    // Only the failures appear in the answer, in request order. The events show that errors and
    // downloads happen in request order, then C's and D's installs run after all downloads, then
    // both finish.
    add("A", "Alpha", "plugin", "");                        // no release address
    add("B", "Beta", "plugin", "http://127.0.0.1:1/Beta.pkg"); // nothing listens there
    add_pkg_product("C", "Gamma");
    add_dmg_product("D", "Delta");
    add("E", "Epsilon", "plugin", "", false);                // feed unreadable: no Latest at all

    const auto answer = install({"A", "B", "C", "D", "E"});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"([["A","no_build"],["B","network"],["E","no_build"]])"));
    const std::vector<Step> expected{
        {"A", "error", 0, "no_build"}, {"B", "download", 0, ""}, {"B", "error", 0, "network"},
        {"C", "download", 0, ""},      {"D", "download", 0, ""}, {"E", "error", 0, "no_build"},
        {"C", "install", -1, ""},      {"D", "install", -1, ""}, {"C", "done", 1, ""},
        {"D", "done", 1, ""},
    };
    EXPECT_EQ(steps(), expected);
    EXPECT_TRUE(fs::exists(env.system("/Library/Audio/Plug-Ins/VST3/Gamma.vst3")));
    EXPECT_TRUE(fs::exists(env.system("/Applications/Delta.app/Contents/Info.plist")));
    // A successful install deletes its downloaded installer.
    EXPECT_FALSE(downloaded("Gamma.pkg")); // installers deleted after success
    EXPECT_FALSE(downloaded("Delta.dmg"));
    EXPECT_FALSE(hub.busy());
}

TEST_F(InstallSequence, TwoPackagesShareOnePasswordDialog) {
    add_pkg_product("p1", "Glow");
    add_pkg_product("p2", "Haze");
    env.set_env("KVO_STANDIN_OSASCRIPT", "cancel");
    const auto answer = install({"p1", "p2"});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, Json::parse(R"([["p1","cancelled"],["p2","cancelled"]])"));
    const auto osascript = env.calls_of("osascript");
    // Both packages are installed behind a single prompt, and its message names both products in
    // request order.
    ASSERT_EQ(osascript.size(), 1u);
    EXPECT_EQ(osascript[0].back(), "KVO Hub cần quyền quản trị để cài Glow, Haze.");
    auto all = steps();
    ASSERT_GE(all.size(), 2u);
    // A cancel fails each package of the shared prompt with its own error event, in request order.
    EXPECT_EQ(all[all.size() - 2], (Step{"p1", "error", 0, "cancelled"}));
    EXPECT_EQ(all[all.size() - 1], (Step{"p2", "error", 0, "cancelled"}));
    EXPECT_TRUE(downloaded("Glow.pkg")); // kept for a retry
    EXPECT_TRUE(downloaded("Haze.pkg"));

    env.set_env("KVO_STANDIN_OSASCRIPT", std::nullopt);
    EXPECT_EQ(install({"p1", "p2"}), Json::array());
    EXPECT_TRUE(fs::exists(env.system("/Library/Audio/Plug-Ins/VST3/Haze.vst3")));
    EXPECT_FALSE(downloaded("Glow.pkg"));
}

TEST_F(InstallSequence, DiskImageFailuresKeepTheInstaller) {
    // Three ways a disk image install fails: an image without an app, an app whose installed copy
    // is running, and a file that hdiutil will not attach. The tool's message is passed through
    // after "install_failed:".
    add_dmg_product("empty", "Hollow", false);
    add_dmg_product("busy-app", "Runner");
    server.route("/dl/Broken.dmg", HttpReply::text(200, "not an image"));
    add("broken", "Broken", "app", server.url("/dl/Broken.dmg"));
    // Installing an old Runner.app and starting its binary makes the hub refuse with app_running.
    test::make_bundle(env.system("/Applications/Runner.app"), "1.0.0");
    env.start_program(env.system("/Applications/Runner.app/Contents/MacOS/Runner"));

    const auto answer = install({"empty", "busy-app", "broken"});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, Json::parse(R"([["empty","install_failed:no .app in dmg"],["busy-app","app_running"],)"
                                   R"(["broken","install_failed:hdiutil: attach failed - image not recognized"]])"));
    for (const char* name : {"Hollow.dmg", "Runner.dmg", "Broken.dmg"})
        EXPECT_TRUE(downloaded(name)) << name;
    // Every mount made for the three images is removed from the temporary folder, whatever the
    // outcome.
    EXPECT_TRUE(fs::is_empty(env.tmp())); // no mount folder left behind
}

TEST_F(InstallSequence, UnsupportedInstallerFilesStay) {
    // Only a lowercase .pkg or .dmg ending is recognised: the upper-case .DMG, the .zip and the
    // file with no extension are all downloaded and then refused.
    for (const char* name : {"Upper.DMG", "Zipped.zip", "plain"}) {
        server.route(std::string("/dl/") + name, HttpReply::text(200, "x"));
        add(name, name, "app", server.url(std::string("/dl/") + name));
    }
    const auto answer = install({"Upper.DMG", "Zipped.zip", "plain"});
    EXPECT_EQ(*answer, Json::parse(R"([["Upper.DMG","install_failed:unsupported file"],)"
                                   R"(["Zipped.zip","install_failed:unsupported file"],)"
                                   R"(["plain","install_failed:unsupported file"]])"));
    EXPECT_TRUE(downloaded("Upper.DMG") && downloaded("Zipped.zip") && downloaded("plain"));
    // No tool was started for any of the three files.
    EXPECT_TRUE(env.calls().empty()); // nothing opened
}

TEST_F(InstallSequence, EmptyAndUnknownRequests) {
    add_pkg_product("C", "Gamma");
    // An empty request succeeds at once. A request with any unknown id fails as a whole before any
    // download, so C is not fetched either.
    EXPECT_EQ(install({}), Json::array());
    EXPECT_EQ(install({"C", "nope"}), Err("unknown"));
    EXPECT_EQ(install({"c"}), Err("unknown")); // ids match byte for byte
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(hub.busy());
    // A refused request leaves the busy flag clear.
    EXPECT_EQ(install({"C"}), Json::array()); // not refused as busy
}

TEST_F(InstallSequence, OneOperationAtATime) {
    HttpReply slow = HttpReply::text(200, "slow");
    // The 800 ms delay keeps the first install inside its download while the other calls are made.
    slow.delay = std::chrono::milliseconds(800);
    server.route("/dl/Slow.zip", slow);
    add("slow", "Slow", "plugin", server.url("/dl/Slow.zip"));
    add_pkg_product("C", "Gamma");

    auto first = test::call_async(app, hub, "hub_install", {{"ids", {"slow"}}});
    // Polls every 2 ms for up to 500 tries (about 1 s) until the server has seen the download, so
    // the first call is known to hold the hub.
    for (int i = 0; i < 500 && server.requests().empty(); ++i)
        ::usleep(2000);
    ASSERT_TRUE(hub.busy());
    EXPECT_EQ(install({"C"}), Err("busy"));
    EXPECT_EQ(test::call(app, hub, "hub_uninstall", {{"id", "C"}}), Err("busy"));
    // The refused calls do not disturb the running install: Slow.zip downloads and then fails as
    // an unsupported file.
    EXPECT_EQ(first.get(), Json::parse(R"([["slow","install_failed:unsupported file"]])")); // unaffected
    EXPECT_FALSE(hub.busy());
    EXPECT_EQ(install({"C"}), Json::array());
}

// An App whose platform query throws: the command body fails half-way.
struct ThrowingApp : test::FakeApp {
    using FakeApp::FakeApp;
    // Throwing here makes the command fail after it has already marked the hub busy.
    const platform::Platform& platform() const override { throw std::runtime_error("boom"); }
};

TEST_F(InstallSequence, TheFlagIsClearedWhenTheBodyThrows) {
    ThrowingApp broken{built_in_settings(), env.platform()};
    add_pkg_product("C", "Gamma");
    // The exception comes back as an error result, and the busy flag is cleared for install and
    // uninstall alike.
    auto answer = test::call(broken, hub, "hub_install", {{"ids", {"C"}}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(hub.busy());
    answer = test::call(broken, hub, "hub_uninstall", {{"id", "C"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(hub.busy());
}

TEST_F(InstallSequence, UninstallThroughTheDispatcher) {
    add_pkg_product("C", "Gamma");
    // Uninstalling a known product that is not installed succeeds with null, while an unknown id
    // is refused.
    EXPECT_EQ(test::call(app, hub, "hub_uninstall", {{"id", "C"}}), Json(nullptr)); // nothing installed
    EXPECT_EQ(test::call(app, hub, "hub_uninstall", {{"id", "x"}}), Err("unknown"));
    ASSERT_EQ(install({"C"}), Json::array());
    const auto events_before = app.events().size();
    env.set_env("KVO_STANDIN_OSASCRIPT", "cancel"); // only matters if a password were asked
    // The uninstall still succeeds with the cancelling prompt in place and emits no progress
    // events.
    EXPECT_EQ(test::call(app, hub, "hub_uninstall", {{"id", "C"}}), Json(nullptr));
    EXPECT_FALSE(fs::exists(env.system("/Library/Audio/Plug-Ins/VST3/Gamma.vst3")));
    EXPECT_EQ(app.events().size(), events_before); // no progress events
    EXPECT_FALSE(hub.busy());
}

} // namespace
} // namespace kvo
