// Starts the real application shell with a test page (or the real page and a probe script)
// and prints what the page reports, ending with "N passed, M failed".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "embed/embedded.hpp"
#include "shell/launch.hpp"
#include "support/brotli_pack.hpp"

namespace {

constexpr auto WATCHDOG = std::chrono::seconds(90);
constexpr const char* TEST_PAGE_FILES[] = {"index.html", "test.js"};

// The real page reports once #root holds content (or after ten seconds without).
constexpr const char* ROOT_PROBE = R"js(
(function () {
  const started = Date.now();
  function poll() {
    const root = document.getElementById('root');
    const children = root ? root.childElementCount : -1;
    if (children > 0 || Date.now() - started > 10000) {
      const text = root ? root.innerText.replace(/\s+/g, ' ').slice(0, 80) : '';
      window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({cmd: '__test_done', args: {
        passed: children > 0 ? 1 : 0, failed: children > 0 ? 0 : 1,
        lines: [(children > 0 ? 'ok' : 'FAIL') + ' - the embedded page renders into #root (' + children +
                ' children: "' + text + '")']}}));
    } else {
      setTimeout(poll, 50);
    }
  }
  poll();
})();
)js";

std::vector<std::string> g_keys;
std::vector<std::string> g_packed;
std::vector<kvo::embedded::File> g_table;

std::string read_page_file(const char* name) {
    std::ifstream in(std::filesystem::path(KVO_E2E_PAGE_DIR) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

std::span<const kvo::embedded::File> test_page() {
    for (const char* name : TEST_PAGE_FILES) {
        std::ifstream in(std::filesystem::path(KVO_E2E_PAGE_DIR) / name, std::ios::binary);
        g_keys.push_back(std::string("/") + name);
        const std::string bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        g_packed.push_back(kvo::test::brotli_pack(bytes));
    }
    for (std::size_t i = 0; i < g_keys.size(); ++i)
        g_table.push_back({g_keys[i], g_packed[i]});
    return g_table;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "bridge";
    const std::string token = argc > 2 ? argv[2] : "";

    std::thread([] {
        std::this_thread::sleep_for(WATCHDOG);
        say("TIMEOUT");
        std::_Exit(3);
    }).detach();

    kvo::shell::LaunchOptions options;
    const bool drives_page = mode == "bug-drop" || mode == "self-update";
    if (drives_page) {
        // The real page, signed in, driven by drive.js; the updater reads the test's feed.
        options.page_files = kvo::embedded::table();
        options.user_script = "window.__kvo_e2e_mode = \"" + mode + "\";\n" + read_page_file("drive.js");
        if (mode == "self-update") {
            const char* feed = std::getenv("KVO_E2E_UPDATE_FEED");
            const char* pubkey = std::getenv("KVO_E2E_UPDATE_PUBKEY");
            options.updater = kvo::shell::LaunchOptions::UpdaterOverride{
                .feed_url = feed ? feed : "", .pubkey = pubkey ? pubkey : "", .allow_loopback_http = true};
        }
    } else if (mode == "page" || mode == "script") {
        if (kvo::embedded::table().empty()) {
            say("SKIP - the executable carries no page (page/dist was not built)");
            return 77;
        }
        options.page_files = kvo::embedded::table();
        options.user_script = ROOT_PROBE;
        if (mode == "script") {
            // The real page with a probe of the test's own, read from the file named by the token.
            std::ifstream in(token, std::ios::binary);
            options.user_script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        }
    } else {
        options.page_files = test_page();
    }
    options.console_to_stdout = true;
    options.extra_commands = [mode, token, drives_page](kvo::shell::Running& running, std::string_view name,
                                           const kvo::Json& args, kvo::Reply& reply) {
        if (drives_page && name == "account_load") {
            reply(kvo::Json{{"email", "tester@example.com"}, {"name", "Tester"}, {"token", "t"}});
        } else if (drives_page && name == "account_ping") {
            reply(kvo::Json());
        } else if (drives_page && name == "hub_load") {
            reply(kvo::Json{{"hub_version", "1.2.9"}, {"source", "online"}, {"os", "macos"}, {"products", kvo::Json::array()}});
        } else if (name == "__test_mode") {
            reply(kvo::Json{{"mode", mode}, {"token", token}, {"pid", static_cast<long>(::getpid())}});
        } else if (name == "__test_echo") {
            reply(args.value("value", kvo::Json()));
        } else if (name == "__test_fail") {
            // Fails with the bytes given in hexadecimal: error texts may hold any bytes.
            const std::string hex = args.value("hex", std::string());
            std::string bytes;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            reply(kvo::Err(bytes));
        } else if (name == "__test_emit_then_answer") {
            // Events from a worker thread, then the answer from the same thread.
            int count = args.value("count", 0);
            kvo::App& app = running.app();
            app.runtime().spawn([&app, count, reply] {
                for (int n = 0; n < count; ++n)
                    app.emit("test-event", kvo::Json{{"n", n}});
                reply(kvo::Json(count));
            });
        } else if (name == "__test_say") {
            say(args.value("line", std::string()));
            reply(kvo::Json());
        } else if (name == "__test_done") {
            for (const auto& line : args.value("lines", kvo::Json::array()))
                say(line.get<std::string>());
            int passed = args.value("passed", 0);
            int failed = args.value("failed", 0);
            say(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
            reply(kvo::Json());
            running.quit(failed == 0 && passed > 0 ? 0 : 1);
        } else {
            return false;
        }
        return true;
    };
    kvo::shell::launch(std::move(options));
}
