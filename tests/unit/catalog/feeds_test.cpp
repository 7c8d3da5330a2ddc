/*
 * Tests how a product's update feed becomes a release. with_time_query appends a t= second only to
 * web addresses. latest resolves the feed against the base, fetches it from the loopback Hosting
 * and reads the version, notes and installer address from the JSON. latest_all runs many feeds
 * together and keeps the results in input order. Failures are compared only as the codes
 * not_found, server and network.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "catalog/feeds.hpp"
#include "catalog/sources.hpp"
#include "support/hosting.hpp"
#include "support/temp_home.hpp"

namespace kvo::catalog {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::Hosting;

// Builds a minimal product that differs only in feed path, feed kind and an optional macOS
// download; an empty macos_download leaves downloads without a macos key, so the fallback cases
// can see no installer.
Product product_with(std::string feed, std::string feed_kind = "plugin", std::string macos_download = {}) {
    Product p;
    p.id = "p";
    p.name = "P";
    p.kind = "plugin";
    p.feed = std::move(feed);
    p.feed_kind = std::move(feed_kind);
    if (!macos_download.empty())
        p.downloads["macos"] = std::move(macos_download);
    return p;
}

// Wall-clock seconds since the epoch, the unit the t= query carries; taken before and after the
// fetches so the sent value can be bracketed.
long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The web-address rule is case-sensitive, so an uppercase scheme and any file address keep their
// text unchanged. For a web address the separator depends on whether a ? appears anywhere, even
// inside a fragment: x.json#a?b gets &t=42.
TEST(Feeds, TimeQueryGoesOnWebAddressesOnly) {
    struct Case {
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h/x.json", "https://h/x.json?t=42"},
        {"http://h/x.json?a=1", "http://h/x.json?a=1&t=42"},
        {"https://h/x.json#frag", "https://h/x.json#frag?t=42"}, // after the fragment: never sent
        {"https://h/x.json#a?b", "https://h/x.json#a?b&t=42"},
        {"/srv/x.json", "/srv/x.json"},
        {"file:///srv/x.json?a=1", "file:///srv/x.json?a=1"},
        {"HTTPS://h/x.json", "HTTPS://h/x.json"}, // a local path by the address rule
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_time_query(c.address, 42), c.expected) << c.address;
}

// One feed has no query and one has its own, so t= must be the whole query in the first and must
// follow x=1 in the second.
TEST(Feeds, WebFeedIsAskedWithTheCurrentSecond) {
    Hosting hosting;
    hosting.put_feed("p.json", test::feed_text("1.0"));
    hosting.put_feed("q.json", test::feed_text("2.0"));
    const auto before = now_seconds();
    ASSERT_TRUE(latest(hosting.settings(), hosting.base_url(), product_with("updates/p.json")));
    ASSERT_TRUE(latest(hosting.settings(), hosting.base_url(), product_with("updates/q.json?x=1")));
    const auto after = now_seconds();

    auto p = hosting.requests_to("updates/p.json");
    auto q = hosting.requests_to("updates/q.json");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(q.size(), 1u);
    // The sent second must lie between the readings taken around both calls; for example,
    // before=100 and after=101 accept only 100 or 101, so a fixed or stale value fails.
    ASSERT_TRUE(p[0].query.starts_with("t="));
    const auto t = std::stoll(p[0].query.substr(2));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_TRUE(q[0].query.starts_with("x=1&t=")) << q[0].query;
    // Feed requests carry the same User-Agent as the other fetches.
    EXPECT_EQ(p[0].header("User-Agent"), "KVO-Hub/1.2.9");
}

// The version must end up a non-empty string: v1.4.0 becomes 1.4.0 and vv2 becomes 2, but V2 stays
// as it is. The document must be exactly one JSON object with no byte-order mark and no trailing
// text; any other shape reports server.
TEST(Feeds, FeedDocumentsGiveTheirRelease) {
    Hosting hosting;
    const std::string base = hosting.base_url();
    const std::string shell = hosting.settings().shell_feed_kind;
    struct Case {
        const char* name;
        std::string document;
        std::string feed_kind;
        std::string download; // the product's downloads "macos"
        Result<Latest> expected;
    };
    // The installer comes from the feed's macos string when it is a non-empty string, resolved
    // against the base unless already absolute; otherwise it comes from the product's macos
    // download. A feed whose kind equals the settings' shell kind ignores its macos field.
    const Case cases[] = {
        {"v removed", R"({"version":"v1.4.0","notes":"n"})", "plugin", "", Latest{"1.4.0", "n", ""}},
        {"every v removed", R"({"version":"vv2"})", "plugin", "", Latest{"2", "", ""}},
        {"capital V kept", R"({"version":"V2"})", "plugin", "", Latest{"V2", "", ""}},
        {"no v", R"({"version":"3.1"})", "plugin", "", Latest{"3.1", "", ""}},
        {"only v", R"({"version":"v"})", "plugin", "", Err("server")},
        {"empty version", R"({"version":""})", "plugin", "", Err("server")},
        {"number version", R"({"version":1.4})", "plugin", "", Err("server")},
        {"no version", R"({"notes":"n"})", "plugin", "", Err("server")},
        {"array", R"(["1.0"])", "plugin", "", Err("server")},
        {"not json", "<html>", "plugin", "", Err("server")},
        {"trailing text", R"({"version":"1"} x)", "plugin", "", Err("server")},
        {"byte-order mark", "\xEF\xBB\xBF" R"({"version":"1"})", "plugin", "", Err("server")},
        {"null notes", R"({"version":"1","notes":null})", "plugin", "", Latest{"1", "", ""}},
        {"feed names installer", R"({"version":"1","macos":"download/x.dmg"})", "plugin", "download/y.dmg",
         Latest{"1", "", base + "download/x.dmg"}},
        {"empty macos falls back", R"({"version":"1","macos":""})", "plugin", "download/y.dmg",
         Latest{"1", "", base + "download/y.dmg"}},
        {"macos of another type", R"({"version":"1","macos":5})", "plugin", "download/y.dmg",
         Latest{"1", "", base + "download/y.dmg"}},
        {"absolute macos kept", R"({"version":"1","macos":"https://cdn.example/x.pkg"})", "plugin", "",
         Latest{"1", "", "https://cdn.example/x.pkg"}},
        {"no installer at all", R"({"version":"1"})", "plugin", "", Latest{"1", "", ""}},
        {"shell feed ignores macos", R"({"version":"1","macos":"download/x.dmg"})", shell, "download/App.dmg",
         Latest{"1", "", base + "download/App.dmg"}},
        {"shell feed without download", R"({"version":"1","macos":"download/x.dmg"})", shell, "", Latest{"1", "", ""}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own feed file, so no case can read the document of an earlier one.
        const std::string file = "f" + std::to_string(n++) + ".json";
        hosting.put_feed(file, c.document);
        auto result = latest(hosting.settings(), base, product_with("updates/" + file, c.feed_kind, c.download));
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

// An empty feed path and a 404 both give not_found, a 500 gives server, a port with nothing
// listening gives network, and a missing local file gives not_found.
TEST(Feeds, FailuresGiveTheirCodes) {
    Hosting hosting;
    hosting.put_feed("gone.json", HttpReply::text(404, ""));
    hosting.put_feed("broken.json", HttpReply::text(500, ""));
    std::string closed;
    {
        // The server is destroyed when this block ends, leaving an address whose port no longer
        // answers.
        test::HttpServer gone;
        closed = gone.url("/x.json");
    }
    struct Case {
        std::string feed;
        const char* error;
    };
    const Case cases[] = {
        {"", "not_found"}, {"updates/gone.json", "not_found"}, {"updates/broken.json", "server"},
        {closed, "network"}, {"file:///no/such/feed.json", "not_found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(latest(hosting.settings(), hosting.base_url(), product_with(c.feed)), Err(c.error)) << c.feed;
    EXPECT_EQ(hosting.server().requests().size(), 2u); // no request for a missing feed or a local one
}

TEST(Feeds, LocalFeedsAreReadWithoutQuery) {
    test::TempDir dir;
    test::write_file(dir.path() / "updates/p.json", test::feed_text("v2.0", "", "download/p.pkg"));
    const Settings settings = built_in_settings();
    const std::string folder = dir.path().string() + "/";

    // A base that is a file address or a local folder keeps the feed and installer under it.
    for (const std::string& base : {"file://" + folder, folder}) {
        auto release = latest(settings, base, product_with("updates/p.json"));
        ASSERT_TRUE(release) << base << ": " << release.error();
        EXPECT_EQ(release->version, "2.0");
        EXPECT_EQ(release->url, base + "download/p.pkg");
    }
    // A feed that is itself a file address is read directly, so the unreachable web base is never
    // used.
    auto absolute = latest(settings, "https://unused.example/", product_with("file://" + folder + "updates/p.json"));
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->version, "2.0");
}

// A fifth, missing feed at the end must still report not_found at its own index while the others
// succeed.
TEST(Feeds, AllFeedsRunAtOnceAndAnswerInCatalogOrder) {
    // Each feed answers only once all of them have been asked for, so feeds fetched one after
    // another could not pass; the first feed answers last.
    const int count = 4;
    std::mutex mutex;
    std::condition_variable asked_changed;
    int asked = 0;
    Hosting hosting;
    std::vector<Product> products;
    for (int i = 0; i < count; ++i) {
        HttpReply reply = HttpReply::json(test::feed_text(std::to_string(i) + ".0"));
        // Delays fall by 100 ms per index (300, 200, 100 and 0), so the feeds finish in the
        // reverse of catalog order.
        reply.delay = std::chrono::milliseconds(300 - 100 * i);
        // The handler captures the counters by reference and the reply by value, because reply is
        // rebuilt on each pass of the loop.
        hosting.server().route("/updates/p" + std::to_string(i) + ".json", [&, reply](const test::HttpRequest&) {
            std::unique_lock lock(mutex);
            // Each arrival bumps the shared count under the mutex and wakes every waiting handler,
            // so each one rechecks asked >= count.
            ++asked;
            asked_changed.notify_all();
            // A limit far above the moment the others take to arrive.
            if (!asked_changed.wait_for(lock, 60s, [&] { return asked >= count; }))
                return HttpReply::text(503, "the other feeds were not asked for meanwhile");
            return reply;
        });
        products.push_back(product_with("updates/p" + std::to_string(i) + ".json"));
    }
    products.push_back(product_with("updates/missing.json"));

    auto results = latest_all(hosting.settings(), hosting.base_url(), products);

    // Results line up with products by index, not by finishing time.
    ASSERT_EQ(results.size(), products.size());
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(results[i]) << i << ": " << results[i].error();
        EXPECT_EQ(results[i]->version, std::to_string(i) + ".0");
    }
    EXPECT_EQ(results[count], Err("not_found"));
}

} // namespace
} // namespace kvo::catalog
