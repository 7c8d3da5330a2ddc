/*
 * Builds the system description sent with reports, and posts profile answers and bug reports to
 * the web service under the stored account. os_info asks sw_vers for the macOS version and joins
 * it with the build architecture; diag adds the program name and version, plus `extra` on a second
 * line. Both account calls first load the saved account and fail with "not_signed_in" when none is
 * stored, then pass a JSON request carrying the account's e-mail and token to call_api, whose
 * error is returned unchanged.
 */
#include "account/api.hpp"
#include "account/service.hpp"
#include "core/utf8.hpp"
#include "installer/process.hpp"

namespace kvo::account {

std::string os_info(const platform::Tools& tools) {
    std::string system = "macOS";
    // Only standard output counts; its exit status and standard error are not looked at.
    if (auto finished = installer::spawn_wait(tools.sw_vers, {"-productVersion"}))
        system += " " + utf8::trim(utf8::lossy(finished->out));
    return system + " · " + BUILD_ARCH;
}

std::string diag(const platform::Tools& tools, const std::string& extra) {
    std::string text = os_info(tools) + " · " + PRODUCT_NAME + " " + VERSION;
    if (!extra.empty())
        text += "\n" + extra;
    return text;
}

Result<void> account_profile(App& app, const std::string& job, const std::string& source,
                             const std::optional<std::string>& studio_clients, const std::string& lang) {
    const auto account = account_load(app);
    if (!account)
        return Err("not_signed_in");
    // An absent studio_clients answer goes out as an empty string, so the request always carries
    // the key.
    nlohmann::json request = {{"action", "profile"},
                              {"email", account->email},
                              {"token", account->token},
                              {"job", job},
                              {"source", source},
                              {"studio_clients", studio_clients.value_or("")},
                              {"lang", lang}};
    if (auto reply = call_api(app, std::move(request)); !reply)
        return Err(reply.error());
    return {};
}

Result<std::string> report_bug(App& app, const std::string& product, const std::string& version,
                               const std::string& message, const std::string& extra, const Json& images) {
    const auto account = account_load(app);
    if (!account)
        return Err("not_signed_in");
    nlohmann::json request = {{"action", "report"},
                              {"email", account->email},
                              {"token", account->token},
                              {"app", product},
                              {"version", version},
                              {"message", message},
                              {"diag", diag(app.platform().tools, extra)},
                              // Converted to sorted objects: the images' keys go out in byte order too.
                              {"images", nlohmann::json(images)}};
    auto reply = call_api(app, std::move(request));
    if (!reply)
        return Err(reply.error());
    // A reply without a string "id" still counts as success and yields the empty reference.
    if (auto id = reply->find("id"); id != reply->end() && id->is_string())
        return id->get<std::string>();
    return std::string();
}

} // namespace kvo::account
