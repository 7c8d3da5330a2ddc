#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "detect/detect.hpp"
#include "lib/commands.hpp"
#include "lib/hub.hpp"
#include "standin_servers.hpp"
#include "support/fake_app.hpp"
#include "support/loopback.hpp"
#include "support/standin_env.hpp"
#include "support/temp_home.hpp"
#include "support/web_service.hpp"

namespace kvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-ins of scripts/app on free ports, with the program's own commands as their client.
class StandinServers : public ::testing::Test {
protected:
    std::mutex m_mutex; // the log outlives the servers that write it
    // Filled from the servers' threads while tests read it, so every access takes m_mutex.
    std::vector<std::string> m_log;
    test::StandinEnv env;
    test::TempDir files; // the hosted files: six packages of about 1 MiB
    // Initialised from options(), which writes into files and captures this for logging, so files,
    // m_mutex and m_log must be declared above it.
    standin::Servers servers{options()};
    // Uses servers.settings() and not the port-0 settings, so the app's requests reach the ports
    // the servers really bound.
    test::FakeApp app{servers.settings(), env.platform()};
    Hub hub;

    standin::Options options() {
        Settings settings = built_in_settings();
        settings.catalog_base_url = "http://127.0.0.1:0/plugins/";
        settings.update_feed_url = "http://127.0.0.1:0/plugins/updates/hub-latest.json";
        settings.api_url = "http://127.0.0.1:0/macros/s/StandInTest/exec";
        settings.google_auth_host = "http://127.0.0.1:0";
        // The hosted files must exist before the servers start serving them.
        standin::make_files(files.path());
        return {settings, files.path(), 0ms, [this](const std::string& line) {
                    std::lock_guard lock(m_mutex);
                    m_log.push_back(line);
                }};
    }

    Result<Json> call(std::string_view name, const Json& args = Json::object()) { return test::call(app, hub, name, args); }

    std::vector<std::string> log() {
        // Returns a copy, so callers can scan the log without holding the lock while servers keep
        // writing.
        std::lock_guard lock(m_mutex);
        return m_log;
    }

    // The last code the web service printed for `email`.
    std::string printed_code(const std::string& email) {
        // The last match wins, so after a second send the newest code is returned; no match leaves
        // an empty string.
        std::string code;
        const std::regex line("sign-in code for " + email + ": ([0-9]{6})");
        for (const auto& text : log())
            if (std::smatch found; std::regex_search(text, found, line))
                code = found[1];
        return code;
    }

    std::string account_token() {
        auto text = test::read_file(env.home() / "Library/Application Support/MorvainAudio/account.json");
        // The account file the program writes after sign-in; a missing token gives an empty
        // string.
        return nlohmann::json::parse(text, nullptr, false).value("token", std::string());
    }

    // The e-mail flow with the code the service printed, for tests that only need a signed-in
    // account.
    void sign_in(const std::string& email) {
        ASSERT_TRUE(call("account_send_code", {{"email", email}, {"lang", "vi"}}));
        auto account = call("account_verify_code", {{"email", email}, {"code", printed_code(email)}, {"name", ""}, {"consent", true}});
        ASSERT_TRUE(account) << account.error();
    }
};

