#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kvo {

// The whole content of a file, or none on any error (missing, a folder, unreadable).
std::optional<std::string> read_whole(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes`, or none: a device, a FIFO, a
// folder, a larger file, an unreadable one or a path holding a NUL byte. Never waits on a FIFO.
std::optional<std::string> read_regular(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `content` as the whole new file: a temporary file in the same folder (mode 0600),
// flushed to disk, then renamed over the target. The error is the system's text.
Result<void> write_whole(const std::filesystem::path& path, std::string_view content);

} // namespace kvo
