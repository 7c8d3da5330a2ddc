/*
 * Builds the host's Platform once, from build-time settings, and places macOS absolute paths under
 * its system root.
 */
#include "platform/platform.hpp"

#include "platform/host_config.hpp"

namespace kvo::platform {

const Platform& host() {
    // The lambda runs on the first call only; later calls return the same object.
    static const Platform platform = [] {
        const std::string dir = KVO_STANDIN_DIR;
        Platform p;
        p.system_root = KVO_SYSTEM_ROOT;
        p.tools = Tools{
            .hdiutil = dir + "/hdiutil",
            .ditto = dir + "/ditto",
            .xattr = dir + "/xattr",
            .osascript = dir + "/osascript",
            .installer = dir + "/installer",
            .pkgutil = dir + "/pkgutil",
            .ps = dir + "/ps",
            .open = dir + "/open",
            .sw_vers = dir + "/sw_vers",
            .rm = "rm",
        };
        return p;
    }();
    return platform;
}

std::filesystem::path system_path(const Platform& platform, std::string_view absolute) {
    // Leading slashes are stripped so the path joins under the root instead of replacing it: with
    // root "/tmp/r", "/Library/X" becomes "/tmp/r/Library/X".
    while (!absolute.empty() && absolute.front() == '/')
        absolute.remove_prefix(1);
    return platform.system_root / std::filesystem::path(absolute);
}

} // namespace kvo::platform
