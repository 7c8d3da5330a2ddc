#include "support/http_server.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback.hpp"

namespace kvo::test {

namespace {

// A head that grows past this without its blank line ends the read, and the request is dropped.
constexpr std::size_t MAX_HEAD = 64 * 1024;
// Piece size when a reply sets none; it also sizes the precomputed pattern for generated bodies.
constexpr std::size_t DEFAULT_PIECE = 64 * 1024;
// How often blocked reads and stalls recheck m_stopping and their deadline.
constexpr int POLL_MS = 50;
// The deadline is taken per call of read_until, so the head and the body each get their own ten
// seconds.
constexpr std::chrono::seconds READ_LIMIT{10}; // a client that sends nothing is dropped

// Case-insensitive ASCII comparison, used for header names and the Expect value.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs in front and, at the end, also a carriage return.
std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

// Any status not listed still goes out, with the placeholder phrase.
const char* reason(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Reads into `buffer` until `done` says enough or the peer, the time limit or `stopping` ends it.
template <class Done> bool read_until(int fd, std::string& buffer, const std::atomic<bool>& stopping, Done done) {
    const auto limit = std::chrono::steady_clock::now() + READ_LIMIT;
    char chunk[16 * 1024];
    // done is checked before any wait, so data already buffered satisfies it without reading; a
    // Content-Length of 0 returns at once.
    while (!done()) {
        if (stopping || std::chrono::steady_clock::now() > limit)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, POLL_MS);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        // Zero means the peer closed; like an error, it fails the read.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// Parses one request: the head up to the first blank line, then exactly Content-Length body bytes.
// Any failure to read or parse gives nullopt, and serve then sends nothing.
std::optional<HttpRequest> read_request(int fd, const std::atomic<bool>& stopping) {
    std::string buffer;
    if (!read_until(fd, buffer, stopping,
                    [&] { return buffer.find("\r\n\r\n") != std::string::npos || buffer.size() > MAX_HEAD; }))
        return std::nullopt;
    const auto head_end = buffer.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return std::nullopt;

    HttpRequest request;
    std::string_view head(buffer.data(), head_end);
    auto line_end = head.find("\r\n");
    const auto request_line = head.substr(0, line_end);
    // The method ends at the first space and the target at the last, so "GET /a b HTTP/1.1" gives
    // target "/a b"; a line with a single space has s2 == s1 and is rejected.
    const auto s1 = request_line.find(' ');
    const auto s2 = request_line.rfind(' ');
    if (s1 == std::string_view::npos || s2 == s1)
        return std::nullopt;
    request.method = std::string(request_line.substr(0, s1));
    request.target = std::string(request_line.substr(s1 + 1, s2 - s1 - 1));
    // The path excludes the query, so routing and requests_to ignore it: "/updates/a.json?x=1"
    // routes as "/updates/a.json" with query "x=1".
    const auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos)
        request.query = request.target.substr(q + 1);

    // Walks the remaining head lines; lines without a colon are skipped, and repeated headers are
    // all kept, in order.
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        const auto line = head.substr(0, line_end);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }

    // Without Content-Length the body is empty; a value with a sign, a non-digit or trailing text
    // rejects the request.
    std::uint64_t length = 0;
    if (auto value = request.header("Content-Length")) {
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
        if (ec != std::errc() || end != value->data() + value->size())
            return std::nullopt;
    }
    // A client holding back its body for this interim answer receives it before the body is read.
    if (auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue"))
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    // Bytes received after the head are already the start of the body, so they stay in the buffer.
    buffer.erase(0, head_end + 4);
    if (!read_until(fd, buffer, stopping, [&] { return buffer.size() >= length; }))
        return std::nullopt;
    // Anything past Content-Length, such as a second pipelined request, is dropped.
    request.body = buffer.substr(0, length);
    return request;
}

} // namespace

// The first match wins, compared without case.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return std::nullopt;
}

HttpReply HttpReply::text(int status, std::string body, std::string content_type) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    return reply;
}

HttpReply HttpReply::json(std::string body, int status) { return text(status, std::move(body), "application/json"); }

