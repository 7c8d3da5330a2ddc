/*
 * Drives `call_api` against a local web service double and checks both what goes out and how
 * replies become results. Each test points the fake app's `api_url` at the service or at extra
 * routes on its server, scripts a reply, calls, and then reads the requests the service recorded.
 * The tests cover the exact request body and headers, the rules that turn a reply body into
 * success or an error code, following redirects, the split between "network" and "server"
 * failures, and the size bound on replies.
 */
#include <chrono>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account/api.hpp"
#include "support/fake_app.hpp"
#include "support/web_service.hpp"

namespace kvo::account {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;

// `service` is declared before `app`, so it already exists when `SetUp` copies its address into
// the app's settings.
class WebServiceClient : public ::testing::Test {
protected:
    test::WebService service;
    test::FakeApp app;

    void SetUp() override { app.mutable_settings().api_url = service.url(); }

    // Any test can pass a short timeout; the other tests use `API_TIMEOUT`.
    Result<nlohmann::json> call(nlohmann::json request, std::chrono::milliseconds timeout = API_TIMEOUT) {
        return call_api(app, std::move(request), {.timeout = timeout});
    }
};

// The expected bodies show keys in alphabetical order, with `app`, `platform` and `version` filled
// in by the client. In the report case, the request's own `app` and `version` take the place of
// those defaults.
TEST_F(WebServiceClient, EachActionGoesOutWithSortedKeysAndOneContentType) {
    const nlohmann::json images = nlohmann::json::parse(R"([{"name":"a.jpg","mime":"image/jpeg","data":"QQ=="}])");
    struct Case {
        nlohmann::json request;
        const char* body;
    };
    const Case cases[] = {
        {{{"action", "send_code"}, {"email", "a"}, {"lang", "en"}},
         R"({"action":"send_code","app":"KVO Hub","email":"a","lang":"en","platform":"macos","version":"1.2.9"})"},
        {{{"action", "google"}, {"code", "c"}, {"verifier", "v"}, {"redirect_uri", "http://127.0.0.1:1"}, {"consent", true}},
         R"({"action":"google","app":"KVO Hub","code":"c","consent":true,"platform":"macos","redirect_uri":"http://127.0.0.1:1","verifier":"v","version":"1.2.9"})"},
        {{{"action", "verify_code"}, {"email", "e"}, {"code", "1"}, {"name", "n"}, {"consent", false}},
         R"({"action":"verify_code","app":"KVO Hub","code":"1","consent":false,"email":"e","name":"n","platform":"macos","version":"1.2.9"})"},
        {{{"action", "ping"}, {"email", "e"}, {"token", ""}},
         R"({"action":"ping","app":"KVO Hub","email":"e","platform":"macos","token":"","version":"1.2.9"})"},
        {{{"action", "profile"}, {"email", "e"}, {"token", "t"}, {"job", "j"}, {"source", "s"}, {"studio_clients", ""}, {"lang", "vi"}},
         R"({"action":"profile","app":"KVO Hub","email":"e","job":"j","lang":"vi","platform":"macos","source":"s","studio_clients":"","token":"t","version":"1.2.9"})"},
        {{{"action", "report"}, {"email", "e"}, {"token", "t"}, {"app", "Pellow"}, {"version", "2.0"}, {"message", "m"}, {"diag", "d"}, {"images", images}},
         R"({"action":"report","app":"Pellow","diag":"d","email":"e","images":[{"data":"QQ==","mime":"image/jpeg","name":"a.jpg"}],"message":"m","platform":"macos","token":"t","version":"2.0"})"},
    };
    for (const auto& c : cases) {
        // Clearing the log first is what lets the size check below demand exactly one request per
        // case.
        service.server().clear_requests();
        ASSERT_TRUE(call(c.request)) << c.body;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].header("Content-Type"), "text/plain;charset=utf-8");
        EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
        EXPECT_EQ(requests[0].header("Accept"), "*/*");
        EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    }
}

// Together the cases give these rules. The HTTP status is ignored, so a 500 carrying `{"ok":true}`
// succeeds. Success needs `ok` to be the boolean true: the string "true" or the number 1 gives
// "server". `ok:false` passes its `error` through, even when it is empty. A body that is not a
// single JSON object (an array, null, HTML, empty, or trailing text) gives "server".
TEST_F(WebServiceClient, ReplyRulesLookOnlyAtTheBody) {
    struct Case {
        HttpReply reply;
        Result<std::string> expected; // the reply's dump on success
    };
    const Case cases[] = {
        {HttpReply::json(R"({"ok":true})", 500), std::string(R"({"ok":true})")},
        {HttpReply::json(R"({"ok":true,"error":"x","email":"u"})"), std::string(R"({"email":"u","error":"x","ok":true})")},
        {HttpReply::json(R"({"ok":"true"})"), Err("server")},
        {HttpReply::json(R"({"ok":1})"), Err("server")},
        {HttpReply::json(R"({"ok":false,"error":"cooldown"})"), Err("cooldown")},
        {HttpReply::json(R"({"ok":false,"error":""})"), Err("")},
        {HttpReply::json(R"({"error":42})"), Err("server")},
        {HttpReply::json(R"(["ok"])"), Err("server")},
        {HttpReply::json("null"), Err("server")},
        {HttpReply::text(200, "<html>sign in</html>", "text/html"), Err("server")},
        {HttpReply::text(200, ""), Err("server")},
        {HttpReply::json(R"({"ok":true} trailing)"), Err("server")},
    };
    for (const auto& c : cases) {
        service.script(c.reply);
        auto reply = call({{"action", "ping"}});
        // A success returns the whole reply object, dumped with sorted keys. The "error " prefix
        // makes a failed call show its code in the message instead of matching.
        if (c.expected)
            EXPECT_EQ(reply ? reply->dump() : "error " + reply.error(), *c.expected);
        else
            EXPECT_EQ(reply ? Result<std::string>(reply->dump()) : Err(reply.error()), c.expected) << c.reply.body;
    }
}

