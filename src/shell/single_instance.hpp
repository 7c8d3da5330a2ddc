#pragma once

// The single-instance guard: one running copy per user. Later starts hand their arguments
// and working folder to it over a Unix-domain socket in a folder only the user can open.
// The folder is named by user id, so a copy run as another user (sudo -E) never takes it.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace kvo::shell {

struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
};

// The places for the channel's private folder "<identifier>-<uid>", in the order tried:
// $XDG_RUNTIME_DIR, the user's cache folder, $TMPDIR, then /tmp, whose path always fits.
// A place where the socket's path would not fit is left out.
std::vector<std::filesystem::path> instance_folders(std::string_view identifier);

class SingleInstance {
public:
    enum class Outcome {
        First,      // this copy runs and receives the later starts
        HandedOver, // a running copy took the start: exit 0 without a window
        Unguarded,  // a copy holds the folder but did not answer: go on without the guard
    };

    // Creates (or checks) the private folder and takes its lock, or hands `start` over to
    // the copy that holds it.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& folder,
                                                           const SecondStart& start, Outcome& outcome);
    // The first of `folders` that can be this user's private folder holds the channel. Fails
    // only when none can; the error then names what stands in the way.
    static Result<std::unique_ptr<SingleInstance>> acquire_first(const std::vector<std::filesystem::path>& folders,
                                                                 const SecondStart& start, Outcome& outcome);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Serves later starts from a task on `runtime`; `on_second_start` runs on that task.
    void listen(Runtime& runtime, std::function<void(SecondStart)> on_second_start);

    // Stops listening and frees the socket and the lock, so a new copy starts as the only one.
    void release();

private:
    SingleInstance() = default;
    void serve(std::function<void(SecondStart)> on_second_start);

    std::filesystem::path m_socket_path;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    int m_wake_read = -1;
    int m_wake_write = -1;
    std::mutex m_mutex;
    std::condition_variable m_stopped_cv;
    bool m_listening = false;
};

} // namespace kvo::shell
