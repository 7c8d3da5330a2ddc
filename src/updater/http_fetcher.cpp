// The real network, kept in its own file so programs that inject a fetcher need no HTTP client.
#include "updater/updater.hpp"

namespace kvo::updater {

Fetcher http_fetcher() {
    return [](const net::Request& request, const std::function<bool(const net::Head&)>& on_head,
              const std::function<bool(std::string_view)>& on_data) { return net::perform(request, on_head, on_data); };
}

} // namespace kvo::updater
