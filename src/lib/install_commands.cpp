#include "lib/commands.hpp"
#include "lib/dispatch.hpp"

// Not built yet: answers the shell's not-found error.
namespace kvo {

Result<Json> hub_install(App&, Hub&, const std::vector<std::string>&) { return Err(command_not_found("hub_install")); }

Result<Json> hub_uninstall(App&, Hub&, const std::string&) { return Err(command_not_found("hub_uninstall")); }

} // namespace kvo
