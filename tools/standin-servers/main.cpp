// The stand-ins of the maker's servers (standin_servers.hpp) as one program, on the 127.0.0.1
// ports that this build's settings name (the standin preset); scripts/app starts and stops it.
//
//   kvo-standin-servers --make-files DIR    the hosted packages and the session secret (build time)
//   kvo-standin-servers --files DIR [--download-seconds S] [--ready FILE]
//       serves until SIGINT, SIGTERM or SIGHUP, or until the process that started it ends;
//       each download lasts about S seconds (default 4); FILE is made once both ports listen

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>

#include "standin_servers.hpp"

namespace {

std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard lock(g_out);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

int serve(const std::string& files, std::chrono::milliseconds download_time, const std::optional<std::string>& ready) {
    // Signals reach the main thread's sigwait only: the servers' threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM); // the starting script gone, the servers go too

    std::optional<kvo::standin::Servers> started;
    try {
        started.emplace(kvo::standin::Options{kvo::built_in_settings(), files, download_time, say});
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) +
                                 " (are the stand-ins, or another program, already using that port?)");
    }
    kvo::standin::Servers& servers = *started;
    const kvo::Settings& settings = servers.settings();
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.1f", download_time.count() / 1000.0);
    say("[stand-ins] hosting on " + settings.catalog_base_url + " (downloads take about " + seconds + " s)");
    say("[stand-ins] web service on " + settings.api_url);
    if (ready) {
        std::FILE* mark = std::fopen(ready->c_str(), "w");
        if (!mark)
            throw std::runtime_error("cannot write " + *ready);
        std::fclose(mark);
    }
    int received = 0;
    sigwait(&signals, &received);
    say("[stand-ins] stopping");
    servers.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto option = [&](std::string_view name) -> std::optional<std::string> {
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == name)
                return args[i + 1];
        return std::nullopt;
    };
    try {
        if (auto dir = option("--make-files")) {
            kvo::standin::make_files(*dir);
            return 0;
        }
        if (auto dir = option("--files")) {
            double seconds = 4;
            if (auto s = option("--download-seconds"))
                seconds = std::stod(*s);
            return serve(*dir, std::chrono::milliseconds(static_cast<long>(std::max(0.0, seconds) * 1000)), option("--ready"));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kvo-standin-servers: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: kvo-standin-servers --make-files DIR | --files DIR [--download-seconds S] [--ready FILE]\n");
    return 2;
}
