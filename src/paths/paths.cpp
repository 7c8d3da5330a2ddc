/*
 * Composes the per-user and plug-in folder paths from the environment and the platform's system
 * root, without touching the disk. home_dir feeds kvo_root, which feeds download_dir, so a missing
 * home folder comes back as none from all three.
 */
#include "paths/paths.hpp"

#include <cstdlib>

namespace kvo::paths {

std::optional<std::filesystem::path> home_dir() {
    // std::getenv is read anew each call: a changed HOME takes effect at once.
    if (const char* home = std::getenv("HOME"))
        return std::filesystem::path(home);
    // USERPROFILE is read only when HOME is unset; a HOME set to an empty string still wins and
    // gives an empty path.
    if (const char* profile = std::getenv("USERPROFILE"))
        return std::filesystem::path(profile);
    return std::nullopt;
}

std::optional<std::filesystem::path> kvo_root() {
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    return *home / "Library" / "Application Support" / "MorvainAudio";
}

std::optional<std::filesystem::path> download_dir() {
    auto root = kvo_root();
    if (!root)
        return std::nullopt;
    return *root / "Hub" / "Downloads";
}

std::vector<PluginDir> plugin_dirs(const platform::Platform& platform) {
    std::vector<PluginDir> dirs;
    dirs.push_back({platform::system_path(platform, "/Library/Audio/Plug-Ins/VST3"), "VST3", "vst3"});
    dirs.push_back({platform::system_path(platform, "/Library/Audio/Plug-Ins/Components"), "AU", "component"});
    // The user folders are added only when a home folder is known, so the list holds either three
    // or five entries in scan order.
    if (auto home = home_dir()) {
        const auto user = *home / "Library/Audio/Plug-Ins";
        dirs.push_back({user / "VST3", "VST3", "vst3"});
        dirs.push_back({user / "Components", "AU", "component"});
    }
    dirs.push_back({platform::system_path(platform, "/Library/Application Support/Avid/Audio/Plug-Ins"), "AAX", "aaxplugin"});
    return dirs;
}

bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace kvo::paths
