#pragma once

// Sockets of the loopback test servers: listening and connecting on 127.0.0.1, and the
// thread-per-connection bookkeeping they share.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace kvo::test {

// A listening socket on 127.0.0.1 at `port` (0: a free one), and the port it got; throws when it
// cannot bind.
int listen_loopback(std::uint16_t& port);

// A socket connected to 127.0.0.1:`port`, or -1.
int connect_loopback(std::uint16_t port);

// Sends all of `data`; false when the peer is gone.
bool send_all(int fd, std::string_view data);

// The threads serving connections. Each one notes its end in `finished`, and the acceptor joins
// those before it starts another, so a server that answers many requests holds only live threads.
struct Workers {
    std::vector<std::thread> threads;
    std::vector<std::thread::id> finished;

    std::size_t size() const { return threads.size(); }
};

// Accepts connections until `stopping`, each served on its own thread by `serve`; `mutex`
// guards `workers` and `open_fds`. The serving threads never receive SIGPIPE: a peer that left
// fails a write, it does not end the process.
void accept_connections(int listen_fd, const std::atomic<bool>& stopping, std::mutex& mutex, Workers& workers,
                        std::vector<int>& open_fds, const std::function<void(int)>& serve);

// Sets `stopping` (once: later calls return at once), ends the acceptor, shuts every open
// connection down, calls `wake` for workers waiting on something else, joins them and closes
// the listening socket.
void stop_connections(std::atomic<bool>& stopping, std::thread& acceptor, std::mutex& mutex, Workers& workers,
                      std::vector<int>& open_fds, int listen_fd, const std::function<void()>& wake = {});

// Closes a served connection and drops it from `open_fds`.
void close_connection(std::mutex& mutex, std::vector<int>& open_fds, int fd);

} // namespace kvo::test
