#include "account/google.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account/api.hpp"
#include "core/uuid.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "installer/products.hpp"

namespace kvo::account {

// The page the browser shows after the redirect; its byte size becomes the Content-Length in
// answer_200.
const std::string_view SIGNED_IN_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>KVO Hub</title></head>"
    "<body style=\"font-family:-apple-system,Segoe UI,sans-serif;background:#111;color:#eee;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0\"><div style=\"text-align:center\">"
    "<h2>\u2713 KVO Hub</h2><p>Đăng nhập xong, bạn có thể đóng tab này và quay lại app.</p>"
    "<p style=\"color:#888\">Signed in. You can close this tab and return to the app.</p></div></body></html>";

const std::string_view ANSWER_404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Built from SIGNED_IN_PAGE.size(), so the header counts bytes, including the multi-byte UTF-8
// characters, and matches the body.
std::string answer_200() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(SIGNED_IN_PAGE.size()) + "\r\nConnection: close\r\n\r\n" + std::string(SIGNED_IN_PAGE);
}

namespace {

// A browser that already closed its side must not raise SIGPIPE in the program.
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
// Without MSG_NOSIGNAL, prepare sets SO_NOSIGPIPE on each socket where the system defines it.
constexpr int SEND_FLAGS = 0;
#endif

// Owns one accepted socket and closes it when destroyed; copying is deleted, so one descriptor is
// never closed twice.
class Connection {
public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection() { ::close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Blocking mode with a read time-out; failures are ignored (the read then just ends sooner).
    void prepare() {
        // An accepted socket can inherit O_NONBLOCK from the listener on some systems; clearing it
        // makes recv wait up to the read time-out instead of failing at once.
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            (void)::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        timeval timeout{};
        timeout.tv_sec = LISTENER_READ_TIMEOUT.count();
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#ifdef SO_NOSIGPIPE
        const int one = 1;
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    }

    // One read of at most LISTENER_READ_LIMIT bytes; an error counts as nothing read.
    std::string read_once() {
        // A longer request is cut at the limit; only the request line is used.
        std::vector<char> buffer(LISTENER_READ_LIMIT, 0);
        ssize_t got;
        // Retries only when a signal interrupts; a time-out or any other error yields an empty
        // string.
        do
            got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        while (got < 0 && errno == EINTR);
        return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : std::string();
    }

    // Write errors are ignored: the browser may be gone.
    void write_all(std::string_view data) {
        // send may write only part of the data, so the sent prefix is dropped and the rest sent
        // again.
        while (!data.empty()) {
            const ssize_t sent = ::send(m_fd, data.data(), data.size(), SEND_FLAGS);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        (void)::shutdown(m_fd, SHUT_WR);
    }

private:
    int m_fd;
};

// The request target: the second piece of the request line.
std::string request_target(const std::string& bytes) {
    const std::string text = utf8::lossy(bytes);
    const auto pieces = utf8::split(text);
    return pieces.size() >= 2 ? std::string(pieces[1]) : std::string();
}

// Base64url without padding: each 3 bytes give 4 characters, a leftover byte gives 2 and two
// leftover bytes give 3. A 32-byte SHA-256 digest gives 40 characters for the first 30 bytes plus
// 3 for the last 2, 43 in all.
std::string base64url(const unsigned char* data, std::size_t size) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Each byte is promoted to int before shifting, so the 24 bits fit without loss.
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    if (size - i == 1) {
        const unsigned v = data[i] << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
    } else if (size - i == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
    }
    return out;
}

} // namespace

Result<Listener> Listener::bind_loopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Err("google_failed");
    // Wrapping the descriptor at once closes it on every early return below.
    Listener listener(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never reachable from other machines
    // Port 0 lets the system pick a free port, which port() reads back.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return Err("google_failed");
    return listener;
}

// The moved-from listener keeps -1, so its destructor closes nothing.
Listener::Listener(Listener&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Listener::~Listener() { close(); }

// Can be called more than once: after the first call the descriptor is -1.
void Listener::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// None when the listener is closed or getsockname fails; the port is converted from network byte
// order.
std::optional<std::uint16_t> Listener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return ntohs(address.sin_port);
}

// The listener is taken by value, so the port closes whenever this returns, on time-out and on
// cancel as well.
Result<std::string> wait_for_code(Listener listener, std::string expected_state,
                                  std::chrono::steady_clock::duration limit) {
    const int flags = ::fcntl(listener.fd(), F_GETFL);
    // Non-blocking accept lets the loop check the deadline and the cancel flag between attempts
    // instead of blocking forever.
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
        return Err("google_failed");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (GOOGLE_CANCEL.load())
        return Err("cancelled");

    for (;;) {
        // The deadline is checked once per round, before accepting.
        if (std::chrono::steady_clock::now() > deadline)
            return Err("timeout");
        const int fd = ::accept(listener.fd(), nullptr, nullptr);
        if (fd < 0) {
            // No pending connection (or an interrupted call) means sleeping and polling again; any
            // other accept error ends the wait.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                std::this_thread::sleep_for(LISTENER_POLL);
            else
                return Err("google_failed");
        } else {
            Connection connection(fd);
            connection.prepare();
            const std::string request = connection.read_once();
            const std::string target = request_target(request);
            const auto mark = target.find('?');
            if (request.empty()) {
                // A spare connection (a browser's preconnect) that sent nothing: closed unanswered,
                // since the browser would take an answer here for the redirect it sends on it later.
            } else if (mark == std::string::npos || mark + 1 == target.size()) {
                connection.write_all(ANSWER_404); // an icon request, a bare visit: keep waiting
            } else {
                // The page goes out first, so the browser shows it whatever the query holds.
                connection.write_all(answer_200());
                const std::string query = target.substr(mark + 1);
                // Starts as failure. Any "error" parameter becomes "cancelled", and a code counts
                // only with a matching state: with expected "abc", "state=abc&code=xyz" yields
                // "xyz", while "state=zzz&code=xyz" stays "google_failed".
                Result<std::string> outcome = Err("google_failed");
                const auto state = query_param(query, "state");
                if (query_param(query, "error"))
                    outcome = Err("cancelled");
                else if (state && *state == expected_state)
                    if (auto code = query_param(query, "code"))
                        outcome = *code;
                // Closes the port at once, so nothing else can connect after the answer.
                listener.close();
                return outcome;
            }
        }
        if (GOOGLE_CANCEL.load())
            return Err("cancelled");
    }
}

// Scans the &-separated pieces in order and returns the first whose name equals `key` and whose
// decoded value is valid UTF-8. Pieces without '=' are ignored, and a failed decode moves on to
// the next piece: for "code", "state=s&code=c" gives "c".
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
    std::size_t start = 0;
    for (;;) {
        // On the last piece find returns npos, and min turns that into the query's end.
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && piece.substr(0, equals) == key) {
            auto value = form_decode(piece.substr(equals + 1));
            if (value && utf8::is_valid(*value))
                return value;
        }
        if (end == query.size())
            return std::nullopt;
        start = end + 1;
    }
}

