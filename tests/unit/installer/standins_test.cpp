#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "installer/process.hpp"
#include "installer/tools.hpp"
#include "support/standin_env.hpp"

namespace kvo::installer {
namespace {

namespace fs = std::filesystem;

// Runs a stand-in as a user who is not root: as "nobody" when the tests run as root.
tl::expected<Finished, int> run_as_user(const std::string& tool, std::vector<std::string> args) {
    if (::geteuid() != 0)
        return spawn_wait(tool, args);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", tool});
    return spawn_wait("/usr/bin/setpriv", args);
}

// A folder that the user of run_as_user owns, removed (read-only parts too) at the end.
struct UserFolder {
    fs::path path;
    UserFolder() {
        std::string pattern = (fs::temp_directory_path() / "kvo-standin-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        fs::permissions(path, fs::perms(0755));
        if (::geteuid() == 0)
            (void)::chown(path.c_str(), 65534, 65534);
    }
    ~UserFolder() {
        std::string command = "chmod -R u+rwx '" + path.string() + "' 2>/dev/null; rm -rf '" + path.string() + "'";
        (void)std::system(command.c_str());
    }
};

TEST(HdiutilStandin, DetachEmptiesReadOnlyFoldersWithoutRoot) {
    UserFolder folder; // before the world's own TMPDIR, which only its owner may enter
    test::StandinEnv env;
    env.set_env("KVO_STANDIN_LOG", std::nullopt); // the log lies there too
    const fs::path volume = env.base() / "volume";
    test::make_bundle(volume / "Foo.app", "1.0.0");
    test::write_file(volume / "Foo.app/Contents/Resources/locked/deep.txt", "x");
    fs::permissions(volume / "Foo.app/Contents/Resources/locked", fs::perms(0555));
    fs::permissions(volume / "Foo.app/Contents/Resources", fs::perms(0555));
    fs::permissions(volume / "Foo.app", fs::perms(0500));
    const fs::path image = folder.path / "Foo.dmg";
    test::make_dmg(image, volume);
    fs::permissions(volume / "Foo.app", fs::perms(0755));
    fs::permissions(volume / "Foo.app/Contents/Resources", fs::perms(0755));
    fs::permissions(volume / "Foo.app/Contents/Resources/locked", fs::perms(0755));
    if (::geteuid() == 0)
        (void)::chown(image.c_str(), 65534, 65534);

    const fs::path mount = folder.path / "mount";
    const std::string hdiutil = env.platform().tools.hdiutil;
    ASSERT_TRUE(run_as_user("/bin/mkdir", {mount.string()}).value().succeeded());
    auto attached = run_as_user(hdiutil, {"attach", "-nobrowse", "-noautoopen", "-readonly", "-mountpoint",
                                          mount.string(), image.string()});
    ASSERT_TRUE(attached && attached->succeeded()) << (attached ? attached->err : "no start");
    ASSERT_TRUE(fs::exists(mount / "Foo.app/Contents/Resources/locked/deep.txt"));

    auto detached = run_as_user(hdiutil, {"detach", "-quiet", "-force", mount.string()});
    ASSERT_TRUE(detached);
    EXPECT_TRUE(detached->succeeded()) << detached->err;
    EXPECT_TRUE(fs::is_directory(mount)) << "the mount point stays, as after an unmount";
    EXPECT_TRUE(fs::is_empty(mount));
}

TEST(PsStandin, AppUnderASystemRootReachedThroughALinkIsRunning) {
    test::StandinEnv env;
    const fs::path linked = env.base() / "linked-root";
    fs::create_directory_symlink(env.root(), linked);
    const fs::path foo = linked / "Applications/Foo.app";
    EXPECT_FALSE(app_running(env.platform(), foo));
    env.start_program(foo / "Contents/MacOS/Foo");
    EXPECT_TRUE(app_running(env.platform(), foo));
    EXPECT_FALSE(app_running(env.platform(), linked / "Applications/Bar.app"));
}

// Each hand-off to the desktop is told in one line where KVO_STANDIN_HANDOFFS points (scripts/app:
// its terminal); a refused call tells nothing.
TEST(OpenStandin, TellsEachHandOffInOneLine) {
    test::StandinEnv env;
    const fs::path told = env.base() / "terminal";
    test::write_file(told, "");
    env.set_env("KVO_STANDIN_HANDOFFS", told.string());
    const fs::path app = env.base() / "Foo.app";
    fs::create_directories(app);
    const std::string open = env.platform().tools.open;
    const struct {
        std::vector<std::string> args;
        bool succeeds;
        std::string line; // empty: nothing told
    } cases[] = {
        {{"https://example.com/manual/?a=1&b=2"}, true, "[desktop] open in the browser: https://example.com/manual/?a=1&b=2"},
        {{"http://127.0.0.1:5/o/oauth2/v2/auth?state=x\ny"}, true, "[desktop] open in the browser: http://127.0.0.1:5/o/oauth2/v2/auth?state=x?y"},
        {{app.string()}, true, "[desktop] open: " + app.string()},
        {{"-R", app.string()}, true, "[desktop] show in its folder: " + app.string()},
        {{(env.base() / "missing.app").string()}, false, ""},
        {{"-R", "https://example.com/"}, true, ""},
    };
    for (const auto& c : cases) {
        test::write_file(told, "");
        auto finished = spawn_wait(open, c.args);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->succeeded(), c.succeeds) << c.args.back();
        EXPECT_EQ(test::read_file(told), c.line.empty() ? "" : c.line + "\n") << c.args.back();
    }
    // Nowhere to tell it (the run that named the place has ended): the hand-off still succeeds.
    fs::remove(told);
    auto finished = spawn_wait(open, {app.string()});
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->succeeded());
    EXPECT_FALSE(fs::exists(told));
}

} // namespace
} // namespace kvo::installer
