/*
 * Builds what the page shows for each product. `product_view` copies an entry, adjusts its soon
 * flag by the preview marker, detects installed copies and derives a status from these.
 * `state_from` does this for the whole list under the hub lock, and the `to_json` functions
 * flatten the views into the page's objects.
 */
#include "lib/hub.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "catalog/version.hpp"
#include "core/settings.hpp"

namespace kvo {
namespace {

// Products marked soon show as released while the marker exists under HOME (HOME only).
bool effective_soon(bool soon) {
    if (!soon)
        return false;
    // Without HOME, a product marked soon stays soon.
    const char* home = std::getenv("HOME");
    if (!home)
        return true;
    std::error_code ec;
    const auto marker = std::filesystem::path(home) / PREVIEW_MARKER;
    // The error_code overload does not throw; when the marker cannot be read, it counts as absent
    // and the product stays soon.
    return !std::filesystem::exists(std::filesystem::status(marker, ec));
}

std::string status_of(const ProductView& view) {
    // Released means not soon, a feed answer, and a nonempty download URL.
    const bool released = !view.product.soon && view.latest && !view.latest->url.empty();
    if (!view.installed) {
        if (released)
            return "available";
        // With no copy installed, a feed error of "network" or "server" gives "offline", while
        // "not_found" or no error gives "unreleased".
        if (view.latest_error == "network" || view.latest_error == "server")
            return "offline";
        return "unreleased";
    }
    // A copy with an unknown version, or a product with no feed answer, never shows an update.
    if (!view.latest || view.installed->version.empty())
        return "installed";
    // "update" needs a released product and version_cmp of feed version over installed version
    // greater than zero.
    if (released && catalog::version_cmp(view.latest->version, view.installed->version) > 0)
        return "update";
    return "installed";
}

} // namespace

ProductView product_view(const HubEntry& entry, const platform::Platform& platform) {
    ProductView view;
    view.installed = detect::installed(platform, entry.product);
    view.product = entry.product;
    // Set before status_of runs, so the effective flag decides whether the product counts as
    // released.
    view.product.soon = effective_soon(entry.product.soon);
    view.latest = entry.latest;
    view.latest_error = entry.error;
    view.status = status_of(view);
    return view;
}

HubState state_from(const Hub& hub, std::string_view source, const platform::Platform& platform) {
    HubState state;
    state.source = std::string(source);
    // Detection runs for each entry while the lock is held, so replace waits until all views are
    // built.
    state.products = hub.with_products([&](const std::vector<HubEntry>& entries) {
        std::vector<ProductView> views;
        views.reserve(entries.size());
        for (const auto& entry : entries)
            views.push_back(product_view(entry, platform));
        return views;
    });
    return state;
}

Json to_json(const ProductView& view) {
    Json j = Json::object();
    catalog::write_product(j, view.product);
    j["latest"] = view.latest ? catalog::to_json(*view.latest) : Json(nullptr);
    j["latest_error"] = view.latest_error;
    j["installed"] = view.installed ? detect::to_json(*view.installed) : Json(nullptr);
    j["status"] = view.status;
    return j;
}

Json to_json(const HubState& state) {
    Json j = Json::object();
    j["source"] = state.source;
    j["os"] = "macos";
    j["hub_version"] = VERSION;
    Json products = Json::array();
    for (const auto& view : state.products)
        products.push_back(to_json(view));
    j["products"] = std::move(products);
    return j;
}

} // namespace kvo
