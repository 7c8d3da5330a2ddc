#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "installer/products.hpp"
#include "installer/tools.hpp"
#include "support/standin_env.hpp"

namespace kvo::installer {
namespace {

namespace fs = std::filesystem;

// The exact AppleScript line of a Trash call; the bundle path arrives as item 1 of argv, giving
// seven arguments in all.
const char* FINDER = "tell application \"Finder\" to delete (POSIX file (item 1 of argv) as alias)";

catalog::Product app_product() {
    catalog::Product p;
    p.id = "kvo-app";
    p.name = "Kvo App";
    p.kind = "app";
    p.app_name = "Kvo App";
    return p;
}

// The default lists two receipts; passing {} gives a plug-in with no receipts to forget.
catalog::Product plugin_product(std::vector<std::string> pkg_ids = {"com.kvo.glow.vst3", "com.kvo.glow.au"}) {
    catalog::Product p;
    p.id = "kvo-glow";
    p.name = "Glow";
    p.kind = "plugin";
    p.bundle = "Glow";
    p.pkg_ids = std::move(pkg_ids);
    return p;
}

struct UninstallTest : ::testing::Test {
    test::StandinEnv env;

    fs::path system_app() const { return env.system("/Applications/Kvo App.app"); }
    fs::path user_app() const { return env.home() / "Applications/Kvo App.app"; }
    fs::path system_vst3() const { return env.system("/Library/Audio/Plug-Ins/VST3/Glow.vst3"); }
    fs::path system_au() const { return env.system("/Library/Audio/Plug-Ins/Components/Glow.component"); }
    fs::path user_vst3() const { return env.home() / "Library/Audio/Plug-Ins/VST3/Glow.vst3"; }

    // A call with eight arguments has the run_admin shape (three -e pairs, then the script and the
    // prompt); Finder Trash calls have seven and are left out.
    std::vector<std::vector<std::string>> admin_calls() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : env.calls_of("osascript"))
            if (call.size() == 8)
                out.push_back(call);
        return out;
    }

    // Removal as the user fails for system folders, as for a user without write access there.
    RemoveTree denied_in_system() const {
        // The root is captured by value. Paths under it, where env.system places system folders,
        // get permission_denied, while home copies are removed for real.
        return [root = env.root()](const fs::path& path) -> std::error_code {
            if (path.string().starts_with(root.string()))
                return std::make_error_code(std::errc::permission_denied);
            return remove_tree(path);
        };
    }
};

TEST_F(UninstallTest, NothingDetectedRunsNothing) {
    EXPECT_TRUE(uninstall(env.platform(), app_product()).has_value());
    EXPECT_TRUE(uninstall(env.platform(), plugin_product()).has_value());
    // No tool call was recorded at all.
    EXPECT_TRUE(env.calls().empty());
}

TEST_F(UninstallTest, AStandInTrashKeepsTheUsersOwnTrashUntouched) {
    const fs::path trash = env.home() / "stand-in trash";
    env.set_env("KVO_STANDIN_TRASH", trash.string());
    test::make_bundle(user_app(), "1.0");
    ASSERT_TRUE(uninstall(env.platform(), app_product()).has_value());
    EXPECT_TRUE(fs::exists(trash / "Kvo App.app"));
    EXPECT_FALSE(fs::exists(env.home() / ".Trash"));
}

TEST_F(UninstallTest, ApplicationCopiesGoToTheTrashSystemCopyFirst) {
    test::make_bundle(system_app(), "1.0");
    test::make_bundle(user_app(), "1.0");
    ASSERT_TRUE(uninstall(env.platform(), app_product()).has_value());
    EXPECT_FALSE(fs::exists(system_app()));
    EXPECT_FALSE(fs::exists(user_app()));
    EXPECT_TRUE(fs::exists(env.home() / ".Trash/Kvo App.app"));
    // The system copy went first and took the plain name, so the user copy got the " 2" suffix.
    EXPECT_TRUE(fs::exists(env.home() / ".Trash/Kvo App.app 2"));
    const auto calls = env.calls_of("osascript");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-e", "on run argv", "-e", FINDER, "-e", "end run",
                                                  system_app().string()}));
    EXPECT_EQ(calls[1].back(), user_app().string());
}

