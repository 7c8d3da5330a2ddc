/*
 * Fetches one product's installer into the downloads folder and answers its path. A local address
 * is copied straight to the destination. Any other address goes through net::perform: the head
 * callback accepts or refuses the answer and opens a ".part" file, and the data callback appends
 * each piece to it and sends progress. The callbacks share the failure code, the expected size and
 * the received count with download, which renames the partial file to its final name only after
 * the transfer has ended and the file has closed.
 */
#include "installer/download.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "catalog/sources.hpp"
#include "core/settings.hpp"
#include "installer/progress.hpp"
#include "net/http.hpp"
#include "paths/paths.hpp"

namespace kvo::installer {

namespace fs = std::filesystem;

namespace {

// The partial file of one HTTP download: created when the answer is accepted, written piece by piece.
class PartFile {
public:
    ~PartFile() { close(); }

    // Truncates any partial file left from an earlier attempt; on failure m_fd stays negative.
    bool open(const fs::path& path) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return m_fd >= 0;
    }

    // Loops because write may take only part of the piece; EINTR retries, and any other error
    // fails the whole piece.
    bool write(std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t n = ::write(m_fd, piece.data(), piece.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Closing can report a late write error, so download checks this result before renaming; a
    // second call, or one on a file never opened, succeeds.
    bool close() {
        if (m_fd < 0)
            return true;
        const bool ok = ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }

private:
    int m_fd = -1;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

} // namespace

std::string file_name_from(std::string_view url, std::string_view fallback) {
    const auto end = url.find_first_of("?#");
    std::string_view path = url.substr(0, end);
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(name.empty() ? fallback : name);
}

Result<fs::path> download(App& app, std::string_view id, std::string_view url, const DownloadOptions& options) {
    const auto dir = paths::download_dir();
    if (!dir)
        return Err("no_dir");
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec || !fs::is_directory(*dir, ec))
        return Err("no_dir");

    // The name comes from outside: it must stay one plain entry of the downloads folder.
    const std::string name = file_name_from(url, id);
    if (!paths::is_plain_component(name))
        return Err("disk");
    const fs::path destination = *dir / name;
    fs::path partial = destination;
    // Example: "b.dmg" gives "b.part", which is written first so that a broken transfer does not
    // write under the final name.
    partial.replace_extension("part");

    if (const auto local = catalog::local_path(url)) {
        // "%00" decodes to a NUL byte, which would end the path early.
        if (local->find('\0') != std::string::npos)
            return Err("not_found");
        fs::copy_file(*local, destination, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return Err("not_found");
        emit(app, id, "download", 1);
        return destination;
    }

    net::Request request;
    request.url = std::string(url);
    request.user_agent = USER_AGENT;
    request.connect_timeout = DOWNLOAD_CONNECT_TIMEOUT;
    request.stall_timeout = options.stall_timeout;
    request.refuse_https_downgrade = true; // installers run with administrator rights
    request.ca_file = options.ca_file;
    request.receive_buffer = DOWNLOAD_BUFFER;

    std::optional<std::string> failure; // set when we stopped the transfer ourselves
    PartFile file;
    std::uint64_t size = 0;
    std::uint64_t received = 0;
    ProgressSteps steps;

    // Returning false stops the transfer and leaves its reason in failure: a 404 maps to
    // "not_found", and any other status outside 200..299 maps to "server".
    const auto on_head = [&](const net::Head& head) {
        if (!is_success(head.status)) {
            failure = head.status == 404 ? "not_found" : "server";
            return false;
        }
        // A missing Content-Length counts as 0, the unknown size that on_data reports as -1 for
        // every piece.
        size = head.content_length.value_or(0);
        steps.size = size;
        if (!file.open(partial)) {
            failure = "disk";
            return false;
        }
        return true;
    };
    const auto on_data = [&](std::string_view piece) {
        if (!file.write(piece)) {
            failure = "disk";
            return false;
        }
        received += piece.size();
        if (size == 0) {
            emit(app, id, "download", -1);
        } else {
            // Example: with size 1000, a report comes each time received has grown by at least 10
            // bytes since the last one, as the fraction received / size.
            if (const auto fraction = steps.advance(received))
                emit(app, id, "download", *fraction);
        }
        return true;
    };

    const auto head = net::perform(request, on_head, on_data);
    // Checked before head so that a transfer stopped by a callback answers its own code instead of
    // "network".
    if (failure)
        return Err(*failure);
    if (!head)
        return Err("network");
    if (!file.close())
        return Err("disk");
    fs::rename(partial, destination, ec);
    if (ec)
        return Err("disk");
    return destination;
}

} // namespace kvo::installer
