#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kvo::platform {

// Where each macOS tool is found. On macOS the real paths; on this host our stand-ins.
struct Tools {
    std::string hdiutil;
    std::string ditto;     // run directly, and written into administrator scripts
    std::string xattr;
    std::string osascript;
    std::string installer; // "/usr/sbin/installer" on macOS
    std::string pkgutil;   // "/usr/sbin/pkgutil" on macOS
    std::string ps;
    std::string open;
    std::string sw_vers;
    std::string rm;        // written into administrator scripts
};

// The macOS seam: tool table and the root under which the absolute system folders live.
struct Platform {
    std::filesystem::path system_root; // "/" on macOS
    Tools tools;
};

// The platform this build runs on (stand-ins on this host).
const Platform& host();

// A macOS absolute system path ("/Applications", "/Library/Audio/Plug-Ins/VST3") under the root.
std::filesystem::path system_path(const Platform& platform, std::string_view absolute);

} // namespace kvo::platform
