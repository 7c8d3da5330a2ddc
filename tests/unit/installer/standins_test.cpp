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

} // namespace
} // namespace kvo::installer
