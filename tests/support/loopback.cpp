#include "support/loopback.hpp"

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvo::test {

namespace {
constexpr int POLL_MS = 50;
} // namespace

int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("test server: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The port is free again at once for a later server after this one's connections linger.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    port = ntohs(address.sin_port);
    return fd;
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void accept_connections(int listen_fd, const std::atomic<bool>& stopping, std::mutex& mutex, Workers& workers,
                        std::vector<int>& open_fds, const std::function<void(int)>& serve) {
    // Blocked here, so in every worker started from here: SSL_write and plain writes to a closed
    // peer answer EPIPE instead of raising the signal in the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping) {
        pollfd p{listen_fd, POLLIN, 0};
        if (::poll(&p, 1, POLL_MS) <= 0)
            continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            break;
        }
        // A finished worker has left `mutex` for good: joining it here cannot wait on us.
        for (const auto id : workers.finished) {
            const auto done = std::ranges::find(workers.threads, id, &std::thread::get_id);
            done->join();
            workers.threads.erase(done);
        }
        workers.finished.clear();
        open_fds.push_back(fd);
        try {
            workers.threads.emplace_back([serve, fd, &mutex, &workers] {
                serve(fd);
                std::lock_guard done(mutex);
                workers.finished.push_back(std::this_thread::get_id());
            });
        } catch (const std::system_error&) {
            std::erase(open_fds, fd); // no thread to serve it: the client sees the connection close
            ::close(fd);
        }
    }
}

void stop_connections(std::atomic<bool>& stopping, std::thread& acceptor, std::mutex& mutex, Workers& workers,
                      std::vector<int>& open_fds, int listen_fd, const std::function<void()>& wake) {
    if (stopping.exchange(true))
        return;
    if (acceptor.joinable())
        acceptor.join();
    std::vector<std::thread> joining;
    {
        std::lock_guard lock(mutex);
        for (int fd : open_fds)
            ::shutdown(fd, SHUT_RDWR);
        joining.swap(workers.threads);
        workers.finished.clear();
    }
    // After taking `mutex`: a worker that waits under it and saw `stopping` unset is waiting by now.
    if (wake)
        wake();
    for (auto& worker : joining)
        worker.join();
    ::close(listen_fd);
}

void close_connection(std::mutex& mutex, std::vector<int>& open_fds, int fd) {
    std::lock_guard lock(mutex);
    std::erase(open_fds, fd);
    ::close(fd);
}

} // namespace kvo::test
