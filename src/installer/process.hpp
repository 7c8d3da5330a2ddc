#pragma once

// The one child-process runner of the program: every tool is started here.

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kvo::installer {

// How a tool that could be started ended.
struct Finished {
    int exit_status = -1; // -1 when ended by a signal
    int signal = 0;       // the signal that ended it, else 0
    std::string out;      // standard output, raw bytes
    std::string err;      // standard error, raw bytes
    bool succeeded() const { return exit_status == 0; }
};

// Starts `tool` (a path, or a name looked up on PATH) with `args`, standard input empty,
// standard output and error captured whole (drained together, so a chatty tool can't block),
// and waits for its end. The error is the errno of a failed start; a tool that starts and
// exits 127 is a Finished, not a start failure.
tl::expected<Finished, int> spawn_wait(std::string_view tool, const std::vector<std::string>& args);

// Starts `tool` with inherited standard streams and does not wait; the child is reaped in the
// background. The error is the errno of a failed start.
tl::expected<void, int> spawn_detached(std::string_view tool, const std::vector<std::string>& args);

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error);

} // namespace kvo::installer
