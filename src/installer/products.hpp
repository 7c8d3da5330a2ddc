#pragma once

// Acting on the copies that detection finds: open, reveal, uninstall; and handing addresses to
// the system's opener.

#include <string_view>

#include "catalog/catalog.hpp"
#include "core/result.hpp"
#include "installer/install.hpp"
#include "platform/platform.hpp"

namespace kvo::installer {

// Opens the first detected copy with `open`. Errors: "not_installed", "open_failed".
Result<void> open_app(const platform::Platform& platform, const catalog::Product& product);

// Shows the path in the file manager ("open -R"). Error: "open_failed".
Result<void> reveal(const platform::Platform& platform, std::string_view path);

// Removes every detected copy: applications go to the Trash through the Finder; plug-in bundles
// are deleted as the user, and what remains in one administrator step that also forgets the
// product's receipts. Errors: "app_running", "uninstall_failed", "cancelled", "install_failed",
// "install_failed:" + detail.
Result<void> uninstall(const platform::Platform& platform, const catalog::Product& product,
                       const RemoveTree& remove = remove_tree);

// Hands a web address to `open` without waiting for it. Error: "browser" when it cannot start.
Result<void> open_url(const platform::Platform& platform, std::string_view address);

} // namespace kvo::installer
