#pragma once

// Update feeds: a product's newest release.

#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace kvo::catalog {

// Reads the product's feed (resolved against `base`; a web feed gets the "t=" query) and
// answers its newest release. Errors: "not_found", "network", "server".
Result<Latest> latest(const Settings& settings, std::string_view base, const Product& product);

// `latest` for every product at once; the results stand in the products' order.
std::vector<Result<Latest>> latest_all(const Settings& settings, std::string_view base,
                                       const std::vector<Product>& products);

// `address` with the cache-busting query "t=<seconds>" when it is a web address.
std::string with_time_query(std::string_view address, long long seconds);

} // namespace kvo::catalog