// The S256 challenge: base64url of the SHA-256 of the verifier's bytes, always 43 characters.
std::string pkce_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(digest.data(), digest.size());
}

std::string url_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the unreserved characters A–Z, a–z, 0–9 and "-._~" pass through; every other byte,
        // each byte of a UTF-8 sequence included, becomes %XX: a space gives "%20" and "/" gives
        // "%2F".
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

Result<void> open_in_browser(App& app, const std::string& address) {
    return installer::open_url(app.platform(), address);
}

std::string authorization_url(const Settings& settings, std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state) {
    std::string url = settings.google_auth_host + GOOGLE_AUTH_PATH;
    url += "?client_id=" + url_encode(settings.google_client_id);
    url += "&redirect_uri=" + url_encode(redirect_uri);
    url += "&response_type=code";
    url += "&scope=" + url_encode(GOOGLE_SCOPE);
    // The challenge is base64url, which needs no further encoding in a query.
    url += "&code_challenge=" + std::string(challenge);
    url += "&code_challenge_method=S256";
    url += "&state=" + std::string(state);
    url += "&prompt=select_account";
    return url;
}

Result<Account> account_google_login(App& app, bool consent, std::chrono::steady_clock::duration wait_limit) {
    // Clearing the flag first keeps a cancel from an earlier attempt from ending this one.
    GOOGLE_CANCEL.store(false);
    auto listener = Listener::bind_loopback();
    if (!listener)
        return Err("google_failed");
    const auto port = listener->port();
    if (!port)
        return Err("google_failed");
    // The redirect URI is built once, because the exchange below must send the same string the
    // browser was sent to.
    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port);

    auto first = uuid_v4_hex();
    auto second = uuid_v4_hex();
    auto state = uuid_v4_hex();
    if (!first || !second || !state)
        return Err("google_failed");
    const std::string verifier = *first + *second;

    const std::string address = authorization_url(app.settings(), redirect_uri, pkce_challenge(verifier), *state);
    if (auto opened = open_in_browser(app, address); !opened)
        return Err("browser");

    Result<std::string> code = Err("google_failed");
    try {
        // The listener and state are moved into the task, which blocks off the calling task until
        // the browser returns.
        code = app.runtime().blocking(
            [listener = std::move(*listener), state = *state, wait_limit]() mutable {
                return wait_for_code(std::move(listener), std::move(state), wait_limit);
            });
    } catch (...) {
        // Any exception from the blocking task is reported as "google_failed".
        return Err("google_failed");
    }
    if (!code)
        return Err(code.error());

    // Brings the main window back to the front once the browser step is done.
    app.present_main_window();

    nlohmann::json request = {{"action", "google"},
                              {"code", *code},
                              {"verifier", verifier},
                              {"redirect_uri", redirect_uri},
                              {"consent", consent}};
    auto reply = call_api(app, std::move(request));
    if (!reply)
        return Err(reply.error());
    auto account = account_from(*reply, "google");
    // Any reply without a usable email is reported as "server".
    if (!account)
        return Err("server");
    if (auto saved = save_account(app, *account); !saved)
        return Err(saved.error());
    return account;
}

} // namespace kvo::account
