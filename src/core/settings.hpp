#pragma once

#include <string>

namespace kvo {

inline constexpr const char* PRODUCT_NAME = "KVO Hub";
// Defined in core/version.cpp, a unit of its own so that a build can link the same objects with
// another version.
extern const char* const VERSION;    // "1.2.9"
extern const char* const USER_AGENT; // "KVO-Hub/1.2.9"
inline constexpr const char* IDENTIFIER = "com.morvainaudio.hub";

// Values fixed at build time; tests build their own to point at loopback servers.
struct Settings {
    std::string catalog_base_url;  // ends in "/"
    std::string shell_feed_kind;
    std::string api_url;           // the maker's web service
    std::string google_client_id;
    std::string google_auth_host;  // scheme and host, e.g. "https://accounts.google.com"
    std::string update_feed_url;
    std::string update_pubkey;     // Base64 of the minisign public-key file
    std::string link_website;
    std::string link_privacy;
    std::string link_facebook_group;
    std::string link_pellow_web;
    std::string website_label;
};

const Settings& built_in_settings();

} // namespace kvo
