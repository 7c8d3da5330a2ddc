// Downloading a 200 MB installer from the loopback server: installer::download against a bare
// in-process libcurl reader of the same address from the same server, which writes the body to a
// file in the same downloads folder (see BareReader). Interleaved in one run (the order swaps every
// round), one warm-up round of each first.
// The verdict on speed is taken on CPU time: the CPU time of the thread that downloads (both run on
// this one), the bare reader's over ours, median of the per-round ratios. On loopback the transfer
// is bound by CPU; its wall time adds the waits for the server's thread and for a processor, which
// move with the machine's load and not with the code (at load 30-40 the per-round wall ratios of
// one run spread from 0.1 to 12, and their median from 0.88 to 1.42 between runs). The wall times
// and their rate ratio are printed beside it, without a target.
// Also the resident-memory growth during our downloads (the body must never be held whole) and
// the progress events per download. Exits 1 when a target is missed.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>

#include "bench_figures.hpp"
#include "installer/download.hpp"
#include "support/fake_app.hpp"
#include "support/http_server.hpp"
#include "support/standin_env.hpp"

namespace {

using kvo::bench::median;
using kvo::bench::verdict;

namespace fs = std::filesystem;

constexpr std::uint64_t SIZE = 200ull * 1000 * 1000;
constexpr int DEFAULT_ROUNDS = 15;
// Ours may cost up to 1.4 times the bare reader's CPU time. Measured: 0.81-1.07 at loads 8-38 (8
// cores); with the library's default receive buffer (DOWNLOAD_BUFFER = 0) 0.29-0.37.
constexpr double TARGET_CPU_RATIO = 0.7;
constexpr double MEMORY_LIMIT_MIB = 32;  // far below the body's 190 MiB
constexpr std::size_t EVENT_LIMIT = 100; // one per rise of 1 %
// The bare reader's receive buffer and write block: its own setting, not the product's. The best
// of those tried on this host (medians of 12 rounds of this download: 256 KiB 0.146 s, 512 KiB
// 0.137 s, 1 MiB 0.154 s, 2 MiB 0.153 s; with each piece written as it comes 0.20 s at 512 KiB
// and 1 MiB, 0.36 s at the library's default).
constexpr std::size_t FLOOR_BUFFER = 512 * 1024;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double clock_seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One download: its wall time, the CPU time of the thread that downloads and of the whole
// process (the server's threads and the memory sampler included).
struct Take {
    double wall = 0;
    double thread_cpu = 0;
    double process_cpu = 0;
};

template <class Job> Take timed(Job&& job) {
    const double thread0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process0 = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    job();
    Take take;
    take.wall = seconds_since(start);
    take.thread_cpu = clock_seconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
    take.process_cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    return take;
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

// The floor: one libcurl easy handle at its best settings and nothing else (no progress, no
// stall watch). The body goes to the file in blocks of FLOOR_BUFFER: as few writes as the
// receive buffer allows.
class BareReader {
public:
    explicit BareReader(std::string url) : m_url(std::move(url)) { m_block.reserve(FLOOR_BUFFER); }

    // The bytes written, or -1 when the transfer or a write failed.
    long long read_to(const std::filesystem::path& path) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return -1;
        m_block.clear();
        m_written = 0;
        m_failed = false;
        CURL* curl = curl_easy_init();
        CURLcode code = CURLE_FAILED_INIT;
        if (curl) {
            curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
            curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(FLOOR_BUFFER));
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
            code = curl_easy_perform(curl);
            curl_easy_cleanup(curl);
        }
        const bool flushed = flush();
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        return code == CURLE_OK && flushed && closed && !m_failed ? m_written : -1;
    }

private:
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto& self = *static_cast<BareReader*>(user);
        const size_t length = size * count;
        if (self.m_block.size() + length > FLOOR_BUFFER && !self.flush())
            return 0;
        self.m_block.append(data, length);
        return length;
    }

    bool flush() {
        std::string_view rest = m_block;
        while (!rest.empty()) {
            const ssize_t n = ::write(m_fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_failed = true;
                return false;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
            m_written += n;
        }
        m_block.clear();
        return true;
    }

    std::string m_url;
    std::string m_block;
    int m_fd = -1;
    long long m_written = 0;
    bool m_failed = false;
};

} // namespace

