#pragma once

#include <optional>
#include <string>

#include "account/account.hpp"
#include "core/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace kvo::account {

// The processor architecture this program is built for.
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* BUILD_ARCH = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* BUILD_ARCH = "aarch64";
#else
inline constexpr const char* BUILD_ARCH = "unknown";
#endif

// E-mail code sign-in: asks the web service to mail a code, then trades it for the account.
Result<void> account_send_code(App& app, const std::string& email, const std::string& lang);
Result<Account> account_verify_code(App& app, const std::string& email, const std::string& code,
                                    const std::string& name, bool consent);

// Session check: renews "online.json", or signs out ("signed_out") when the web service no
// longer knows the account.
Result<void> account_ping(App& app);

Result<void> account_profile(App& app, const std::string& job, const std::string& source,
                             const std::optional<std::string>& studio_clients, const std::string& lang);
// The web service's reference of the report ("" when it gives none).
Result<std::string> report_bug(App& app, const std::string& product, const std::string& version,
                               const std::string& message, const std::string& extra, const Json& images);

// "macOS <version> · <arch>", the version from `sw_vers -productVersion` when it can be started.
std::string os_info(const platform::Tools& tools);

// os_info, the program and its version, then a line feed and `extra` when there is one.
std::string diag(const platform::Tools& tools, const std::string& extra);

} // namespace kvo::account
