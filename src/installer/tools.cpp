/*
 * Runs the command-line tools that installer work needs and turns their results into text or error
 * codes. `run` returns a tool's output or its trimmed error text. `run_admin` passes a shell
 * command line and a password prompt to osascript's privileged handler and maps its failures to
 * "cancelled" or "install_failed" codes. `app_running` scans the process list for a bundle's
 * executable folder, and `quote_sh` and `path_text` prepare the text those command lines carry.
 */
#include "installer/tools.hpp"

#include "core/utf8.hpp"
#include "installer/process.hpp"

namespace kvo::installer {

namespace {

constexpr const char* ADMIN_HANDLER =
    "do shell script (item 1 of argv) with prompt (item 2 of argv) with administrator privileges";

// A dismissed password dialog is reported as error -128; older systems spell the word both ways.
bool is_cancel(std::string_view err) {
    // A marker anywhere in the error text counts, so a message ending in "(-128)" matches on its
    // first marker.
    for (std::string_view marker : {"-128", "canceled", "cancelled"})
        if (err.find(marker) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

Result<std::string> run(std::string_view tool, const std::vector<std::string>& args) {
    auto finished = spawn_wait(tool, args);
    if (!finished)
        return Err(system_error_text(finished.error()));
    if (finished->succeeded())
        return utf8::lossy(finished->out);
    return Err(utf8::trim(utf8::lossy(finished->err)));
}

std::string quote_sh(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        // Example: it's becomes 'it'\''s': the quote closes the single-quoted run, an escaped
        // quote follows, and a new run opens. Empty text gives ''.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

Result<void> run_admin(const platform::Platform& platform, std::string_view script, std::string_view prompt) {
    // Script and prompt reach the AppleScript run handler as arguments: never part of its source.
    const std::vector<std::string> args{
        "-e", "on run argv", "-e", ADMIN_HANDLER, "-e", "end run", std::string(script), std::string(prompt),
    };
    // The three -e pieces form a run handler whose argv item 1 is the script and item 2 the
    // prompt, so the order of the last two arguments matters.
    auto finished = spawn_wait(platform.tools.osascript, args);
    if (!finished)
        return Err("install_failed");
    if (finished->succeeded())
        return {};
    const std::string err = utf8::lossy(finished->err);
    // Only a dismissed dialog maps to "cancelled"; any other nonzero exit keeps its trimmed text
    // after "install_failed:".
    if (is_cancel(err))
        return Err("cancelled");
    return Err("install_failed:" + utf8::trim(err));
}

bool app_running(const platform::Platform& platform, const std::filesystem::path& bundle) {
    const std::string needle = path_text(bundle / "Contents/MacOS");
    // "comm=" with an empty header makes ps print only each process's command path, one per line,
    // with no title row; if ps cannot start, the bundle counts as not running.
    auto finished = spawn_wait(platform.tools.ps, {"-axo", "comm="});
    if (!finished)
        return false;
    const std::string out = utf8::lossy(finished->out);
    std::string_view rest = out;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A line ending in CRLF loses its '\r' before the prefix test.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with(needle))
            return true;
        // A last line without a newline has already been tested here, so the loop ends.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

std::string path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

} // namespace kvo::installer
