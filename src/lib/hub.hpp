#pragma once

// The program's shared state (`Hub`) and the product views built from it.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "detect/detect.hpp"
#include "platform/platform.hpp"

namespace kvo {

// One product of the last load with its newest release or the feed's error code.
struct HubEntry {
    catalog::Product product;
    std::optional<catalog::Latest> latest; // none when the feed could not be read
    std::string error;                     // "" or "not_found", "network", "server"
};

// The product list (behind a lock) and the busy flag of installs and uninstalls.
class Hub {
public:
    Hub() = default;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Puts a new list in place; the old one is dropped.
    void replace(std::vector<HubEntry> entries);

    // Runs `job` with the list locked. Keep it short: no network, no waits for the user.
    template <class Job> decltype(auto) with_products(Job&& job) const {
        std::lock_guard lock(m_mutex);
        return std::forward<Job>(job)(static_cast<const std::vector<HubEntry>&>(m_products));
    }

    // Sets busy; false when it already was (the caller answers "busy").
    bool try_begin_busy() { return !m_busy.exchange(true); }
    void end_busy() { m_busy.store(false); }
    bool busy() const { return m_busy.load(); }

private:
    mutable std::mutex m_mutex;
    std::vector<HubEntry> m_products;
    std::atomic<bool> m_busy{false};
};

// Holds `Hub`'s busy flag for one install or uninstall and clears it on every way out.
class BusyGuard {
public:
    explicit BusyGuard(Hub& hub) : m_hub(hub), m_acquired(hub.try_begin_busy()) {}
    ~BusyGuard() {
        if (m_acquired)
            m_hub.end_busy();
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

    // False when another install or uninstall holds the flag.
    bool acquired() const { return m_acquired; }

private:
    Hub& m_hub;
    bool m_acquired;
};

// What `find` answers: copies taken under the lock.
struct Found {
    catalog::Product product;
    std::optional<catalog::Latest> latest;
};

// The first entry whose id equals `id` byte for byte, or "unknown".
Result<Found> find(const Hub& hub, std::string_view id);

// One product as the page sees it.
struct ProductView {
    catalog::Product product; // `soon` already holds the effective value
    std::optional<catalog::Latest> latest;
    std::string latest_error;
    std::optional<detect::Installed> installed;
    std::string status; // "available", "unreleased", "offline", "installed" or "update"
};

// The answer of hub_load and hub_rescan.
struct HubState {
    std::string source;
    std::vector<ProductView> products;
};

// The marker file under HOME that shows products marked soon as released.
inline constexpr const char* PREVIEW_MARKER = ".kvo-hub-preview";

// Detects the entry's copies and applies the status rule.
ProductView product_view(const HubEntry& entry, const platform::Platform& platform);

// Views of every entry, built with the list locked (detection included).
HubState state_from(const Hub& hub, std::string_view source, const platform::Platform& platform);

// Flat object: the product's 22 keys, then latest, latest_error, installed, status.
Json to_json(const ProductView& view);
// source, os ("macos"), hub_version, products.
Json to_json(const HubState& state);

} // namespace kvo