TEST_F(StandinServers, EmailSignInWithThePrintedCodeThenSessionProfileAndReport) {
    // The padded address is trimmed: the code is printed for the bare address, and the account
    // carries it.
    auto sent = call("account_send_code", {{"email", " lan@example.com "}, {"lang", "vi"}});
    ASSERT_TRUE(sent) << sent.error();
    const std::string code = printed_code("lan@example.com");
    ASSERT_EQ(code.size(), 6u);
    // Always differs from the real code: 000000, or 111111 when the real code happens to be
    // 000000.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    EXPECT_EQ(call("account_verify_code", {{"email", "lan@example.com"}, {"code", wrong}, {"name", "Lan"}, {"consent", true}}),
              Result<Json>(Err("code_wrong")));

    auto account = call("account_verify_code", {{"email", "lan@example.com"}, {"code", code}, {"name", "Lan"}, {"consent", true}});
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["email"], "lan@example.com");
    EXPECT_EQ((*account)["name"], "Lan");
    EXPECT_EQ(call("account_ping"), Result<Json>(Json()));
    EXPECT_EQ(call("account_profile", {{"job", "Kỹ sư"}, {"source", "YouTube"}, {"studioClients", nullptr}, {"lang", "vi"}}),
              Result<Json>(Json()));
    // The bug report answers with its ticket id, and its images travel as name, mime and base64
    // data.
    EXPECT_EQ(call("report_bug", {{"product", "KVO Hub"}, {"version", "1.2.9"}, {"message", "two\nlines"}, {"extra", "KVO Tamrik 1.3.0"},
                                  {"images", Json::array({{{"name", "a.png"}, {"mime", "image/png"}, {"data", "AAAA"}}})}}),
              Result<Json>(Json("SR-1")));
    // A used code is gone.
    EXPECT_EQ(call("account_verify_code", {{"email", "lan@example.com"}, {"code", code}, {"name", ""}, {"consent", false}}),
              Result<Json>(Err("code_expired")));

    // Besides the token check, the log must hold each fragment below, including the multi-line
    // message and extra field, with continuation lines indented.
    const std::string token = account_token();
    ASSERT_FALSE(token.empty());
    std::string all;
    for (const auto& line : log()) {
        EXPECT_EQ(line.find(token), std::string::npos) << "the session token was logged: " << line;
        all += line + "\n";
    }
    for (const char* logged : {"verify_code for lan@example.com: accepted", "ping from lan@example.com: known",
                               "job \"Kỹ sư\"", "bug report SR-1 from lan@example.com about KVO Hub 1.2.9; 1 picture(s), a.png",
                               "KVO Hub 1.2.9\n    KVO Tamrik 1.3.0", "message: two\n    lines"})
        EXPECT_NE(all.find(logged), std::string::npos) << logged << " not in\n" << all;
}

TEST_F(StandinServers, SignInRefusals) {
    EXPECT_EQ(call("account_send_code", {{"email", "not an address"}, {"lang", "en"}}), Result<Json>(Err("bad_email")));
    // Verifying an address that was never sent a code reads as expired.
    EXPECT_EQ(call("account_verify_code", {{"email", "nobody@example.com"}, {"code", "123456"}, {"name", ""}, {"consent", false}}),
              Result<Json>(Err("code_expired")));

    ASSERT_TRUE(call("account_send_code", {{"email", "kim@example.com"}, {"lang", "en"}}));
    const std::string code = printed_code("kim@example.com");
    const std::string wrong = code == "000000" ? "111111" : "000000";
    // Four wrong attempts answer code_wrong and the fifth too_many; after that even the right code
    // is refused as too_many.
    const char* expected[] = {"code_wrong", "code_wrong", "code_wrong", "code_wrong", "too_many"};
    for (const char* error : expected)
        EXPECT_EQ(call("account_verify_code", {{"email", "kim@example.com"}, {"code", wrong}, {"name", ""}, {"consent", false}}),
                  Result<Json>(Err(error)));
    EXPECT_EQ(call("account_verify_code", {{"email", "kim@example.com"}, {"code", code}, {"name", ""}, {"consent", false}}),
              Result<Json>(Err("too_many")));
}

TEST_F(StandinServers, AnUnknownSessionIsSignedOutAndRefused) {
    sign_in("an@example.com");
    // Replaces the session token with one the service does not know.
    test::write_file(env.home() / "Library/Application Support/MorvainAudio/account.json",
                     R"({"schema":1,"email":"an@example.com","name":"An","token":"forged","method":"email","created_by":"KVO Hub"})");
    EXPECT_EQ(call("account_profile", {{"job", "a"}, {"source", "b"}, {"lang", "vi"}}), Result<Json>(Err("unknown")));
    // The profile call is refused as unknown, and ping reports the account as signed out.
    EXPECT_EQ(call("account_ping"), Result<Json>(Err("signed_out")));
}

