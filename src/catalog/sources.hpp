#pragma once

// Where the catalog comes from: the override, the online copy, its cache, the built-in text.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "net/http.hpp"

namespace kvo::catalog {

// The override's environment variable (a web address, a file address or a local path).
inline constexpr const char* OVERRIDE_VARIABLE = "KVO_HUB_CATALOG";
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{20};
inline constexpr int MAX_REDIRECTS = 10;
// No catalog or feed comes near this (the built-in catalog is about 6 KiB, a feed a few
// hundred bytes); a longer local file or web body is refused rather than held in memory.
inline constexpr std::size_t MAX_TEXT_BYTES = 4 << 20;

// The local path that an address names, or none for a web address ("http://", "https://",
// lowercase only). A "file://" address loses its query and fragment and has its percent
// escapes decoded (invalid UTF-8 then replaced); anything else is a path as it stands.
std::optional<std::string> local_path(std::string_view address);

// `path` relative to `base` (or to the built-in base when `base` is empty). An empty path
// stays empty; a path holding "://" is already absolute. Nothing is normalised.
std::string resolve(const Settings& settings, std::string_view base, std::string_view path);

// The request for one catalog or feed read: user agent, one total time-out, redirects.
// Every read builds its own client from it.
net::Request client(std::string url);

// The text at an address: a local regular file as strict UTF-8, or one GET (`client`) whose
// body is read as UTF-8 with invalid sequences replaced. Errors: "not_found", "network",
// "server". Either is refused beyond MAX_TEXT_BYTES ("not_found" for a file, "server" for a body).
Result<std::string> fetch_text(std::string_view address);

// The web half of `fetch_text`, for a request made by `client`.
Result<std::string> fetch_web_text(const net::Request& request);

// The catalog taken into use: readable, with at least one product that is not hidden, has
// an id and the kind "plugin" or "app" (the others are dropped); else none.
std::optional<Catalog> parse(std::string_view text);

struct Loaded {
    Catalog catalog;
    std::string source; // "dev", "online", "cache" or "bundled"
};

// The first source that gives a catalog; never fails. A successful online read is cached.
Loaded load(const Settings& settings);

// The cache file of the online catalog, or none without a home folder.
std::optional<std::filesystem::path> cache_path();

} // namespace kvo::catalog
