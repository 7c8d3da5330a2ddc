/*
 * Keeps one running copy per user and identifier, through a lock file and a Unix socket in a
 * private folder. acquire takes an exclusive flock on the lock file. The copy that holds it binds
 * the socket and, after listen, serves on a runtime thread: it reads one JSON line of arguments
 * and working folder from each later start, acknowledges it with one byte and passes it on. A
 * start that finds the lock held sends that line to the holder instead, and goes on without a
 * guard when no acknowledgement comes within the wait. release wakes the server through a pipe,
 * then unlinks the socket and closes the descriptors, which drops the lock.
 */
#include "shell/single_instance.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "core/json.hpp"

namespace kvo::shell {

namespace {

constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance.sock";
// The last place for the channel's folder: short enough for any socket path.
constexpr const char* SHORT_PLACE = "/tmp";
// Bounds both the line a start hands over and the longest line the server reads; the writing side
// counts the newline.
constexpr std::size_t MAX_MESSAGE = 64 * 1024;
constexpr auto CONNECT_WAIT = std::chrono::seconds(3); // a starting copy may not listen yet
constexpr auto CONNECT_RETRY = std::chrono::milliseconds(50);
constexpr int IO_TIMEOUT_MS = 3000;
constexpr auto STOP_WAIT = std::chrono::seconds(3);
// The one byte the running copy sends back once it has parsed a start.
constexpr char ACK = '1';

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Owns one descriptor and closes it when destroyed or reset; release gives it up, so the caller
// then closes it.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

std::filesystem::path home_folder() {
    // An unset, empty or relative HOME falls back to the password entry, and then to "/".
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// Our own folder, mode 0700: refused when it is a link, not a folder, or someone else's.
Result<void> ensure_private_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Only the parent folders are created here, with the default mode; the folder itself is made
    // 0700 below, and one that already exists is accepted.
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Err(errno_text(("cannot create " + folder.string()).c_str()));
    struct stat info {};
    // lstat does not follow links, so a link at the folder's path fails the folder test.
    if (::lstat(folder.c_str(), &info) != 0)
        return Err(errno_text(("cannot inspect " + folder.string()).c_str()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return Err(folder.string() + " is not a folder of this user");
    // A folder of this user with any other rights is set back to 0700.
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return Err(errno_text(("cannot make " + folder.string() + " private").c_str()));
    return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path and its ending NUL must fit in sun_path; a path one byte too long is refused.
    if (text.size() >= sizeof(address.sun_path))
        return Err("the single-instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // SO_PEERCRED gives the peer's credentials as they were at connect time; a failed query counts
    // as another user.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

void set_timeouts(int fd) {
    // 3000 ms becomes 3 s and 0 µs; a blocked send or recv then fails instead of hanging.
    timeval timeout{IO_TIMEOUT_MS / 1000, (IO_TIMEOUT_MS % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; after a short send
        // the loop sends the rest.
        ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// One line, bounded in size and time.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char buffer[4096];
    // A peer that sends 64 KiB without a line break, closes early or times out gives no line.
    while (line.size() < MAX_MESSAGE) {
        ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(got));
        if (auto end = line.find('\n'); end != std::string::npos) {
            // Bytes after the first line break are dropped, so one line is read per connection.
            line.resize(end);
            return line;
        }
    }
    return std::nullopt;
}

// The start as one line that the running copy accepts: arguments past the size limit are
// left off, as the running copy needs only to learn that a start happened.
std::string hand_over_line(const SecondStart& start) {
    Json message{{"args", Json::array()}, {"cwd", start.cwd}};
    // Sizes count the ending newline. A working folder too long on its own is sent empty.
    std::size_t size = to_page_text(message).size() + 1;
    if (size > MAX_MESSAGE) {
        message["cwd"] = "";
        size = to_page_text(message).size() + 1;
    }
    for (const auto& arg : start.args) {
        // Each argument adds the length of its JSON text, plus one for the comma after the first.
        // The first argument that would pass the limit ends the list, and shorter ones after it
        // are left off too.
        const std::size_t more = to_page_text(Json(arg)).size() + (message["args"].empty() ? 0 : 1);
        if (size + more > MAX_MESSAGE)
            break;
        message["args"].push_back(arg);
        size += more;
    }
    return to_page_text(message) + "\n";
}

// Hands the start over; true when the running copy acknowledged it.
bool hand_over(const sockaddr_un& address, const SecondStart& start) {
    // The connection is retried every 50 ms for up to 3 s, as the holder may have the lock but not
    // listen yet.
    auto deadline = std::chrono::steady_clock::now() + CONNECT_WAIT;
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            return false;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            // A socket held by another user is never written to.
            if (!peer_is_this_user(fd.get()))
                return false;
            set_timeouts(fd.get());
            if (!write_all(fd.get(), hand_over_line(start)))
                return false;
            char ack = 0;
            // Anything but the single ACK byte, a timeout included, counts as not handed over.
            return ::recv(fd.get(), &ack, 1, 0) == 1 && ack == ACK;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(CONNECT_RETRY);
    }
}

} // namespace

std::vector<std::filesystem::path> instance_folders(std::string_view identifier) {
    // The user id keeps users apart in shared places such as /tmp; identifier "app" for user 1000
    // gives "app-1000".
    const std::string name = std::string(identifier) + "-" + std::to_string(::geteuid());
    std::vector<std::filesystem::path> places;
    // Places are tried in this order: the runtime folder when it exists, the cache folder, TMPDIR,
    // then /tmp. Relative values are skipped.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::error_code error;
        if (std::filesystem::is_directory(runtime, error))
            places.push_back(runtime);
    }
    if (const char* xdg_cache = std::getenv("XDG_CACHE_HOME"); xdg_cache && *xdg_cache == '/')
        places.push_back(xdg_cache);
    else
        places.push_back(home_folder() / ".cache");
    if (const char* temporary = std::getenv("TMPDIR"); temporary && *temporary == '/')
        places.push_back(temporary);
    places.push_back(SHORT_PLACE);

    std::vector<std::filesystem::path> folders;
    // A place whose socket path would be too long is dropped here rather than failing later in
    // acquire.
    for (const auto& place : places)
        if (socket_address(place / name / SOCKET_NAME))
            folders.push_back(place / name);
    return folders;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& folder,
                                                                const SecondStart& start, Outcome& outcome) {
    if (auto made = ensure_private_folder(folder); !made)
        return Err(made.error());
    const auto socket_path = folder / SOCKET_NAME;
    auto address = socket_address(socket_path);
    if (!address)
        return Err(address.error());

    // O_NOFOLLOW refuses a link in place of the lock file.
    Fd lock(::open((folder / LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return Err(errno_text("cannot open the single-instance lock"));

    auto deadline = std::chrono::steady_clock::now() + CONNECT_WAIT;
    // EINTR tries the lock again. While another copy holds it, each round tries a hand-over, and
    // once CONNECT_WAIT has passed the start goes on without a guard.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Err(errno_text("cannot lock the single-instance lock"));
        // Another copy holds the lock: hand over to it while it answers.
        if (hand_over(*address, start)) {
            outcome = Outcome::HandedOver;
            // A null guard with HandedOver: this start has been passed to the running copy.
            return std::unique_ptr<SingleInstance>();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome = Outcome::Unguarded;
            // The holder never acknowledged. This copy runs beside it, with a guard made without
            // the lock or a socket.
            return std::unique_ptr<SingleInstance>(new SingleInstance());
        }
    }

    // The lock is ours: a socket left by a copy that ended is stale.
    ::unlink(socket_path.c_str());
    // From here on, an early return closes the listener and the lock file through Fd, and closing
    // the lock file drops the flock.
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0)
        return Err(errno_text("cannot create the single-instance socket"));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return Err(errno_text("cannot bind the single-instance socket"));
    if (::listen(listener.get(), SOMAXCONN) != 0)
        return Err(errno_text("cannot listen on the single-instance socket"));
    int wake[2];
    // The pipe lets release wake serve out of its poll.
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return Err(errno_text("cannot create a pipe"));

    std::unique_ptr<SingleInstance> guard(new SingleInstance());
    guard->m_socket_path = socket_path;
    // The descriptors pass from their Fd owners to the guard only after every step has succeeded.
    guard->m_lock_fd = lock.release();
    guard->m_listen_fd = listener.release();
    guard->m_wake_read = wake[0];
    guard->m_wake_write = wake[1];
    outcome = Outcome::First;
    return guard;
}

Result<std::unique_ptr<SingleInstance>>
SingleInstance::acquire_first(const std::vector<std::filesystem::path>& folders, const SecondStart& start,
                              Outcome& outcome) {
    std::string reasons;
    std::string in_the_way;
    for (const auto& folder : folders) {
        // The attempt that succeeds writes outcome; a handed-over or unguarded result also ends
        // the search.
        auto guard = acquire(folder, start, outcome);
        if (guard)
            return guard;
        reasons += (reasons.empty() ? "" : "; ") + guard.error();
        struct stat info {};
        // A path that exists as a file, a link or another user's folder is one this program cannot
        // repair, so the error asks the user to remove it.
        if (::lstat(folder.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()))
            in_the_way += (in_the_way.empty() ? "" : " or ") + folder.string();
    }
    std::string error = "no place for the single-instance channel (" + reasons + ")";
    if (!in_the_way.empty())
        error += "; remove " + in_the_way + " and start again";
    return Err(error);
}

// release can run more than once: after closing each descriptor it sets it to -1.
SingleInstance::~SingleInstance() { release(); }

void SingleInstance::listen(Runtime& runtime, std::function<void(SecondStart)> on_second_start) {
    std::lock_guard lock(m_mutex);
    // Starts at most one server, and none on a guard without a listening socket.
    if (m_listen_fd < 0 || m_listening)
        return;
    m_listening = true;
    // serve runs on a runtime thread and uses this, so release has to stop it before the guard
    // goes away.
    runtime.spawn([this, on_second_start = std::move(on_second_start)] { serve(on_second_start); });
}

void SingleInstance::serve(std::function<void(SecondStart)> on_second_start) {
    for (;;) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_read, POLLIN, 0}};
        // Blocks with no timeout; only the wake pipe or a poll failure other than EINTR ends the
        // loop.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        Fd client(::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0)
            continue;
        // The folder is private already; the peer's user is checked as well.
        if (!peer_is_this_user(client.get()))
            continue;
        // The timeouts keep a peer that connects and stays silent from holding the server longer
        // than IO_TIMEOUT_MS per read.
        set_timeouts(client.get());
        auto line = read_line(client.get());
        if (!line)
            continue;
        SecondStart start;
        try {
            // args must be an array of strings and cwd a string; any other form throws in at() or
            // get(), and the start is dropped without an answer.
            auto message = parse_ordered(*line);
            if (!message)
                continue;
            for (const auto& arg : message->at("args"))
                start.args.push_back(arg.get<std::string>());
            start.cwd = message->at("cwd").get<std::string>();
        } catch (const std::exception&) {
            continue;
        }
        // The start is acknowledged and the connection closed before the callback runs, so the
        // second copy can exit without waiting for it.
        write_all(client.get(), std::string_view(&ACK, 1));
        client.reset();
        on_second_start(std::move(start));
    }
    // m_listening is cleared under the mutex and announced, which is what release waits for.
    std::lock_guard lock(m_mutex);
    m_listening = false;
    m_stopped_cv.notify_all();
}

void SingleInstance::release() {
    std::unique_lock lock(m_mutex);
    if (m_wake_write >= 0) {
        char stop = 0;
        [[maybe_unused]] auto ignored = ::write(m_wake_write, &stop, 1);
        // Waits at most STOP_WAIT for serve to see the wake byte and leave.
        m_stopped_cv.wait_for(lock, STOP_WAIT, [this] { return !m_listening; });
    }
    if (m_listening)
        return; // a hand-over in progress holds the descriptors; the process ends soon anyway
    // Only the copy that bound the socket file unlinks it.
    if (m_listen_fd >= 0) {
        ::unlink(m_socket_path.c_str());
        ::close(m_listen_fd);
        m_listen_fd = -1;
    }
    // Closing the lock descriptor drops the flock, so the next start can become the first copy.
    for (int* fd : {&m_wake_read, &m_wake_write, &m_lock_fd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace kvo::shell