// The 302 hop arrives as a GET with an empty body. The 307 hop keeps the POST and its body.
TEST_F(WebServiceClient, RedirectsAreFollowedUpToTen) {
    auto& server = service.server();
    server.route("/see-other", HttpReply::redirect(test::WebService::PATH, 302));
    server.route("/same", HttpReply::redirect(test::WebService::PATH, 307));
    server.route("/hop/*", [](const test::HttpRequest& request) {
        // `substr(5)` skips "/hop/"; each hop counts down until /hop/0 sends the caller to the
        // service path.
        const int n = std::stoi(request.path.substr(5));
        return HttpReply::redirect(n == 0 ? std::string(test::WebService::PATH) : "/hop/" + std::to_string(n - 1), 302);
    });

    app.mutable_settings().api_url = server.url("/see-other");
    ASSERT_TRUE(call({{"action", "ping"}}));
    EXPECT_EQ(service.requests().back().method, "GET");
    EXPECT_EQ(service.requests().back().body, "");

    app.mutable_settings().api_url = server.url("/same");
    ASSERT_TRUE(call({{"action", "ping"}}));
    EXPECT_EQ(service.requests().back().method, "POST");
    EXPECT_EQ(service.requests().back().body, R"({"action":"ping","app":"KVO Hub","platform":"macos","version":"1.2.9"})");

    // /hop/9 passes through /hop/8 … /hop/0 and then the service, which is ten redirects. /hop/10
    // needs eleven.
    app.mutable_settings().api_url = server.url("/hop/9"); // ten redirects
    EXPECT_TRUE(call({{"action", "ping"}}));
    const auto served = service.requests().size();
    app.mutable_settings().api_url = server.url("/hop/10"); // eleven
    EXPECT_EQ(call({{"action", "ping"}}), Err("network"));
    // An unchanged count shows that the client gave up before it reached the service.
    EXPECT_EQ(service.requests().size(), served);
}

// A failure before the response head arrives maps to "network". A failure after the head, either a
// body that stalls or one that is cut off, maps to "server".
TEST_F(WebServiceClient, FailuresBeforeTheHeadAreNetworkAndAfterItServer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system pick a free loopback port. Closing the socket leaves that
    // port with no listener, so the connect is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd); // nobody listens there now
    app.mutable_settings().api_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    EXPECT_EQ(call({{"action", "ping"}}), Err("network"));
    app.mutable_settings().api_url = service.url();

    HttpReply silent;
    silent.stall_before_head = true;
    service.script(silent);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call({{"action", "ping"}}, 600ms), Err("network"));
    // Waiting at least 550ms shows the call ran close to its 600ms timeout rather than failing at
    // once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 550ms);

    HttpReply stalled = HttpReply::json(R"({"ok":true,"pad":"................"})");
    // The head and 5 body bytes are sent, then nothing, so the 600ms timeout fires in the middle
    // of the body.
    stalled.stall_after = 5;
    service.script(stalled);
    EXPECT_EQ(call({{"action", "ping"}}, 600ms), Err("server"));

    HttpReply cut = HttpReply::json(R"({"ok":true,"pad":"................"})");
    cut.cut_after = 5;
    service.script(cut);
    EXPECT_EQ(call({{"action", "ping"}}), Err("server"));
}

TEST_F(WebServiceClient, RepliesStopAtTheirBound) {
    const std::string frame = R"({"ok":true,"pad":""})";
    // Pads the 20-character frame to exactly `size` bytes; for example, size 25 gives 5 dots.
    const auto reply_of = [&](std::size_t size) {
        return R"({"ok":true,"pad":")" + std::string(size - frame.size(), '.') + R"("})";
    };
    // A reply exactly at `API_MAX_REPLY_BYTES` is accepted, and one byte more is refused as
    // "server".
    service.script_json(reply_of(API_MAX_REPLY_BYTES));
    EXPECT_TRUE(call({{"action", "ping"}}));
    service.script_json(reply_of(API_MAX_REPLY_BYTES + 1));
    EXPECT_EQ(call({{"action", "ping"}}), Err("server"));
    // A reply without a length that never ends is cut at the bound too, long before its time-out.
    HttpReply endless = HttpReply::generated_body(1ull << 32);
    // Chunked framing sends no Content-Length, so only the byte bound can stop the read.
    endless.framing = HttpReply::Framing::chunked;
    service.script(endless);
    EXPECT_EQ(call({{"action", "ping"}}), Err("server"));
}

} // namespace
} // namespace kvo::account
