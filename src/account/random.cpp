/*
 * Makes a random version-4 UUID as 32 lowercase hexadecimal digits without dashes, from 16 bytes
 * of OpenSSL's generator.
 */
#include "account/random.hpp"

#include <array>
#include <cstdint>

#include <openssl/rand.h>

namespace kvo::account {

Result<std::string> uuid_v4_hex() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return Err("random");
    // Byte 6 carries the version in its high nibble and byte 8 the variant in its top two bits, so
    // 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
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

} // namespace kvo::account
