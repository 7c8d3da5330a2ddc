/*
 * Provides scope-bound test state. ScopedEnv records a variable's old value before changing it and
 * puts it back when destroyed. TempDir makes a unique folder with mkdtemp and deletes it
 * recursively. TempHome combines them, and the declaration order of its members makes the folder
 * exist before HOME points into it.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kvo::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
    // When the variable was absent, m_old stays empty and the destructor unsets it.
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// Members are built in declaration order: m_dir first, so m_dir.path() is valid here. They are
// destroyed in reverse, so HOME is restored before the folder is deleted.
TempHome::TempHome()
    : m_home("HOME", (m_dir.path() / "home").string()), m_profile("USERPROFILE", std::nullopt),
      m_platform(platform::host()) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(system());
    m_platform.system_root = system();
}

std::filesystem::path TempHome::system_path(std::string_view absolute) const {
    return platform::system_path(m_platform, absolute);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    // trunc replaces any old content. The check after the write throws on both open and write
    // failures.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace kvo::test
