#pragma once

// Per-test folders and environment: a fresh temporary folder, HOME pointing into it, a stand-in
// system root beside it, and every variable restored afterwards.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace kvo::test {

// Sets (or unsets, with none) one environment variable; the old value comes back on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A new empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// `root()/home` as HOME (USERPROFILE unset) and `root()/system` as the platform's system root.
class TempHome {
public:
    TempHome();
    const std::filesystem::path& root() const { return m_dir.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path system() const { return root() / "system"; }
    // The host platform with the system root moved here.
    const platform::Platform& platform() const { return m_platform; }
    // A macOS system path ("/Applications") under this root.
    std::filesystem::path system_path(std::string_view absolute) const;

private:
    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_profile;
    platform::Platform m_platform;
};

// Writes `content` to `path`, creating the missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);

} // namespace kvo::test
