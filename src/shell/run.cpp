/*
 * Launches the shell with only the built-in page table set.
 */
#include "shell/run.hpp"

#include "embed/embedded.hpp"
#include "shell/launch.hpp"

namespace kvo {

void run() { shell::launch({.page_files = embedded::table()}); }

} // namespace kvo
