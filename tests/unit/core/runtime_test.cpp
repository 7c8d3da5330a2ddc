/*
 * Tests that Runtime's blocking jobs, run inside spawned tasks, do not hold up other tasks even
 * when they far outnumber cores, and that blocking returns its job's value. A last test checks
 * that to_page_text replaces invalid UTF-8 instead of throwing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace kvo {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, LongBlockingWaitsDoNotStarveOtherTasks) {
    Runtime runtime;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> waiting = 0;

    // Far more long waits than cores, each inside a task, as sign-ins waiting for their redirect.
    constexpr int LONG_WAITS = 64;
    std::latch finished(LONG_WAITS);
    for (int i = 0; i < LONG_WAITS; ++i)
        runtime.spawn([&] {
            runtime.blocking([&] {
                ++waiting;
                // Every long job parks here until release is set, so all 64 stay blocked while the
                // quick task runs.
                released.wait();
                return 0;
            });
            finished.count_down();
        });

    std::promise<int> quick;
    runtime.spawn([&] { quick.set_value(runtime.blocking([] { return 42; })); });
    auto answer = quick.get_future();
    // The quick job must finish while the long ones still wait; if blocking jobs held every task
    // thread, this wait would run out after 60 seconds.
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 42);

    // Release comes only after the quick answer, proving the quick task did not wait on the long
    // ones; the latch then shows every long job ran.
    release.set_value();
    finished.wait();
    EXPECT_EQ(waiting.load(), LONG_WAITS);
}

TEST(Runtime, BlockingReturnsTheJobsValue) {
    Runtime runtime;
    EXPECT_EQ(runtime.blocking([] { return std::string("done"); }), "done");
}

TEST(PageText, InvalidUtf8IsReplacedNotThrown) {
    Json value = {{"path", std::string("/Applications/\xff\xfe.app")}};
    std::string text;
    ASSERT_NO_THROW(text = to_page_text(value));
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
}

} // namespace
} // namespace kvo
