// Installing a stand-in disk image that holds a 200 MB application against a plain `cp -a` of
// the same tree. Prints both times and their ratio (target: at most 1.3), and the share of the
// stand-in's mount and unmount, which unpack and delete the whole image where a real mount
// copies nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/install.hpp"
#include "installer/process.hpp"
#include "support/standin_env.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int BIG_FILES = 40;                    // 40 x 5 MB
constexpr std::size_t BIG_FILE_SIZE = 5'000'000;
constexpr int SMALL_FILES = 2000;                // plus many small resources
constexpr int ROUNDS = 3;
constexpr double TARGET_RATIO = 1.3;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

bool tool(const std::string& name, const std::vector<std::string>& args) {
    auto finished = kvo::installer::spawn_wait(name, args);
    return finished && finished->succeeded();
}

} // namespace

int main() {
    using namespace kvo;
    test::StandinEnv env;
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
    const fs::path copy = env.base() / "copy/Big.app";
    fs::create_directories(copy.parent_path());
    std::vector<double> installs, copies, mounts, unmounts;
    for (int round = 0; round < ROUNDS; ++round) {
        fs::remove_all(copy);
        auto start = std::chrono::steady_clock::now();
        if (!tool("cp", {"-a", app.string(), copy.string()}))
            return 1;
        copies.push_back(seconds_since(start));

        fs::remove_all(target);
        start = std::chrono::steady_clock::now();
        auto installed = installer::install_dmg(env.platform(), image, "Big");
        installs.push_back(seconds_since(start));
        if (!installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
            return 1;
        }

        // The stand-in's own mount and unmount, alone.
        const fs::path mount = env.tmp() / "bench-mount";
        fs::create_directories(mount);
        start = std::chrono::steady_clock::now();
        tool(env.platform().tools.hdiutil, {"attach", "-nobrowse", "-noautoopen", "-readonly", "-mountpoint",
                                            mount.string(), image.string()});
        mounts.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        tool(env.platform().tools.hdiutil, {"detach", "-quiet", "-force", mount.string()});
        unmounts.push_back(seconds_since(start));
        fs::remove(mount);
    }
    const double install = best(installs), cp = best(copies), mount = best(mounts), unmount = best(unmounts);
    const double ratio = install / cp;
    const double copy_phase = install - mount - unmount;
    std::printf("install of a %d MB application from a stand-in disk image, best of %d rounds\n",
                static_cast<int>(BIG_FILES * BIG_FILE_SIZE / 1'000'000), ROUNDS);
    std::printf("  installer::install_dmg  %7.3f s\n", install);
    std::printf("  cp -a                   %7.3f s\n", cp);
    std::printf("  ratio %.2f (target <= %.2f): %s\n", ratio, TARGET_RATIO, ratio <= TARGET_RATIO ? "met" : "MISSED");
    std::printf("  of which stand-in mount (unpack) %.3f s and unmount (delete) %.3f s\n", mount, unmount);
    std::printf("  without them %.3f s: ratio %.2f to cp -a\n", copy_phase, copy_phase / cp);
    return 0;
}
