/*
 * TlsServer ends TLS on its own port and forwards each connection's plain bytes to its inner
 * HttpServer over a loopback socket, sending the answers back. ConnectProxy reads a CONNECT head,
 * records its target, and answers as its mode says, tunnelling through relay. Both use
 * accept_connections and stop_connections with their own mutex, workers and open_fds. Every loop
 * rechecks m_stopping at least every POLL_MS milliseconds. ProxyEnvironment sets the proxy
 * variables through ScopedEnv objects.
 */
#include "support/tls.hpp"

#include <cstdio>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/loopback.hpp"

namespace kvo::test {

namespace {

// Bounds each poll, so a stop is noticed within 50 ms.
constexpr int POLL_MS = 50;
// Head reading stops at this size even when no blank line has come.
constexpr std::size_t MAX_HEAD = 16 * 1024;
constexpr long CERTIFICATE_DAYS = 2;

// Copies bytes both ways between two plain sockets until both sides have ended.
void relay(int a, int b, const std::atomic<bool>& stopping) {
    // Each direction ends on its own. When a side ends or a write fails, shutdown(to, SHUT_WR)
    // passes the end on as a half-close, and the other direction keeps flowing.
    bool a_open = true, b_open = true;
    char buffer[16 * 1024];
    while ((a_open || b_open) && !stopping) {
        pollfd p[2] = {{a, static_cast<short>(a_open ? POLLIN : 0), 0}, {b, static_cast<short>(b_open ? POLLIN : 0), 0}};
        // A poll error ends the relay in both directions.
        if (::poll(p, 2, POLL_MS) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            bool& open = i == 0 ? a_open : b_open;
            const int from = i == 0 ? a : b;
            const int to = i == 0 ? b : a;
            // POLLHUP and POLLERR also lead to recv, whose 0 or error result marks that side
            // closed.
            if (!open || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0 || !send_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
                open = false;
                ::shutdown(to, SHUT_WR);
            }
        }
    }
}

// Used with unique_ptr, so the key and certificate are freed on every throw in make_certificate.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Subject and issuer are both the certificate itself, which makes it self-signed; no config
    // database is used.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool ok = X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext keeps its own copy, so the local extension is freed either way.
    X509_EXTENSION_free(extension);
    return ok;
}

// A P-256 key and a self-signed certificate for 127.0.0.1 (and localhost), valid from now on.
std::pair<std::unique_ptr<EVP_PKEY, KeyDeleter>, std::unique_ptr<X509, CertDeleter>> make_certificate() {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertDeleter> cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("test certificate: key");
    // Version 2 means X.509 v3; extensions need it.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starting 60 s in the past lets a client whose clock is slightly behind still accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    // 2 × 24 × 3600 = 172800 seconds from now.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), CERTIFICATE_DAYS * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    // CA:TRUE lets this same certificate serve as the trust anchor that clients load from ca_file.
    if (!add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !add_extension(cert.get(), NID_subject_key_identifier, "hash") ||
        !add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("test certificate: sign");
    return {std::move(key), std::move(cert)};
}

} // namespace

TlsServer::TlsServer() {
    // m_plain and m_dir, declared first, already exist here. The context is ready before the
    // acceptor starts, so no worker sees a null context.
    auto [key, cert] = make_certificate();
    m_ca_file = m_dir.path() / "ca.pem";
    FILE* out = std::fopen(m_ca_file.c_str(), "w");
    // A failed fopen or PEM write throws before any socket is opened.
    if (!out || PEM_write_X509(out, cert.get()) != 1)
        throw std::runtime_error("test certificate: write");
    std::fclose(out);

    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context || SSL_CTX_use_certificate(m_context, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(m_context, key.get()) != 1)
        throw std::runtime_error("test server: TLS context");
    m_listen_fd = listen_loopback(m_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
    // Workers use m_context, so they are stopped and joined before the context is freed.
    stop();
    SSL_CTX_free(m_context);
}

void TlsServer::stop() {
    // The TLS side stops first, so no worker is still forwarding when the inner server stops. A
    // later stop call returns at once.
    stop_connections(m_stopping, m_acceptor, m_mutex, m_workers, m_open_fds, m_listen_fd);
    m_plain.stop();
}

std::string TlsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void TlsServer::accept_loop() {
    accept_connections(m_listen_fd, m_stopping, m_mutex, m_workers, m_open_fds, [this](int fd) { serve(fd); });
}

// Ends TLS and hands the plain bytes to the inner server, and its answer back.
void TlsServer::serve(int fd) {
    SSL* ssl = SSL_new(m_context);
    // The backend is connected only when the SSL object exists. Any setup failure skips the loop
    // but still reaches the cleanup below.
    const int backend = ssl ? connect_loopback(m_plain.port()) : -1;
    if (ssl && backend >= 0 && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
        bool client_open = true;
        char buffer[16 * 1024];
        while (!m_stopping) {
            pollfd p[2] = {{fd, static_cast<short>(client_open ? POLLIN : 0), 0}, {backend, POLLIN, 0}};
            // Bytes already decrypted inside OpenSSL do not show on the socket, where poll would
            // keep waiting, so pending data counts as ready.
            const int ready = SSL_pending(ssl) > 0 ? 1 : ::poll(p, 2, POLL_MS);
            if (ready < 0)
                break;
            // Client data is read first, and continue re-polls before the backend is looked at.
            if (client_open && (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)))) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0 || !send_all(backend, std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    // When the client ends, the backend gets a half-close, so the inner server
                    // sees the request's end while its answer is still relayed back.
                    client_open = false;
                    ::shutdown(backend, SHUT_WR);
                }
                continue;
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
                // When the backend ends or a write to the client fails, the connection ends.
                if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) <= 0)
                    break;
            }
        }
        // Sends the TLS close notice before the socket is shut down.
        SSL_shutdown(ssl);
    }
    // Empties this thread's OpenSSL error queue, so failures here are not reported by later
    // OpenSSL calls on the thread.
    ERR_clear_error();
    if (ssl)
        SSL_free(ssl);
    if (backend >= 0)
        ::close(backend);
    ::shutdown(fd, SHUT_RDWR);
    close_connection(m_mutex, m_open_fds, fd);
}

