#pragma once

// The process restarter: the running program replaces itself with a new copy of its
// executable (the one on disk now, so an update takes effect), with the same arguments.

#include <string>
#include <vector>

#include "core/result.hpp"

namespace kvo::shell {

struct Executable {
    std::string path;
    std::vector<std::string> args; // args[0] included
};

// The running executable's path (as started, not a deleted old file) and its arguments.
// Read at start, before an update can swap the file.
Result<Executable> current_executable();

// Whether `executable` can be started again now.
Result<void> check_restartable(const Executable& executable);

// Replaces this process by a new start of `executable`. Comes back only on failure.
std::string exec_again(const Executable& executable);

} // namespace kvo::shell
