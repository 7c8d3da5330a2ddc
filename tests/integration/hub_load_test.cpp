/*
 * Tests hub_load and hub_rescan through dispatch, against a loopback hosting inside a temporary
 * home with the catalog override variable cleared. start_load hands dispatch a callback that
 * fulfils a shared promise, so a test can start several loads and collect their answers later,
 * while answer_of waits up to 30 s and turns a missing or failed answer into an empty Json with a
 * recorded failure. The checks cover the order of feed results, the source label, the entries
 * stored in the shared Hub, and how a load behaves beside a busy install or another load.
 */
#include <gtest/gtest.h>

#include <future>

#include "catalog/sources.hpp"
#include "lib/dispatch.hpp"
#include "lib/hub.hpp"
#include "support/fake_app.hpp"
#include "support/hosting.hpp"
#include "support/temp_home.hpp"

namespace kvo {
namespace {

using test::HttpReply;

class HubLoad : public ::testing::Test {
protected:
    test::Hosting hosting;
    test::TempHome home;
    // Cleared so the hosting's catalog is read unless a test sets its own override.
    test::ScopedEnv no_override{catalog::OVERRIDE_VARIABLE, std::nullopt};
    test::FakeApp app{hosting.settings(), home.platform()};
    Hub hub;

    // Starts one hub_load; its answer arrives through the future.
    std::future<Result<Json>> start_load() {
        // The promise is shared because the callback may run on another thread after this function
        // has returned.
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        // dispatch reports whether it knew the command name; a false here means the load never
        // started.
        EXPECT_TRUE(dispatch(app, hub, "hub_load", Json::object(),
                             [promise](Result<Json> r) { promise->set_value(std::move(r)); }));
        return future;
    }

    static Json answer_of(std::future<Result<Json>>& future) {
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "hub_load never answered";
            // An empty Json makes the test's later checks fail instead of blocking on get.
            return Json();
        }
        auto answer = future.get();
        EXPECT_TRUE(answer.has_value());
        return answer ? *answer : Json();
    }

    Json load() {
        auto future = start_load();
        return answer_of(future);
    }

    Json rescan(const std::string& source) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        EXPECT_TRUE(dispatch(app, hub, "hub_rescan", Json{{"source", source}},
                             [promise](Result<Json> r) { promise->set_value(std::move(r)); }));
        return answer_of(future);
    }
};

TEST_F(HubLoad, AnswersEveryProductWithItsFeedInCatalogOrder) {
    hosting.put_catalog(test::catalog_text(
        {test::plugin_row("a"), test::plugin_row("b"), test::plugin_row("c")}));
    // The delay makes this feed finish last, so its first place in the answer shows results follow
    // catalog order, not arrival order.
    HttpReply slow = HttpReply::json(test::feed_text("v1.2.0", "fixes", "download/a.dmg"));
    slow.delay = std::chrono::milliseconds(200); // finishes last, still listed first
    hosting.put_feed("a.json", slow);
    // A 404 feed yields latest null with latest_error not_found, while a 500 yields server.
    hosting.put_feed("b.json", HttpReply::text(404, ""));
    hosting.put_feed("c.json", HttpReply::text(500, ""));

    const Json state = load();
    EXPECT_EQ(state["source"], "online");
    EXPECT_EQ(state["hub_version"], "1.2.9");
    const Json& products = state["products"];
    ASSERT_EQ(products.size(), 3u);
    EXPECT_EQ(products[0]["id"], "a");
    // The leading v of v1.2.0 is dropped and the url is resolved against the hosting.
    EXPECT_EQ(products[0]["latest"],
              (Json{{"version", "1.2.0"}, {"notes", "fixes"}, {"url", hosting.url_of("download/a.dmg")}}));
    EXPECT_EQ(products[0]["latest_error"], "");
    EXPECT_EQ(products[1]["id"], "b");
    EXPECT_TRUE(products[1]["latest"].is_null());
    EXPECT_EQ(products[1]["latest_error"], "not_found");
    EXPECT_EQ(products[2]["latest_error"], "server");

    // The shared list now holds the same entries.
    auto a = find(hub, "a");
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->latest);
    EXPECT_EQ(a->latest->version, "1.2.0");
    EXPECT_FALSE(find(hub, "b")->latest);
}

TEST_F(HubLoad, OverrideCatalogIsLabelledDevAndReplacesTheList) {
    hosting.put_catalog(test::catalog_text({test::plugin_row("a"), test::plugin_row("b")}));
    ASSERT_EQ(load()["products"].size(), 2u);

    // A local catalog without base_url still reads its feeds from the hosting.
    test::write_file(home.root() / "dev.json", test::catalog_text({test::plugin_row("only")}));
    // Scoped, so the override is removed again when the test ends.
    test::ScopedEnv override_set(catalog::OVERRIDE_VARIABLE, (home.root() / "dev.json").string());
    const Json state = load();
    EXPECT_EQ(state["source"], "dev");
    ASSERT_EQ(state["products"].size(), 1u);
    EXPECT_TRUE(state["products"][0]["latest"].is_null());
    EXPECT_EQ(state["products"][0]["latest_error"], "not_found");
    // Exactly one request reached the hosting for the dev catalog's feed.
    EXPECT_EQ(hosting.requests_to("updates/only.json").size(), 1u);
    // The dev list replaced the earlier one, so a is gone.
    EXPECT_FALSE(find(hub, "a"));
}

