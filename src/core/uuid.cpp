/*
 * Fills 16 bytes from getrandom, retrying after a signal interruption and after a short read. It
 * then sets the version and variant bits and writes each byte as two lowercase hexadecimal digits.
 */
#include "core/uuid.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace kvo {

Result<std::string> uuid_v4_hex() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of zero counts as failure, so the loop cannot spin without progress.
        if (n <= 0)
            return Err("random");
        filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0F];
    }
    return out;
}

} // namespace kvo
