// Downloading a 200 MB installer from the loopback server: installer::download against
// `curl -s -f -o` of the same address, interleaved in one run (the order swaps every round), one
// warm-up round of each first. Prints the medians, the median of the per-round rate ratios
// (target: at least 0.9 of curl's), the resident-memory growth during our downloads (the body
// must never be held whole) and the progress events per download. Exits 1 when a target is missed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "installer/download.hpp"
#include "installer/process.hpp"
#include "support/fake_app.hpp"
#include "support/http_server.hpp"
#include "support/standin_env.hpp"

namespace {

using kvo::bench::median;
using kvo::bench::verdict;

namespace fs = std::filesystem;

constexpr std::uint64_t SIZE = 200ull * 1000 * 1000;
constexpr int DEFAULT_ROUNDS = 9;
constexpr double TARGET_RATIO = 0.9;
constexpr double MEMORY_LIMIT_MIB = 32;  // far below the body's 190 MiB
constexpr std::size_t EVENT_LIMIT = 100; // one per rise of 1 %

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Samples the resident size while `job` runs; answers the largest growth in KiB.
template <class Job> long peak_growth(Job&& job) {
    const long before = resident_kib();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), resident_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    job();
    done = true;
    sampler.join();
    return peak - before;
}

} // namespace

int main(int argc, char** argv) {
    using namespace kvo;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    test::StandinEnv env;
    test::HttpServer server;
    test::FakeApp app{built_in_settings(), env.platform()};
    server.route("/download/Big.dmg", test::HttpReply::generated_body(SIZE));
    const std::string url = server.url("/download/Big.dmg");
    const auto curl_file = env.base() / "curl.bin";

    long growth = 0;
    std::size_t most_events = 0;
    bool failed = false;
    const auto run_curl = [&]() -> double {
        const auto start = std::chrono::steady_clock::now();
        auto curl = installer::spawn_wait("curl", {"-s", "-f", "-o", curl_file.string(), url});
        const double seconds = seconds_since(start);
        std::error_code ec;
        if (!curl || !curl->succeeded() || fs::file_size(curl_file, ec) != SIZE) {
            std::fprintf(stderr, "curl failed\n");
            failed = true;
        }
        fs::remove(curl_file, ec);
        return seconds;
    };
    const auto run_ours = [&]() -> double {
        const std::size_t events_before = app.events().size();
        Result<fs::path> path;
        double seconds = 0;
        growth = std::max(growth, peak_growth([&] {
                              const auto start = std::chrono::steady_clock::now();
                              path = installer::download(app, "big", url);
                              seconds = seconds_since(start);
                          }));
        most_events = std::max(most_events, app.events().size() - events_before);
        std::error_code ec;
        if (!path || fs::file_size(*path, ec) != SIZE) {
            std::fprintf(stderr, "download failed: %s\n", path ? "wrong size" : path.error().c_str());
            failed = true;
        } else {
            fs::remove(*path, ec);
        }
        return seconds;
    };

    run_curl(); // warm-up: page cache, the server's first connections
    run_ours();
    std::vector<double> ours, curls, ratios;
    for (int round = 0; round < rounds && !failed; ++round) {
        double mine = 0, theirs = 0;
        if (round % 2 == 0) {
            theirs = run_curl();
            mine = run_ours();
        } else {
            mine = run_ours();
            theirs = run_curl();
        }
        ours.push_back(mine);
        curls.push_back(theirs);
        ratios.push_back(theirs / mine); // our rate over curl's
    }
    if (failed)
        return 1;

    const double mb = static_cast<double>(SIZE) / 1e6;
    const double ratio = median(ratios);
    const double growth_mib = growth / 1024.0;
    const bool rate_met = ratio >= TARGET_RATIO;
    const bool memory_met = growth_mib <= MEMORY_LIMIT_MIB;
    const bool events_met = most_events <= EVENT_LIMIT;
    std::printf("download of %.0f MB, median of %d interleaved rounds\n", mb, rounds);
    std::printf("  installer::download  %7.3f s  %8.1f MB/s\n", median(ours), mb / median(ours));
    std::printf("  curl -s -f -o        %7.3f s  %8.1f MB/s\n", median(curls), mb / median(curls));
    std::printf("  per-round rate ratios:");
    for (const double r : ratios)
        std::printf(" %.2f", r);
    std::printf("\n  rate ratio (median) %.2f (target >= %.2f): %s\n", ratio, TARGET_RATIO, verdict(rate_met));
    std::printf("  resident memory growth during our downloads %.1f MiB (target <= %.0f): %s\n", growth_mib,
                MEMORY_LIMIT_MIB, verdict(memory_met));
    std::printf("  progress events per download, most %zu (target <= %zu): %s\n", most_events, EVENT_LIMIT,
                verdict(events_met));
    return rate_met && memory_met && events_met ? 0 : 1;
}
