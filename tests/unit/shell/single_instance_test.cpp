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
    auto first = SingleInstance::acquire(folder, {}, outcome);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(outcome, Outcome::First);

    Runtime runtime;
    std::promise<SecondStart> received;
    (*first)->listen(runtime, [&](SecondStart start) { received.set_value(std::move(start)); });

    auto second = SingleInstance::acquire(folder, {{"--flag", "é"}, "/elsewhere"}, outcome);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(outcome, Outcome::HandedOver);
    EXPECT_EQ(*second, nullptr);
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto start = future.get();
    EXPECT_EQ(start.args, (std::vector<std::string>{"--flag", "é"}));
    EXPECT_EQ(start.cwd, "/elsewhere");

    // Once released (as before a restart), the next start is the only copy.
    (*first)->release();
    auto next = SingleInstance::acquire(folder, {}, outcome);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(outcome, Outcome::First);
}

TEST(SingleInstance, TheFolderIsPrivate) {
    test::TempDir temp;
    const auto folder = temp.path() / "instance";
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
    std::filesystem::create_directory_symlink(temp.path(), temp.path() / "link");
    for (const char* name : {"file", "link"}) {
        Outcome outcome{};
        auto guard = SingleInstance::acquire(temp.path() / name, {}, outcome);
        EXPECT_FALSE(guard) << name;
    }
}

TEST(SingleInstance, FolderFollowsTheRuntimeFolderOrTheCache) {
    test::TempDir temp;
    {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
        EXPECT_EQ(instance_folder("com.morvainaudio.hub"), temp.path() / "com.morvainaudio.hub");
    }
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    test::ScopedEnv home("HOME", temp.path().string());
    EXPECT_EQ(instance_folder("com.morvainaudio.hub"), temp.path() / ".cache" / "com.morvainaudio.hub");
}

} // namespace
} // namespace kvo::shell
