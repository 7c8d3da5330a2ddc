#include "installer/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace kvo::installer {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Pipes are close-on-exec so that children started by other threads at the same time never
// inherit them (an inherited write end would keep our reader waiting).
tl::expected<std::pair<Fd, Fd>, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return tl::unexpected(errno);
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

std::vector<char*> make_argv(std::string_view tool, const std::vector<std::string>& args, std::string& tool_text) {
    tool_text.assign(tool);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(tool_text.data());
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The child starts with no blocked signals and default dispositions, whatever this process set.
struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() {
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Reads both pipes until both are closed.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[READ_CHUNK];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1; // negative fds are skipped by poll
                --open;
            }
        }
    }
}

} // namespace

tl::expected<Finished, int> spawn_wait(std::string_view tool, const std::vector<std::string>& args) {
    auto out_pipe = make_pipe();
    if (!out_pipe)
        return tl::unexpected(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe)
        return tl::unexpected(err_pipe.error());

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, out_pipe->second.get(), 1);
    posix_spawn_file_actions_adddup2(&files.actions, err_pipe->second.get(), 2);
    SpawnAttr attr;
    std::string tool_text;
    auto argv = make_argv(tool, args, tool_text);

    pid_t pid = 0;
    // glibc reports a failed exec as the spawn's own error, so "cannot start" never looks like 127.
    int failed = ::posix_spawnp(&pid, tool_text.c_str(), &files.actions, &attr.attr, argv.data(), environ);
    if (failed != 0)
        return tl::unexpected(failed);
    out_pipe->second.reset();
    err_pipe->second.reset();

    Finished finished;
    drain(out_pipe->first.get(), err_pipe->first.get(), finished.out, finished.err);
    const int status = wait_for(pid);
    if (status >= 0 && WIFEXITED(status)) {
        finished.exit_status = WEXITSTATUS(status);
    } else if (status >= 0 && WIFSIGNALED(status)) {
        finished.signal = WTERMSIG(status);
    }
    return finished;
}

namespace {

// Detached tools whose waiter thread could not start: each later detached start reaps those
// that have ended.
std::mutex g_unwaited_mutex;
std::vector<pid_t> g_unwaited;

void reap_unwaited() {
    std::lock_guard lock(g_unwaited_mutex);
    std::erase_if(g_unwaited, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

} // namespace

tl::expected<void, int> spawn_detached(std::string_view tool, const std::vector<std::string>& args) {
    reap_unwaited();
    SpawnAttr attr;
    std::string tool_text;
    auto argv = make_argv(tool, args, tool_text);
    pid_t pid = 0;
    int failed = ::posix_spawnp(&pid, tool_text.c_str(), nullptr, &attr.attr, argv.data(), environ);
    if (failed != 0)
        return tl::unexpected(failed);
    // Nobody looks at its end; a waiter thread only keeps it from lingering as a zombie.
    try {
        std::thread([pid] { wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(g_unwaited_mutex); // the tool runs all the same
        g_unwaited.push_back(pid);
    }
    return {};
}

std::string system_error_text(int error) { return std::system_category().message(error); }

} // namespace kvo::installer
