/*
 * Swaps in a new product list under the hub's lock. `find` copies a matching product and its
 * latest release out under that lock, so callers use them after the lock is released.
 */
#include "lib/hub.hpp"

namespace kvo {

void Hub::replace(std::vector<HubEntry> entries) {
    std::vector<HubEntry> old;
    {
        std::lock_guard lock(m_mutex);
        old.swap(m_products);
        m_products = std::move(entries);
    }
    // `old` is freed here, outside the lock.
}

Result<Found> find(const Hub& hub, std::string_view id) {
    return hub.with_products([&](const std::vector<HubEntry>& entries) -> Result<Found> {
        for (const auto& entry : entries)
            if (entry.product.id == id)
                return Found{entry.product, entry.latest};
        return Err("unknown");
    });
}

} // namespace kvo
