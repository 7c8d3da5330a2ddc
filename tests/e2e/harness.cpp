// Starts the real application shell with a test page (or the real page and a probe script)
// and prints what the page reports, ending with "N passed, M failed".

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "answer_contexts.hpp"
#include "core/settings.hpp"
#include "embed/embedded.hpp"
#include "shell/launch.hpp"
#include "support/brotli_pack.hpp"
#include "support/http_server.hpp"

namespace {

// Far above what a mode takes, and below the driver's wait for the program (e2e_test.py PAGE_LIMIT).
constexpr auto WATCHDOG = std::chrono::seconds(480);
// Replies held past WebKit's 10 s, twice, each followed by many calls.
constexpr auto REPLY_HOLD_WATCHDOG = std::chrono::seconds(900);
constexpr const char* TEST_PAGE_FILES[] = {"index.html", "test.js"};

// The real page reports once #root holds content (or after two minutes without).
constexpr const char* ROOT_PROBE = R"js(
(function () {
  const started = Date.now();
  function poll() {
    const root = document.getElementById('root');
    const children = root ? root.childElementCount : -1;
    if (children > 0 || Date.now() - started > 120000) {
      const text = root ? root.innerText.replace(/\s+/g, ' ').slice(0, 80) : '';
      window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({cmd: '__test_done', args: {
        passed: children > 0 ? 1 : 0, failed: children > 0 ? 0 : 1,
        lines: [(children > 0 ? 'ok' : 'FAIL') + ' - the embedded page renders into #root (' + children +
                ' children: "' + text + '"' + (children > 0 ? '' : ' after ' + (Date.now() - started) + ' ms') + ')']}}));
    } else {
      setTimeout(poll, 50);
    }
  }
  poll();
})();
)js";

// Signs in through the real page, typed by the driver: says "READY email" once the e-mail field
// has the focus, "READY code" once the code field has it, then checks the main screen.
constexpr const char* SIGN_IN_DRIVER = R"js(
(function () {
  function call(cmd, args) {
    return window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({cmd: cmd, args: args || {}}));
  }
  function say(line) { return call('__test_say', {line: line}); }
  function when(probe, then) {
    const started = Date.now();
    (function poll() {
      const found = probe();
      if (found) then(found);
      else if (Date.now() - started > 120000) finish(['FAIL - timed out (120 s) in ' + document.body.innerText.slice(0, 200)]);
      else setTimeout(poll, 50);
    })();
  }
  function finish(lines) {
    const failed = lines.filter((line) => !line.startsWith('ok')).length;
    call('__test_done', {passed: lines.length - failed, failed: failed, lines: lines});
  }
  when(() => document.querySelector('input[placeholder="Email của bạn"]'), (email) => {
    const title = document.querySelector('.wc-brand h1').textContent;
    email.focus();
    document.fonts.ready.then(() => say('READY email ' + title));
    when(() => document.activeElement && document.activeElement.classList.contains('login-code') &&
                document.activeElement, () => {
      say('READY code');
      when(() => document.querySelector('.hub.wall'), () => {
        call('__test_service').then((text) => {
          const bodies = JSON.parse(text);
          const send = bodies.find((b) => b.action === 'send_code');
          const verify = bodies.find((b) => b.action === 'verify_code');
          finish([
            (send && send.email === 'lan@example.com' && send.lang === 'vi' ? 'ok' : 'FAIL') +
              ' - the page asked for a code for the typed address ' + JSON.stringify(send),
            (verify && verify.code === '123456' && verify.consent === true ? 'ok' : 'FAIL') +
              ' - the typed code was checked ' + JSON.stringify(verify),
            'ok - the main screen is shown after the sign-in',
          ]);
        });
      });
    });
  });
})();
)js";

// The web service the sign-in mode talks to: codes are sent, "123456" is the right one.
kvo::test::HttpReply fake_web_service(const kvo::test::HttpRequest& request) {
    const auto body = kvo::Json::parse(request.body, nullptr, false);
    const std::string action = body.is_object() ? body.value("action", std::string()) : std::string();
    if (action == "verify_code") {
        if (body.value("code", std::string()) != "123456")
            return kvo::test::HttpReply::json(R"({"ok":false,"error":"code_wrong"})");
        return kvo::test::HttpReply::json(
            R"({"ok":true,"email":"lan@example.com","name":"Lan","token":"e2e-session-token"})");
    }
    return kvo::test::HttpReply::json(R"({"ok":true})");
}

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

// Whether a file under the user's data folder holds `value` (ASCII) as WebKit stores local storage
// values: UTF-16, little-endian.
bool stored_on_disk(const std::string& value) {
    std::string wide;
    for (char c : value) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path root = data_home && *data_home ? std::filesystem::path(data_home)
                                       : std::filesystem::path(home ? home : ".") / ".local" / "share";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{}};
        if (!wide.empty() && bytes.find(wide) != std::string::npos)
            return true;
    }
    return false;
}

