// Starts the real program (its own page) against the loopback hosting and the stand-in tools,
// with a driver script (the second argument) that works the rack through the page. Modes:
//   install  a catalog of a few products; the script lists them, asks for pictures at three
//            widths, installs one product and uninstalls it again through the dialog
//   look     the same catalog, with the update of the installed plug-in served too
//   bench    fifty products; the script has 2000 progress events emitted from a worker thread
//            and reports what they cost the page
//   paths    a plug-in installed as VST3 and AU and an installed app, in the system root given as
//            the third argument (short, so that the app's path fits a wide drawer whole)
// Output: the script's lines, then "N passed, M failed"; the process exits 0 when all passed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "embed/embedded.hpp"
#include "shell/launch.hpp"
#include "support/hosting.hpp"
#include "support/standin_env.hpp"

namespace {

namespace fs = std::filesystem;
using kvo::Json;
using kvo::test::HttpReply;

constexpr auto WATCHDOG = std::chrono::seconds(900);
constexpr int BENCH_PRODUCTS = 50;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

Json plugin(std::string_view id, std::string_view name, std::string_view icon) {
    Json row = kvo::test::plugin_row(id);
    row["name"] = name;
    row["icon"] = icon;
    row["bundle"] = name;
    row["formats"] = {"VST3", "AU"};
    row["category"] = {{"vi", "Bus trộn"}, {"en", "Mix bus"}};
    row["description"] = {{"vi", "Nén bus stereo."}, {"en", "A stereo bus compressor."}};
    return row;
}

// The app Pellow, as the maker lists it.
Json pellow_app() {
    Json row = kvo::test::plugin_row("pellow");
    row["name"] = "Pellow";
    row["kind"] = "app";
    row["icon"] = "app";
    row["app_name"] = "Pellow";
    return row;
}

// A small catalog: one product to install, one with an update, an installed app, one coming soon.
// `with_update`: the update can be installed as well.
void serve_install_catalog(kvo::test::Hosting& hosting, kvo::test::StandinEnv& env, bool with_update) {
    Json glow = plugin("kvo-glow", "KVO Glow", "bus");
    glow["pkg_ids"] = {"com.kvo.glow.vst3"};
    Json glimra = plugin("kvo-glimra", "KVO Glimra", "bus");
    Json pellow = pellow_app();
    pellow["category"] = {{"vi", "Ứng dụng thu âm"}, {"en", "Recording app"}};
    Json vossel = plugin("kvo-vossel", "KVO Vossel", "vocal");
    vossel["soon"] = true;
    vossel["feed"] = "";
    hosting.put_catalog(kvo::test::catalog_text({glimra, glow, pellow, vossel}, hosting.base_url()));
    hosting.put_feed("kvo-glow.json", kvo::test::feed_text("1.0.0", "Bản đầu tiên.", "download/Glow.pkg"));
    hosting.put_feed("kvo-glimra.json", kvo::test::feed_text("1.3.0", "", "download/Glimra.pkg"));
    hosting.put_feed("pellow.json", kvo::test::feed_text("3.1", "", "download/Pellow.dmg"));

    const fs::path payload = env.base() / "payload";
    kvo::test::make_bundle(payload / "Library/Audio/Plug-Ins/VST3/KVO Glow.vst3", "1.0.0");
    kvo::test::make_pkg(env.base() / "served/Glow.pkg", {"com.kvo.glow.vst3"}, payload);
    hosting.put("download/Glow.pkg", HttpReply::text(200, kvo::test::read_file(env.base() / "served/Glow.pkg")));
    kvo::test::make_bundle(env.system("/Library/Audio/Plug-Ins/VST3/KVO Glimra.vst3"), "1.2.0");
    if (with_update) {
        const fs::path update = env.base() / "update-payload";
        kvo::test::make_bundle(update / "Library/Audio/Plug-Ins/VST3/KVO Glimra.vst3", "1.3.0");
        kvo::test::make_pkg(env.base() / "served/Glimra.pkg", {"com.kvo.glimra.vst3"}, update);
        hosting.put("download/Glimra.pkg", HttpReply::text(200, kvo::test::read_file(env.base() / "served/Glimra.pkg")));
    }
    kvo::test::make_bundle(env.system("/Applications/Pellow.app"), "3.1");
}

// KVO Tamrik as VST3 and AU, and the app Pellow, all installed under `root`.
void serve_paths_catalog(kvo::test::Hosting& hosting, const fs::path& root) {
    Json tamrik = plugin("kvo-tamrik", "KVO Tamrik", "meter");
    Json pellow = pellow_app();
    hosting.put_catalog(kvo::test::catalog_text({tamrik, pellow}, hosting.base_url()));
    hosting.put_feed("kvo-tamrik.json", kvo::test::feed_text("1.4.0", "", "download/Tamrik.pkg"));
    hosting.put_feed("pellow.json", kvo::test::feed_text("3.1", "", "download/Pellow.dmg"));
    kvo::test::make_bundle(root / "Library/Audio/Plug-Ins/VST3/KVO Tamrik.vst3", "1.3.0");
    kvo::test::make_bundle(root / "Library/Audio/Plug-Ins/Components/KVO Tamrik.component", "1.3.0");
    kvo::test::make_bundle(root / "Applications/Pellow.app", "3.1");
}

void serve_bench_catalog(kvo::test::Hosting& hosting) {
    std::vector<Json> rows;
    for (int n = 0; n < BENCH_PRODUCTS; ++n) {
        char id[16];
        std::snprintf(id, sizeof id, "p%02d", n);
        rows.push_back(plugin(id, std::string("KVO Unit ") + id, n % 2 ? "vocal" : "bus"));
        hosting.put_feed(std::string(id) + ".json", kvo::test::feed_text("1.0." + std::to_string(n), "", "download/x.pkg"));
    }
    hosting.put_catalog(kvo::test::catalog_text(rows, hosting.base_url()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        say("usage: kvo-rack-harness install|look|bench|paths DRIVER_SCRIPT [SYSTEM_ROOT]");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "paths" && argc < 4) {
        say("the paths mode needs a system root");
        return 2;
    }
    // The driver scripts' shared helpers come first.
    const std::string script = kvo::test::read_file(KVO_DRIVER_KIT) + "\n" + kvo::test::read_file(argv[2]);
    std::thread([] {
        std::this_thread::sleep_for(WATCHDOG);
        say("TIMEOUT");
        std::_Exit(3);
    }).detach();
    if (kvo::embedded::table().empty()) {
        say("SKIP - the executable carries no page (page/dist was not built)");
        return 77;
    }

    // Both live until the process ends inside `launch`.
    static kvo::test::StandinEnv env;
    static kvo::test::Hosting hosting;
    if (mode == "bench")
        serve_bench_catalog(hosting);
    else if (mode == "paths")
        serve_paths_catalog(hosting, argv[3]);
    else
        serve_install_catalog(hosting, env, mode == "look");
    env.set_env("KVO_HUB_CATALOG", hosting.url_of("catalog.json"));

    kvo::shell::LaunchOptions options;
    options.page_files = kvo::embedded::table();
    options.user_script = script;
    options.console_to_stdout = true;
    options.system_root = mode == "paths" ? fs::path(argv[3]) : env.root();
    options.extra_commands = [](kvo::shell::Running& running, std::string_view name, const Json& args,
                                kvo::Reply& reply) {
        if (name == "account_load") {
            // A signed-in user without the web service.
            reply(Json{{"email", "rack@example.com"}, {"name", "Rack"}});
        } else if (name == "account_ping") {
            reply(Json());
        } else if (name == "__bench_emit") {
            // Progress events for one product from a worker thread, as fast as the bridge takes them.
            const std::string id = args.value("id", std::string());
            const int count = args.value("count", 0);
            kvo::App& app = running.app();
            app.runtime().spawn([&app, id, count, reply] {
                for (int n = 1; n <= count; ++n)
                    app.emit("hub-progress", Json{{"id", id}, {"phase", "download"},
                                                  {"progress", static_cast<double>(n) / count}, {"error", ""}});
                reply(Json(count));
            });
        } else if (name == "__test_say") {
            say(args.value("line", std::string()));
            reply(Json());
        } else if (name == "__test_done") {
            const int passed = args.value("passed", 0);
            const int failed = args.value("failed", 0);
            say(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
            reply(Json());
            running.quit(failed == 0 && passed > 0 ? 0 : 1);
        } else {
            return false;
        }
        return true;
    };
    kvo::shell::launch(std::move(options));
}
