// Downloading a 200 MB installer from the loopback server: installer::download against
// `curl -o` of the same address in the same run. Prints both rates, their ratio (target: at
// least 0.9 of curl's) and how much the process's resident memory grew during our downloads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/download.hpp"
#include "installer/process.hpp"
#include "support/fake_app.hpp"
#include "support/http_server.hpp"
#include "support/standin_env.hpp"

namespace {

constexpr std::uint64_t SIZE = 200ull * 1000 * 1000;
constexpr int ROUNDS = 3;
constexpr double TARGET_RATIO = 0.9;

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

int main() {
    using namespace kvo;
    test::StandinEnv env;
    test::HttpServer server;
    test::FakeApp app{built_in_settings(), env.platform()};
    server.route("/download/Big.dmg", test::HttpReply::generated_body(SIZE));
    const std::string url = server.url("/download/Big.dmg");
    const auto curl_file = env.base() / "curl.bin";

    std::vector<double> ours, curls;
    long growth = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto curl = installer::spawn_wait("curl", {"-s", "-f", "-o", curl_file.string(), url});
        curls.push_back(seconds_since(start));
        if (!curl || !curl->succeeded()) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        std::filesystem::remove(curl_file);

        Result<std::filesystem::path> path;
        growth = std::max(growth, peak_growth([&] {
                              start = std::chrono::steady_clock::now();
                              path = installer::download(app, "big", url);
                              ours.push_back(seconds_since(start));
                          }));
        if (!path || std::filesystem::file_size(*path) != SIZE) {
            std::fprintf(stderr, "download failed: %s\n", path ? "wrong size" : path.error().c_str());
            return 1;
        }
        std::filesystem::remove(*path);
    }
    const double best_ours = *std::min_element(ours.begin(), ours.end());
    const double best_curl = *std::min_element(curls.begin(), curls.end());
    const double mb = static_cast<double>(SIZE) / 1e6;
    const double ratio = (mb / best_ours) / (mb / best_curl);
    std::printf("download of %.0f MB, best of %d rounds\n", mb, ROUNDS);
    std::printf("  installer::download  %7.3f s  %8.1f MB/s\n", best_ours, mb / best_ours);
    std::printf("  curl -o              %7.3f s  %8.1f MB/s\n", best_curl, mb / best_curl);
    std::printf("  rate ratio %.2f (target >= %.2f): %s\n", ratio, TARGET_RATIO, ratio >= TARGET_RATIO ? "met" : "MISSED");
    std::printf("  resident memory growth during our downloads: %.1f MiB; progress events: %zu\n", growth / 1024.0,
                app.events().size());
    return 0;
}
