#pragma once

// The macOS tools that installs, uninstalls and the product commands go through.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace kvo::installer {

// Runs a tool to its end: its standard output (lossy UTF-8, untrimmed) on exit status 0; else
// its standard error, lossy and trimmed (possibly empty); or the system's text when it cannot
// be started.
Result<std::string> run(std::string_view tool, const std::vector<std::string>& args);

// One argument for a shell command line: inside single quotes, each ' written as '\''.
std::string quote_sh(std::string_view text);

// Runs one shell command line with administrator rights; the system asks for the password with
// `prompt`. Errors: "cancelled" (dialog dismissed), "install_failed" (osascript cannot start),
// "install_failed:" + its trimmed standard error.
Result<void> run_admin(const platform::Platform& platform, std::string_view script, std::string_view prompt);

// True when some process's command path begins with the bundle's "Contents/MacOS".
bool app_running(const platform::Platform& platform, const std::filesystem::path& bundle);

// A path as text for tools and scripts (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

} // namespace kvo::installer
