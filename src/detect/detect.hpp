#pragma once

// Finds a product's installed copies by probing the expected bundle names; no folder is listed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/json.hpp"
#include "platform/platform.hpp"

namespace kvo::detect {

// One installed copy.
struct Location {
    std::string format;  // "VST3", "AU", "AAX" or "App"
    std::string path;    // the bundle's path as the OS gives it (bytes); JSON output replaces invalid UTF-8
    std::string version; // may be empty
    bool operator==(const Location&) const = default;
};

// All installed copies of one product; `locations` is never empty.
struct Installed {
    std::string version; // lowest counted version; empty when no counted copy has one
    std::vector<Location> locations;
    bool operator==(const Installed&) const = default;
};

// The product's copies, or none. Never fails: unreadable places count as absent.
std::optional<Installed> installed(const platform::Platform& platform, const catalog::Product& product);

// The version in Contents/Info.plist (XML or binary), else in a moduleinfo.json; may be empty.
std::string bundle_version(const std::filesystem::path& bundle);

// One probe per plug-in folder, in scan order. A bundle name that is not one plain
// path component gives no location.
std::vector<Location> plugin_locations(const platform::Platform& platform, std::string_view bundle);

// "/Applications" then ~/Applications; reads the product's `app_name` (same name rule).
std::vector<Location> app_locations(const platform::Platform& platform, const catalog::Product& product);

Json to_json(const Location& location);
Json to_json(const Installed& installed);

} // namespace kvo::detect
