#pragma once

// The catalog document's records, its strict reader, the product writer and the built-in catalog.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace kvo::catalog {

// A text in the two languages of the page.
struct Text {
    std::string vi;
    std::string en;
    bool operator==(const Text&) const = default;
};

// Lines in the two languages of the page.
struct TextList {
    std::vector<std::string> vi;
    std::vector<std::string> en;
    bool operator==(const TextList&) const = default;
};

// One catalog row; the members stand in the order of the document's keys.
struct Product {
    std::string id;   // required
    std::string name; // required
    std::string kind; // required: "plugin" or "app" (others are read, then dropped)
    std::string icon;
    std::string color;
    Text category;
    Text tagline;
    Text description;
    std::vector<std::string> formats;
    bool soon = false;
    bool aax_shipped = false;
    TextList features;
    std::string bundle;
    std::string app_name;
    std::string win_exe;
    std::vector<std::string> win_silent_args;
    std::string feed;
    std::string feed_kind;
    std::map<std::string, std::string> downloads; // by platform name; only "macos" is read
    std::vector<std::string> pkg_ids;
    Text manual;
    bool hidden = false;
    bool operator==(const Product&) const = default;
};

inline constexpr std::size_t PRODUCT_KEY_COUNT = 22;

struct Catalog {
    std::string base_url;
    std::vector<Product> products;
    bool operator==(const Catalog&) const = default;
};

// A product's newest release, made from its update feed.
struct Latest {
    std::string version; // never empty, no leading lowercase "v"
    std::string notes;
    std::string url;     // resolved installer address; empty when none is named
    bool operator==(const Latest&) const = default;
};

// Reads a catalog document strictly: a repeated record key, a null, a wrongly typed value,
// a missing required key or trailing text makes the whole document unreadable (the error
// says why, for logs and tests). Nothing is filtered here.
Result<Catalog> read_document(std::string_view text);

Json to_json(const Text& text);
Json to_json(const TextList& list);
Json to_json(const Latest& latest);

// Appends the product's 22 keys, in their declared order, to an enclosing object.
void write_product(Json& object, const Product& product);

// The catalog document built into the program (JSON indented by two spaces).
std::string built_in_text(const Settings& settings);

} // namespace kvo::catalog
