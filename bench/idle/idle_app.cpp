// The application as shipped (the real page from the executable) with a probe script that sets the
// stored choices and reports when the rack is up. "compositing" / "no-compositing" pick the mode.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "embed/embedded.hpp"
#include "shell/launch.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kvo-idle-app compositing|no-compositing PROBE.js\n");
        return 2;
    }
    const std::string mode = argv[1];
    kvo::shell::LaunchOptions options;
    options.page_files = kvo::embedded::table();
    options.compositing = mode == "compositing";
    std::ifstream probe(argv[2], std::ios::binary);
    options.user_script.assign(std::istreambuf_iterator<char>(probe), std::istreambuf_iterator<char>{});
    options.extra_commands = [](kvo::shell::Running&, std::string_view name, const kvo::Json& args, kvo::Reply& reply) {
        if (name != "__bench_say")
            return false;
        std::printf("%s\n", args.value("line", std::string()).c_str());
        std::fflush(stdout);
        reply(kvo::Json());
        return true;
    };
    kvo::shell::launch(std::move(options));
}
