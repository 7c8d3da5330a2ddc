/*
 * Checks that install_dmg copies the application out of a disk image into the system Applications
 * folder, and that install_pkgs runs package installers, all against the recording environment
 * `env`. Each test drives the code, then inspects the files it left behind and the argument lists
 * that `env` logged for each tool (hdiutil, ditto, xattr, osascript). The dmg flow traced here
 * runs check, attach, copy, detach and clean-up in that order. When the user's own copy is
 * refused, a single administrator script takes over. Packages always go through one administrator
 * script.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "installer/install.hpp"
#include "installer/tools.hpp"
#include "support/standin_env.hpp"

namespace kvo::installer {
namespace {

namespace fs = std::filesystem;

// admin_steps matches osascript calls on this exact argument text, so it must equal what the
// installer passes.
const char* ADMIN_HANDLER = "do shell script (item 1 of argv) with prompt (item 2 of argv) with administrator privileges";

// Each test gets a fresh `env`, so call logs, the temporary folder and the system root start
// empty.
struct InstallTest : ::testing::Test {
    test::StandinEnv env;

    // A disk image holding Foo.app (with this version) and a readme.
    fs::path foo_image(const std::string& version = "2.0.0") {
        // Volumes are named by version so that images built for different versions do not share a
        // folder.
        const fs::path volume = env.base() / ("volume-" + version);
        test::make_bundle(volume / "Foo.app", version);
        test::write_file(volume / "Foo.app/Contents/MacOS/Foo", "binary " + version);
        test::write_file(volume / "Read Me.txt", "hello");
        const fs::path image = env.downloads() / "Foo.dmg";
        test::make_dmg(image, volume);
        return image;
    }
    // Resolved through env.system, so the system-wide Applications folder lies under the test's
    // own root.
    fs::path target() const { return env.system("/Applications/Foo.app"); }
    // The mount folder is made in env.tmp(), so an empty tmp means the folder was removed after
    // detaching.
    bool temp_is_empty() const { return fs::is_empty(env.tmp()); }

    // The administrator scripts and prompts that reached osascript.
    std::vector<std::pair<std::string, std::string>> admin_steps() const {
        std::vector<std::pair<std::string, std::string>> steps;
        // Only calls with exactly eight arguments whose fourth is ADMIN_HANDLER count; the seventh
        // and eighth arguments are taken as the script and its prompt.
        for (const auto& call : env.calls_of("osascript"))
            if (call.size() == 8 && call[3] == ADMIN_HANDLER)
                steps.emplace_back(call[6], call[7]);
        return steps;
    }
};

TEST(MountFolderName, IsARandomVersionFourUuid) {
    const std::regex form("kvo-hub-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    // Two calls in a row must differ, so the name is not fixed or derived from the image.
    const auto a = mount_folder_name().value(), b = mount_folder_name().value();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

TEST(ScriptWord, KeepsPlainToolPathsAsTheyStand) {
    EXPECT_EQ(script_word("/usr/sbin/installer"), "/usr/sbin/installer");
    EXPECT_EQ(script_word("rm"), "rm");
    // A path with a space comes back in single quotes so the shell script keeps it as one word.
    EXPECT_EQ(script_word("/opt/my tools/ditto"), "'/opt/my tools/ditto'");
}

TEST_F(InstallTest, CopiesTheApplicationAndCleansUp) {
    const auto image = foo_image();
    ASSERT_TRUE(install_dmg(env.platform(), image, "Foo").has_value());
    EXPECT_EQ(test::read_file(target() / "Contents/MacOS/Foo"), "binary 2.0.0");
    EXPECT_FALSE(fs::exists(env.system("/Applications/Read Me.txt")));
    EXPECT_TRUE(temp_is_empty()); // mount folder removed
    EXPECT_TRUE(fs::exists(image)); // deleting the installer is the caller's business

    const auto hdiutil = env.calls_of("hdiutil");
    ASSERT_EQ(hdiutil.size(), 2u);
    // Index 5 of the attach call is the value after "-mountpoint" (attach, -nobrowse, -noautoopen,
    // -readonly, -mountpoint, mount).
    const std::string mount = hdiutil[0][5];
    EXPECT_EQ(fs::path(mount).parent_path(), env.tmp());
    EXPECT_TRUE(std::regex_match(fs::path(mount).filename().string(), std::regex("kvo-hub-[0-9a-f]{32}")));
    EXPECT_EQ(hdiutil[0], (std::vector<std::string>{"attach", "-nobrowse", "-noautoopen", "-readonly", "-mountpoint",
                                                    mount, image.string()}));
    EXPECT_EQ(hdiutil[1], (std::vector<std::string>{"detach", "-quiet", "-force", mount}));
    // Only the bundle is copied, from inside the mount point, so "Read Me.txt" stays on the image.
    EXPECT_EQ(env.calls_of("ditto"), (std::vector<std::vector<std::string>>{{mount + "/Foo.app", target().string()}}));
    // With -dr the quarantine attribute is removed from the whole installed bundle.
    EXPECT_EQ(env.calls_of("xattr"),
              (std::vector<std::vector<std::string>>{{"-dr", "com.apple.quarantine", target().string()}}));
    // No administrator step is needed when the user's own copy succeeds.
    EXPECT_TRUE(admin_steps().empty());
}

TEST_F(InstallTest, ReplacesTheOldCopyWhole) {
    test::make_bundle(target(), "1.0.0");
    test::write_file(target() / "Contents/Resources/old-only.dat", "stale");
    ASSERT_TRUE(install_dmg(env.platform(), foo_image(), "Foo").has_value());
    // A file present only in the old bundle must be gone, so the old copy is not merged into.
    EXPECT_FALSE(fs::exists(target() / "Contents/Resources/old-only.dat"));
    EXPECT_EQ(test::read_file(target() / "Contents/MacOS/Foo"), "binary 2.0.0");
}

TEST_F(InstallTest, ADiskImageWithoutAnApplication) {
    const fs::path volume = env.base() / "volume";
    // None of these three counts as an application: wrong letter case, no name before the
    // extension, or a different final extension.
    test::write_file(volume / "Foo.APP/x", "wrong case");
    test::write_file(volume / ".app", "hidden, no extension");
    test::write_file(volume / "Foo.app.zip", "archive");
    const fs::path image = env.downloads() / "Foo.dmg";
    test::make_dmg(image, volume);
    EXPECT_EQ(install_dmg(env.platform(), image, "Foo"), Err("install_failed:no .app in dmg"));
    // Attach and detach both ran, so a failure after mounting still unmounts.
    EXPECT_EQ(env.calls_of("hdiutil").size(), 2u); // detached
    EXPECT_TRUE(temp_is_empty());
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(InstallTest, AnImageThatCannotBeMountedLeavesNoMountFolder) {
    const fs::path image = env.downloads() / "Foo.dmg";
    test::write_file(image, "not a disk image");
    // hdiutil's error text is passed on after "install_failed:".
    EXPECT_EQ(install_dmg(env.platform(), image, "Foo"), Err("install_failed:hdiutil: attach failed - image not recognized"));
    EXPECT_TRUE(temp_is_empty());
    EXPECT_EQ(env.calls_of("hdiutil").size(), 1u); // nothing to detach
}

TEST_F(InstallTest, ARunningApplicationIsNotReplaced) {
    test::make_bundle(target(), "1.0.0");
    env.start_program(target() / "Contents/MacOS/Foo");
    EXPECT_EQ(install_dmg(env.platform(), foo_image(), "Foo"), Err("app_running"));
    // The running check comes before any mount, so a refusal leaves nothing to undo.
    EXPECT_TRUE(env.calls_of("hdiutil").empty()); // nothing mounted
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallTest, StepsAreToldAsTheyBegin) {
    // Each step's name with the number of hdiutil calls made before it.
    std::vector<std::pair<std::string, std::size_t>> steps;
    const StepObserver observe = [&](std::string_view step) {
        steps.emplace_back(std::string(step), env.calls_of("hdiutil").size());
    };
    using Steps = std::vector<std::pair<std::string, std::size_t>>;

    ASSERT_TRUE(install_dmg(env.platform(), foo_image(), "Foo", remove_tree, observe).has_value());
    // Each step is reported before its own call: copy and detach both see the one attach, and
    // clean-up sees the detach as well, giving 2.
    EXPECT_EQ(steps, (Steps{{"check", 0}, {"attach", 0}, {"copy", 1}, {"detach", 1}, {"clean-up", 2}}));

    steps.clear();
    env.clear_calls();
    const fs::path broken = env.downloads() / "Broken.dmg";
    test::write_file(broken, "not a disk image");
    EXPECT_FALSE(install_dmg(env.platform(), broken, "Foo", remove_tree, observe).has_value());
    // When attach fails, copy and detach are skipped but clean-up still runs.
    EXPECT_EQ(steps, (Steps{{"check", 0}, {"attach", 0}, {"clean-up", 1}}));

    steps.clear();
    env.clear_calls();
    env.start_program(target() / "Contents/MacOS/Foo");
    EXPECT_EQ(install_dmg(env.platform(), foo_image(), "Foo", remove_tree, observe), Err("app_running"));
    EXPECT_EQ(steps, (Steps{{"check", 0}}));
}

TEST_F(InstallTest, TheUsersOwnCopyIsNeitherCheckedNorReplaced) {
    const fs::path own = env.home() / "Applications/Foo.app";
    test::make_bundle(own, "0.5.0");
    env.start_program(own / "Contents/MacOS/Foo");
    ASSERT_TRUE(install_dmg(env.platform(), foo_image(), "Foo").has_value());
    // The copy in the user's home keeps version 0.5.0 and its running process does not block the
    // install.
    EXPECT_NE(test::read_file(own / "Contents/Info.plist").find("0.5.0"), std::string::npos);
    EXPECT_TRUE(fs::exists(target()));
}

TEST_F(InstallTest, FallsBackToTheAdministratorCopy) {
    test::make_bundle(target(), "1.0.0");
    // With this variable set, `env` refuses the copy made as the user, which forces the
    // administrator path.
    env.set_env("KVO_STANDIN_DENY_USER", "1"); // the user's ditto is refused
    const auto image = foo_image();
    ASSERT_TRUE(install_dmg(env.platform(), image, "Foo").has_value());
    EXPECT_EQ(test::read_file(target() / "Contents/MacOS/Foo"), "binary 2.0.0");
    const auto steps = admin_steps();
    ASSERT_EQ(steps.size(), 1u);
    const std::string mount = env.calls_of("hdiutil")[0][5];
    const auto& tools = env.platform().tools;
    // The script removes the old bundle and then copies, joined by && so the copy runs only after
    // a successful removal; tool paths go through script_word and paths through quote_sh.
    EXPECT_EQ(steps[0].first, script_word(tools.rm) + " -rf " + quote_sh(target().string()) + " && " +
                                  script_word(tools.ditto) + " " + quote_sh(mount + "/Foo.app") + " " +
                                  quote_sh(target().string()));
    // The prompt names the application given as install_dmg's third argument.
    EXPECT_EQ(steps[0].second, "KVO Hub cần quyền quản trị để cài Foo.");
    EXPECT_EQ(env.calls_of("xattr").size(), 1u);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallTest, AnOldCopyTheUserCannotRemoveGoesToTheAdministrator) {
    test::make_bundle(target(), "1.0.0");
    const RemoveTree denied = [](const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
    // The remover refuses, so the user's ditto is never run and removal and copy both move into
    // the script.
    ASSERT_TRUE(install_dmg(env.platform(), foo_image(), "Foo", denied).has_value());
    EXPECT_TRUE(env.calls_of("ditto").size() == 1u); // only the administrator's, inside the script
    EXPECT_EQ(admin_steps().size(), 1u);
    EXPECT_EQ(test::read_file(target() / "Contents/MacOS/Foo"), "binary 2.0.0");
}

TEST_F(InstallTest, AdministratorCopyRefusedOrCancelled) {
    env.set_env("KVO_STANDIN_DENY_USER", "1");
    env.set_env("KVO_STANDIN_OSASCRIPT", "cancel");
    const auto image = foo_image();
    // Cancelling the password dialog yields "cancelled"; any other osascript failure yields
    // "install_failed:" followed by its error text.
    EXPECT_EQ(install_dmg(env.platform(), image, "Foo"), Err("cancelled"));
    env.set_env("KVO_STANDIN_OSASCRIPT", "fail");
    EXPECT_EQ(install_dmg(env.platform(), image, "Foo"),
              Err("install_failed:0:92: execution error: An error of type -60007 has occurred. (-60007)"));
    EXPECT_TRUE(env.calls_of("xattr").empty()); // the mark is removed only after a copy
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallTest, ApplicationNamesMustBeOnePlainEntry) {
    const auto image = foo_image();
    fs::create_directories(env.system("/Applications"));
    test::write_file(env.system("/Victim.app/keep"), "must survive");
    // Each of these names is rejected before any tool starts, so a name can never point the target
    // outside Applications.
    for (const char* name : {"", ".", "..", "../Victim", "a/b"}) {
        EXPECT_EQ(install_dmg(env.platform(), image, name), Err("install_failed")) << name;
    }
    EXPECT_TRUE(env.calls().empty()); // nothing was started
    EXPECT_TRUE(fs::exists(env.system("/Victim.app/keep")));
}

TEST_F(InstallTest, NoTemporaryFolderGivesDisk) {
    // TMPDIR names a plain file, so the mount folder cannot be created and the install stops with
    // "disk" before attaching.
    env.set_env("TMPDIR", (env.base() / "tmp-is-a-file").string());
    test::write_file(env.base() / "tmp-is-a-file", "x");
    EXPECT_EQ(install_dmg(env.platform(), foo_image(), "Foo"), Err("disk"));
    EXPECT_TRUE(env.calls_of("hdiutil").empty());
}

TEST_F(InstallTest, PackagesInstallInOneAdministratorStep) {
    const fs::path payload = env.base() / "payload";
    test::make_bundle(payload / "Library/Audio/Plug-Ins/VST3/Bar.vst3", "1.1.0");
    // The apostrophe checks that quote_sh keeps such a path as a single shell word.
    test::make_pkg(env.downloads() / "Bar's.pkg", {"com.kvo.bar.vst3"}, payload);
    const fs::path payload2 = env.base() / "payload2";
    test::make_bundle(payload2 / "Library/Audio/Plug-Ins/Components/Baz.component", "3.0");
    test::make_pkg(env.downloads() / "Baz.pkg", {"com.kvo.baz.au"}, payload2);

    const std::vector<fs::path> packages{env.downloads() / "Bar's.pkg", env.downloads() / "Baz.pkg"};
    ASSERT_TRUE(install_pkgs(env.platform(), packages, "Bar, Baz").has_value());
    EXPECT_TRUE(fs::exists(env.system("/Library/Audio/Plug-Ins/VST3/Bar.vst3/Contents/Info.plist")));
    EXPECT_TRUE(fs::exists(env.system("/Library/Audio/Plug-Ins/Components/Baz.component")));
    EXPECT_TRUE(fs::exists(env.system("/var/db/receipts/com.kvo.bar.vst3.plist")));

    const auto steps = admin_steps();
    ASSERT_EQ(steps.size(), 1u);
    const std::string installer = script_word(env.platform().tools.installer);
    // Both installer runs share one script joined by &&, so there is one password prompt and a
    // failure stops the later packages.
    EXPECT_EQ(steps[0].first, installer + " -pkg " + quote_sh(packages[0].string()) + " -target / && " + installer +
                                  " -pkg " + quote_sh(packages[1].string()) + " -target /");
    EXPECT_EQ(steps[0].second, "KVO Hub cần quyền quản trị để cài Bar, Baz.");

    // An empty package list succeeds without starting osascript.
    EXPECT_TRUE(install_pkgs(env.platform(), {}, "").has_value());
    EXPECT_EQ(admin_steps().size(), 1u); // nothing run for no package
}

TEST_F(InstallTest, TheFirstFailingPackageStopsTheRest) {
    test::write_file(env.downloads() / "Broken.pkg", "not a package");
    const fs::path payload = env.base() / "payload";
    test::make_bundle(payload / "Library/Audio/Plug-Ins/VST3/Bar.vst3", "1.1.0");
    test::make_pkg(env.downloads() / "Bar.pkg", {"com.kvo.bar.vst3"}, payload);
    auto result = install_pkgs(env.platform(), {env.downloads() / "Broken.pkg", env.downloads() / "Bar.pkg"}, "X, Bar");
    ASSERT_FALSE(result.has_value());
    // Only the start is compared, because the installer's message continues beyond this prefix.
    EXPECT_TRUE(result.error().starts_with("install_failed:0:92: execution error: installer: Error - the package path "
                                           "specified was invalid"))
        << result.error();
    // Bar.pkg comes after the broken package, so && keeps it from ever running.
    EXPECT_FALSE(fs::exists(env.system("/Library/Audio/Plug-Ins/VST3/Bar.vst3")));
}

} // namespace
} // namespace kvo::installer
