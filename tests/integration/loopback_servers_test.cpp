#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "net/http.hpp"
#include "support/http_server.hpp"
#include "support/loopback.hpp"
#include "support/tls.hpp"

// The tests' own servers: they must outlast any client, however many come and however they leave.
namespace kvo::test {
namespace {

// One request on its own connection, read to the server's close.
std::string get_once(std::uint16_t port) {
    const int fd = connect_loopback(port);
    if (fd < 0)
        return {};
    send_all(fd, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

TEST(LoopbackServers, FinishedConnectionsLeaveNoThreadBehind) {
    HttpServer server;
    server.keep_requests(false);
    server.route("/hello", HttpReply::text(200, "hi"));
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(get_once(server.port()).ends_with("\r\n\r\nhi")) << "request " << i;
    // The last connection's thread, and at most one that had not noted its end when the last came.
    EXPECT_LE(server.threads(), 2u);
}

// Clients that leave in the middle of a long answer, through TLS: the server's writes then meet a
// closed socket, which must fail the write and not raise SIGPIPE in this process.
TEST(LoopbackServers, AClientThatLeavesMidAnswerDoesNotEndTheProcess) {
    TlsServer server;
    server.plain().route("/big", HttpReply::generated_body(64 * 1024 * 1024));
    for (int i = 0; i < 50; ++i) {
        net::Request request;
        request.url = server.url("/big");
        request.ca_file = server.ca_file();
        std::size_t received = 0;
        const auto head = net::perform(
            request, [](const net::Head&) { return true; },
            [&](std::string_view piece) {
                received += piece.size();
                return received < 256 * 1024; // leave after the first pieces
            });
        EXPECT_FALSE(head.has_value());
        EXPECT_GE(received, 256u * 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the server meets the closed socket now
    }
    server.stop();
    SUCCEED() << "still running";
}

} // namespace
} // namespace kvo::test