// The "signals" mode: once the program is closing, says "DEFAULT <number>" for each quit signal
// that would now end it at once (unhandled), then "CLOSING", and runs the main loop until
// `expected` quit signals have been seen there, each said as "SEEN <number>". The shell's own
// handlers see them in the same loop, as they would while its last events run.
void hold_closing_for_signals(int expected) {
    static int seen = 0;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_DFL)
            say("DEFAULT " + std::to_string(number));
    }
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(number, [](gpointer data) -> gboolean {
            ++seen;
            say("SEEN " + std::to_string(GPOINTER_TO_INT(data)));
            return G_SOURCE_CONTINUE;
        }, GINT_TO_POINTER(number));
    say("CLOSING");
    while (seen < expected)
        g_main_context_iteration(nullptr, TRUE);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "bridge";
    const std::string token = argc > 2 ? argv[2] : "";
    // A copy started again by "update & restart" finds the mark that its first start left in the
    // environment, which the restart keeps.
    const bool restarted = std::getenv("KVO_E2E_RESTARTED") != nullptr;
    setenv("KVO_E2E_RESTARTED", "1", 1);

    std::thread([mode] {
        std::this_thread::sleep_for(mode == "reply-hold" ? REPLY_HOLD_WATCHDOG : WATCHDOG);
        say("TIMEOUT");
        std::_Exit(3);
    }).detach();

    kvo::shell::LaunchOptions options;
    // The sign-in mode's loopback web service; the catalog there is missing, so the bundled one is used.
    static std::optional<kvo::test::HttpServer> service;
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
    } else if (mode == "signin") {
        if (kvo::embedded::table().empty()) {
            say("SKIP - the executable carries no page (page/dist was not built)");
            return 77;
        }
        service.emplace();
        service->route("/exec", fake_web_service);
        kvo::Settings settings = kvo::built_in_settings();
        settings.api_url = service->url("/exec");
        settings.catalog_base_url = service->url("/catalog/");
        options.settings = settings;
        // The update check stays on loopback too (nothing is served there: the check fails quietly).
        options.updater = kvo::shell::LaunchOptions::UpdaterOverride{
            .feed_url = service->url("/update.json"), .pubkey = settings.update_pubkey, .allow_loopback_http = true};
        options.page_files = kvo::embedded::table();
        options.user_script = SIGN_IN_DRIVER;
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
    if (mode == "signals") {
        const int expected = argc > 3 ? std::atoi(argv[3]) : 0;
        options.on_stage = [expected](std::string_view stage) {
            if (stage == "closing")
                hold_closing_for_signals(expected);
        };
    }
    options.console_to_stdout = true;
    options.extra_commands = [mode, token, drives_page, restarted](kvo::shell::Running& running, std::string_view name,
                                           const kvo::Json& args, kvo::Reply& reply) {
        if (drives_page && name == "account_load") {
            reply(kvo::Json{{"email", "tester@example.com"}, {"name", "Tester"}, {"token", "t"}});
        } else if (drives_page && name == "account_ping") {
            reply(kvo::Json());
        } else if (drives_page && name == "hub_load") {
            reply(kvo::Json{{"hub_version", "1.2.9"}, {"source", "online"}, {"os", "macos"}, {"products", kvo::Json::array()}});
        } else if (name == "__test_mode") {
            reply(kvo::Json{{"mode", mode}, {"token", token}, {"pid", static_cast<long>(::getpid())},
                            {"restarted", restarted}});
        } else if (name == "__test_close_window") {
            // As the window manager's close button does: the window is asked to close.
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next)
                if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    gtk_window_close(GTK_WINDOW(item->data));
            g_list_free(windows);
            reply(kvo::Json());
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
        } else if (name == "__test_hold") {
            // Keeps the main thread busy for `ms`, then answers a text of `size` bytes.
            std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
            reply(kvo::Json(std::string(args.value("size", std::size_t{0}), 'x')));
        } else if (name == "__test_hold_reply") {
            // Keeps the reply for `ms` on a worker, the main thread free, then answers from there.
            const int ms = args.value("ms", 0);
            const std::size_t size = args.value("size", std::size_t{0});
            running.app().runtime().spawn([ms, size, reply] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                reply(kvo::Json(std::string(size, 'x')));
            });
        } else if (name == "__test_answer_contexts") {
            const auto seen = kvo::test::answer_contexts();
            reply(kvo::Json{{"created", seen.created}, {"answers", seen.answers}, {"mismatched", seen.mismatched}});
        } else if (name == "__test_service") {
            kvo::Json bodies = kvo::Json::array();
            for (const auto& request : service ? service->requests_to("/exec") : std::vector<kvo::test::HttpRequest>{})
                bodies.push_back(kvo::Json::parse(request.body, nullptr, false));
            reply(bodies);
        } else if (name == "__test_emit_burst") {
            // Events emitted on the main thread, then the answer: all wait together for the page.
            int count = args.value("count", 0);
            for (int n = 0; n < count; ++n)
                running.app().emit("test-event", kvo::Json{{"n", n}});
            reply(kvo::Json(count));
        } else if (name == "__test_stored") {
            // Whether WebKit has put the local storage value `value` (UTF-16) into a file yet.
            reply(kvo::Json(stored_on_disk(args.value("value", std::string()))));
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
