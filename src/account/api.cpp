#include "account/api.hpp"

#include "core/json.hpp"
#include "net/http.hpp"

namespace kvo::account {

nlohmann::json base_payload(App&) {
    return {{"app", PRODUCT_NAME}, {"platform", "macos"}, {"version", VERSION}};
}

Result<nlohmann::json> call_api(App& app, nlohmann::json request, const ApiOptions& options) {
    if (!request.is_object())
        request = nlohmann::json::object();
    const nlohmann::json base = base_payload(app);
    for (const auto& [key, value] : base.items())
        if (!request.contains(key))
            request[key] = value;

    net::Request http;
    http.method = "POST";
    http.url = app.settings().api_url;
    http.headers = {{"Content-Type", API_CONTENT_TYPE}};
    // nlohmann::json keeps objects sorted by key, so the body's keys are in byte order at every depth.
    http.body = to_page_text(request);
    http.user_agent = std::nullopt;
    http.total_timeout = options.timeout;
    http.max_redirects = API_MAX_REDIRECTS;
    // The body carries the session token: never follow a redirect from https to plain http.
    http.refuse_https_downgrade = true;
    http.ca_file = options.ca_file;

    std::string body;
    auto head = net::perform(http, {}, [&](std::string_view piece) {
        if (body.size() + piece.size() > API_MAX_REPLY_BYTES)
            return false; // ends the transfer in the body: "server"
        body.append(piece);
        return true;
    });
    if (!head)
        return Err(head.error().stage == net::Error::Stage::before_head ? "network" : "server");

    nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return Err("server");
    if (auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && ok->get<bool>())
        return reply;
    if (auto error = reply.find("error"); error != reply.end() && error->is_string())
        return Err(error->get<std::string>());
    return Err("server");
}

} // namespace kvo::account
