/*
 * Tests the sign-in helpers and the loopback listener that waits for the browser's redirect. The
 * helper tests pin query-parameter decoding, byte-wise percent encoding, the PKCE challenge form,
 * the fixed HTTP answers and the authorization address. The listener tests start wait_for_code on
 * its own thread through start_wait, act as the browser with exchange_raw or a SilentConnection,
 * and read the result from the returned future. GOOGLE_CANCEL is a process-wide flag shared by the
 * tests and the wait: start_wait clears it, and every test that sets it clears it again before
 * returning.
 */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "account/google.hpp"
#include "support/web_service.hpp"

namespace kvo::account {
namespace {

using namespace std::chrono_literals;

// query_param takes the first piece whose value decodes to valid UTF-8, so "%zz" is passed over
// for a later "ok". "+" becomes a space, and a "%" with fewer than two characters after it is kept
// as written. Keys match case-sensitively and are not decoded. A key with no "=" counts as absent,
// while "key=" gives an empty string. Only the first "=" splits the piece, so "a=1=2" gives "1=2".
TEST(GoogleHelpers, QueryParamDecodesTheFirstGoodPiece) {
    struct Case {
        const char* query;
        const char* key;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"code=a%2Fb+c", "code", "a/b c"},
        {"code=%zz&code=ok", "code", "ok"},
        {"code=%ff", "code", std::nullopt},
        {"code=50%", "code", "50%"},
        {"code=5%4", "code", "5%4"},
        {"code=%g1", "code", std::nullopt},
        {"Code=x", "code", std::nullopt},
        {"error&code=C", "error", std::nullopt},
        {"error=&code=C", "error", ""},
        {"&&state=S&", "state", "S"},
        {"state=wrong&state=S", "state", "wrong"},
        {"a=1=2", "a", "1=2"},
        {"c%6Fde=x", "code", std::nullopt}, // keys are not decoded
        {"code=%C3%A9", "code", "é"},
        {"", "code", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query_param(c.query, c.key), c.expected) << c.query;
}

// Letters, digits and "-._~" pass through unchanged. Every other byte becomes an uppercase %XX,
// including each byte of a multi-byte character, so the two-byte "é" gives two escapes.
TEST(GoogleHelpers, UrlEncodeIsBytewise) {
    EXPECT_EQ(url_encode("openid email profile"), "openid%20email%20profile");
    EXPECT_EQ(url_encode("http://127.0.0.1:51234"), "http%3A%2F%2F127.0.0.1%3A51234");
    EXPECT_EQ(url_encode("é"), "%C3%A9");
    EXPECT_EQ(url_encode("-._~AZaz09"), "-._~AZaz09");
}

// The first check pairs a fixed verifier with its expected challenge. The second checks the form:
// a 32-byte SHA-256 digest in unpadded base64url takes ceil(32 × 4 / 3) = 43 characters, using
// none of "=", "+" or "/".
TEST(GoogleHelpers, ChallengeFollowsRfc7636) {
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string challenge = pkce_challenge(std::string(64, 'a'));
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find_first_of("=+/"), std::string::npos);
}

// The exact sizes catch any change to the page or to the 404 answer. The 200 answer's
// Content-Length must equal SIGNED_IN_PAGE's 473 bytes, and its Connection: close header ends the
// connection after the page.
TEST(GoogleHelpers, AnswersHaveTheirExactSizes) {
    EXPECT_EQ(SIGNED_IN_PAGE.size(), 473u);
    EXPECT_EQ(ANSWER_404.size(), 64u);
    EXPECT_TRUE(answer_200().starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                         "Content-Length: 473\r\nConnection: close\r\n\r\n<!doctype html>"));
}

// client_id and redirect_uri are percent-encoded, so the space becomes %20 and ":" and "/" become
// %3A and %2F. The challenge and the state appear as given, and the eight items keep this exact
// order.
TEST(GoogleHelpers, AuthorizationAddressHasItsEightItemsInOrder) {
    Settings settings;
    settings.google_auth_host = "https://accounts.example";
    settings.google_client_id = "id 1.apps";
    EXPECT_EQ(authorization_url(settings, "http://127.0.0.1:5000", "CH", "ST"),
              "https://accounts.example/o/oauth2/v2/auth?client_id=id%201.apps"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000&response_type=code&scope=openid%20email%20profile"
              "&code_challenge=CH&code_challenge_method=S256&state=ST&prompt=select_account");
}

