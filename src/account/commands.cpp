#include "lib/commands.hpp"
#include "lib/dispatch.hpp"

// Not built yet: answers the shell's not-found error.
namespace kvo {

Result<Json> account_load(App&) { return Err(command_not_found("account_load")); }

Result<Json> account_logout(App&) { return Err(command_not_found("account_logout")); }

Result<Json> account_cancel_google(App&) { return Err(command_not_found("account_cancel_google")); }

Result<Json> account_google_login(App&, bool) { return Err(command_not_found("account_google_login")); }

Result<Json> account_send_code(App&, const std::string&, const std::string&) { return Err(command_not_found("account_send_code")); }

Result<Json> account_verify_code(App&, const std::string&, const std::string&, const std::string&, bool) { return Err(command_not_found("account_verify_code")); }

Result<Json> account_ping(App&) { return Err(command_not_found("account_ping")); }

Result<Json> account_profile(App&, const std::string&, const std::string&, const std::optional<std::string>&, const std::string&) { return Err(command_not_found("account_profile")); }

Result<Json> report_bug(App&, const std::string&, const std::string&, const std::string&, const std::string&, const Json&) { return Err(command_not_found("report_bug")); }

} // namespace kvo