TEST_F(HubLoad, FallsBackToTheBuiltInCatalog) {
    // With the catalog answering 503, load falls back to the built-in list of five products,
    // labelled bundled.
    hosting.put_catalog(HttpReply::text(503, ""));
    hosting.put_feed("latest.json", test::feed_text("3.0.0", "", "download/ignored.dmg"));
    const Json state = load();
    EXPECT_EQ(state["source"], "bundled");
    ASSERT_EQ(state["products"].size(), 5u);
    // The application row's feed is in the shell's form: its installer comes from the catalog.
    const Json& pellow = state["products"][3];
    EXPECT_EQ(pellow["id"], "pellow");
    EXPECT_EQ(pellow["latest"]["version"], "3.0.0");
    EXPECT_EQ(pellow["latest"]["url"], hosting.url_of("download/Pellow_mac.dmg"));
    // The first built-in product has no feed on the hosting, so it shows not_found.
    EXPECT_EQ(state["products"][0]["latest_error"], "not_found");
}

// hub_load neither checks nor takes the busy flag of installs and uninstalls.
TEST_F(HubLoad, AnswersWhileAnInstallHoldsTheBusyFlag) {
    hosting.put_catalog(test::catalog_text({test::plugin_row("a")}));
    hosting.put_feed("a.json", test::feed_text("1.0.0"));
    // Holds the busy flag for the whole test, as an install would.
    BusyGuard install(hub);
    ASSERT_TRUE(install.acquired());
    const Json state = load();
    ASSERT_EQ(state["products"].size(), 1u);
    EXPECT_EQ(state["products"][0]["latest"]["version"], "1.0.0");
    EXPECT_TRUE(hub.busy()); // still the install's
}

// The page follows a load whose answer it cannot apply with a rescan: that rescan must answer the
// feeds this load stored, with the source it is given, and fetch nothing itself.
TEST_F(HubLoad, ARescanAnswersTheFeedsTheLastLoadStored) {
    hosting.put_catalog(test::catalog_text({test::plugin_row("a"), test::plugin_row("b")}));
    hosting.put_feed("a.json", HttpReply::text(500, ""));
    hosting.put_feed("b.json", test::feed_text("1.0.0"));
    load();
    // The rescan reuses the failed result stored by the load and echoes cache as its source.
    const Json before = rescan("cache");
    EXPECT_EQ(before["source"], "cache");
    EXPECT_TRUE(before["products"][0]["latest"].is_null());
    EXPECT_EQ(before["products"][0]["latest_error"], "server");

    // Only the next load can pick this new feed up; the rescan after it just reports what that
    // load stored.
    hosting.put_feed("a.json", test::feed_text("3.2"));
    const Json loaded = load();
    const Json after = rescan("online");
    EXPECT_EQ(after["source"], "online");
    EXPECT_EQ(after["products"][0]["latest_error"], "");
    ASSERT_TRUE(after["products"][0]["latest"].is_object()) << after.dump();
    EXPECT_EQ(after["products"][0]["latest"]["version"], "3.2");
    EXPECT_EQ(after["products"], loaded["products"]);
    // Two requests to a.json, one per load, prove neither rescan fetched anything.
    EXPECT_EQ(hosting.requests_to("updates/a.json").size(), 2u);
}

TEST_F(HubLoad, TwoLoadsAtOnceBothAnswer) {
    hosting.put_catalog(test::catalog_text({test::plugin_row("a"), test::plugin_row("b")}));
    HttpReply slow = HttpReply::json(test::feed_text("2.0.0"));
    slow.delay = std::chrono::milliseconds(300); // both loads are still waiting on it together
    hosting.put_feed("a.json", slow);
    hosting.put_feed("b.json", test::feed_text("1.0.0"));

    auto first = start_load();
    auto second = start_load();
    for (auto* future : {&first, &second}) {
        const Json state = answer_of(*future);
        ASSERT_EQ(state["products"].size(), 2u);
        EXPECT_EQ(state["products"][0]["latest"]["version"], "2.0.0");
        EXPECT_EQ(state["products"][1]["latest"]["version"], "1.0.0");
    }
    // Each load fetched the slow feed itself rather than sharing one request.
    EXPECT_EQ(hosting.requests_to("updates/a.json").size(), 2u);
}

} // namespace
} // namespace kvo