TEST_F(UninstallTest, ARunningCopyKeepsEveryCopy) {
    test::make_bundle(system_app(), "1.0");
    test::make_bundle(user_app(), "1.0");
    env.start_program(user_app() / "Contents/MacOS/Kvo App");
    // One running copy refuses the whole uninstall before any copy is touched or any osascript
    // call is made.
    EXPECT_EQ(uninstall(env.platform(), app_product()), Err("app_running"));
    EXPECT_TRUE(fs::exists(system_app()));
    EXPECT_TRUE(fs::exists(user_app()));
    EXPECT_TRUE(env.calls_of("osascript").empty());
}

TEST_F(UninstallTest, TheFinderFailingStopsAtTheFirstCopy) {
    test::make_bundle(system_app(), "1.0");
    test::make_bundle(user_app(), "1.0");
    env.set_env("KVO_STANDIN_OSASCRIPT", "fail");
    EXPECT_EQ(uninstall(env.platform(), app_product()), Err("uninstall_failed"));
    // The first Finder call failed, so the user copy was never tried; an osascript that cannot
    // start is reported as uninstall_failed too.
    EXPECT_EQ(env.calls_of("osascript").size(), 1u);
    EXPECT_TRUE(fs::exists(system_app()));
    EXPECT_TRUE(fs::exists(user_app()));

    env.platform().tools.osascript = (env.base() / "no-osascript").string();
    EXPECT_EQ(uninstall(env.platform(), app_product()), Err("uninstall_failed"));
}

TEST_F(UninstallTest, PluginCopiesTheUserMayRemoveNeedNoPassword) {
    test::make_bundle(system_vst3(), "1.0");
    test::make_bundle(user_vst3(), "1.0");
    ASSERT_TRUE(uninstall(env.platform(), plugin_product()).has_value());
    EXPECT_FALSE(fs::exists(system_vst3()));
    EXPECT_FALSE(fs::exists(user_vst3()));
    EXPECT_TRUE(env.calls().empty()); // no dialog, receipts untouched
}

TEST_F(UninstallTest, LeftoversGoInOneAdministratorStepThatForgetsTheReceipts) {
    // Installed by package: receipts exist under the stand-in root.
    test::make_bundle(system_vst3(), "1.0");
    test::make_bundle(system_au(), "1.0");
    test::make_bundle(user_vst3(), "1.0");
    for (const char* id : {"com.kvo.glow.vst3", "com.kvo.glow.au"})
        test::write_file(env.system(std::string("/var/db/receipts/") + id + ".plist"), "receipt");

    // The user copy is removed directly. The two denied system copies are gathered into one
    // script: rm -rf for each path, then pkgutil --forget for each id with its output discarded.
    // The script ends in "; true", so its status is that of true whatever the earlier commands
    // returned.
    ASSERT_TRUE(uninstall(env.platform(), plugin_product(), denied_in_system()).has_value());
    EXPECT_FALSE(fs::exists(user_vst3()));
    EXPECT_FALSE(fs::exists(system_vst3()));
    EXPECT_FALSE(fs::exists(system_au()));
    EXPECT_TRUE(fs::is_empty(env.system("/var/db/receipts")));

    const auto calls = admin_calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& tools = env.platform().tools;
    // Item 6 is the shell script and item 7 is the prompt.
    EXPECT_EQ(calls[0][6], script_word(tools.rm) + " -rf " + quote_sh(system_vst3().string()) + "; " +
                               script_word(tools.rm) + " -rf " + quote_sh(system_au().string()) + "; " +
                               script_word(tools.pkgutil) + " --forget 'com.kvo.glow.vst3' >/dev/null 2>&1; " +
                               script_word(tools.pkgutil) + " --forget 'com.kvo.glow.au' >/dev/null 2>&1; true");
    EXPECT_EQ(calls[0][7], "KVO Hub cần quyền quản trị để gỡ Glow.");
}

