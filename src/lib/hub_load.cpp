#include "lib/commands.hpp"
#include "lib/dispatch.hpp"

// Not built yet: answers the shell's not-found error.
namespace kvo {

Result<Json> hub_load(App&, Hub&) { return Err(command_not_found("hub_load")); }

} // namespace kvo
