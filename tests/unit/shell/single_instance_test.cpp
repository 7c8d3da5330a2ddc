/*
 * Tests SingleInstance. acquire claims a folder and either becomes the first copy and returns a
 * guard, or hands its arguments and working folder to the running copy and returns null. The first
 * copy's listen delivers each later start through a Runtime callback, and release frees the claim
 * so a restarted program can become first again. acquire_first walks candidate folders in order
 * and passes over ones in the way, and instance_folders chooses those candidates from the
 * environment.
 */
#include "shell/single_instance.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace kvo::shell {
namespace {

using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;

TEST(SingleInstance, ALaterStartIsHandedToTheRunningCopy) {
    test::TempDir temp;
    const auto folder = temp.path() / "com.morvainaudio.hub";
    Outcome outcome{};
    // The outcome is an out-parameter, filled alongside the returned guard.
    auto first = SingleInstance::acquire(folder, {}, outcome);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(outcome, Outcome::First);

    Runtime runtime;
    std::promise<SecondStart> received;
    (*first)->listen(runtime, [&](SecondStart start) { received.set_value(std::move(start)); });

    // The second start passes its arguments, a non-ASCII one included, and its working folder, and
    // gets no guard back.
    auto second = SingleInstance::acquire(folder, {{"--flag", "é"}, "/elsewhere"}, outcome);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(outcome, Outcome::HandedOver);
    EXPECT_EQ(*second, nullptr);
    auto future = received.get_future();
    // Delivery runs on the runtime, so the test waits for it instead of reading at once.
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto start = future.get();
    EXPECT_EQ(start.args, (std::vector<std::string>{"--flag", "é"}));
    EXPECT_EQ(start.cwd, "/elsewhere");

    // Once released (as before a restart), the next start is the only copy.
    (*first)->release();
    // After release the same folder can be claimed anew.
    auto next = SingleInstance::acquire(folder, {}, outcome);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(outcome, Outcome::First);
}

TEST(SingleInstance, TheFolderIsPrivate) {
    test::TempDir temp;
    const auto folder = temp.path() / "instance";
    // The folder already exists and is readable by all, so acquiring must tighten it to
    // owner-only.
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    Outcome outcome{};
    auto guard = SingleInstance::acquire(folder, {}, outcome);
    ASSERT_TRUE(guard) << guard.error();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstance, RefusesAFolderThatIsNotAFolder) {
    test::TempDir temp;
    std::ofstream(temp.path() / "file") << "x";
    // Neither a plain file nor a symlink to a real folder is accepted as the folder.
    std::filesystem::create_directory_symlink(temp.path(), temp.path() / "link");
    for (const char* name : {"file", "link"}) {
        Outcome outcome{};
        auto guard = SingleInstance::acquire(temp.path() / name, {}, outcome);
        EXPECT_FALSE(guard) << name;
    }
}

TEST(SingleInstance, ArgumentsPastTheLimitAreStillHandedOver) {
    test::TempDir temp;
    const auto folder = temp.path() / "instance";
    Outcome outcome{};
    auto first = SingleInstance::acquire(folder, {}, outcome);
    ASSERT_TRUE(first) << first.error();
    Runtime runtime;
    std::promise<SecondStart> received;
    (*first)->listen(runtime, [&](SecondStart start) { received.set_value(std::move(start)); });

    // Control characters take six bytes each once written as JSON.
    const std::vector<std::string> args{"--first", std::string(40000, 'a'), std::string(20000, '\x01'), "--last"};
    // The third argument grows to 120000 bytes as JSON and passes the limit, so it and every later
    // argument are dropped while the first two still arrive.
    auto second = SingleInstance::acquire(folder, {args, "/elsewhere"}, outcome);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(outcome, Outcome::HandedOver);
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    const auto start = future.get();
    EXPECT_EQ(start.args, (std::vector<std::string>{"--first", std::string(40000, 'a')}));
    EXPECT_EQ(start.cwd, "/elsewhere");
    (*first)->release();
}

TEST(SingleInstance, FoldersAreNamedByUserAndAlwaysFit) {
    test::TempDir temp;
    // Folder names end with the effective user id, so each user gets a name of their own.
    const std::string name = "com.morvainaudio.hub-" + std::to_string(::geteuid());
    // A 90-character folder name makes the socket paths below it too long, so such places are left
    // out.
    const auto long_home = temp.path() / std::string(90, 'h');
    std::filesystem::create_directories(long_home);
    struct Case {
        const char* what;
        std::optional<std::string> runtime;
        std::filesystem::path home;
        std::optional<std::string> temporary;
        std::vector<std::filesystem::path> expected;
    } cases[] = {
        {"runtime folder, then the cache, then /tmp", temp.path().string(), temp.path(), std::nullopt,
         {temp.path() / name, temp.path() / ".cache" / name, std::filesystem::path("/tmp") / name}},
        {"no runtime folder", std::nullopt, temp.path(), std::nullopt, {temp.path() / ".cache" / name, "/tmp/" + name}},
        {"no runtime folder and a long home: /tmp alone fits", std::nullopt, long_home, std::nullopt,
         {"/tmp/" + name}},
        {"the temporary folder before /tmp", std::nullopt, long_home, temp.path().string(),
         {temp.path() / name, "/tmp/" + name}},
        {"a long temporary folder is left out", std::nullopt, long_home, long_home.string(), {"/tmp/" + name}},
    };
    for (const auto& c : cases) {
        // Each case sets or unsets the variables for its own scope. XDG_CACHE_HOME is always
        // unset, so the cache falls back to HOME/.cache.
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        test::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
        test::ScopedEnv home("HOME", c.home.string());
        test::ScopedEnv temporary("TMPDIR", c.temporary);
        EXPECT_EQ(instance_folders("com.morvainaudio.hub"), c.expected) << c.what;
    }
}

TEST(SingleInstance, AFolderInTheWayPassesToTheNextPlace) {
    test::TempDir temp;
    std::ofstream(temp.path() / "file") << "x";
    // A file sits at the first path, so acquire_first must go on to the next one.
    std::vector<std::filesystem::path> folders{temp.path() / "file", temp.path() / "free"};
    // Only root can give a folder to another user, so this case runs only then, and that
    // foreign-owned folder must also be passed over.
    if (::geteuid() == 0) {
        // A folder left by a copy run as another user.
        std::filesystem::create_directory(temp.path() / "other");
        ASSERT_EQ(::chown((temp.path() / "other").c_str(), 54321, 54321), 0);
        folders.insert(folders.begin(), temp.path() / "other");
    }
    Outcome outcome{};
    auto first = SingleInstance::acquire_first(folders, {}, outcome);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(outcome, Outcome::First);
    // The socket is created in the first usable folder.
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "free" / "instance.sock"));

    // The next start finds the running copy by the same rule.
    Runtime runtime;
    std::promise<void> received;
    (*first)->listen(runtime, [&](SecondStart) { received.set_value(); });
    // A second start that walks the same list reaches the socket in the same folder and hands
    // over.
    auto second = SingleInstance::acquire_first(folders, {}, outcome);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(outcome, Outcome::HandedOver);
    EXPECT_EQ(received.get_future().wait_for(60s), std::future_status::ready);
    (*first)->release();
}

TEST(SingleInstance, NoPlaceLeftSaysWhatToRemove) {
    test::TempDir temp;
    std::ofstream(temp.path() / "a") << "x";
    std::ofstream(temp.path() / "b") << "x";
    Outcome outcome{};
    // Both candidates are files, so nothing can be claimed, and the error names each path to
    // remove.
    auto guard = SingleInstance::acquire_first({temp.path() / "a", temp.path() / "b"}, {}, outcome);
    ASSERT_FALSE(guard);
    EXPECT_NE(guard.error().find("remove " + (temp.path() / "a").string() + " or " + (temp.path() / "b").string() +
                                 " and start again"),
              std::string::npos)
        << guard.error();
}

} // namespace
} // namespace kvo::shell