// The listener's port and the future that the wait fills with the code or an error.
struct Waiting {
    std::uint16_t port;
    std::future<Result<std::string>> outcome;
};

// The wait's own limit is far above every bound below, so that each tells its case from the limit.
Waiting start_wait(std::string state, std::chrono::steady_clock::duration limit = 10min) {
    // A flag left set by an earlier test would end this wait as cancelled.
    GOOGLE_CANCEL.store(false);
    auto listener = Listener::bind_loopback();
    EXPECT_TRUE(listener);
    // The port is read before the listener is moved away. It is 0 only after a failed bind, which
    // the expectation above has already reported.
    const auto port = listener->port().value_or(0);
    // Moving the listener into the task makes the wait its only owner. std::launch::async forces a
    // separate thread, so the test can play the browser while the wait blocks.
    return {port, std::async(std::launch::async, [l = std::move(*listener), state, limit]() mutable {
                return wait_for_code(std::move(l), state, limit);
            })};
}

TEST(GoogleListener, BindsTheLoopbackAddressOnly) {
    auto listener = Listener::bind_loopback();
    ASSERT_TRUE(listener);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // getsockname reports the bound address, and ntohl turns it to host order for comparison with
    // INADDR_LOOPBACK.
    ASSERT_EQ(::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(listener->port().value_or(0), 0);
}

TEST(GoogleListener, RequestsWithoutQueryGet404AndTheWaitGoesOn) {
    auto wait = start_wait("S");
    for (const char* line : {"GET / HTTP/1.1\r\n\r\n", "GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /? HTTP/1.1\r\n\r\n", "\r\n"})
        EXPECT_EQ(test::exchange_raw(wait.port, line), ANSWER_404) << line;
    // Nothing sent: closed without an answer, which a browser would take for its next request's.
    EXPECT_EQ(test::exchange_raw(wait.port, ""), "");
    // wait_for(0ms) only polls. A timeout here means the five connections above left the wait
    // running.
    EXPECT_EQ(wait.outcome.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(test::exchange_raw(wait.port, "GET /?state=S&code=C HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), answer_200());
    EXPECT_EQ(wait.outcome.get(), std::string("C"));
}

// Any request with a query gets the 200 page and ends the wait, whatever the outcome. An "error="
// key gives "cancelled" whatever the state, while a bare "error" counts as absent. The state is
// judged by its first piece, so "wrong" fails. A missing state or code gives "google_failed", and
// an empty code is accepted.
TEST(GoogleListener, FirstQueryEndsTheWait) {
    struct Case {
        const char* request;
        Result<std::string> expected;
    };
    const Case cases[] = {
        {"GET /anything?x=1 HTTP/1.1\r\n\r\n", Err("google_failed")},
        {"GET /?error=access_denied&state=S HTTP/1.1\r\n\r\n", Err("cancelled")},
        {"GET /?error=access_denied&state=other HTTP/1.1\r\n\r\n", Err("cancelled")},
        {"GET /?error=&code=C&state=S HTTP/1.1\r\n\r\n", Err("cancelled")},
        {"GET /?error&code=C&state=S HTTP/1.1\r\n\r\n", std::string("C")},
        {"GET /?state=wrong&state=S&code=C HTTP/1.1\r\n\r\n", Err("google_failed")},
        {"GET /?state=S HTTP/1.1\r\n\r\n", Err("google_failed")},
        {"GET /?code=C HTTP/1.1\r\n\r\n", Err("google_failed")},
        {"GET /?state=S&code= HTTP/1.1\r\n\r\n", std::string("")},
        {"GET /?state=S&code=4%2F0A+b HTTP/1.1\r\n\r\n", std::string("4/0A b")},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh listener, because the first query closes it, as the "connect
        // failed" check below shows.
        auto wait = start_wait("S");
        EXPECT_EQ(test::exchange_raw(wait.port, c.request), answer_200()) << c.request;
        EXPECT_EQ(wait.outcome.get(), c.expected) << c.request;
        EXPECT_EQ(test::exchange_raw(wait.port, "GET /?x=1 HTTP/1.1\r\n\r\n"), "connect failed"); // listener closed
    }
}

// A connection opened ahead (as browsers do for a hint) that sends nothing and stays open.
struct SilentConnection {
    // The socket is made in the member initializer, so it exists before the constructor connects
    // it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    explicit SilentConnection(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The receive timeout keeps read_until_closed from hanging forever if the listener never
        // closes.
        timeval timeout{120, 0}; // beyond the bounds below, which tell the listener's close from it
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~SilentConnection() { ::close(fd); }
    // Whether the listener on `port` has taken it: no connection waits in its accept queue (the
    // receive queue that /proc/net/tcp shows for a listening socket).
    static bool accepted(std::uint16_t port) {
        // Each line of /proc/net/tcp holds a slot, the local address, the remote address, the
        // state and "tx:rx" queue sizes, all in hex. For a listening socket, the rx part counts
        // connections still waiting to be accepted.
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char local[16];
        // The local address is the loopback address in the table's hex form, followed by the port
        // as four uppercase hex digits. For example, port 5000 gives "0100007F:1388".
        std::snprintf(local, sizeof local, "0100007F:%04X", port);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state, queues;
            fields >> slot >> address >> remote >> state >> queues;
            // State 0A marks a listening socket. The part after ":" is the accept queue, and all
            // zeros means the connection has been taken.
            if (address == local && state == "0A")
                return queues.substr(queues.find(':') + 1) == "00000000";
        }
        // False also when no listening socket has this port, for example once the listener has
        // closed.
        return false;
    }
    // Everything the listener sends until it closes the connection.
    std::string read_until_closed() {
        std::string answer;
        char buffer[4096];
        // recv returns 0 when the peer closes and -1 on an error or the 120 s timeout; either ends
        // the loop.
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        return answer;
    }
};

// The silent connection should be dropped after about LISTENER_READ_TIMEOUT, with 200 ms of slack,
// and with no bytes sent. The wait should then still take a real redirect.
TEST(GoogleListener, SilentConnectionIsClosedUnansweredAfterTheReadTimeOut) {
    auto wait = start_wait("S");
    SilentConnection silent(wait.port);
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.read_until_closed(), "");
    const auto held = std::chrono::steady_clock::now() - opened;
    EXPECT_GE(held, LISTENER_READ_TIMEOUT - 200ms);
    EXPECT_LT(held, LISTENER_READ_TIMEOUT + 60s); // not held until the wait's limit
    EXPECT_EQ(wait.outcome.wait_for(0ms), std::future_status::timeout) << "the wait goes on";
    EXPECT_EQ(test::exchange_raw(wait.port, "GET /?state=S&code=C HTTP/1.1\r\n\r\n"), answer_200());
    EXPECT_EQ(wait.outcome.get(), std::string("C"));
}

TEST(GoogleListener, CancelDuringTheReadOfASilentConnectionEndsTheWaitAfterIt) {
    auto wait = start_wait("S");
    SilentConnection silent(wait.port);
    const auto opened = std::chrono::steady_clock::now();
    // The listener is now reading it.
    const auto limit = opened + 60s;
    // Cancelling only once the accept queue is empty makes sure the cancel lands while the
    // listener is inside its read.
    while (!SilentConnection::accepted(wait.port) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(SilentConnection::accepted(wait.port)) << "the listener did not take the connection within 60 s";
    GOOGLE_CANCEL.store(true);
    // The result should come only after the read times out, which the "read is waited for" check
    // confirms.
    EXPECT_EQ(wait.outcome.wait_for(LISTENER_READ_TIMEOUT + 60s), std::future_status::ready);
    EXPECT_EQ(wait.outcome.get(), Err("cancelled"));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, LISTENER_READ_TIMEOUT - 200ms) << "the read is waited for";
    EXPECT_EQ(silent.read_until_closed(), "");
    GOOGLE_CANCEL.store(false);
}

// The 200 ms sleep lets the wait reach its idle polling before the cancel. Finishing well under 60
// s shows the flag is seen at a poll and not at the 10-minute limit.
TEST(GoogleListener, CancelEndsAnIdleWaitWithinAPoll) {
    auto wait = start_wait("S");
    std::this_thread::sleep_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    GOOGLE_CANCEL.store(true);
    EXPECT_EQ(wait.outcome.get(), Err("cancelled"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s); // not at the wait's limit
    GOOGLE_CANCEL.store(false);
}

// With a 300 ms limit the result is "timeout", and it never comes before the limit has passed.
TEST(GoogleListener, DeadlineGivesTimeout) {
    auto wait = start_wait("S", 300ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait.outcome.get(), Err("timeout"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

} // namespace
} // namespace kvo::account
