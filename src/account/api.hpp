#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/result.hpp"

namespace kvo::account {

// The whole exchange with the web service: connecting, sending, the reply's head and body.
inline constexpr std::chrono::milliseconds API_TIMEOUT{30'000};
inline constexpr int API_MAX_REDIRECTS = 10;
inline constexpr const char* API_CONTENT_TYPE = "text/plain;charset=utf-8";

// Web-service replies are small JSON objects; a longer body is refused ("server").
inline constexpr std::size_t API_MAX_REPLY_BYTES = 1 << 20;

struct ApiOptions {
    std::chrono::milliseconds timeout = API_TIMEOUT;
    std::optional<std::string> ca_file; // tests only (see net::Request)
};

// "app", "platform" and "version" of this program.
nlohmann::json base_payload(App& app);

// POSTs `request` (completed with the base keys it lacks) to the web service. Answers the
// reply when its "ok" is true, else its string "error", else "server"; "network" when no
// reply head came. Blocks the calling task.
Result<nlohmann::json> call_api(App& app, nlohmann::json request, const ApiOptions& options = {});

} // namespace kvo::account
