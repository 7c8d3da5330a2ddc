// Installing a stand-in disk image that holds a 200 MB application against a plain `cp -a` of
// the same tree, interleaved in one run (the order swaps every round) after one warm-up round of
// each. install_dmg's steps are timed inside each install through its step observer. The
// stand-in's attach and detach unpack and delete the whole image (a real mount copies nothing)
// and are left out; `cp -a` copies the tree as the same attach has just unpacked it (a tree just
// written copies slower than one written long before: medians 0.22 s against 0.15-0.17 s here).
// The product's own steps (check, copy, clean-up) start three stand-in tools whose cost is the
// host's, not the install's: ps (check), xattr (copy) and ditto's shell around its `cp -a` (copy).
// Each round also times those calls alone, as the install makes them, and the target is for the
// own steps net of their medians: at most 1.3 times `cp -a` (median of the per-round ratios). The
// figure with the stand-ins' calls is printed beside it. Exits 1 when the target is missed.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_figures.hpp"
#include "installer/install.hpp"
#include "installer/process.hpp"
#include "support/standin_env.hpp"

namespace {

using kvo::bench::median;
using kvo::bench::verdict;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int BIG_FILES = 40; // 40 x 5 MB
constexpr std::size_t BIG_FILE_SIZE = 5'000'000;
constexpr int SMALL_FILES = 2000; // plus many small resources
constexpr int DEFAULT_ROUNDS = 15;
constexpr double TARGET_RATIO = 1.3;

// install_dmg's steps in the order they begin; the stand-in's own are attach and detach.
constexpr std::array<std::string_view, 5> STEPS = {"check", "attach", "copy", "detach", "clean-up"};
constexpr std::array<bool, 5> OWN = {true, false, true, false, true};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a tool as the product does (installer::run starts it the same way); its time, or none when
// it failed.
std::optional<double> timed_tool(const std::string& name, const std::vector<std::string>& args) {
    const auto start = Clock::now();
    auto finished = kvo::installer::spawn_wait(name, args);
    const double taken = seconds(Clock::now() - start);
    if (!finished || !finished->succeeded()) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), finished ? finished->err.c_str() : "no start");
        return std::nullopt;
    }
    return taken;
}

// One install's time per step; every step must have been told.
struct Timed {
    std::array<double, STEPS.size()> step{};
    double total = 0;
    double own() const {
        double sum = 0;
        for (std::size_t i = 0; i < STEPS.size(); ++i)
            sum += OWN[i] ? step[i] : 0;
        return sum;
    }
};

// The stand-in calls of the own steps, each timed alone.
struct Standins {
    double ps = 0;    // ps -axo comm= (the running check)
    double xattr = 0; // xattr -dr com.apple.quarantine TARGET
    double ditto = 0; // ditto of an almost empty bundle less cp -a of it: the shell around the copy
    double total() const { return ps + xattr + ditto; }
};

} // namespace

