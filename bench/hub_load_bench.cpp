// hub_load against a loopback hosting: 50 products, every feed answering after 200 ms. In each
// round, in turn-changing order: one feed read by catalog::latest, a bare reader (libcurl's multi
// interface fetching the catalog and the same 50 feeds at once, bodies dropped: the floor for
// these requests), and hub_load. Prints the medians and the medians of the per-round ratios of
// hub_load to the floor and to the one feed; exits 1 when a target is missed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "bench_figures.hpp"
#include "catalog/feeds.hpp"
#include "catalog/sources.hpp"
#include "lib/commands.hpp"
#include "lib/hub.hpp"
#include "support/fake_app.hpp"
#include "support/hosting.hpp"
#include "support/temp_home.hpp"

namespace {

using kvo::bench::median;
using kvo::bench::verdict;

constexpr int PRODUCTS = 50;
constexpr std::chrono::milliseconds FEED_DELAY{200};
constexpr int DEFAULT_ROUNDS = 9;
constexpr double TARGET_FLOOR_RATIO = 1.25; // hub_load / the bare reader
constexpr double TARGET_ONE_RATIO = 1.5;    // hub_load / one feed

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returning the whole length tells libcurl the body was taken; returning less would abort the
// transfer.
size_t drop_body(char*, size_t size, size_t count, void*) { return size * count; }

// Fetches every address at once on one multi handle; true when all answered 200.
bool bare_read(const std::vector<std::string>& urls) {
    // The easy handles are declared after the multi handle, so they are destroyed before it; each
    // one is removed from the multi handle in the final loop first.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    std::vector<std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>> easies;
    for (const auto& url : urls) {
        easies.emplace_back(curl_easy_init(), curl_easy_cleanup);
        CURL* easy = easies.back().get();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop_body);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_multi_add_handle(multi.get(), easy);
    }
    // Starting at 1 enters the loop; perform then sets running to the count of transfers still
    // open, and poll waits up to 1000 ms for activity only while some remain.
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return false;
        if (running && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
            return false;
    }
    bool ok = true;
    // Every handle is read and removed even after one fails; a transfer that got no response
    // leaves status 0, which counts as a failure.
    for (auto& easy : easies) {
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        ok = ok && status == 200;
        curl_multi_remove_handle(multi.get(), easy.get());
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    using namespace kvo;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::Hosting hosting;
    test::TempHome home;
    // Held for all of main, so every measurement runs with the variable named by
    // catalog::OVERRIDE_VARIABLE set to no value.
    test::ScopedEnv no_override(catalog::OVERRIDE_VARIABLE, std::nullopt);

    std::vector<Json> rows;
    for (int i = 0; i < PRODUCTS; ++i) {
        const std::string id = "p" + std::to_string(i);
        rows.push_back(test::plugin_row(id));
        // Product i's feed gives version 1.0.i and its own download path; each reply is held back
        // FEED_DELAY before it is answered.
        auto reply = test::HttpReply::json(test::feed_text("1.0." + std::to_string(i), "", "download/" + id + ".dmg"));
        reply.delay = FEED_DELAY;
        hosting.put_feed(id + ".json", reply);
    }
    hosting.put_catalog(test::catalog_text(rows));

    test::FakeApp app(hosting.settings(), home.platform());
    Hub hub;
    // A catalog of row 0 alone, parsed once and dereferenced without a check; its single product
    // is the one feed timed by one_feed.
    const auto product = *catalog::parse(test::catalog_text({rows[0]}));

    const auto one_feed = [&]() -> double {
        const auto start = Clock::now();
        if (!catalog::latest(app.settings(), hosting.base_url(), product.products[0])) {
            std::fprintf(stderr, "feed read failed\n");
            std::exit(1);
        }
        return seconds_since(start);
    };
    const auto bare = [&]() -> double {
        // The catalog plus one feed per product makes PRODUCTS + 1 addresses, the 51 GETs printed
        // in the report.
        std::vector<std::string> urls{hosting.url_of("catalog.json")};
        // Every feed address gets the same query, which changes with the wall clock's second, so
        // rounds a second or more apart ask for different addresses.
        const std::string query = "?t=" + std::to_string(std::time(nullptr));
        for (int i = 0; i < PRODUCTS; ++i)
            urls.push_back(hosting.url_of("updates/p" + std::to_string(i) + ".json" + query));
        const auto start = Clock::now();
        if (!bare_read(urls)) {
            std::fprintf(stderr, "bare reader failed\n");
            std::exit(1);
        }
        return seconds_since(start);
    };
    const auto whole = [&]() -> double {
        const auto start = Clock::now();
        auto state = hub_load(app, hub);
        const double seconds = seconds_since(start);
        // The time is taken before the checks: the load must come from the hosting ("online"),
        // list all 50 products, and have a latest version for every one, or the run exits 1.
        if (!state || (*state)["source"] != "online" || (*state)["products"].size() != PRODUCTS) {
            std::fprintf(stderr, "hub_load did not load the hosting's catalog\n");
            std::exit(1);
        }
        for (const auto& view : (*state)["products"])
            if (view["latest"].is_null()) {
                std::fprintf(stderr, "hub_load missed a feed\n");
                std::exit(1);
            }
        return seconds;
    };

    one_feed(); // warm-up
    bare();
    whole();
    std::vector<double> ones, bares, wholes, floor_ratios, one_ratios;
    for (int round = 0; round < rounds; ++round) {
        double o = 0, b = 0, w = 0;
        // The order rotates with round % 3, as in the other benchmarks; with the default 9 rounds
        // each step takes each position three times.
        switch (round % 3) {
        case 0:
            o = one_feed(), b = bare(), w = whole();
            break;
        case 1:
            b = bare(), w = whole(), o = one_feed();
            break;
        default:
            w = whole(), o = one_feed(), b = bare();
            break;
        }
        ones.push_back(o);
        bares.push_back(b);
        wholes.push_back(w);
        // Both ratios are paired within a round, and each verdict is the median of its ratios; if
        // all feeds are fetched at once, both the floor and hub_load should sit near one
        // FEED_DELAY, which is the basis of TARGET_FLOOR_RATIO.
        floor_ratios.push_back(w / b);
        one_ratios.push_back(w / o);
    }

    const double floor_ratio = median(floor_ratios), one_ratio = median(one_ratios);
    const bool floor_met = floor_ratio <= TARGET_FLOOR_RATIO, one_met = one_ratio <= TARGET_ONE_RATIO;
    std::printf("hub_load of %d products, feeds delayed %lld ms, median of %d interleaved rounds\n", PRODUCTS,
                static_cast<long long>(FEED_DELAY.count()), rounds);
    std::printf("  one feed (catalog::latest)        %7.1f ms\n", median(ones) * 1000);
    std::printf("  bare reader (curl multi, %d GETs) %7.1f ms\n", PRODUCTS + 1, median(bares) * 1000);
    std::printf("  hub_load                          %7.1f ms\n", median(wholes) * 1000);
    std::printf("  hub_load / bare reader (median)   %7.2f (target <= %.2f): %s\n", floor_ratio, TARGET_FLOOR_RATIO,
                verdict(floor_met));
    std::printf("  hub_load / one feed (median)      %7.2f (target <= %.2f): %s\n", one_ratio, TARGET_ONE_RATIO,
                verdict(one_met));
    // Reached only on the normal path; the checks that call exit skip this cleanup.
    curl_global_cleanup();
    return floor_met && one_met ? 0 : 1;
}
