// Every HTTPS client of the program behind a CONNECT proxy: the answer that counts is the
// server's, never the proxy's "200 Connection established".

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "account/api.hpp"
#include "catalog/sources.hpp"
#include "installer/download.hpp"
#include "support/fake_app.hpp"
#include "support/standin_env.hpp"
#include "support/tls.hpp"

namespace kvo {
namespace {

namespace fs = std::filesystem;
using test::ConnectProxy;
using test::HttpReply;
using Mode = test::ConnectProxy::Mode;

constexpr std::uint64_t INSTALLER_SIZE = 300'000;

struct BehindProxy : ::testing::Test {
    test::TlsServer server;

    void SetUp() override {
        server.plain().route("/ok", HttpReply::text(200, R"({"ok":true,"n":1})"));
        server.plain().route("/missing", HttpReply::text(404, "<html>missing</html>"));
        server.plain().route("/boom", HttpReply::text(500, "<html>boom</html>"));
        server.plain().route("/download/Foo.dmg", HttpReply::generated_body(INSTALLER_SIZE));
    }
};

// How each client ends for each answer: through a tunnel the server's status counts; a
// refused CONNECT or a tunnel closed at once is a failed connection.
TEST_F(BehindProxy, TheSharedClientSeesTheServersAnswer) {
    struct Case {
        Mode mode;
        const char* path;
        Result<std::string> expected;
    };
    const Case cases[] = {
        {Mode::tunnel, "/ok", std::string(R"({"ok":true,"n":1})")},
        {Mode::tunnel, "/missing", Err("not_found")},
        {Mode::tunnel, "/boom", Err("server")},
        {Mode::refuse, "/ok", Err("network")},
        {Mode::close_tunnel, "/ok", Err("network")},
    };
    for (const auto& c : cases) {
        ConnectProxy proxy(c.mode);
        test::ProxyEnvironment environment(proxy.url());
        auto request = catalog::client(server.url(c.path));
        request.ca_file = server.ca_file();
        EXPECT_EQ(catalog::fetch_web_text(request), c.expected) << c.path << " mode " << static_cast<int>(c.mode);
        EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
    }
}

TEST_F(BehindProxy, ADownloadSeesTheServersStatusAndSize) {
    struct Case {
        Mode mode;
        const char* path;
        const char* error; // empty: success
    };
    const Case cases[] = {
        {Mode::tunnel, "/download/Foo.dmg", ""},
        {Mode::tunnel, "/missing", "not_found"},
        {Mode::tunnel, "/boom", "server"},
        {Mode::refuse, "/download/Foo.dmg", "network"},
        {Mode::close_tunnel, "/download/Foo.dmg", "network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(static_cast<int>(c.mode)));
        test::StandinEnv env;
        test::FakeApp app;
        ConnectProxy proxy(c.mode);
        test::ProxyEnvironment environment(proxy.url());
        const installer::DownloadOptions options{.ca_file = server.ca_file()};
        const auto path = installer::download(app, "foo", server.url(c.path), options);
        if (*c.error) {
            EXPECT_EQ(path, Err(c.error));
            // Nothing was accepted, so no partial file was made.
            EXPECT_TRUE(fs::is_empty(env.downloads())) << fs::begin(fs::directory_iterator(env.downloads()))->path();
            continue;
        }
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_EQ(fs::file_size(*path), INSTALLER_SIZE);
        // The size was known: measured fractions, never "unknown".
        const auto events = app.events();
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(std::ranges::all_of(events, [](const test::FakeApp::Event& e) { return e.payload["progress"].get<double>() > 0; }));
        EXPECT_DOUBLE_EQ(events.back().payload["progress"].get<double>(), 1.0);
    }
}

TEST_F(BehindProxy, TheWebServiceClientTellsNetworkFromServer) {
    struct Case {
        Mode mode;
        const char* path;
        Result<std::string> expected; // the reply's "n", or the error
    };
    const Case cases[] = {
        {Mode::tunnel, "/ok", std::string("1")},
        {Mode::tunnel, "/missing", Err("server")}, // the status is not looked at, the body is not JSON
        {Mode::tunnel, "/boom", Err("server")},
        {Mode::refuse, "/ok", Err("network")},
        {Mode::close_tunnel, "/ok", Err("network")},
    };
    for (const auto& c : cases) {
        test::FakeApp app;
        app.mutable_settings().api_url = server.url(c.path);
        ConnectProxy proxy(c.mode);
        test::ProxyEnvironment environment(proxy.url());
        auto reply = account::call_api(app, {{"action", "ping"}}, {.ca_file = server.ca_file()});
        Result<std::string> got = reply ? Result<std::string>(reply->value("n", 0) == 1 ? "1" : "?")
                                        : Result<std::string>(Err(reply.error()));
        EXPECT_EQ(got, c.expected) << c.path << " mode " << static_cast<int>(c.mode);
    }
}

} // namespace
} // namespace kvo
