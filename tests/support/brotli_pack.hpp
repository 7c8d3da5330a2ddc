/*
 * Compresses bytes with Brotli in generic mode at default quality and window, returning only the
 * encoded bytes.
 */
#pragma once

// Packs bytes the way the embedded page table holds them.

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kvo::test {

inline std::string brotli_pack(std::string_view bytes) {
    // The buffer starts at the encoder's worst-case bound; the call overwrites `size` with the
    // encoded length, which trims it.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

} // namespace kvo::test
