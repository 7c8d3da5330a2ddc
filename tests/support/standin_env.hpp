#pragma once

// A private world for one test of the tools: a stand-in system root, HOME, temporary folder and
// the stand-ins' call log, with the environment restored afterwards.

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"
#include "support/bundle_fixture.hpp" // make_bundle
#include "support/temp_home.hpp"      // write_file

namespace kvo {
class Hub;
}

namespace kvo::test {

class StandinEnv {
public:
    StandinEnv();
    ~StandinEnv();
    StandinEnv(const StandinEnv&) = delete;
    StandinEnv& operator=(const StandinEnv&) = delete;

    const std::filesystem::path& base() const { return m_base; }
    const std::filesystem::path& root() const { return m_root; } // stands for the macOS "/"
    const std::filesystem::path& home() const { return m_home; }
    const std::filesystem::path& tmp() const { return m_tmp; } // TMPDIR while the test runs
    const platform::Platform& platform() const { return m_platform; }
    platform::Platform& platform() { return m_platform; }

    // A macOS absolute path under the root.
    std::filesystem::path system(std::string_view absolute) const;
    std::filesystem::path downloads() const; // ~/Library/Application Support/MorvainAudio/Hub/Downloads

    // Sets (or, with nullopt, unsets) a variable until the end of the test.
    void set_env(const std::string& name, const std::optional<std::string>& value);

    // The stand-ins' calls so far: tool name, then arguments.
    std::vector<std::vector<std::string>> calls() const;
    std::vector<std::vector<std::string>> calls_of(const std::string& tool) const;
    void clear_calls() const;

    // Starts a long-sleeping program whose executable is `exe` (as ps shows it); killed at the end.
    pid_t start_program(const std::filesystem::path& exe);

private:
    std::filesystem::path m_base, m_root, m_home, m_tmp, m_log;
    platform::Platform m_platform;
    std::map<std::string, std::optional<std::string>> m_saved;
    std::vector<pid_t> m_programs;
};

// One page call through the dispatcher; the future holds its answer.
std::future<Result<Json>> call_async(App& app, Hub& hub, std::string_view name, const Json& args);
Result<Json> call(App& app, Hub& hub, std::string_view name, const Json& args);

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// A stand-in disk image (tar of the volume's top level) of the folder `volume`.
void make_dmg(const std::filesystem::path& image, const std::filesystem::path& volume);

// A stand-in package: `payload` (a folder laid out from "/") with these receipt ids.
void make_pkg(const std::filesystem::path& package, const std::vector<std::string>& ids,
              const std::filesystem::path& payload, const std::string& version = "1.0.0");

} // namespace kvo::test
