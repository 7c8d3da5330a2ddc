#pragma once

// The bodies of the page's seventeen commands. `dispatch` decodes the arguments and calls these;
// a body answers a JSON value (null when it has none) or an error text for the page.

#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace kvo {

class Hub;

// Asynchronous: run as tasks on the runtime.
Result<Json> hub_load(App& app, Hub& hub);
Result<Json> hub_install(App& app, Hub& hub, const std::vector<std::string>& ids);
Result<Json> hub_uninstall(App& app, Hub& hub, const std::string& id);
Result<Json> account_google_login(App& app, bool consent);
Result<Json> account_send_code(App& app, const std::string& email, const std::string& lang);
Result<Json> account_verify_code(App& app, const std::string& email, const std::string& code,
                                 const std::string& name, bool consent);
Result<Json> account_ping(App& app);
Result<Json> account_profile(App& app, const std::string& job, const std::string& source,
                             const std::optional<std::string>& studio_clients, const std::string& lang);
Result<Json> report_bug(App& app, const std::string& product, const std::string& version,
                        const std::string& message, const std::string& extra, const Json& images);

// Synchronous: run on the main thread inside `dispatch`.
Result<Json> hub_rescan(App& app, Hub& hub, const std::string& source);
Result<Json> hub_open(App& app, Hub& hub, const std::string& id);
Result<Json> hub_reveal(App& app, Hub& hub, const std::string& id, const std::string& path);
Result<Json> hub_manual(App& app, Hub& hub, const std::string& id, bool en);
Result<Json> open_link(App& app, const std::string& key);
Result<Json> account_load(App& app);
Result<Json> account_logout(App& app);
Result<Json> account_cancel_google(App& app);

} // namespace kvo
