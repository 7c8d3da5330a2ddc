#include "catalog/feeds.hpp"
#include "catalog/sources.hpp"
#include "lib/commands.hpp"
#include "lib/hub.hpp"

namespace kvo {

// Loads the catalog, reads every feed at once and puts the new list in place.
Result<Json> hub_load(App& app, Hub& hub) {
    auto loaded = catalog::load(app.settings());
    auto& products = loaded.catalog.products;
    auto results = catalog::latest_all(app.settings(), loaded.catalog.base_url, products);

    std::vector<HubEntry> entries;
    entries.reserve(products.size());
    for (size_t i = 0; i < products.size(); ++i) {
        HubEntry entry{std::move(products[i]), std::nullopt, {}};
        if (results[i])
            entry.latest = std::move(*results[i]);
        else
            entry.error = std::move(results[i].error());
        entries.push_back(std::move(entry));
    }
    hub.replace(std::move(entries));
    return to_json(state_from(hub, loaded.source, app.platform()));
}

} // namespace kvo