ConnectProxy::ConnectProxy(Mode mode) : m_mode(mode) {
    m_listen_fd = listen_loopback(m_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() { stop(); }

void ConnectProxy::stop() { stop_connections(m_stopping, m_acceptor, m_mutex, m_workers, m_open_fds, m_listen_fd); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, because workers append concurrently.
    return m_targets;
}

void ConnectProxy::accept_loop() {
    accept_connections(m_listen_fd, m_stopping, m_mutex, m_workers, m_open_fds, [this](int fd) { serve(fd); });
}

void ConnectProxy::serve(int fd) {
    // The request head: "CONNECT host:port HTTP/1.1" and its header lines.
    std::string head;
    char chunk[4096];
    // Reading ends at the blank line, at MAX_HEAD, on stop, or when the peer closes. A poll
    // timeout only rechecks these.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_HEAD && !m_stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, POLL_MS) <= 0)
            continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    std::string target;
    if (head.starts_with("CONNECT ")) {
        const auto end = head.find(' ', 8);
        if (end != std::string::npos)
            target = head.substr(8, end - 8);
    }
    {
        std::lock_guard lock(m_mutex);
        if (!target.empty())
            m_targets.push_back(target);
    }
    const auto colon = target.rfind(':');
    if (target.empty() || colon == std::string::npos || target.substr(0, colon) != "127.0.0.1") {
        send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    } else if (m_mode == Mode::refuse) {
        const std::string body = "proxy login needed";
        send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                     "Content-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
    } else if (m_mode == Mode::close_tunnel) {
        // Nothing is relayed here; the shutdown below closes the connection right after the 200.
        send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
        const int upstream = connect_loopback(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
        if (upstream < 0) {
            send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        } else {
            // The tunnel starts only when the 200 reached the client.
            if (send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n"))
                relay(fd, upstream, m_stopping);
            ::close(upstream);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    close_connection(m_mutex, m_open_fds, fd);
}

ProxyEnvironment::ProxyEnvironment(const std::string& proxy_url) {
    // The plain-http and catch-all proxy variables and the no-proxy lists are unset, so only the
    // https variables point at the proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        m_vars.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    for (const char* name : {"https_proxy", "HTTPS_PROXY"})
        m_vars.push_back(std::make_unique<ScopedEnv>(name, proxy_url));
}

ProxyEnvironment::~ProxyEnvironment() {
    while (!m_vars.empty())
        m_vars.pop_back(); // restored in the reverse order of setting
}

} // namespace kvo::test
