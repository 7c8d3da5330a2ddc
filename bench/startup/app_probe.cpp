// The application as shipped (the real page from the executable), reporting its first paint and
// the moment its sign-in screen is drawn.
// "compositing" / "no-compositing" override the shell's default for the comparison.

#include <set>
#include <string>

#include "embed/embedded.hpp"
#include "paint_probe.hpp"
#include "shell/launch.hpp"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "default";
    kvo::shell::LaunchOptions options;
    options.page_files = kvo::embedded::table();
    options.user_script = std::string(kvo::bench::PAINT_PROBE) + kvo::bench::SIGN_IN_PROBE;
    if (mode == "compositing")
        options.compositing = true;
    else if (mode == "no-compositing")
        options.compositing = false;
    // Only the first time each stage is passed (page calls repeat).
    options.on_stage = [seen = std::set<std::string>()](std::string_view stage) mutable {
        if (seen.insert(std::string(stage)).second)
            kvo::bench::print_stage(stage);
    };
    options.extra_commands = [](kvo::shell::Running&, std::string_view name, const kvo::Json& args, kvo::Reply& reply) {
        if (name == "__bench_painted")
            kvo::bench::print_paint_time();
        else if (name == "__bench_sign_in")
            kvo::bench::print_time("SIGN_IN_DRAWN");
        else if (name == "__bench_stage")
            kvo::bench::print_stage(args.value("name", std::string("page")));
        else
            return false;
        reply(kvo::Json());
        return true;
    };
    kvo::shell::launch(std::move(options));
}
