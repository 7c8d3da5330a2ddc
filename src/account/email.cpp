/*
 * Email sign-in in two calls. account_send_code asks the web service to mail a code to the trimmed
 * address. account_verify_code then sends the address, code, name and consent, builds the account
 * from the reply and saves it, which also writes the online file.
 */
#include "account/api.hpp"
#include "account/service.hpp"
#include "core/utf8.hpp"

namespace kvo::account {

Result<void> account_send_code(App& app, const std::string& email, const std::string& lang) {
    nlohmann::json request = {{"action", "send_code"}, {"email", utf8::trim(email)}, {"lang", lang}};
    // Only success matters here; the reply body is dropped.
    if (auto reply = call_api(app, std::move(request)); !reply)
        return Err(reply.error());
    return {};
}

Result<Account> account_verify_code(App& app, const std::string& email, const std::string& code,
                                    const std::string& name, bool consent) {
    nlohmann::json request = {{"action", "verify_code"},
                              {"email", utf8::trim(email)},
                              {"code", utf8::trim(code)},
                              {"name", utf8::trim(name)},
                              {"consent", consent}};
    auto reply = call_api(app, std::move(request));
    if (!reply)
        return Err(reply.error());
    // The stored name is the one the web service answers, not the one typed.
    auto account = account_from(*reply, "email");
    if (!account)
        return Err(account.error());
    // A save failure fails the sign-in even though the service has already accepted the code.
    if (auto saved = save_account(app, *account); !saved)
        return Err(saved.error());
    return account;
}

} // namespace kvo::account
