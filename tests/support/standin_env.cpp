#include "support/standin_env.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "installer/process.hpp"
#include "lib/dispatch.hpp"

namespace kvo::test {

namespace fs = std::filesystem;

namespace {

// Throws when the tool could not be started (the system error text) or ran without succeeding (its
// err text).
void run_or_throw(const std::string& tool, const std::vector<std::string>& args) {
    auto finished = installer::spawn_wait(tool, args);
    if (!finished || !finished->succeeded())
        throw std::runtime_error(tool + " failed: " + (finished ? finished->err : installer::system_error_text(finished.error())));
}

// getline drops an empty last field, so a trailing separator adds it back: "a\tb\t" gives "a",
// "b", "". An empty line gives no parts at all.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!line.empty() && line.back() == separator)
        parts.emplace_back();
    return parts;
}

} // namespace

StandinEnv::StandinEnv() {
    // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "kvo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_base = pattern;
    m_root = m_base / "root";
    m_home = m_base / "home";
    m_tmp = m_base / "tmp";
    m_log = m_base / "calls.log";
    for (const auto& dir : {m_root, m_home, m_tmp})
        fs::create_directories(dir);
    m_platform = platform::host();
    m_platform.system_root = m_root;

    // Each set_env records the variable's value from before the test. Variables given nullopt are
    // unset, so values from the surrounding environment cannot reach the test.
    set_env("HOME", m_home.string());
    set_env("USERPROFILE", std::nullopt);
    set_env("TMPDIR", m_tmp.string());
    set_env("KVO_STANDIN_ROOT", m_root.string());
    set_env("KVO_STANDIN_LOG", m_log.string());
    set_env("KVO_STANDIN_OSASCRIPT", std::nullopt);
    set_env("KVO_STANDIN_DENY_USER", std::nullopt);
    set_env("KVO_HUB_CATALOG", std::nullopt);
}

StandinEnv::~StandinEnv() {
    // SIGKILL and then waitpid reap each child, so no zombie outlives the test.
    for (pid_t pid : m_programs) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Errors are ignored so that the destructor never throws.
    std::error_code ignored;
    fs::remove_all(m_base, ignored);
}

fs::path StandinEnv::system(std::string_view absolute) const { return platform::system_path(m_platform, absolute); }

fs::path StandinEnv::downloads() const { return m_home / "Library/Application Support/MorvainAudio/Hub/Downloads"; }

void StandinEnv::set_env(const std::string& name, const std::optional<std::string>& value) {
    // Only the first call for a name saves the old value. Setting the same variable again later
    // still restores the value from before the test.
    if (!m_saved.contains(name)) {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::vector<std::vector<std::string>> StandinEnv::calls() const {
    std::vector<std::vector<std::string>> out;
    // A missing log, before any call or after clear_calls, fails to open and yields an empty list.
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line))
        out.push_back(split(line, '\t'));
    return out;
}

std::vector<std::vector<std::string>> StandinEnv::calls_of(const std::string& tool) const {
    std::vector<std::vector<std::string>> out;
    for (auto& call : calls())
        if (!call.empty() && call.front() == tool)
            out.push_back(std::vector<std::string>(call.begin() + 1, call.end()));
    return out;
}

void StandinEnv::clear_calls() const {
    std::error_code ignored;
    fs::remove(m_log, ignored);
}

pid_t StandinEnv::start_program(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    // Running a copy of /bin/sleep makes the process's executable `exe` itself; the child runs
    // "sleep 600".
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(exe.c_str(), exe.c_str(), "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m_programs.push_back(pid);
    // Until exec has happened, /proc shows the test program, not `exe` (there with links resolved).
    std::error_code ignored;
    const fs::path real = fs::canonical(exe, ignored);
    // Waits at most 500 × 2 ms, about one second, for exec to show up. If the link never matches,
    // the pid is returned anyway.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == real)
            break;
        ::usleep(2000);
    }
    return pid;
}

std::future<Result<Json>> call_async(App& app, Hub& hub, std::string_view name, const Json& args) {
    // The promise is shared with the callback, so it stays alive however late dispatch answers.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    // A false return from dispatch means the name was not dispatched, and the future gets the
    // command-not-found error at once.
    if (!dispatch(app, hub, name, args, [promise](Result<Json> answer) { promise->set_value(std::move(answer)); }))
        promise->set_value(Err(command_not_found(name)));
    return future;
}

Result<Json> call(App& app, Hub& hub, std::string_view name, const Json& args) {
    // Blocks until the dispatcher's callback has set the answer.
    return call_async(app, hub, name, args).get();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void make_dmg(const fs::path& image, const fs::path& volume) {
    fs::create_directories(image.parent_path());
    // "-C volume ." stores the entries relative to the volume folder, so the archive's top level
    // is the volume's top level.
    run_or_throw("tar", {"-cf", image.string(), "-C", volume.string(), "."});
}

void make_pkg(const fs::path& package, const std::vector<std::string>& ids, const fs::path& payload,
              const std::string& version) {
    // The staging folder sits beside the package and is removed once the tar is made.
    const fs::path staging = package.string() + ".staging";
    fs::create_directories(staging);
    std::string info;
    for (const auto& id : ids)
        info += "identifier=" + id + "\n";
    // For ids {"a","b"} and version "1.0.0", info is
    // "identifier=a\nidentifier=b\nversion=1.0.0\n".
    info += "version=" + version + "\n";
    write_file(staging / "PackageInfo", info);
    // The payload is optional. Symlinks inside it are copied as links, not as their targets.
    if (fs::exists(payload))
        fs::copy(payload, staging / "Payload", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(package.parent_path());
    run_or_throw("tar", {"-cf", package.string(), "-C", staging.string(), "."});
    fs::remove_all(staging);
}

} // namespace kvo::test