int main(int argc, char** argv) {
    using namespace kvo;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    test::StandinEnv env;
    test::HttpServer server;
    test::FakeApp app{built_in_settings(), env.platform()};
    server.route("/download/Big.dmg", test::HttpReply::generated_body(SIZE));
    const std::string url = server.url("/download/Big.dmg");
    const auto floor_file = env.downloads() / "floor.bin";
    fs::create_directories(floor_file.parent_path());
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BareReader bare(url);

    long growth = 0;
    std::size_t most_events = 0;
    bool failed = false;
    const auto run_floor = [&]() -> Take {
        long long written = 0;
        const Take take = timed([&] { written = bare.read_to(floor_file); });
        if (written != static_cast<long long>(SIZE)) {
            std::fprintf(stderr, "bare reader failed\n");
            failed = true;
        }
        std::error_code ec;
        fs::remove(floor_file, ec);
        return take;
    };
    const auto run_ours = [&]() -> Take {
        const std::size_t events_before = app.events().size();
        Result<fs::path> path;
        Take take;
        growth = std::max(growth, peak_growth([&] {
                              take = timed([&] { path = installer::download(app, "big", url); });
                          }));
        most_events = std::max(most_events, app.events().size() - events_before);
        std::error_code ec;
        if (!path || fs::file_size(*path, ec) != SIZE) {
            std::fprintf(stderr, "download failed: %s\n", path ? "wrong size" : path.error().c_str());
            failed = true;
        } else {
            fs::remove(*path, ec);
        }
        return take;
    };

    run_floor(); // warm-up: the server's first connections, the file system
    run_ours();
    std::vector<Take> ours, floors;
    std::vector<double> rate_ratios, cpu_ratios;
    for (int round = 0; round < rounds && !failed; ++round) {
        Take mine, theirs;
        if (round % 2 == 0) {
            theirs = run_floor();
            mine = run_ours();
        } else {
            mine = run_ours();
            theirs = run_floor();
        }
        ours.push_back(mine);
        floors.push_back(theirs);
        rate_ratios.push_back(theirs.wall / mine.wall); // our rate over the bare reader's
        cpu_ratios.push_back(theirs.thread_cpu / mine.thread_cpu);
    }
    if (failed)
        return 1;

    const auto medians = [](const std::vector<Take>& takes) {
        std::vector<double> wall, thread, process;
        for (const Take& t : takes) {
            wall.push_back(t.wall);
            thread.push_back(t.thread_cpu);
            process.push_back(t.process_cpu);
        }
        return Take{median(wall), median(thread), median(process)};
    };
    const auto print_list = [](const char* what, const std::vector<double>& values) {
        std::printf("  %s:", what);
        for (const double v : values)
            std::printf(" %.2f", v);
        std::printf("\n");
    };
    const double mb = static_cast<double>(SIZE) / 1e6;
    const Take mine = medians(ours);
    const Take theirs = medians(floors);
    const double cpu_ratio = median(cpu_ratios);
    const double growth_mib = growth / 1024.0;
    const bool rate_met = cpu_ratio >= TARGET_CPU_RATIO;
    const bool memory_met = growth_mib <= MEMORY_LIMIT_MIB;
    const bool events_met = most_events <= EVENT_LIMIT;
    std::printf("download of %.0f MB, medians of %d interleaved rounds\n", mb, rounds);
    std::printf("  %-20s %7s %9s %17s %15s\n", "", "wall", "rate", "CPU, downloading", "CPU, process");
    for (const auto& [name, take] : {std::pair{"installer::download", mine}, std::pair{"bare libcurl reader", theirs}})
        std::printf("  %-20s %7.3f s %6.0f MB/s %13.3f s %13.3f s\n", name, take.wall, mb / take.wall,
                    take.thread_cpu, take.process_cpu);
    print_list("per-round CPU ratios (bare reader's CPU time of the downloading thread over ours)", cpu_ratios);
    std::printf("  CPU ratio (median) %.2f (target >= %.2f): %s\n", cpu_ratio, TARGET_CPU_RATIO, verdict(rate_met));
    print_list("per-round rate ratios (wall time, ours over the bare reader's; no target)", rate_ratios);
    std::printf("  rate ratio (median) %.2f\n", median(rate_ratios));
    std::printf("  resident memory growth during our downloads %.1f MiB (target <= %.0f): %s\n", growth_mib,
                MEMORY_LIMIT_MIB, verdict(memory_met));
    std::printf("  progress events per download, most %zu (target <= %zu): %s\n", most_events, EVENT_LIMIT,
                verdict(events_met));
    return rate_met && memory_met && events_met ? 0 : 1;
}
