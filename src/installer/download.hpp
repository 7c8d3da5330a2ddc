#pragma once

// Fetching one product's installer into the downloads folder.

#include <chrono>
#include <cstdint>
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
// A download of known size reports each rise of 1 / PROGRESS_STEPS.
inline constexpr std::uint64_t PROGRESS_STEPS = 100;
inline constexpr double PROGRESS_STEP = 1.0 / PROGRESS_STEPS;

// When a download of known size reports: each time the received count has grown by at least
// PROGRESS_STEP of `size` since the last report. Counted in bytes: a difference of two rounded
// fractions can fall just short of an exact rise of one per cent and skip its report.
struct ProgressSteps {
    std::uint64_t size = 0;
    std::uint64_t reported = 0; // received bytes at the last report

    // The fraction to report now that `received` bytes have arrived, if any.
    std::optional<double> advance(std::uint64_t received) {
        if (received < reported || static_cast<unsigned __int128>(received - reported) * PROGRESS_STEPS < size)
            return std::nullopt;
        reported = received;
        return static_cast<double>(received) / static_cast<double>(size);
    }
};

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
