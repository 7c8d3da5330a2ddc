#pragma once

// The self-updater: reads the release feed, downloads a newer release, checks its minisign
// signature against the built-in public key and swaps the installed program for it.
// GTK-free; the shell's commands plugin:updater|check, |download, |install and
// |download_and_install call it and pass its JSON answers to the page.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/http.hpp"

namespace kvo::updater {

// Key of this host in the feed's "platforms" map.
inline constexpr const char* PLATFORM_KEY = "linux-x86_64";

// The file that marks a folder as the program's own: only a folder holding it is ever replaced,
// and every release archive carries it beside the executable.
inline constexpr const char* PROGRAM_MARK = "kvo-hub-program-folder.txt";
// The executable's file name in a release.
inline constexpr const char* EXECUTABLE_NAME = "kvo-hub";

// Error texts (the page shows one toast for every failure; the text helps the log and tests).
inline constexpr const char* ERR_INSECURE_URL = "update_insecure_url"; // not https, file:, redirect to http
inline constexpr const char* ERR_NETWORK = "update_network";           // request failed / bad status
inline constexpr const char* ERR_FEED = "update_feed";                 // feed not JSON or keys missing/wrong
inline constexpr const char* ERR_NO_PLATFORM = "update_no_platform";   // "platforms" lacks PLATFORM_KEY
inline constexpr const char* ERR_VERSION = "update_version";           // a version is not semver
inline constexpr const char* ERR_SIGNATURE = "update_signature";       // missing, malformed, wrong key, not verifying
inline constexpr const char* ERR_PUBKEY = "update_pubkey";             // the configured key is unusable
inline constexpr const char* ERR_NO_RELEASE = "update_unknown_release";// handle not answered by check()
inline constexpr const char* ERR_NOT_DOWNLOADED = "update_not_downloaded";
inline constexpr const char* ERR_TOO_LARGE = "update_too_large";
inline constexpr const char* ERR_ARCHIVE = "update_archive";           // unreadable or escaping entry
inline constexpr const char* ERR_INSTALL = "update_install";           // staging or swap failed

// The HTTP seam: same contract as net::perform. `http_fetcher()` is the real one.
using Fetcher = std::function<tl::expected<net::Head, net::Error>(
    const net::Request&, const std::function<bool(const net::Head&)>&, const std::function<bool(std::string_view)>&)>;
Fetcher http_fetcher();

struct Config {
    std::string feed_url;        // https only
    std::string pubkey;          // Base64 of the two-line minisign public-key file
    std::string current_version; // the running program's version, e.g. "1.2.9"
    std::filesystem::path target;// the installed program: the folder holding the executable and PROGRAM_MARK
    Fetcher fetch;               // http_fetcher() in the product
    // Test-only: also accept plain http to 127.0.0.1 / [::1]. Never set in the product.
    bool allow_loopback_http_for_tests = false;
    std::string executable = EXECUTABLE_NAME; // the running executable's file name inside target
};

// A newer release found by check(). Its id stays valid for the life of the Updater.
struct Release {
    std::uint64_t id = 0;
    std::string version;
    std::string current_version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature; // Base64 of the whole .minisig text, as in the feed

    // {"rid", "version", "currentVersion", "notes", "pubDate", "url"} for the page.
    Json to_json() const;
};

// chunk_len: bytes just received; content_length: the announced size, if any.
using OnProgress = std::function<void(std::size_t chunk_len, std::optional<std::uint64_t> content_length)>;
// {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":{"chunkLength":n}},
// {"event":"Finished"}
using OnEvent = std::function<void(const Json&)>;

// Thread-safe: the shell may call it from several runtime threads.
class Updater {
public:
    explicit Updater(Config config);
    ~Updater();

    // Reads the feed. Nothing when the release is not newer than current_version.
    Result<std::optional<Release>> check();

    // Downloads the release's archive and verifies its signature; the verified bytes are
    // kept for install(id).
    Result<void> download(std::uint64_t id, const OnProgress& on_progress);

    // Installs the bytes kept by download(id) (verified again just before unpacking).
    Result<void> install(std::uint64_t id);

    // download + install, reporting Started / Progress... / Finished through on_event.
    Result<void> download_and_install(std::uint64_t id, const OnEvent& on_event);

private:
    struct Entry;
    using OnStarted = std::function<void(std::optional<std::uint64_t> content_length)>;
    Result<std::string> fetch_archive(const Release& release, const OnStarted& on_started,
                                      const OnProgress& on_progress);
    std::shared_ptr<Entry> find(std::uint64_t id) const;

    Config m_config;
    mutable std::mutex m_mutex;
    std::mutex m_install_mutex; // one swap at a time
    std::uint64_t m_next_id = 1;
    std::map<std::uint64_t, std::shared_ptr<Entry>> m_releases;
};

// Pieces usable on their own (and tested on their own).

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;   // pre-release identifiers, dot-separated; empty: none
    std::string build; // ignored in comparisons
};
// "1.2.3", "1.2.3-rc.1+build"; one leading "v" is allowed.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by semver precedence (pre-release sorts below the release).
int compare_semver(const SemVer& a, const SemVer& b);

// Verifies `data` against a minisign signature file's text with the given public key
// (Base64 of the two-line public-key file). Error: ERR_PUBKEY or ERR_SIGNATURE.
Result<void> verify_minisign(std::string_view data, std::string_view signature_text, std::string_view pubkey_base64);

// Strict standard Base64 (padding required, no whitespace).
std::optional<std::string> base64_decode(std::string_view text);

// Unpacks a .tar.gz whose entries are the program folder's contents into a new folder beside
// `target`, then swaps it in by rename (the old folder is moved aside, then removed). Refuses the
// whole archive when an entry is absolute, holds "..", is a device/fifo/hard link, or is a link
// pointing outside the archive's root (ERR_ARCHIVE); refuses with ERR_INSTALL, touching nothing,
// when `target` lacks PROGRAM_MARK or the archive lacks the mark or a runnable `executable`.
Result<void> install_archive(std::string_view archive_bytes, const std::filesystem::path& target,
                             std::string_view executable = EXECUTABLE_NAME);

// Whether `target` is a program folder an update may replace (holds PROGRAM_MARK); ERR_INSTALL if not.
Result<void> check_program_folder(const std::filesystem::path& target);

} // namespace kvo::updater