// A removal that reports an error after the bundle is gone (as when a parent folder vanished
// under it) removed it all the same: nothing is left for an administrator step.
TEST_F(UninstallTest, AFailedRemovalThatLeftNoPathCountsAsRemoved) {
    test::make_bundle(system_vst3(), "1.0");
    test::make_bundle(user_vst3(), "1.0");
    // It removes the tree and then reports io_error anyway; uninstall must go by whether the path
    // still exists.
    const RemoveTree removed_but_failed = [](const fs::path& path) -> std::error_code {
        remove_tree(path);
        return std::make_error_code(std::errc::io_error);
    };
    ASSERT_TRUE(uninstall(env.platform(), plugin_product(), removed_but_failed).has_value());
    EXPECT_FALSE(fs::exists(system_vst3()));
    EXPECT_FALSE(fs::exists(user_vst3()));
    EXPECT_TRUE(env.calls().empty()); // no dialog, receipts untouched
}

TEST_F(UninstallTest, OneLeftoverWithoutReceipts) {
    test::make_bundle(system_vst3(), "1.0");
    // With no package ids, the script has only the rm step before "; true".
    ASSERT_TRUE(uninstall(env.platform(), plugin_product({}), denied_in_system()).has_value());
    const auto calls = admin_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][6], script_word(env.platform().tools.rm) + " -rf " + quote_sh(system_vst3().string()) + "; true");
}

TEST_F(UninstallTest, ACancelLeavesTheRestForTheNextTry) {
    test::make_bundle(system_vst3(), "1.0");
    test::make_bundle(user_vst3(), "1.0");
    env.set_env("KVO_STANDIN_OSASCRIPT", "cancel");
    // The user copy is removed before the dialog; the cancel leaves only the system copy.
    EXPECT_EQ(uninstall(env.platform(), plugin_product(), denied_in_system()), Err("cancelled"));
    EXPECT_FALSE(fs::exists(user_vst3())); // the user's own copy is already gone
    EXPECT_TRUE(fs::exists(system_vst3()));

    env.set_env("KVO_STANDIN_OSASCRIPT", std::nullopt);
    env.clear_calls();
    ASSERT_TRUE(uninstall(env.platform(), plugin_product(), denied_in_system()).has_value());
    EXPECT_EQ(admin_calls().size(), 1u); // asked again for what was left
    EXPECT_FALSE(fs::exists(system_vst3()));
}

TEST_F(UninstallTest, OpenAndReveal) {
    EXPECT_EQ(open_app(env.platform(), app_product()), Err("not_installed"));
    test::make_bundle(user_vst3(), "1.0");
    test::make_bundle(system_au(), "1.0");
    // Opens the system AU even though the user VST3 also exists; reveal passes -R, and revealing a
    // missing path gives open_failed.
    ASSERT_TRUE(open_app(env.platform(), plugin_product()).has_value()); // a plug-in's first bundle, kind not looked at
    const fs::path spaced = env.system("/Library/My Folder/It's here.vst3");
    fs::create_directories(spaced);
    ASSERT_TRUE(reveal(env.platform(), spaced.string()).has_value());
    EXPECT_EQ(env.calls_of("open"), (std::vector<std::vector<std::string>>{{system_au().string()},
                                                                          {"-R", spaced.string()}}));
    EXPECT_EQ(reveal(env.platform(), (env.base() / "gone").string()), Err("open_failed"));
    env.platform().tools.open = (env.base() / "no-open").string();
    EXPECT_EQ(open_app(env.platform(), plugin_product()), Err("open_failed"));
}

// The loop waits at most 200 times 10 ms, two seconds, for the detached child's call to be
// recorded; a tool that cannot start gives browser.
TEST_F(UninstallTest, OpenUrlDoesNotWait) {
    ASSERT_TRUE(open_url(env.platform(), "https://example.invalid/x?a=1&b=2").has_value());
    // The child is not waited for: its log line appears a little later.
    for (int i = 0; i < 200 && env.calls_of("open").empty(); ++i)
        ::usleep(10'000);
    EXPECT_EQ(env.calls_of("open"), (std::vector<std::vector<std::string>>{{"https://example.invalid/x?a=1&b=2"}}));
    env.platform().tools.open = (env.base() / "no-open").string();
    EXPECT_EQ(open_url(env.platform(), "https://example.invalid/"), Err("browser"));
}

} // namespace
} // namespace kvo::installer
