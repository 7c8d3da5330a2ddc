#pragma once

// Serving the page: the custom scheme's address, the content security policy of every
// answer, and the lookup of one file in a table of embedded page files.

#include <optional>
#include <span>
#include <string_view>

#include "embed/embedded.hpp"

namespace kvo::shell {

inline constexpr const char* PAGE_SCHEME = "kvo";
inline constexpr std::string_view PAGE_ORIGIN = "kvo://app";

// Scripts, fonts, images and connections only from the page's own files (images also from
// data: and blob:, which the bug-report previews use); styles from its files and inline, for
// the keyframes the faceplates build at run time; no plug-ins, frames, forms or <base>.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The address of a page file, e.g. "kvo://app/index.html" for "index.html".
std::string page_address(std::string_view page);

// True for an address inside the page's own origin.
bool is_page_address(std::string_view address);

// Exact lookup of `path` ("/index.html") in `files`, unpacked, with its content type.
std::optional<embedded::Asset> find_page_file(std::span<const embedded::File> files, std::string_view path);

} // namespace kvo::shell