TEST_F(StandinServers, GoogleSignInThroughTheStandInPage) {
    // The login blocks until the browser's redirect reaches its local listener, so it runs on
    // another thread while the test plays the browser.
    auto answer = std::async(std::launch::async, [this] { return account_google_login(app, true); });
    std::string opened;
    // Polls for up to 1000 × 10 ms until the program has asked the desktop to open the sign-in
    // page.
    for (int i = 0; i < 1000 && opened.empty(); ++i) {
        if (auto calls = env.calls_of("open"); !calls.empty())
            opened = calls[0].back();
        else
            std::this_thread::sleep_for(10ms);
    }
    const std::string host = servers.settings().google_auth_host;
    ASSERT_TRUE(opened.starts_with(host + "/o/oauth2/v2/auth?")) << opened;
    // The port is the text after the host's last colon.
    const auto port = static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));

    // The browser: the page, then its form sent with an address, then the redirect followed.
    const std::string page = test::exchange_raw(port, "GET " + opened.substr(host.size()) + " HTTP/1.1\r\n\r\n");
    ASSERT_NE(page.find("HTTP/1.1 200"), std::string::npos) << page;
    // Reads a hidden form field from the page; a missing field gives an empty string.
    const auto field = [&](const std::string& name) {
        std::smatch found;
        std::regex_search(page, found, std::regex("name=\"" + name + "\" value=\"([^\"]*)\""));
        return found[1].str();
    };
    const std::string redirect = field("redirect_uri");
    ASSERT_TRUE(redirect.starts_with("http://127.0.0.1:")) << page;
    // Sends the consent form as the page would, with the redirect's colons written as %3A and @ in
    // the address as %40.
    const std::string consent = test::exchange_raw(
        port, "GET /o/oauth2/v2/consent?redirect_uri=" + std::regex_replace(redirect, std::regex(":"), "%3A") +
                  "&state=" + field("state") + "&code_challenge=" + field("code_challenge") +
                  "&email=gi%40example.com&name=Gi&answer=allow HTTP/1.1\r\n\r\n");
    std::smatch location;
    // The consent answer must redirect to the program's listener; the capture keeps the path and
    // query to send there.
    ASSERT_TRUE(std::regex_search(consent, location, std::regex("Location: " + redirect + "(/\\?[^\r]*)"))) << consent;
    const auto listener = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    // Following the redirect hands the code to the waiting login thread.
    test::exchange_raw(listener, "GET " + location[1].str() + " HTTP/1.1\r\n\r\n");

    // Waits at most 10 s so a stuck login fails the test instead of hanging it.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto account = answer.get();
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["email"], "gi@example.com");
    EXPECT_EQ((*account)["method"], "google");
    EXPECT_EQ(call("account_ping"), Result<Json>(Json()));
}

