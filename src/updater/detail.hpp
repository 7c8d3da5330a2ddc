#pragma once

#include <string_view>

namespace kvo::updater::detail {

// The signature file's structure only, no verification.
bool signature_well_formed(std::string_view signature_text);

// https, or http to 127.0.0.1 / [::1] when `allow_loopback_http`; nothing else (file:, ftp:, ...).
bool url_allowed(std::string_view url, bool allow_loopback_http);

} // namespace kvo::updater::detail
