#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "support/temp_home.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace kvo::test {

// A loopback HTTPS server: TLS on its own port, with a self-signed certificate for
// 127.0.0.1 made when it starts, in front of a plain HttpServer that holds the routes.
// Clients trust it only through `ca_file()` (the certificate as PEM).
class TlsServer {
public:
    TlsServer();
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    HttpServer& plain() { return m_plain; }
    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/") const;
    std::string ca_file() const { return m_ca_file.string(); }

    void stop();

private:
    void accept_loop();
    void serve(int fd);

    HttpServer m_plain;
    TempDir m_dir;
    std::filesystem::path m_ca_file;
    SSL_CTX* m_context = nullptr;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    Workers m_workers;
    std::vector<int> m_open_fds;
};

// A loopback HTTP proxy that answers CONNECT (only to 127.0.0.1) as `mode` says.
class ConnectProxy {
public:
    enum class Mode {
        tunnel,       // "200 Connection established", then bytes both ways
        refuse,       // "407 Proxy Authentication Required"
        close_tunnel, // "200 Connection established", then the connection is closed
    };

    explicit ConnectProxy(Mode mode = Mode::tunnel);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:<port>"
    std::string url() const;
    // The targets ("host:port") of the CONNECT requests received so far.
    std::vector<std::string> targets() const;

    void stop();

private:
    void accept_loop();
    void serve(int fd);

    Mode m_mode;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
    Workers m_workers;
    std::vector<int> m_open_fds;
};

// Points the HTTP client's proxy variables at `proxy_url` for https addresses (and clears
// every other proxy variable) for its lifetime; restores them after.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy_url);
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_vars;
};

} // namespace kvo::test