TEST_F(StandinServers, HostingOffersTheBuiltInProductsAndInstallsThem) {
    auto state = call("hub_load");
    ASSERT_TRUE(state) << state.error();
    std::map<std::string, std::string> latest;
    // Every hosted product must come with a release and no error, its download under the catalog's
    // download/ path.
    for (const auto& view : (*state)["products"]) {
        EXPECT_EQ(view["latest_error"], "") << view["id"];
        ASSERT_TRUE(view["latest"].is_object()) << view["id"];
        EXPECT_TRUE(view["latest"]["url"].get<std::string>().starts_with(servers.settings().catalog_base_url + "download/"));
        latest[view["id"]] = view["latest"]["version"];
    }
    const std::map<std::string, std::string> expected{
        {"kvo-glimra", "1.3.0"}, {"kvo-vossel", "0.9.0"}, {"kvo-tamrik", "1.4.0"}, {"pellow", "2.0.1"}, {"nadrel", "0.1.0"}};
    EXPECT_EQ(latest, expected);

    auto installed = call("hub_install", {{"ids", {"kvo-glimra", "pellow"}}});
    ASSERT_TRUE(installed) << installed.error();
    // One plug-in package installs both the VST3 and the Component bundle, and leaves a package
    // receipt.
    EXPECT_EQ(detect::bundle_version(env.system("/Library/Audio/Plug-Ins/VST3/KVO Glimra.vst3")), "1.3.0");
    EXPECT_EQ(detect::bundle_version(env.system("/Library/Audio/Plug-Ins/Components/KVO Glimra.component")), "1.3.0");
    EXPECT_EQ(detect::bundle_version(env.system("/Applications/Pellow.app")), "2.0.1");
    EXPECT_TRUE(fs::exists(env.system("/var/db/receipts/com.morvainaudio.kvo-glimra.vst3.plist")));

    ASSERT_TRUE(call("hub_uninstall", {{"id", "kvo-glimra"}}));
    EXPECT_FALSE(fs::exists(env.system("/Library/Audio/Plug-Ins/VST3/KVO Glimra.vst3")));
}

// The program hands only https manual addresses to the desktop: the hosted catalog gives those.
TEST_F(StandinServers, TheManualKeyHandsTheManualsAddressToTheDesktop) {
    ASSERT_TRUE(call("hub_load"));
    const struct {
        const char* id;
        bool en;
        std::string ends;
    } cases[] = {{"kvo-glimra", false, "/manual/kvo-glimra/"}, {"kvo-glimra", true, "/manual/kvo-glimra/en.html"},
                 {"kvo-tamrik", false, "/manual/kvo-tamrik/"}, {"kvo-tamrik", true, "/manual/kvo-tamrik/en.html"}};
    for (const auto& c : cases) {
        env.clear_calls();
        auto answer = call("hub_manual", {{"id", c.id}, {"en", c.en}});
        ASSERT_TRUE(answer) << c.id << ": " << answer.error();
        std::vector<std::vector<std::string>> opened;
        // Polls for up to 1000 × 10 ms because the open tool runs detached from the command.
        for (int i = 0; i < 1000 && opened.empty(); ++i) { // the tool runs detached
            opened = env.calls_of("open");
            if (opened.empty())
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(opened.size(), 1u) << c.id;
        // Without en the address ends at the manual's folder; with en it ends at en.html.
        EXPECT_TRUE(opened[0].back().starts_with("https://")) << opened[0].back();
        EXPECT_TRUE(opened[0].back().ends_with(c.ends)) << opened[0].back();
    }
}

// scripts/app starts the stand-ins on fixed ports, again and again.
TEST(LoopbackServer, BindsAGivenPortAgainRightAfterAnEarlierServerOnItServedAndStopped) {
    std::uint16_t port = 0;
    {
        test::HttpServer first;
        port = first.port();
        first.route("/x", test::HttpReply::text(200, "first"));
        // A client that reads to the end before it closes, as the program's does: the server's side
        // closes first and lingers on the port.
        const int fd = test::connect_loopback(port);
        ASSERT_GE(fd, 0);
        const std::string request = "GET /x HTTP/1.1\r\n\r\n";
        ASSERT_TRUE(test::send_all(fd, request));
        std::string answer;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        ASSERT_NE(answer.find("first"), std::string::npos);
    }
    // Built with the earlier port, the second server must get that exact port and answer on it.
    test::HttpServer second(port);
    EXPECT_EQ(second.port(), port);
    second.route("/x", test::HttpReply::text(200, "second"));
    EXPECT_NE(test::exchange_raw(port, "GET /x HTTP/1.1\r\n\r\n").find("second"), std::string::npos);
}

} // namespace
} // namespace kvo
