/*
 * Turns a product's update feed into its newest release: latest resolves the feed address, adds
 * the "t=" query to web addresses, fetches the text and takes version, notes and installer from a
 * strict JSON object. latest_all runs latest for every product concurrently, one future per
 * product, and joins them in order.
 */
#include "catalog/feeds.hpp"

#include <chrono>
#include <future>
#include <system_error>

#include "catalog/sources.hpp"
#include "core/utf8.hpp"

namespace kvo::catalog {

namespace {

// Clamped to 0 so a clock set before the epoch never puts a negative number in the query.
long long now_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : seconds;
}

// A top-level string member of a JSON object, or empty (absent, another type, not an object).
std::string string_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object())
        return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string with_time_query(std::string_view address, long long seconds) {
    std::string answer(address);
    if (local_path(address))
        return answer;
    answer += address.find('?') != std::string_view::npos ? "&" : "?";
    answer += "t=" + std::to_string(seconds);
    return answer;
}

Result<Latest> latest(const Settings& settings, std::string_view base, const Product& product) {
    if (product.feed.empty())
        return Err("not_found");
    const auto address = with_time_query(resolve(settings, base, product.feed), now_seconds());
    auto text = fetch_text(address);
    if (!text)
        return Err(text.error());

    // The JSON reader would skip a byte-order mark; a feed that has one is not JSON.
    if (text->starts_with(utf8::BYTE_ORDER_MARK))
        return Err("server");
    const auto feed = nlohmann::json::parse(*text, nullptr, false);
    if (feed.is_discarded())
        return Err("server");

    Latest release;
    release.version = string_member(feed, "version");
    // Drops every leading "v": "vv1.2" becomes "1.2"; an all-"v" text becomes empty (npos erases
    // to the end) and fails the check below.
    release.version.erase(0, release.version.find_first_not_of('v'));
    release.notes = string_member(feed, "notes");

    std::string installer;
    // Feeds of the shell's kind never supply the installer; others may name it under "macos", and
    // either way the product's own "macos" download fills an empty one.
    if (product.feed_kind != settings.shell_feed_kind)
        installer = string_member(feed, "macos");
    if (installer.empty())
        if (auto it = product.downloads.find("macos"); it != product.downloads.end())
            installer = it->second;
    release.url = resolve(settings, base, installer);

    if (release.version.empty())
        return Err("server");
    return release;
}

std::vector<Result<Latest>> latest_all(const Settings& settings, std::string_view base,
                                       const std::vector<Product>& products) {
    // One thread per feed: every read waits on its own network answer.
    std::vector<std::future<Result<Latest>>> pending;
    pending.reserve(products.size());
    for (const auto& product : products) {
        // The references stay valid because every future is waited on below before the function
        // returns.
        auto job = [&settings, base, &product] { return latest(settings, base, product); };
        try {
            pending.push_back(std::async(std::launch::async, job));
        } catch (const std::system_error&) {
            // std::async throws std::system_error when no thread can start; the deferred job then
            // runs in this thread at its get.
            pending.push_back(std::async(std::launch::deferred, job)); // no thread to spare: read it in turn
        }
    }
    std::vector<Result<Latest>> results;
    results.reserve(pending.size());
    for (auto& future : pending)
        results.push_back(future.get());
    return results;
}

} // namespace kvo::catalog
