/*
 * Page-facing account commands. Each one forwards to the kvo::account function of the same name
 * and turns its outcome into JSON, passing error text through unchanged. Success with no value
 * answers null, an account answers its to_json form, and a bug report answers its id.
 */
#include "account/google.hpp"
#include "account/service.hpp"
#include "lib/commands.hpp"

namespace kvo {

namespace {

// Overload for operations with no value: success becomes JSON null.
Result<Json> answer(const Result<void>& result) {
    if (!result)
        return Err(result.error());
    return Json(nullptr);
}

Result<Json> answer(const Result<account::Account>& result) {
    if (!result)
        return Err(result.error());
    return account::to_json(*result);
}

} // namespace

Result<Json> account_load(App& app) {
    const auto account = account::account_load(app);
    // No stored account answers null rather than an error, so the page can tell a signed-out user
    // from a failure.
    return account ? account::to_json(*account) : Json(nullptr);
}

Result<Json> account_logout(App& app) { return answer(account::account_logout(app)); }

Result<Json> account_cancel_google(App&) {
    (void)account::GOOGLE_CANCEL.exchange(true);
    return Json(nullptr);
}

Result<Json> account_google_login(App& app, bool consent) {
    return answer(account::account_google_login(app, consent));
}

Result<Json> account_send_code(App& app, const std::string& email, const std::string& lang) {
    return answer(account::account_send_code(app, email, lang));
}

Result<Json> account_verify_code(App& app, const std::string& email, const std::string& code, const std::string& name,
                                 bool consent) {
    return answer(account::account_verify_code(app, email, code, name, consent));
}

Result<Json> account_ping(App& app) { return answer(account::account_ping(app)); }

Result<Json> account_profile(App& app, const std::string& job, const std::string& source,
                             const std::optional<std::string>& studio_clients, const std::string& lang) {
    return answer(account::account_profile(app, job, source, studio_clients, lang));
}

Result<Json> report_bug(App& app, const std::string& product, const std::string& version, const std::string& message,
                        const std::string& extra, const Json& images) {
    auto id = account::report_bug(app, product, version, message, extra, images);
    if (!id)
        return Err(id.error());
    return Json(*id);
}

} // namespace kvo
