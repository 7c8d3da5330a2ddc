// hub_load against a loopback hosting: 50 products, every feed answering after 200 ms.
// Prints hub_load's wall time next to one feed's latency; the feeds should overlap.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/feeds.hpp"
#include "catalog/sources.hpp"
#include "lib/commands.hpp"
#include "lib/hub.hpp"
#include "support/fake_app.hpp"
#include "support/hosting.hpp"
#include "support/temp_home.hpp"

namespace {

constexpr int PRODUCTS = 50;
constexpr std::chrono::milliseconds FEED_DELAY{200};
constexpr int ROUNDS = 5;
constexpr double TARGET_RATIO = 1.5;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    using namespace kvo;
    test::Hosting hosting;
    test::TempHome home;
    test::ScopedEnv no_override(catalog::OVERRIDE_VARIABLE, std::nullopt);

    std::vector<Json> rows;
    for (int i = 0; i < PRODUCTS; ++i) {
        const std::string id = "p" + std::to_string(i);
        rows.push_back(test::plugin_row(id));
        auto reply = test::HttpReply::json(test::feed_text("1.0." + std::to_string(i), "", "download/" + id + ".dmg"));
        reply.delay = FEED_DELAY;
        hosting.put_feed(id + ".json", reply);
    }
    hosting.put_catalog(test::catalog_text(rows));

    test::FakeApp app(hosting.settings(), home.platform());
    Hub hub;

    const auto product = *catalog::parse(test::catalog_text({rows[0]}));
    double single = 1e9, whole = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        if (!catalog::latest(app.settings(), hosting.base_url(), product.products[0])) {
            std::fprintf(stderr, "feed read failed\n");
            return 1;
        }
        single = std::min(single, seconds_since(start));

        start = std::chrono::steady_clock::now();
        auto state = hub_load(app, hub);
        whole = std::min(whole, seconds_since(start));
        if (!state || (*state)["source"] != "online" || (*state)["products"].size() != PRODUCTS) {
            std::fprintf(stderr, "hub_load did not load the hosting's catalog\n");
            return 1;
        }
    }

    const double ratio = whole / single;
    std::printf("hub_load of %d products, feeds delayed %lld ms (best of %d)\n", PRODUCTS,
                static_cast<long long>(FEED_DELAY.count()), ROUNDS);
    std::printf("  one feed:  %7.1f ms\n", single * 1000);
    std::printf("  hub_load:  %7.1f ms\n", whole * 1000);
    std::printf("  ratio:     %7.2f (target <= %.1f) %s\n", ratio, TARGET_RATIO, ratio <= TARGET_RATIO ? "ok" : "MISSED");
    return ratio <= TARGET_RATIO ? 0 : 2;
}