int main(int argc, char** argv) {
    using namespace kvo;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    test::StandinEnv env;
    const auto& tools = env.platform().tools;
    const fs::path volume = env.base() / "volume";
    const fs::path app = volume / "Big.app";
    test::make_bundle(app, "1.0.0");
    std::string block(BIG_FILE_SIZE, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < BIG_FILES; ++i) {
        block[0] = static_cast<char>(i);
        test::write_file(app / "Contents/Resources" / ("data" + std::to_string(i) + ".bin"), block);
    }
    for (int i = 0; i < SMALL_FILES; ++i)
        test::write_file(app / "Contents/Resources/small" / (std::to_string(i) + ".txt"), "resource " + std::to_string(i));
    const fs::path image = env.base() / "Big.dmg";
    test::make_dmg(image, volume);

    const fs::path target = env.system("/Applications/Big.app");
    const fs::path unpacked = env.base() / "unpacked"; // cp -a's source, attached as the install's
    const fs::path copy = env.base() / "copy/Big.app";
    fs::create_directories(unpacked);
    fs::create_directories(copy.parent_path());
    // The bundle that ditto's own cost is taken with: its copies go where the real ones go.
    const fs::path tiny = env.base() / "Tiny.app";
    test::make_bundle(tiny, "1.0.0");
    const fs::path tiny_ditto = target.parent_path() / "Tiny.app";
    const fs::path tiny_cp = copy.parent_path() / "Tiny.app";

    const auto run_cp = [&]() -> std::optional<double> {
        fs::remove_all(copy);
        if (!timed_tool(tools.hdiutil, {"attach", "-nobrowse", "-noautoopen", "-readonly", "-mountpoint",
                                        unpacked.string(), image.string()}))
            return std::nullopt;
        const auto taken = timed_tool("cp", {"-a", (unpacked / "Big.app").string(), copy.string()});
        if (!timed_tool(tools.hdiutil, {"detach", "-quiet", "-force", unpacked.string()}))
            return std::nullopt;
        return taken;
    };
    const auto run_install = [&]() -> std::optional<Timed> {
        fs::remove_all(target);
        std::vector<std::pair<std::string_view, Clock::time_point>> marks;
        const installer::StepObserver observe = [&](std::string_view step) { marks.emplace_back(step, Clock::now()); };
        const auto start = Clock::now();
        auto installed = installer::install_dmg(env.platform(), image, "Big", installer::remove_tree, observe);
        const auto end = Clock::now();
        if (!installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
            return std::nullopt;
        }
        if (marks.size() != STEPS.size()) {
            std::fprintf(stderr, "install told %zu steps, not %zu\n", marks.size(), STEPS.size());
            return std::nullopt;
        }
        Timed timed;
        timed.total = seconds(end - start);
        for (std::size_t i = 0; i < STEPS.size(); ++i) {
            if (marks[i].first != STEPS[i]) {
                std::fprintf(stderr, "unexpected step %.*s\n", static_cast<int>(marks[i].first.size()),
                             marks[i].first.data());
                return std::nullopt;
            }
            timed.step[i] = seconds((i + 1 < marks.size() ? marks[i + 1].second : end) - marks[i].second);
        }
        timed.step[0] += seconds(marks[0].second - start); // the call itself
        return timed;
    };
    // After an install: its target is there for xattr, as in the install's own call.
    const auto run_standins = [&]() -> std::optional<Standins> {
        fs::remove_all(tiny_ditto);
        fs::remove_all(tiny_cp);
        const auto ps = timed_tool(tools.ps, {"-axo", "comm="});
        const auto xattr = timed_tool(tools.xattr, {"-dr", "com.apple.quarantine", target.string()});
        const auto ditto = timed_tool(tools.ditto, {tiny.string(), tiny_ditto.string()});
        const auto cp = timed_tool("cp", {"-a", tiny.string(), tiny_cp.string()});
        if (!ps || !xattr || !ditto || !cp)
            return std::nullopt;
        return Standins{*ps, *xattr, std::max(0.0, *ditto - *cp)};
    };

    if (!run_cp() || !run_install() || !run_standins()) // warm-up
        return 1;
    std::vector<double> copies, totals, owns, own_ratios, total_ratios;
    std::vector<double> ps_times, xattr_times, ditto_times;
    std::array<std::vector<double>, STEPS.size()> steps;
    for (int round = 0; round < rounds; ++round) {
        std::optional<double> cp;
        std::optional<Timed> install;
        std::optional<Standins> standins;
        if (round % 2 == 0) {
            cp = run_cp();
            install = run_install();
            standins = run_standins();
        } else {
            install = run_install();
            standins = run_standins();
            cp = run_cp();
        }
        if (!cp || !install || !standins)
            return 1;
        copies.push_back(*cp);
        totals.push_back(install->total);
        owns.push_back(install->own());
        own_ratios.push_back(install->own() / *cp);
        total_ratios.push_back(install->total / *cp);
        ps_times.push_back(standins->ps);
        xattr_times.push_back(standins->xattr);
        ditto_times.push_back(standins->ditto);
        for (std::size_t i = 0; i < STEPS.size(); ++i)
            steps[i].push_back(install->step[i]);
    }
    // The stand-in calls' cost is the run's median of each (one sample a round is as noisy as
    // the install itself on a busy host); each round's own steps are taken net of it.
    const Standins standin_cost{median(ps_times), median(xattr_times), median(ditto_times)};
    std::vector<double> nets, net_ratios;
    for (std::size_t i = 0; i < owns.size(); ++i) {
        nets.push_back(owns[i] - standin_cost.total());
        net_ratios.push_back(nets.back() / copies[i]);
    }

    const double ratio = median(net_ratios);
    const bool met = ratio <= TARGET_RATIO;
    std::printf("install of a %d MB application from a stand-in disk image, median of %d interleaved rounds\n",
                static_cast<int>(BIG_FILES * BIG_FILE_SIZE / 1'000'000), rounds);
    std::printf("  cp -a                      %7.3f s\n", median(copies));
    std::printf("  installer::install_dmg     %7.3f s  (%.2f x cp -a, with the stand-in's mount)\n", median(totals),
                median(total_ratios));
    for (std::size_t i = 0; i < STEPS.size(); ++i)
        std::printf("    %-9.*s %s  %7.3f s\n", static_cast<int>(STEPS[i].size()), STEPS[i].data(),
                    OWN[i] ? "own     " : "stand-in", median(steps[i]));
    std::printf("  own steps (check, copy, clean-up)         %7.3f s  (%.2f x cp -a)\n", median(owns),
                median(own_ratios));
    std::printf("  their stand-in calls, each timed alone    %7.3f s\n", standin_cost.total());
    std::printf("    ps -axo comm=                           %7.3f s\n", standin_cost.ps);
    std::printf("    xattr -dr com.apple.quarantine          %7.3f s\n", standin_cost.xattr);
    std::printf("    ditto beyond its cp -a                  %7.3f s\n", standin_cost.ditto);
    std::printf("  own steps net of the stand-in calls       %7.3f s\n", median(nets));
    std::printf("  per-round ratios own net / cp -a:");
    for (const double r : net_ratios)
        std::printf(" %.2f", r);
    std::printf("\n  own steps net of the stand-in calls / cp -a (median) %.2f (target <= %.2f): %s\n", ratio,
                TARGET_RATIO, verdict(met));
    return met ? 0 : 1;
}
