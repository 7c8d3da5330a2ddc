#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/result.hpp"

namespace kvo::account {

// Writes `content` as the whole new file (temporary file in the same folder, mode 0600, then
// rename). The error is the system's text.
Result<void> write_whole(const std::filesystem::path& path, std::string_view content);

// Orders this process's writes of the account files (a sign-in against a session check).
std::unique_lock<std::recursive_mutex> lock_files();

} // namespace kvo::account
