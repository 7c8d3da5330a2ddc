#include "lib/commands.hpp"
#include "lib/dispatch.hpp"

// Not built yet: answers the shell's not-found error.
namespace kvo {

Result<Json> hub_rescan(App&, Hub&, const std::string&) { return Err(command_not_found("hub_rescan")); }

Result<Json> hub_open(App&, Hub&, const std::string&) { return Err(command_not_found("hub_open")); }

Result<Json> hub_reveal(App&, Hub&, const std::string&, const std::string&) { return Err(command_not_found("hub_reveal")); }

Result<Json> hub_manual(App&, Hub&, const std::string&, bool) { return Err(command_not_found("hub_manual")); }

Result<Json> open_link(App&, const std::string&) { return Err(command_not_found("open_link")); }

} // namespace kvo