HttpReply HttpReply::redirect(std::string location, int status) {
    HttpReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// Only the size is stored; serve produces the bytes on the fly, so a large download takes no
// memory up front.
HttpReply HttpReply::generated_body(std::uint64_t size) {
    HttpReply reply;
    reply.generated = size;
    reply.headers.emplace_back("Content-Type", "application/octet-stream");
    return reply;
}

HttpReply& HttpReply::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// The alphabet repeating from offset 0: index 27 gives 'b'.
char generated_byte(std::uint64_t index) { return static_cast<char>('a' + index % 26); }

// When given port 0, listen_loopback replaces it with the port the system chose, so url() names
// the real one. The fallback is set before the acceptor starts, so no request finds it empty.
HttpServer::HttpServer(std::uint16_t port) : m_port(port) {
    m_listen_fd = listen_loopback(m_port);
    m_fallback = [](const HttpRequest&) { return HttpReply::text(404, "not found"); };
    m_acceptor = std::thread([this] { accept_loop(); });
}

// Stopping here joins the threads before the members they use through `this` go away.
HttpServer::~HttpServer() { stop(); }

// Later calls return at once, because stop_connections sets m_stopping with exchange.
void HttpServer::stop() {
    // Delayed and paced answers wait on m_wake: woken, they see the stop.
    stop_connections(m_stopping, m_acceptor, m_mutex, m_workers, m_open_fds, m_listen_fd, [this] { m_wake.notify_all(); });
}

// Replaces any earlier handler for the same path; a path ending in "*" acts as a prefix route in
// find.
void HttpServer::route(std::string path, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_routes[std::move(path)] = std::move(handler);
}

// Each request receives a copy of the fixed reply.
void HttpServer::route(std::string path, HttpReply reply) {
    route(std::move(path), [reply = std::move(reply)](const HttpRequest&) { return reply; });
}

void HttpServer::fallback(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(handler);
}

std::string HttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

// Finished workers are joined only on the next accept, so this count can include threads that have
// already ended.
std::size_t HttpServer::threads() const {
    std::lock_guard lock(m_mutex);
    return m_workers.size();
}

// Recording is checked per request in serve, so turning it off keeps the requests already stored.
void HttpServer::keep_requests(bool keep) {
    std::lock_guard lock(m_mutex);
    m_keep_requests = keep;
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Compares the query-free path exactly, under the lock, and returns copies.
std::vector<HttpRequest> HttpServer::requests_to(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    std::vector<HttpRequest> found;
    for (const auto& request : m_requests)
        if (request.path == path)
            found.push_back(request);
    return found;
}

void HttpServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

HttpServer::Handler HttpServer::find(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    if (auto it = m_routes.find(path); it != m_routes.end())
        return it->second;
    const Handler* best = nullptr;
    size_t best_length = 0;
    for (const auto& [pattern, handler] : m_routes) {
        if (pattern.empty() || pattern.back() != '*')
            continue;
        const auto prefix = std::string_view(pattern).substr(0, pattern.size() - 1);
        if (path.starts_with(prefix) && (!best || prefix.size() > best_length)) {
            best = &handler;
            best_length = prefix.size();
        }
    }
    return best ? *best : m_fallback;
}

void HttpServer::accept_loop() {
    accept_connections(m_listen_fd, m_stopping, m_mutex, m_workers, m_open_fds, [this](int fd) { serve(fd); });
}

// True when the full duration passed without a stop. A zero or negative delay skips the wait but
// still reports a stop already under way.
bool HttpServer::wait_or_stopped(std::chrono::milliseconds duration) {
    if (duration.count() <= 0)
        return !m_stopping;
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

// Holds a stalled connection open until the peer leaves or the server stops.
void HttpServer::wait_until_stopped(int fd) {
    char scratch[4096];
    while (!m_stopping) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, POLL_MS);
        if (ready < 0)
            return;
        // Incoming bytes are read and discarded, so before the stop only a close or an error from
        // the peer ends the wait.
        if (ready > 0 && ::recv(fd, scratch, sizeof scratch, 0) <= 0)
            return;
    }
}

// The request is recorded before its handler runs, so a test sees it even when the reply stalls.
void HttpServer::serve(int fd) {
    auto request = read_request(fd, m_stopping);
    if (request) {
        {
            std::lock_guard lock(m_mutex);
            if (m_keep_requests)
                m_requests.push_back(*request);
        }
        // Called outside the mutex, so a handler may use the server's locking methods.
        const HttpReply reply = find(request->path)(*request);

        // The lambda lets every early return reach the shared shutdown and close below.
        [&] {
            // Not even the status line is sent; the client waits until it gives up or the server
            // stops.
            if (reply.stall_before_head) {
                wait_until_stopped(fd);
                return;
            }
            if (!wait_or_stopped(reply.delay))
                return;

            // A generated size overrides the body: generated_body(100000) sends 100000 pattern
            // bytes.
            const std::uint64_t size = reply.generated > 0 ? reply.generated : reply.body.size();
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
            for (const auto& [name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            // These send no body bytes, though a HEAD reply still announces the full length.
            const bool no_body = reply.status == 204 || reply.status == 304 || request->method == "HEAD";
            switch (reply.framing) {
            case HttpReply::Framing::length:
                // content_length lets a reply announce a length other than the bytes it sends.
                if (reply.status != 204)
                    head += "Content-Length: " + std::to_string(reply.content_length.value_or(size)) + "\r\n";
                break;
            case HttpReply::Framing::chunked:
                head += "Transfer-Encoding: chunked\r\n";
                break;
            case HttpReply::Framing::close:
                break;
            }
            // Every reply closes its connection, so close framing ends the body by the shutdown
            // that follows.
            head += "Connection: close\r\n\r\n";
            if (!send_all(fd, head) || no_body)
                return;

            const size_t piece = reply.piece_size > 0 ? reply.piece_size : DEFAULT_PIECE;
            std::string buffer;
            std::uint64_t sent = 0;
            // Each pass sends one piece, shortened so that it never crosses cut_after or
            // stall_after: with a 64 KiB piece and stall_after 10, it sends 10 bytes, then stalls
            // on the next pass.
            while (sent < size) {
                // The connection ends mid-body, and the client gets fewer bytes than announced.
                if (reply.cut_after && sent >= *reply.cut_after)
                    return;
                if (reply.stall_after && sent >= *reply.stall_after) {
                    wait_until_stopped(fd);
                    return;
                }
                std::uint64_t take = std::min<std::uint64_t>(piece, size - sent);
                if (reply.cut_after)
                    take = std::min(take, *reply.cut_after - sent);
                if (reply.stall_after)
                    take = std::min(take, *reply.stall_after - sent);
                // piece_delay comes before each piece, so pacing also delays the first.
                if (!wait_or_stopped(reply.piece_delay))
                    return;
                if (reply.generated > 0) {
                    // The pattern repeats every 26 bytes: slice one long enough for any piece.
                    static const std::string pattern = [] {
                        std::string p(DEFAULT_PIECE + 26, '\0');
                        for (size_t i = 0; i < p.size(); ++i)
                            p[i] = generated_byte(i);
                        return p;
                    }();
                    // Starting at sent % 26 keeps each byte equal to generated_byte of its offset:
                    // sent 30 starts at 'e'. The pattern has 26 spare bytes for any offset.
                    if (take <= DEFAULT_PIECE) {
                        buffer.assign(pattern, sent % 26, take);
                    } else {
                        // Pieces longer than the pattern slice are built byte by byte.
                        buffer.resize(take);
                        for (std::uint64_t i = 0; i < take; ++i)
                            buffer[i] = generated_byte(sent + i);
                    }
                } else {
                    buffer.assign(reply.body, sent, take);
                }
                std::string out;
                if (reply.framing == HttpReply::Framing::chunked) {
                    char size_line[32];
                    // The chunk size is written in hexadecimal: a 4096-byte piece is announced as
                    // 1000.
                    std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(take));
                    out = size_line + buffer + "\r\n";
                } else {
                    out = std::move(buffer);
                }
                if (!send_all(fd, out))
                    return;
                sent += take;
            }
            // With chunked framing, this return withholds the closing zero chunk, so the client
            // sees an unfinished body.
            if (reply.cut_after && sent >= *reply.cut_after && reply.framing != HttpReply::Framing::close)
                return;
            // Reached only when stall_after equals the body size: the whole body goes out, and
            // then the connection is held open without a chunked terminator.
            if (reply.stall_after && sent >= *reply.stall_after) {
                wait_until_stopped(fd);
                return;
            }
            if (reply.framing == HttpReply::Framing::chunked)
                send_all(fd, "0\r\n\r\n");
        }();
    }
    ::shutdown(fd, SHUT_WR);
    // Removing the fd under the mutex as it closes keeps stop from shutting down a descriptor
    // number that may already be reused.
    close_connection(m_mutex, m_open_fds, fd);
}

} // namespace kvo::test
