/*
 * Tests the installer's process helpers against real shell children. quote_sh must carry any text
 * through sh unchanged. run must return untrimmed standard output on success and trimmed standard
 * error on failure, draining both pipes as it goes. spawn_detached must leave no zombie children,
 * even when no waiter thread can start. The zombie tests read /proc for this process's children
 * and run inside death tests, because they shrink the address-space limit and count zombies for
 * the whole process. run_admin and app_running are checked against the StandinEnv's recorded tool
 * calls and against small scripts written into its folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
    // owner_all replaces every permission bit, leaving read, write and execute for the owner only,
    // which is enough for the script to be executed through its shebang line.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(QuoteSh, WritesTheDocumentedForms) {
    EXPECT_EQ(quote_sh(""), "''");
    // A quote ends the quoted run, is written as an escaped quote, then the run reopens: a'b
    // becomes 'a', then \', then 'b'.
    EXPECT_EQ(quote_sh("a'b"), "'a'\\''b'");
    EXPECT_EQ(quote_sh("/Applications/My App.app"), "'/Applications/My App.app'");
}

TEST(QuoteSh, EveryTextSurvivesTheShellUnchanged) {
    const std::string texts[] = {
        "", "plain", "two words", "a'b", "'", "''", "$(echo injected)", "`echo injected`", "${HOME}", "line\nbreak",
        "back\\slash\\", "\"double\"", "semi; rm -rf /", "tab\there", "*?[a]", "~user", "ünïcödé", "-n",
    };
    for (const auto& text : texts) {
        // printf '%s' prints its one argument with no newline and no escape handling, so the
        // output equals the text only if the quoting kept it a single word with nothing expanded;
        // "-n" comes after the format, so it is never taken for an option.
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
    // Neither status 127 nor death by signal is reported differently from other failures: the
    // error is still the trimmed standard error. The invalid-byte cases show each bad byte
    // becoming the replacement character, and that trimming does not strip it.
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
    // seq 70000 yields 70000 words; each prints an x because %.0s consumes the word and prints
    // none of it, so standard error carries exactly 70000 bytes, which must all come back in the
    // error.
    auto failed = run("sh", {"-c", "head -c 300000 /dev/zero; printf 'x%.0s' $(seq 70000) >&2; exit 1"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), std::string(70000, 'x'));
}

TEST(Run, ToolThatCannotStartGivesTheSystemText) {
    // A start failure gives the system's text for ENOENT, both for an absolute path and for a name
    // looked up on PATH; spawn_wait instead returns the raw errno.
    EXPECT_EQ(run("/nonexistent/tool", {}), Err("No such file or directory"));
    EXPECT_EQ(run("kvo-no-such-tool-on-path", {"x"}), Err("No such file or directory"));
    auto spawned = spawn_wait("/nonexistent/tool", {});
    ASSERT_FALSE(spawned.has_value());
    EXPECT_EQ(spawned.error(), ENOENT);
}

// Children of this process, each (pid, state letter, command name).
struct Child {
    pid_t pid;
    char state;
    std::string name;
};
// Reads /proc/<entry>/stat for every entry; entries without one, and processes that ended
// meanwhile, fail getline and are skipped. The command name is taken between the first '(' and the
// last ')', so a name holding spaces or parentheses cannot shift the state and parent-pid fields
// that follow it.
std::vector<Child> children() {
    std::vector<Child> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.find('(') == std::string::npos || line.rfind(')') == std::string::npos)
            continue;
        const auto open = line.find('('), close = line.rfind(')');
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid())
            found.push_back({static_cast<pid_t>(std::stol(line.substr(0, open))), state,
                             line.substr(open + 1, close - open - 1)});
    }
    return found;
}

// Children of this process that ended and were never waited for.
int zombie_children() {
    int count = 0;
    for (const auto& child : children())
        count += child.state == 'Z';
    return count;
}

// Polls `done` until it holds, for at most a minute (far above the few milliseconds it takes).
bool eventually(const std::function<bool()>& done) {
    // steady_clock, so clock changes cannot shorten or stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts `tool` with room for the tool but none for a waiter thread's stack.
bool spawn_without_waiter(std::string_view tool, const std::vector<std::string>& args) {
    // The soft limit becomes the current total size plus 2 MiB; for example 50000 pages of 4096
    // bytes give 204800000 + 2097152 = 206897152 bytes.
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    const rlimit before = limit;
    long pages = 0;
    // The first field of statm is the total program size in pages.
    std::ifstream("/proc/self/statm") >> pages;
    limit.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + 2 * 1024 * 1024;
    ::setrlimit(RLIMIT_AS, &limit);
    const bool started = spawn_detached(tool, args).has_value();
    ::setrlimit(RLIMIT_AS, &before);
    return started;
}

// Exit codes of the death tests below: which step failed.
enum Step { PASSED = 0, FIRST_START = 2, FIRST_END, LATER_START, LATER_REAPED, STILL_RUNNING, KILLED };

TEST(SpawnDetached, StartsTheToolWhenNoWaiterThreadCanStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work under the address sanitizer";
#else
    // The threadsafe style runs the child as a fresh run of the test binary rather than forking
    // this multithreaded process; the child uses _Exit, skipping destructors and exit handlers,
    // and its code names the step that failed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!spawn_without_waiter("true", {}))
                std::_Exit(FIRST_START);
            // The first tool, which has no waiter, ends and lingers.
            if (!eventually([] { return zombie_children() == 1; }))
                std::_Exit(FIRST_END);
            // The next start reaps it; the later tool's own waiter reaps that one.
            if (!spawn_detached("true", {}).has_value())
                std::_Exit(LATER_START);
            std::_Exit(eventually([] { return zombie_children() == 0; }) ? PASSED : LATER_REAPED);
        },
        ::testing::ExitedWithCode(PASSED), "");
#endif
}

// The first sleep has no waiter of its own. Starting another tool while it runs must keep its pid
// pending, and a start made after it has been killed and become a zombie must reap it.
TEST(SpawnDetached, AToolStillRunningAtTheNextStartIsReapedOnceItEnds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work under the address sanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!spawn_without_waiter("sleep", {"600"}))
                std::_Exit(FIRST_START);
            // Started again while the first tool runs: it must stay known.
            if (!spawn_detached("true", {}).has_value())
                std::_Exit(LATER_START);
            const auto sleeping = [] {
                for (const auto& child : children())
                    if (child.name == "sleep")
                        return std::optional<Child>(child);
                return std::optional<Child>();
            };
            const auto first = sleeping();
            if (first)
                ::kill(first->pid, SIGKILL);
            if (!first || first->state == 'Z')
                std::_Exit(STILL_RUNNING);
            if (!eventually([&] { return sleeping() && sleeping()->state == 'Z'; }))
                std::_Exit(KILLED);
            // The start after its end reaps it before it returns.
            if (!spawn_detached("true", {}).has_value())
                std::_Exit(LATER_START);
            std::_Exit(sleeping() ? LATER_REAPED : PASSED);
        },
        ::testing::ExitedWithCode(PASSED), "");
#endif
}

TEST(Run, ArgumentsTravelSeparatelyAndUnquoted) {
    // The empty argument stays an argument, so the last %s prints nothing, and "$(x)" reaches
    // printf unexpanded, showing no shell stands in between.
    EXPECT_EQ(run("printf", {"%s|%s|%s", "a b", "$(x)", ""}), std::string("a b|$(x)|"));
}

TEST(RunAdmin, PassesExactlyEightArgumentsToOsascript) {
    test::StandinEnv env;
    // The marker name holds a space and double quotes, and the prompt holds quotes, an ampersand
    // and AppleScript text; both travel as argv items rather than being spliced into the
    // AppleScript, so none of it is interpreted, and the marker only appears if the shell script
    // ran.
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

// Each case is a fake osascript that prints the text on standard error and exits 1. The cancel
// markers are matched anywhere in the text; any other text becomes install_failed: followed by the
// trimmed text.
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
        // Every case rewrites the same script path and points the platform's osascript at it.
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
    // An osascript that cannot start gives a bare install_failed, with no colon and no text.
    EXPECT_EQ(run_admin(env.platform(), "true", "p"), Err("install_failed"));
}

// app_running looks for a process path containing the bundle path followed by /Contents/MacOS, so
// the shorter Fo.app does not match Foo's executable; if ps cannot start, the answer is false
// rather than an error.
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
    // The needle may be followed by any text, so MacOSX still matches, while /sbin/launchd lacks
    // the /Contents/MacOS part and does not.
    EXPECT_TRUE(app_running(env.platform(), "/Applications/Baz.app")); // any text may follow the needle
}

} // namespace
} // namespace kvo::installer
