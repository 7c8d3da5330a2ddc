#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvo::embedded {

// One row of the table made at build time from the page's output.
struct File {
    std::string_view key;    // "/" + path inside the output, e.g. "/assets/index-XXXX.js"
    std::string_view brotli; // one complete Brotli stream
};

// The table of the page files carried in the executable, sorted by key.
std::span<const File> table();

// "'sha256-<Base64>'" of each page script, as a content security policy would name it.
std::span<const std::string_view> script_digests();

struct Asset {
    std::string bytes;
    std::string content_type;
};

// One complete Brotli stream, unpacked; nothing when it is damaged or followed by other bytes.
std::optional<std::string> unpack(std::string_view brotli);

// Exact lookup of one row, unpacked; nothing for a path with no row.
std::optional<Asset> lookup(std::string_view path);

// Content type from the extension of a path.
std::string_view content_type_for(std::string_view path);

} // namespace kvo::embedded
