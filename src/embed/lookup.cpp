/*
 * Serves the page files built into the executable. lookup binary-searches the key-sorted table and
 * unpacks the row's Brotli stream with the streaming decoder into a growing string. It names a
 * content type from the path's extension. A missing row, a damaged stream or bytes after the
 * stream all give none.
 */
#include "embed/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <utility>

namespace kvo::embedded {
namespace {

constexpr std::size_t k_chunk = 64 * 1024;

std::string_view extension_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a.b/c" has no extension, while
    // "/x.JS" gives "JS".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

} // namespace

std::optional<std::string> unpack(std::string_view packed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    auto next_in = reinterpret_cast<const uint8_t*>(packed.data());
    std::size_t avail_in = packed.size();
    for (;;) {
        const std::size_t used = out.size();
        // Each round grows out by 64 KiB for the decoder to fill, then trims the unused tail.
        out.resize(used + k_chunk);
        auto next_out = reinterpret_cast<uint8_t*>(out.data() + used);
        std::size_t avail_out = k_chunk;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                         &avail_out, &next_out, nullptr);
        out.resize(used + k_chunk - avail_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // One complete stream per row: trailing bytes mean a damaged row.
            if (avail_in != 0) return std::nullopt;
            return out;
        }
        // NEEDS_MORE_INPUT means the whole input ended mid-stream, so it fails like an error.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

std::optional<Asset> lookup(std::string_view path) {
    const auto files = table();
    // Needs the table sorted by key. The exact comparison that follows rejects the next larger
    // key.
    const auto it = std::lower_bound(files.begin(), files.end(), path,
                                     [](const File& file, std::string_view key) { return file.key < key; });
    if (it == files.end() || it->key != path) return std::nullopt;
    auto bytes = unpack(it->brotli);
    if (!bytes) return std::nullopt;
    return Asset{std::move(*bytes), std::string(content_type_for(path))};
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> k_types{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"css", "text/css"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"json", "application/json"},
        {"ico", "image/vnd.microsoft.icon"},
        {"icns", "image/icns"},
    }};
    std::string ext(extension_of(path));
    // Lower-cased, so "/X.PNG" is image/png; an unknown or missing extension gives
    // application/octet-stream.
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, type] : k_types) {
        if (ext == name) return type;
    }
    return "application/octet-stream";
}

} // namespace kvo::embedded
