// The application as shipped (the real page from the executable), reporting its first paint.
// "compositing" / "no-compositing" override the shell's default for the comparison.

#include <string>

#include "embed/embedded.hpp"
#include "paint_probe.hpp"
#include "shell/launch.hpp"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "default";
    kvo::shell::LaunchOptions options;
    options.page_files = kvo::embedded::table();
    options.user_script = kvo::bench::PAINT_PROBE;
    if (mode == "compositing")
        options.compositing = true;
    else if (mode == "no-compositing")
        options.compositing = false;
    options.extra_commands = [](kvo::shell::Running&, std::string_view name, const kvo::Json&, kvo::Reply& reply) {
        if (name != "__bench_painted")
            return false;
        kvo::bench::print_paint_time();
        reply(kvo::Json());
        return true;
    };
    kvo::shell::launch(std::move(options));
}
