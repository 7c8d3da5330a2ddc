#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "installer/process.hpp"
#include "installer/tools.hpp"
#include "support/standin_env.hpp"

extern char** environ;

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

// A process whose argv[0] is not its path is listed by its executable, links resolved; processes
// whose executable cannot be read (kernel threads) leave no empty line.
TEST(PsStandin, ListsAProcessStartedByNameByItsExecutable) {
    test::StandinEnv env;
    const fs::path exe = env.system("/Applications/Foo.app/Contents/MacOS/Foo");
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms(0755));
    std::string name = "Foo", seconds = "600";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    const std::string resolved = fs::canonical(exe).string();
    // Until exec has happened /proc shows this program; wait for the exec (60 s at most).
    std::error_code ec;
    for (int i = 0; i < 30000 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != resolved; ++i)
        ::usleep(2000);

    auto listed = spawn_wait(env.platform().tools.ps, {"-axo", "comm="});
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(listed && listed->succeeded());
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < listed->out.size(); start = end + 1) {
        end = listed->out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends in a line feed";
        lines.push_back(listed->out.substr(start, end - start));
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), resolved), lines.end()) << listed->out;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), name), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), ""), lines.end()) << "no empty line";
}

// ditto makes the target a copy of the source: a new folder (its parents made too) with the
// source folder's own mode, an existing folder merged into, a file, times and links kept; a
// missing source fails.
TEST(DittoStandin, CopiesMergesAndMakesParents) {
    test::StandinEnv env;
    const fs::path source = env.base() / "Src.app";
    test::write_file(source / "Contents/Info.plist", "info");
    test::write_file(source / "Contents/MacOS/Src", "exe");
    fs::create_symlink("MacOS/Src", source / "Contents/link");
    const auto long_ago = fs::last_write_time(source / "Contents/Info.plist") - std::chrono::hours(24 * 400);
    fs::last_write_time(source / "Contents/Info.plist", long_ago);
    fs::permissions(source, fs::perms(0750));
    const fs::path existing = env.base() / "existing/Src.app";
    test::write_file(existing / "Contents/old.txt", "old");
    const std::string ditto = env.platform().tools.ditto;
    const struct {
        fs::path source, target;
        bool succeeds;
        std::vector<std::string> files; // relative to the target, each with the source's content
        std::string kept;               // a file of the target from before, "" for none
    } cases[] = {
        {source, env.base() / "Copy.app", true, {"Contents/Info.plist", "Contents/MacOS/Src", "Contents/link"}, ""},
        {source, env.base() / "deep/er/Src.app", true, {"Contents/Info.plist", "Contents/MacOS/Src"}, ""},
        {source, existing, true, {"Contents/Info.plist", "Contents/MacOS/Src", "Contents/link"}, "Contents/old.txt"},
        {source / "Contents/Info.plist", env.base() / "file/in/Info.plist", true, {""}, ""},
        {env.base() / "missing.app", env.base() / "none/Src.app", false, {}, ""},
    };
    for (const auto& c : cases) {
        auto finished = spawn_wait(ditto, {c.source.string(), c.target.string()});
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->succeeded(), c.succeeds) << c.target << ": " << finished->err;
        if (!c.succeeds) {
            EXPECT_EQ(finished->err, "ditto: " + c.source.string() + ": No such file or directory\n");
            EXPECT_FALSE(fs::exists(c.target.parent_path()));
            continue;
        }
        for (const auto& file : c.files) {
            const fs::path copied = file.empty() ? c.target : c.target / file;
            EXPECT_EQ(test::read_file(copied), test::read_file(file.empty() ? c.source : c.source / file)) << copied;
        }
        EXPECT_EQ(fs::last_write_time(fs::is_directory(c.source) ? c.target / "Contents/Info.plist" : c.target), long_ago)
            << c.target;
        if (fs::is_directory(c.source)) {
            EXPECT_EQ(fs::status(c.target).permissions(), fs::perms(0750)) << c.target;
            EXPECT_TRUE(fs::is_symlink(c.target / "Contents/link")) << c.target;
        }
        if (!c.kept.empty()) {
            EXPECT_EQ(test::read_file(c.target / c.kept), "old");
        }
    }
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

// Runs `command` with sh, its stdout and stderr to /dev/null: its exit status, and what was written
// to its fd 3 until every process holding that (a child left in the background too) has closed it.
struct ShellRun {
    int status;
    std::string fd3;
};
ShellRun run_shell(const std::string& command) {
    FILE* pipe = ::popen((command + " 3>&1 >/dev/null 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, ""};
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string in_quotes(const fs::path& path) { return "'" + path.string() + "'"; }

// A web address goes to a browser (xdg-open) only where one can run: on a display, not as root,
// and not while calls are only logged. Elsewhere the told line is the hand-off.
TEST(OpenStandin, StartsABrowserOnlyWhereOneCanRun) {
    test::StandinEnv env;
    const fs::path bin = env.base() / "bin";
    fs::create_directories(bin);
    test::write_file(bin / "xdg-open", "#!/bin/sh\necho \"xdg-open $*\" >&3\n");
    test::write_file(bin / "id", "#!/bin/sh\necho \"$KVO_TEST_UID\"\n"); // `id -u` answers this
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    fs::permissions(bin / "id", fs::perms(0755));
    const fs::path log = env.base() / "calls.log";
    env.set_env("KVO_STANDIN_LOG", std::nullopt);
    const std::string open = env.platform().tools.open;
    const struct {
        const char* display;
        const char* wayland;
        const char* uid;
        bool logged;
        bool browser;
    } cases[] = {
        {":1", "", "1000", false, true},
        {"", "wayland-0", "1000", false, true},
        {"", "", "1000", false, false}, // no display
        {":1", "", "0", false, false},  // root
        {":1", "", "1000", true, false},
    };
    for (const auto& c : cases) {
        const std::string command = "PATH=" + in_quotes(bin) + ":\"$PATH\" DISPLAY='" + c.display + "' WAYLAND_DISPLAY='" +
                                    c.wayland + "' KVO_TEST_UID=" + c.uid +
                                    (c.logged ? " KVO_STANDIN_LOG=" + in_quotes(log) : std::string()) + " " + in_quotes(open) +
                                    " https://example.com/manual/";
        const auto run = run_shell(command);
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.fd3, c.browser ? "xdg-open https://example.com/manual/\n" : "") << command;
    }
}

// Into a FIFO (scripts/app's), a hand-off never waits for a reader: with none, its line is dropped.
TEST(OpenStandin, TellsHandOffsIntoAFifoWithoutWaitingForAReader) {
    test::StandinEnv env;
    const fs::path fifo = env.base() / "handoffs";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    env.set_env("KVO_STANDIN_HANDOFFS", fifo.string());
    const fs::path app = env.base() / "Foo.app";
    fs::create_directories(app);
    const std::string open = in_quotes(env.platform().tools.open);

    const auto alone = run_shell("timeout 60 " + open + " " + in_quotes(app));
    EXPECT_EQ(alone.status, 0) << "124: the stand-in waited 60 s for a reader of the FIFO";

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto told = run_shell("timeout 60 " + open + " " + in_quotes(app));
    EXPECT_EQ(told.status, 0);
    char buffer[4096];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "[desktop] open: " + app.string() + "\n");
}

} // namespace
} // namespace kvo::installer
