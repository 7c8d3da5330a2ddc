// Runs for the full 20 s of the catalog's and feeds' one total time-out (ctest label "slow").

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "catalog/feeds.hpp"
#include "catalog/sources.hpp"
#include "support/hosting.hpp"

namespace kvo::catalog {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;

Product with_feed(std::string id) {
    Product product;
    product.id = id;
    product.name = id;
    product.kind = "plugin";
    product.feed = "updates/" + id + ".json";
    return product;
}

TEST(RequestTimeout, CatalogAndFeedReadsThatNeverEndAreNetworkAfterTwentySeconds) {
    test::Hosting hosting;
    HttpReply silent;
    silent.stall_before_head = true;
    hosting.put_catalog(silent);
    hosting.put_feed("silent.json", silent);
    HttpReply dribble = HttpReply::json(test::feed_text("1.0.0") + std::string(1000, ' '));
    dribble.stall_after = 10; // the head and a little body, then nothing: the time-out covers the body too
    hosting.put_feed("dribble.json", dribble);

    const auto started = std::chrono::steady_clock::now();
    auto catalog = std::async(std::launch::async, [&] { return fetch_text(hosting.url_of("catalog.json")); });
    auto feeds = std::async(std::launch::async, [&] {
        return latest_all(hosting.settings(), hosting.base_url(), {with_feed("silent"), with_feed("dribble")});
    });
    // Without the time-out the reads would wait for ever: end them by closing the hosting.
    if (feeds.wait_until(started + 3 * REQUEST_TIMEOUT) != std::future_status::ready) {
        ADD_FAILURE() << "no time-out ended the reads";
        hosting.server().stop();
    }
    EXPECT_EQ(catalog.get(), Err("network"));
    const auto results = feeds.get();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], Err("network"));
    EXPECT_EQ(results[1], Err("network"));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, REQUEST_TIMEOUT - 500ms);
    EXPECT_LT(elapsed, 2 * REQUEST_TIMEOUT); // ended by the time-out, well before the hosting is closed
}

} // namespace
} // namespace kvo::catalog
