#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kvo {

// The whole content of a file, or none on any error (missing, a folder, unreadable).
std::optional<std::string> read_whole(const std::filesystem::path& path);

// Writes `content` as the whole new file: a temporary file in the same folder (mode 0600),
// flushed to disk, then renamed over the target. The error is the system's text.
Result<void> write_whole(const std::filesystem::path& path, std::string_view content);

} // namespace kvo
