#pragma once

// Fetching one product's installer into the downloads folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/result.hpp"

namespace kvo::installer {

inline constexpr std::chrono::seconds DOWNLOAD_CONNECT_TIMEOUT{20};
// No limit on a download's duration, but one that sends nothing for this long has failed:
// without it a dead server would hold the busy flag for ever.
inline constexpr std::chrono::seconds DOWNLOAD_STALL_TIMEOUT{60};
// Body pieces of up to this size instead of the library's 16 KiB: far fewer reads and file
// writes; with the default a loopback download fell below the rate of command-line curl.
inline constexpr std::size_t DOWNLOAD_BUFFER = 512 * 1024;
// A download of known size reports each rise of this much.
inline constexpr double PROGRESS_STEP = 0.01;

struct DownloadOptions {
    std::chrono::milliseconds stall_timeout = DOWNLOAD_STALL_TIMEOUT;
    std::optional<std::string> ca_file; // tests only (see net::Request)
};

// The installer's file name: the last "/"-piece of the address before any "?" or "#" (not
// decoded), or `fallback` when that is empty.
std::string file_name_from(std::string_view url, std::string_view fallback);

// Downloads (or copies, for a local address) the installer into the downloads folder and answers
// its path. Errors: "no_dir", "not_found", "network", "server", "disk". Sends the "download"
// events of the transfer, but not the opening one (the caller's).
Result<std::filesystem::path> download(App& app, std::string_view id, std::string_view url,
                                       const DownloadOptions& options = {});

} // namespace kvo::installer
