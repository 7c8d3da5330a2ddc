#pragma once

// Per-user folders and plug-in folders. Only composes paths; nothing touches the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace kvo::paths {

// HOME when set (even empty), else USERPROFILE, else none; read anew at every call.
std::optional<std::filesystem::path> home_dir();

// ~/Library/Application Support/MorvainAudio, or none without a home folder.
std::optional<std::filesystem::path> kvo_root();

// kvo_root/Hub/Downloads, or none.
std::optional<std::filesystem::path> download_dir();

// One plug-in folder that detection probes.
struct PluginDir {
    std::filesystem::path folder;
    std::string format;    // "VST3", "AU" or "AAX"
    std::string extension; // bundle extension without the dot
};

// System VST3, system AU, [user VST3, user AU when there is a home folder], AAX; the scan order.
std::vector<PluginDir> plugin_dirs(const platform::Platform& platform);

// True for a name that is exactly one plain path component: not empty, not "." or "..",
// no "/" and no NUL. Names from the catalog become path components only when this holds.
bool is_plain_component(std::string_view name);

} // namespace kvo::paths
