#include "account/api.hpp"
#include "account/files.hpp"
#include "account/service.hpp"

namespace kvo::account {

namespace {
// The web service's word for an account it no longer knows, compared byte for byte.
constexpr std::string_view UNKNOWN_ACCOUNT = "unknown";
} // namespace

Result<void> account_ping(App& app) {
    const auto checked = account_load(app);
    if (!checked)
        return {};
    nlohmann::json request = {{"action", "ping"}, {"email", checked->email}, {"token", checked->token}};
    auto reply = call_api(app, std::move(request));
    if (reply) {
        mark_online(app, checked->email, true);
        return {};
    }
    if (reply.error() != UNKNOWN_ACCOUNT)
        return {};

    // Sign out only the account that was checked: a sign-out and a new sign-in may have
    // happened while the request waited. A file already gone still counts as signed out.
    auto lock = lock_files();
    if (const auto stored = account_load(app); stored && (stored->email != checked->email || stored->token != checked->token))
        return {};
    mark_online(app, checked->email, false);
    if (auto removed = account_logout(app); !removed)
        return Err(removed.error());
    return Err("signed_out");
}

} // namespace kvo::account
