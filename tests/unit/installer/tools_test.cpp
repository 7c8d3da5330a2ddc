#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "installer/process.hpp"
#include "installer/tools.hpp"
#include "support/standin_env.hpp"

namespace kvo::installer {
namespace {

namespace fs = std::filesystem;

// A small executable script in the test's folder.
fs::path script(const test::StandinEnv& env, const std::string& name, const std::string& body) {
    const fs::path path = env.base() / name;
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(QuoteSh, WritesTheDocumentedForms) {
    EXPECT_EQ(quote_sh(""), "''");
    EXPECT_EQ(quote_sh("a'b"), "'a'\\''b'");
    EXPECT_EQ(quote_sh("/Applications/My App.app"), "'/Applications/My App.app'");
}

TEST(QuoteSh, EveryTextSurvivesTheShellUnchanged) {
    const std::string texts[] = {
        "", "plain", "two words", "a'b", "'", "''", "$(echo injected)", "`echo injected`", "${HOME}", "line\nbreak",
        "back\\slash\\", "\"double\"", "semi; rm -rf /", "tab\there", "*?[a]", "~user", "ünïcödé", "-n",
    };
    for (const auto& text : texts) {
        auto out = run("sh", {"-c", "printf '%s' " + quote_sh(text)});
        ASSERT_TRUE(out.has_value()) << text << ": " << out.error();
        EXPECT_EQ(*out, text);
    }
}

TEST(Run, AnswersOutputOrTrimmedErrorText) {
    struct Case {
        const char* script;
        Result<std::string> expected;
    };
    const Case cases[] = {
        {"printf ' out \\n'", std::string(" out \n")},           // output is never trimmed
        {"exit 0", std::string()},                               // nothing written
        {"printf '  word \\n' >&2; exit 1", Err("word")},        // error text trimmed
        {"exit 3", Err("")},                                     // an empty error text
        {"echo gone >&2; exit 127", Err("gone")},                // 127 is the tool's own status
        {"echo bye >&2; kill -9 $$", Err("bye")},                // ended by a signal
        {"printf 'a\\377b'", std::string("a\xEF\xBF\xBD" "b")}, // invalid UTF-8 replaced
        {"cat", std::string()},                                  // standard input is empty
        {"printf '\\302\\240w\\343\\200\\200\\n' >&2; exit 1", Err("w")}, // Unicode white space trimmed too
        {"printf '\\377 x \\377' >&2; exit 1", Err("\xEF\xBF\xBD x \xEF\xBF\xBD")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run("sh", {"-c", c.script}), c.expected) << c.script;
}

TEST(Run, DrainsBothPipesBeyondTheirBuffers) {
    // More than a pipe holds on each, standard error first: a runner that read only standard
    // output until its end would wait for ever.
    const std::string body = "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero";
    auto ok = run("sh", {"-c", body});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 300000u);
    auto failed = run("sh", {"-c", "head -c 300000 /dev/zero; printf 'x%.0s' $(seq 70000) >&2; exit 1"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), std::string(70000, 'x'));
}

TEST(Run, ToolThatCannotStartGivesTheSystemText) {
    EXPECT_EQ(run("/nonexistent/tool", {}), Err("No such file or directory"));
    EXPECT_EQ(run("kvo-no-such-tool-on-path", {"x"}), Err("No such file or directory"));
    auto spawned = spawn_wait("/nonexistent/tool", {});
    ASSERT_FALSE(spawned.has_value());
    EXPECT_EQ(spawned.error(), ENOENT);
}

// Children of this process that ended and were never waited for.
int zombie_children() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        count += parent == ::getpid() && state == 'Z';
    }
    return count;
}

TEST(SpawnDetached, StartsTheToolWhenNoWaiterThreadCanStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work under the address sanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Room to start a tool, none for a thread's stack.
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            const rlimit before = limit;
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            limit.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + 2 * 1024 * 1024;
            ::setrlimit(RLIMIT_AS, &limit);
            const bool started = spawn_detached("true", {}).has_value();
            ::setrlimit(RLIMIT_AS, &before);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The next start reaps the first tool, which had no waiter.
            const bool again = spawn_detached("true", {}).has_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::_Exit(started && again && zombie_children() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Run, ArgumentsTravelSeparatelyAndUnquoted) {
    EXPECT_EQ(run("printf", {"%s|%s|%s", "a b", "$(x)", ""}), std::string("a b|$(x)|"));
}

TEST(RunAdmin, PassesExactlyEightArgumentsToOsascript) {
    test::StandinEnv env;
    const fs::path marker = env.base() / "it \"ran\"";
    const std::string script = "touch " + quote_sh(marker.string());
    const std::string prompt = "KVO Hub cần quyền quản trị để cài \"X\"\" & (do shell script \"false\")";
    EXPECT_TRUE(run_admin(env.platform(), script, prompt).has_value());
    EXPECT_TRUE(fs::exists(marker));
    const auto calls = env.calls_of("osascript");
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> expected{
        "-e", "on run argv", "-e",
        "do shell script (item 1 of argv) with prompt (item 2 of argv) with administrator privileges", "-e",
        "end run", script, prompt};
    EXPECT_EQ(calls[0], expected);
}

TEST(RunAdmin, ClassifiesFailures) {
    test::StandinEnv env;
    struct Case {
        const char* stderr_text;
        const char* expected;
    };
    const Case cases[] = {
        {"0:92: execution error: User canceled. (-128)", "cancelled"},
        {"-128", "cancelled"},
        {"the user canceled", "cancelled"},
        {"was cancelled", "cancelled"},
        {"Canceled", "install_failed:Canceled"}, // markers are case-sensitive
        {"  boom \n", "install_failed:boom"},
        {"", "install_failed:"},
    };
    for (const auto& c : cases) {
        auto fake = script(env, "osascript", std::string("printf '%s' '") + c.stderr_text + "' >&2; exit 1");
        env.platform().tools.osascript = fake.string();
        EXPECT_EQ(run_admin(env.platform(), "true", "p"), Err(c.expected)) << c.stderr_text;
    }
}

TEST(RunAdmin, ThroughTheStandIn) {
    test::StandinEnv env;
    EXPECT_TRUE(run_admin(env.platform(), "true", "p").has_value());
    EXPECT_EQ(run_admin(env.platform(), "echo 'no space left' >&2; exit 3", "p"),
              Err("install_failed:0:92: execution error: no space left (3)"));
    env.set_env("KVO_STANDIN_OSASCRIPT", "cancel");
    EXPECT_EQ(run_admin(env.platform(), "true", "p"), Err("cancelled"));
    env.platform().tools.osascript = (env.base() / "missing-osascript").string();
    EXPECT_EQ(run_admin(env.platform(), "true", "p"), Err("install_failed"));
}

TEST(AppRunning, MatchesTheBundlesExecutableFolder) {
    test::StandinEnv env;
    const fs::path foo = env.system("/Applications/Foo.app");
    EXPECT_FALSE(app_running(env.platform(), foo));
    env.start_program(foo / "Contents/MacOS/Foo");
    EXPECT_TRUE(app_running(env.platform(), foo));
    EXPECT_FALSE(app_running(env.platform(), env.system("/Applications/Fo.app")));

    env.platform().tools.ps = (env.base() / "missing-ps").string();
    EXPECT_FALSE(app_running(env.platform(), foo));
}

TEST(AppRunning, ReadsLinesEndingInCarriageReturns) {
    test::StandinEnv env;
    env.platform().tools.ps = script(env, "ps", "printf '/sbin/launchd\\r\\n/Applications/Bar.app/Contents/MacOS/Bar\\r\\n/Applications/Baz.app/Contents/MacOSX/h'").string();
    EXPECT_TRUE(app_running(env.platform(), "/Applications/Bar.app"));
    EXPECT_FALSE(app_running(env.platform(), "/Applications/Bar.ap"));
    EXPECT_FALSE(app_running(env.platform(), "/sbin/launchd"));
    EXPECT_TRUE(app_running(env.platform(), "/Applications/Baz.app")); // any text may follow the needle
}

} // namespace
} // namespace kvo::installer
