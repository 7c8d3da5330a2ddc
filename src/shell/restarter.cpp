/*
 * Finds the running executable and its arguments through /proc, checks that the file can be
 * executed, and replaces the process with it through execv. check_restartable and exec_again both
 * take the result of current_executable.
 */
#include "shell/restarter.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace kvo::shell {

namespace {
constexpr const char* DELETED_SUFFIX = " (deleted)";
}

Result<Executable> current_executable() {
    Executable executable;
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Err("cannot find the running executable: " + error.message());
    executable.path = path.string();
    // Linux appends " (deleted)" to this link when the file was removed or replaced; stripping it
    // leaves the path where the new file now is.
    if (executable.path.ends_with(DELETED_SUFFIX))
        executable.path.resize(executable.path.size() - std::strlen(DELETED_SUFFIX));

    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // Arguments are separated by NUL and the last one ends with NUL: "app\0--x\0" gives "app" and
    // "--x", with no empty argument at the end.
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        executable.args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // An empty or unreadable cmdline falls back to the path as args[0].
    if (executable.args.empty())
        executable.args.push_back(executable.path);
    return executable;
}

Result<void> check_restartable(const Executable& executable) {
    if (::access(executable.path.c_str(), X_OK) != 0)
        return Err("restart_failed:" + executable.path + ": " + std::strerror(errno));
    return {};
}

std::string exec_again(const Executable& executable) {
    std::vector<char*> argv;
    for (const auto& arg : executable.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.path.c_str(), argv.data());
    // Reached only when execv failed, and errno then holds its reason.
    return "cannot start " + executable.path + " again: " + std::strerror(errno);
}

} // namespace kvo::shell
