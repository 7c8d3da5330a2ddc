#include "shell/main_queue.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

namespace kvo::shell {
namespace {

using namespace std::chrono_literals;

std::string numbered(int n) { return "s(" + std::to_string(n) + ")"; }

// The numbers of the scripts a text holds, in the order it runs them.
std::vector<int> numbers_in(const std::string& text) {
    std::vector<int> found;
    for (auto at = text.find("s("); at != std::string::npos; at = text.find("s(", at + 2))
        found.push_back(std::stoi(text.substr(at + 2)));
    return found;
}

std::vector<int> range(int from, int to) {
    std::vector<int> values;
    for (int n = from; n < to; ++n)
        values.push_back(n);
    return values;
}

// Runs the main loop (this thread's default context) until `done` or a generous time-out.
template <class Done> bool run_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return true;
}

TEST(MainQueue, ScriptsWaitingTogetherRunAsOneTextBeforeWorkPostedAfterThem) {
    // Each entry: the numbers of the scripts one text ran, or {-1} for the job.
    std::vector<std::vector<int>> log;
    std::vector<std::string> texts;
    MainQueue queue([&](const std::string& text) {
        texts.push_back(text);
        log.push_back(numbers_in(text));
    });
    for (int n = 0; n < 100; ++n)
        queue.post_script(numbered(n));
    queue.post([&] { log.push_back({-1}); });
    queue.post_script(numbered(100));
    queue.post([&] { log.push_back({-1}); });
    for (int n = 101; n < 150; ++n)
        queue.post_script(numbered(n));

    ASSERT_TRUE(run_until([&] { return log.size() == 5; }));
    EXPECT_EQ(log, (std::vector<std::vector<int>>{range(0, 100), {-1}, {100}, {-1}, range(101, 150)}));
    EXPECT_EQ(texts.at(1), "s(100)") << "a script on its own runs as it is";
}

TEST(MainQueue, ALongRunOfScriptsIsCutAtTheBatchLimitInOrder) {
    const std::string half(SCRIPT_BATCH_LIMIT / 2 - 100, ' ');
    const std::string huge(SCRIPT_BATCH_LIMIT * 2, ' ');
    std::vector<std::vector<int>> log;
    MainQueue queue([&](const std::string& text) {
        EXPECT_TRUE(text.size() <= SCRIPT_BATCH_LIMIT + 1024 || numbers_in(text).size() == 1) << text.size();
        log.push_back(numbers_in(text));
    });
    for (int n = 0; n < 5; ++n)
        queue.post_script(numbered(n) + half);
    queue.post_script(numbered(5) + huge);
    queue.post_script(numbered(6));
    queue.post_script(numbered(7));

    ASSERT_TRUE(run_until([&] { return log.size() == 5; }));
    EXPECT_EQ(log, (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {4}, {5}, {6, 7}}));
}

TEST(MainQueue, ScriptsFromAWorkerAreAllRunInOrderBeforeEachLaterAnswer) {
    constexpr int COUNT = 20000;
    constexpr int ANSWER_EVERY = 997;
    std::vector<int> delivered;
    std::vector<std::pair<int, int>> answers; // scripts posted before the answer, scripts run when it ran
    MainQueue queue([&](const std::string& text) {
        for (int n : numbers_in(text))
            delivered.push_back(n);
    });
    std::thread worker([&] {
        for (int n = 0; n < COUNT; ++n) {
            queue.post_script(numbered(n));
            if ((n + 1) % ANSWER_EVERY == 0)
                queue.post([&, posted = n + 1] { answers.emplace_back(posted, static_cast<int>(delivered.size())); });
        }
    });
    const bool finished = run_until([&] { return delivered.size() >= COUNT; });
    worker.join();
    ASSERT_TRUE(finished) << delivered.size() << " of " << COUNT;
    EXPECT_EQ(delivered, range(0, COUNT));
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(COUNT / ANSWER_EVERY));
    for (const auto& [posted, run] : answers)
        EXPECT_EQ(run, posted) << "an answer ran before the scripts posted ahead of it";
}

TEST(MainQueue, ThePageGetsAtMostOneScriptPerFrameAndTheRestJoined) {
    constexpr int COUNT = 3000;
    std::vector<int> delivered;
    std::vector<std::chrono::steady_clock::time_point> runs;
    MainQueue queue([&](const std::string& text) {
        runs.push_back(std::chrono::steady_clock::now());
        for (int n : numbers_in(text))
            delivered.push_back(n);
    });
    // A steady stream over about a tenth of a second.
    std::thread worker([&] {
        for (int n = 0; n < COUNT; ++n) {
            queue.post_script(numbered(n));
            if (n % 30 == 0)
                std::this_thread::sleep_for(1ms);
        }
    });
    const bool finished = run_until([&] { return delivered.size() >= COUNT; });
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(delivered, range(0, COUNT));
    for (std::size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i] - runs[i - 1], SCRIPT_INTERVAL) << "scripts " << i - 1 << " and " << i;
    // Joined: fewer runs than scripts, at most one a frame however long a busy machine stretched the stream.
    EXPECT_LT(runs.size(), static_cast<std::size_t>(COUNT));
    ASSERT_FALSE(runs.empty());
    EXPECT_LE(runs.size(), static_cast<std::size_t>((runs.back() - runs.front()) / SCRIPT_INTERVAL) + 1);
}

TEST(MainQueue, AJobThatPausesHoldsBackWhatWaitsBehindItAndWhatComesLaterUntilResumed) {
    // Each entry: a script's number, or -1 for the paused job's own late work, -2 for a later job.
    std::vector<int> log;
    MainQueue queue([&](const std::string& text) {
        for (int n : numbers_in(text))
            log.push_back(n);
    });
    queue.post_script(numbered(0));
    queue.post([&] { queue.pause(); });
    queue.post_script(numbered(1));
    queue.post([&] { log.push_back(-2); });
    ASSERT_TRUE(run_until([&] { return log.size() == 1; }));
    // Posted while paused, from another thread and from this one.
    std::thread([&] { queue.post_script(numbered(2)); }).join();
    queue.post([&] { log.push_back(-2); });
    for (int n = 0; n < 20; ++n)
        g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2 * SCRIPT_INTERVAL);
    for (int n = 0; n < 20; ++n)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(log, std::vector<int>{0}) << "nothing runs while paused";

    // The paused job's work finishes (an answer) and the queue goes on behind it.
    log.push_back(-1);
    queue.resume();
    ASSERT_TRUE(run_until([&] { return log.size() == 6; }));
    EXPECT_EQ(log, (std::vector<int>{0, -1, 1, -2, 2, -2}));
}

} // namespace
} // namespace kvo::shell
