/*
 * Tests net::fetch and net::perform against a local HttpServer. fetch returns the whole body.
 * perform takes a head callback that can refuse the answer and a piece callback that can stop the
 * body, and together they cover status and body, redirects, time-outs, cut and stopped bodies,
 * headers sent, piece sizes and length reporting. Every failure is told apart by its stage:
 * before_head or in_body. is_https_downgrade and request_url are checked as plain functions.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "net/http.hpp"
#include "support/http_server.hpp"

namespace kvo::net {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;

// The 20 s total time-out bounds every request, so a hang fails the test instead of blocking it.
Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    request.total_timeout = 20s;
    return request;
}

// A port on which nothing listens: bound, read back, closed.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0 from value-initialisation, so bind lets the system pick a free port, which
    // getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The port comes back in network byte order and is turned back to host order.
    return ntohs(address.sin_port);
}

// Error statuses are not failures: fetch succeeds and hands back the server's status and body.
// head.url holds the address asked for.
TEST(Http, StatusAndBodyComeBackAsTheServerSentThem) {
    HttpServer server;
    struct Case {
        int status;
        std::string body;
    };
    const Case cases[] = {{200, "hello"}, {204, ""}, {403, "no"}, {404, "missing"}, {500, "boom"}};
    for (const auto& c : cases) {
        server.route("/s" + std::to_string(c.status), HttpReply::text(c.status, c.body));
        auto response = fetch(get(server.url("/s" + std::to_string(c.status))));
        ASSERT_TRUE(response) << c.status << ": " << response.error().message;
        EXPECT_EQ(response->head.status, c.status);
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->head.url, server.url("/s" + std::to_string(c.status)));
    }
}

// Ten hops are the most that are followed.
TEST(Http, TenRedirectsAreFollowedAndTheEleventhFails) {
    HttpServer server;
    // /r/N redirects to /r/N-1; /r/0 answers.
    server.route("/r/*", [&](const test::HttpRequest& request) {
        // substr(3) skips "/r/", so "/r/10" gives 10 and redirects to "/r/9".
        const int n = std::stoi(request.path.substr(3));
        return n == 0 ? HttpReply::text(200, "end") : HttpReply::redirect("/r/" + std::to_string(n - 1));
    });
    auto ten = fetch(get(server.url("/r/10")));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->body, "end");
    // After redirects, head.url is the final address, not the first.
    EXPECT_EQ(ten->head.url, server.url("/r/0"));

    bool head_seen = false;
    // One hop too many fails before any head is reported. The heads of the redirects in between
    // are never passed to the callback, which would record a call by returning true.
    auto eleven = perform(get(server.url("/r/11")), [&](const Head&) { return head_seen = true; }, {});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().stage, Error::Stage::before_head);
    EXPECT_FALSE(head_seen);
}

TEST(Http, RedirectsKeepOrDropThePostBodyByStatus) {
    HttpServer server;
    server.route("/echo", [](const test::HttpRequest& request) { return HttpReply::text(200, request.method + ":" + request.body); });
    for (int status : {301, 302, 303, 307, 308})
        server.route("/to" + std::to_string(status), HttpReply::redirect("/echo", status));
    // 301, 302 and 303 turn the POST into a GET without a body. 307 and 308 send the method and
    // the body again.
    for (auto [status, expected] : {std::pair{301, "GET:"}, {302, "GET:"}, {303, "GET:"}, {307, "POST:x"}, {308, "POST:x"}}) {
        Request request = get(server.url("/to" + std::to_string(status)));
        request.method = "POST";
        request.body = "x";
        auto response = fetch(request);
        ASSERT_TRUE(response) << status;
        EXPECT_EQ(response->body, expected) << status;
    }
}

TEST(Http, DowngradeFromHttpsToHttpIsRecognised) {
    struct Case {
        const char* from;
        const char* location;
        bool downgrade;
    };
    // A downgrade needs an https source and an absolute http location. Schemes match in any case,
    // and a leading space in the location is skipped. Relative and scheme-relative locations, and
    // "http" inside a query, do not count.
    const Case cases[] = {
        {"https://a.example/x", "http://b.example/y", true},
        {"https://a.example/x", "HTTP://b.example/y", true},
        {"HTTPS://a.example/x", " http://b.example/y", true},
        {"https://a.example/x", "https://b.example/y", false},
        {"https://a.example/x", "/y", false},
        {"https://a.example/x", "//b.example/y", false},
        {"https://a.example/x", "y?next=http://c", false},
        {"http://a.example/x", "http://b.example/y", false},
        {"http://a.example/x", "https://b.example/y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_https_downgrade(c.from, c.location), c.downgrade) << c.from << " -> " << c.location;
}

TEST(Http, ClosedPortFailsBeforeTheHead) {
    // A refused connection fails before the head.
    auto response = fetch(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, Error::Stage::before_head);
}

TEST(Http, TimeOutsAreToldApartByStage) {
    HttpServer server;
    server.route("/silent", [] {
        HttpReply reply;
        // The server never sends a head, so each time-out must end the request before the head.
        reply.stall_before_head = true;
        return reply;
    }());
    server.route("/stalls", [] {
        HttpReply reply = HttpReply::text(200, std::string(1000, 'x'));
        // The head and part of the body are sent, then the server goes silent, so each time-out
        // falls in the body.
        reply.stall_after = 10;
        return reply;
    }());

    struct Case {
        const char* path;
        bool stall; // stall time-out, else total time-out
        Error::Stage stage;
    };
    const Case cases[] = {
        {"/silent", true, Error::Stage::before_head},
        {"/silent", false, Error::Stage::before_head},
        {"/stalls", true, Error::Stage::in_body},
        {"/stalls", false, Error::Stage::in_body},
    };
    for (const auto& c : cases) {
        Request request = get(server.url(c.path));
        if (c.stall) {
            // A zero total time-out leaves the stall time-out to end the request. The /stalls row
            // still expects in_body, which shows that zero does not expire at once.
            request.total_timeout = 0ms;
            request.stall_timeout = 300ms;
        } else {
            request.total_timeout = 500ms;
        }
        const auto start = std::chrono::steady_clock::now();
        auto response = fetch(request);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(response) << c.path;
        EXPECT_EQ(response.error().stage, c.stage) << c.path << " stall=" << c.stall;
        // 60 s is far beyond both time-outs, so a request that lasts longer was ended by something
        // else.
        EXPECT_LT(took, 60s) << c.path; // ended by its time-out, not by the server
    }
}

TEST(Http, SlowButSteadyBodyIsNotAStall) {
    HttpServer server;
    // Twice the stall time-out in all, each gap far below it (room for a late wake-up on a busy machine).
    HttpReply reply = HttpReply::text(200, std::string(25, 'x'));
    reply.piece_size = 1;
    reply.piece_delay = 100ms;
    server.route("/slow", reply);
    Request request = get(server.url("/slow"));
    // The stall time-out measures each gap between pieces, not the whole body: 25 pieces 100 ms
    // apart take about 2.5 s and must still succeed.
    request.stall_timeout = 1200ms;
    auto response = fetch(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body.size(), 25u);
}

TEST(Http, CutBodyFailsInTheBody) {
    HttpServer server;
    // Both with Content-Length and with chunked framing, a connection cut after part of the body
    // fails in the body instead of returning the part.
    for (auto framing : {HttpReply::Framing::length, HttpReply::Framing::chunked}) {
        HttpReply reply = HttpReply::text(200, std::string(5000, 'x'));
        reply.framing = framing;
        reply.cut_after = 100;
        server.route("/cut", reply);
        auto response = fetch(get(server.url("/cut")));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().stage, Error::Stage::in_body);
    }
}

TEST(Http, UserAgentIsSentOnlyWhenGiven) {
    HttpServer server;
    server.route("/", HttpReply::text(200, ""));
    Request with = get(server.url("/"));
    // An empty user_agent, the default in get, sends no User-Agent header at all.
    with.user_agent = "KVO-Hub/1.2.9";
    ASSERT_TRUE(fetch(with));
    ASSERT_TRUE(fetch(get(server.url("/"))));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("User-Agent"), "KVO-Hub/1.2.9");
    EXPECT_EQ(seen[1].header("User-Agent"), std::nullopt);
}

TEST(Http, PostSendsBodyAndOnlyTheGivenContentType) {
    HttpServer server;
    server.route("/api", HttpReply::json(R"({"ok":true})"));
    Request request = get(server.url("/api"));
    request.method = "POST";
    request.headers = {{"Content-Type", "text/plain;charset=utf-8"}};
    request.body = std::string(5000, 'b'); // large enough that a client might ask for "100-continue"
    auto response = fetch(request);
    ASSERT_TRUE(response);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, request.body);
    EXPECT_EQ(seen[0].header("Content-Type"), "text/plain;charset=utf-8");
    // Besides the given Content-Type, nothing is added: no User-Agent, no Expect, and no second
    // Content-Type.
    EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
    size_t content_types = 0;
    for (const auto& [name, value] : seen[0].headers)
        content_types += name == "Content-Type";
    EXPECT_EQ(content_types, 1u);
}

TEST(Http, StreamingReportsLengthPiecesAndStops) {
    HttpServer server;
    // 8 MiB of generated bytes. The five routes differ only in how the length is framed.
    const std::uint64_t size = 8 * 1024 * 1024;
    HttpReply sized = HttpReply::generated_body(size);
    server.route("/sized", sized);
    HttpReply unsized = sized;
    unsized.framing = HttpReply::Framing::close;
    server.route("/unsized", unsized);
    HttpReply chunked = sized;
    chunked.framing = HttpReply::Framing::chunked;
    server.route("/chunked", chunked);
    // A chunked body's Content-Length is to be ignored: the size stays unknown.
    HttpReply chunked_declared = chunked;
    chunked_declared.with_header("Content-Length", "10");
    server.route("/chunked-declared", chunked_declared);
    // A chunked redirect frames only its own body: the final answer's length still counts.
    HttpReply moved = HttpReply::redirect("/sized");
    moved.body = "moved";
    moved.framing = HttpReply::Framing::chunked;
    server.route("/moved-chunked", moved);

    for (auto [path, length] : {std::pair<const char*, std::optional<std::uint64_t>>{"/sized", size},
                                {"/unsized", std::nullopt},
                                {"/chunked", std::nullopt},
                                {"/chunked-declared", std::nullopt},
                                {"/moved-chunked", size}}) {
        // 0 leaves the library's receive buffer as it is. 512 KiB asks for a larger one. Both must
        // deliver the same bytes.
        for (const std::size_t buffer : {std::size_t{0}, std::size_t{512 * 1024}}) {
            Request request = get(server.url(path));
            request.receive_buffer = buffer;
            std::optional<Head> head;
            std::uint64_t received = 0;
            bool intact = true;
            auto result = perform(
                request,
                [&](const Head& h) {
                    head = h;
                    return true;
                },
                [&](std::string_view piece) {
                    // Checking every 4099th byte and the last byte of each piece against
                    // generated_byte at the same offset keeps the check cheap over 8 MiB. It still
                    // catches lost, repeated or shifted data.
                    for (size_t i = 0; i < piece.size(); i += 4099)
                        intact = intact && piece[i] == test::generated_byte(received + i);
                    intact = intact && piece.back() == test::generated_byte(received + piece.size() - 1);
                    received += piece.size();
                    return true;
                });
            ASSERT_TRUE(result) << path << " " << buffer << ": " << result.error().message;
            ASSERT_TRUE(head) << path;
            EXPECT_EQ(head->status, 200);
            // content_length is known only when the final answer is framed by Content-Length.
            EXPECT_EQ(head->content_length, length) << path;
            EXPECT_EQ(received, size) << path << " " << buffer;
            EXPECT_TRUE(intact) << path << " " << buffer;
        }
    }

    for (const std::size_t buffer : {std::size_t{0}, std::size_t{512 * 1024}}) {
        Request request = get(server.url("/sized"));
        request.receive_buffer = buffer;
        std::uint64_t received = 0;
        // No head callback is given. Once 100,000 bytes have arrived, the piece callback returns
        // false.
        auto stopped = perform(request, {}, [&](std::string_view piece) {
            received += piece.size();
            return received < 100000;
        });
        // Stopping from the callback is a failure in the body with message "stopped", and the rest
        // of the body is not read.
        ASSERT_FALSE(stopped) << buffer;
        EXPECT_EQ(stopped.error().stage, Error::Stage::in_body) << buffer;
        EXPECT_EQ(stopped.error().message, "stopped") << buffer;
        EXPECT_LT(received, size) << buffer;
    }
}

TEST(Http, PiecesAreAtMostTheReceiveBuffer) {
    HttpServer server;
    constexpr std::uint64_t size = 4'000'000;
    server.route("/big", HttpReply::generated_body(size));
    struct Case {
        std::size_t buffer;
        std::size_t limit; // largest piece allowed
        bool larger;       // some piece is larger than the library's 16 KiB
    };
    // With buffer 0, no piece exceeds 16 KiB. With 256 KiB, pieces stay within that and at least
    // one is larger than 16 KiB.
    const Case cases[] = {{0, 16 * 1024, false}, {256 * 1024, 256 * 1024, true}};
    for (const auto& c : cases) {
        Request request = get(server.url("/big"));
        request.receive_buffer = c.buffer;
        std::uint64_t received = 0;
        std::size_t largest = 0;
        auto result = perform(request, {}, [&](std::string_view piece) {
            received += piece.size();
            largest = std::max(largest, piece.size());
            return true;
        });
        ASSERT_TRUE(result) << c.buffer << ": " << result.error().message;
        EXPECT_EQ(received, size) << c.buffer;
        EXPECT_LE(largest, c.limit) << c.buffer;
        EXPECT_EQ(largest > 16 * 1024, c.larger) << c.buffer;
    }
}

TEST(Http, GatheredPiecesAreHandedOnAsTheyArrive) {
    HttpServer server;
    HttpReply slow = HttpReply::text(200, std::string(50, 'z'));
    // The server sends five pieces of 10 bytes, 100 ms apart, far less than the 512 KiB buffer.
    slow.piece_size = 10;
    slow.piece_delay = 100ms;
    server.route("/slow", slow);
    Request request = get(server.url("/slow"));
    request.receive_buffer = 512 * 1024;
    std::vector<std::string> pieces;
    ASSERT_TRUE(perform(request, {}, [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    }));
    EXPECT_GE(pieces.size(), 3u); // not held back until the buffer is full or the body ends
    std::string body;
    for (const auto& piece : pieces)
        body += piece;
    EXPECT_EQ(body, std::string(50, 'z'));
}

TEST(Http, HeadRefusedByTheCallerReadsNoBody) {
    HttpServer server;
    server.route("/missing", HttpReply::text(404, std::string(100000, 'x')));
    bool data = false;
    // Refusing the 404 head ends the request in the body stage before any of its 100,000 bytes
    // reach the piece callback.
    auto result = perform(get(server.url("/missing")), [](const Head& head) { return head.status != 404; },
                          [&](std::string_view) { return data = true; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, Error::Stage::in_body);
    EXPECT_FALSE(data);
}

TEST(Http, OnlyTheRequestCarriesSpacesEncoded) {
    // Spaces become %20 in the path, the query and the fragment alike.
    EXPECT_EQ(request_url("https://h/download/KVO Glimra 1.3.pkg?a=b c#d e"),
              "https://h/download/KVO%20Glimra%201.3.pkg?a=b%20c#d%20e");
    // Text that is already escaped, and "+", are left as they are.
    EXPECT_EQ(request_url("https://h/a%20b+c"), "https://h/a%20b+c");

    HttpServer server;
    server.route("/a%20b", HttpReply::text(200, "spaced"));
    // The server route "/a%20b" is reached, so the request line carries the space encoded.
    // head.url and the caller's text keep the plain form.
    auto response = fetch(get(server.url("/a b")));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "spaced");
}

} // namespace
} // namespace kvo::net
