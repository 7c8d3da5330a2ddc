#include "core/files.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo {

namespace {
constexpr std::size_t READ_CHUNK = 64 * 1024;

std::string system_text(int error) { return std::system_category().message(error); }

// The rest of `fd`, then closes it; none on a read error (a folder fails with EISDIR) or when
// more than `max_bytes` come: a file that grows while it is read still stops at the bound.
std::optional<std::string> read_and_close(int fd, std::size_t max_bytes) {
    std::string text;
    char buffer[READ_CHUNK];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || static_cast<std::size_t>(got) > max_bytes - text.size()) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}
} // namespace

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return read_and_close(fd, SIZE_MAX);
}

std::optional<std::string> read_regular(const std::filesystem::path& path, std::size_t max_bytes) {
    if (path.native().find('\0') != std::string::npos)
        return std::nullopt; // the system would open a shorter path
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    return read_and_close(fd, max_bytes);
}

Result<void> write_whole(const std::filesystem::path& path, std::string_view content) {
    // A temporary file beside the target, renamed over it: readers see the old or the new
    // content, never a partial one, and a failed write leaves the old file in place.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Err(system_text(errno));
    const char* data = content.data();
    std::size_t left = content.size();
    int error = 0;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return Err(system_text(error));
    }
    return {};
}

} // namespace kvo
