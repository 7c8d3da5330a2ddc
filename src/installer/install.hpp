#pragma once

// The install sequence: downloads, one administrator step for all packages, each disk image alone.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "installer/download.hpp"
#include "platform/platform.hpp"

namespace kvo::installer {

// One requested product with its release (empty when its feed could not be read).
struct InstallRequest {
    catalog::Product product;
    catalog::Latest latest;
};

// [id, error code] in the order the failures happened.
using Failures = std::vector<std::pair<std::string, std::string>>;

// [["id","code"], ...]
Json to_json(const Failures& failures);

// Removes a tree as the user. Tests swap it for one that acts like a folder the user may not change.
using RemoveTree = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code remove_tree(const std::filesystem::path& path);

// Downloads every request in order, then installs what was downloaded; never fails as a whole.
Failures install_many(App& app, const std::vector<InstallRequest>& requests, const DownloadOptions& options = {});

// Records one installation's result: deletes the installer and sends "done", or sends "error"
// and appends the failure.
void finish(App& app, std::string_view id, const Result<void>& result, const std::filesystem::path& installer_file,
            Failures& failures);

// All packages in one administrator step; `names` goes into the password prompt.
Result<void> install_pkgs(const platform::Platform& platform, const std::vector<std::filesystem::path>& packages,
                          std::string_view names);

// Told the name of each step of install_dmg as it begins: "check", "attach", "copy", "detach",
// "clean-up". A step that is not reached is not told. Lets a caller time the steps.
using StepObserver = std::function<void(std::string_view step)>;

// Mounts the disk image in a fresh folder of the temporary folder and copies its first
// application bundle to "/Applications/<app_name>.app", as the user or else as administrator.
Result<void> install_dmg(const platform::Platform& platform, const std::filesystem::path& image,
                         std::string_view app_name, const RemoveTree& remove = remove_tree,
                         const StepObserver& observe = {});

// "kvo-hub-" and a random UUID as 32 lowercase hexadecimal digits.
Result<std::string> mount_folder_name();

// A tool's path as one word of an administrator script: as it stands when it needs no quoting
// ("/usr/sbin/installer"), else quoted.
std::string script_word(std::string_view tool);

} // namespace kvo::installer
