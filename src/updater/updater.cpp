/*
 * Reads a size-limited JSON release feed, picks this platform's archive URL and signature, and,
 * when the offered version is newer than the running one, records the release under a numeric id
 * in a table guarded by m_mutex. download() and download_and_install() fetch the archive through
 * the configured fetcher under a 1 GiB cap, with status and final-address checks, and then verify
 * its minisign signature. download() keeps the verified bytes in the table entry for install(),
 * which verifies them again and unpacks them. Unpacking runs under m_install_mutex, one install at
 * a time.
 */
#include <algorithm>
#include <chrono>

#include "core/settings.hpp"
#include "updater/detail.hpp"
#include "updater/updater.hpp"

namespace kvo::updater {

namespace {

using namespace std::chrono_literals;

// The feed's body callback stops the transfer at the first chunk that would pass this.
constexpr std::size_t MAX_FEED_BYTES = 1 << 20;             // 1 MiB
// Checked against an announced Content-Length and again against the bytes actually received, since
// the length may be absent.
constexpr std::uint64_t MAX_ARCHIVE_BYTES = 1ull << 30;     // 1 GiB, held in memory until installed
constexpr auto FEED_TIMEOUT = 20s;
constexpr auto CONNECT_TIMEOUT = 20s;
// The archive fetch sets only this stall limit and no total_timeout, unlike the feed fetch.
constexpr auto ARCHIVE_STALL_TIMEOUT = 60s;

bool success_status(long status) { return status >= 200 && status < 300; }

// Produces texts like "update_network: status 404"; an empty detail leaves just the code.
std::string with_detail(const char* code, std::string_view detail) {
    return detail.empty() ? std::string(code) : std::string(code) + ": " + std::string(detail);
}

// A GET as the updater makes it; each caller adds its own time-outs.
net::Request request_to(std::string url) {
    net::Request request;
    request.url = std::move(url);
    request.user_agent = USER_AGENT;
    request.connect_timeout = CONNECT_TIMEOUT;
    request.refuse_https_downgrade = true;
    return request;
}

// The end of a transfer: its error, a redirect to an address it may not use, or a refused status.
Result<void> check_end(const tl::expected<net::Head, net::Error>& head, bool loopback) {
    if (!head)
        return Err(with_detail(ERR_NETWORK, head.error().message));
    // An empty head url is let through; a non-empty one must pass the same rules as the request's
    // own URL.
    if (!head->url.empty() && !detail::url_allowed(head->url, loopback))
        return Err(ERR_INSECURE_URL);
    // The address is checked before the status, so a disallowed final address reports
    // ERR_INSECURE_URL even with a 2xx status.
    if (!success_status(head->status))
        return Err(with_detail(ERR_NETWORK, "status " + std::to_string(head->status)));
    return {};
}

// A string member, or nothing when missing / not a string.
std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

namespace detail {

bool url_allowed(std::string_view url, bool allow_loopback_http) {
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return false;
    auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return false;
    std::string scheme(url.substr(0, sep));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    auto rest = url.substr(sep + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (scheme == "https")
        return !authority.empty();
    if (scheme == "http" && allow_loopback_http) {
        // The authority is longer than host whenever it starts with host and is not equal to it,
        // so the index is in range.
        for (std::string_view host : {"127.0.0.1", "[::1]"})
            if (authority == host || (authority.starts_with(host) && authority[host.size()] == ':'))
                return true;
    }
    return false;
}

} // namespace detail

// The id is exposed as "rid"; the signature is not part of the page's view.
Json Release::to_json() const {
    return Json{{"rid", id},       {"version", version},   {"currentVersion", current_version},
                {"notes", notes}, {"pubDate", pub_date}, {"url", url}};
}

// Shared so a caller holding it from find() can use it without the table lock; downloaded is read
// and written only under m_mutex.
struct Updater::Entry {
    Release release;
    std::shared_ptr<const std::string> downloaded; // verified archive bytes, until installed
};

Updater::Updater(Config config) : m_config(std::move(config)) {}
Updater::~Updater() = default;

// Null for an id check() never issued; the lock covers only the lookup.
std::shared_ptr<Updater::Entry> Updater::find(std::uint64_t id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_releases.find(id);
    return it == m_releases.end() ? nullptr : it->second;
}

Result<std::optional<Release>> Updater::check() {
    const bool loopback = m_config.allow_loopback_http_for_tests;
    if (!detail::url_allowed(m_config.feed_url, loopback))
        return Err(ERR_INSECURE_URL);

    // The feed gets a total time limit; the archive fetch uses a stall limit instead.
    net::Request request = request_to(m_config.feed_url);
    request.total_timeout = FEED_TIMEOUT;
    std::string body;
    bool too_large = false;
    auto head = m_config.fetch(
        request, [](const net::Head&) { return true; },
        [&](std::string_view data) {
            // The chunk that would pass 1 MiB is dropped whole, too_large is set and false is
            // returned, which stops the transfer.
            if (body.size() + data.size() > MAX_FEED_BYTES)
                return !(too_large = true);
            body.append(data);
            return true;
        });
    // Tested before check_end, so a feed stopped for size reports ERR_TOO_LARGE rather than the
    // aborted fetch's own error.
    if (!head && too_large)
        return Err(ERR_TOO_LARGE);
    if (auto ended = check_end(head, loopback); !ended)
        return Err(ended.error());

    // Parses without exceptions; invalid JSON yields a discarded value.
    auto feed = nlohmann::json::parse(body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return Err(ERR_FEED);
    auto version = string_at(feed, "version");
    if (!version)
        return Err(ERR_FEED);
    // "notes" and "pub_date" are optional; when present they must be strings.
    for (const char* key : {"notes", "pub_date"})
        if (feed.contains(key) && !feed[key].is_string())
            return Err(ERR_FEED);

    // With a "platforms" object, url and signature come only from this platform's entry; without
    // one they come from the top level. Version, notes and pub_date are always read from the top
    // level.
    const nlohmann::json* source = &feed;
    if (auto platforms = feed.find("platforms"); platforms != feed.end()) {
        if (!platforms->is_object())
            return Err(ERR_FEED);
        auto ours = platforms->find(PLATFORM_KEY);
        if (ours == platforms->end())
            return Err(ERR_NO_PLATFORM);
        if (!ours->is_object())
            return Err(ERR_FEED);
        source = &*ours;
    }
    auto url = string_at(*source, "url");
    auto signature = string_at(*source, "signature");
    // A missing signature is not refused yet: an equal or older version answers "no update" before
    // the signature matters.
    if (!url)
        return Err(ERR_FEED);

    auto offered = parse_semver(*version);
    auto current = parse_semver(m_config.current_version);
    if (!offered || !current)
        return Err(ERR_VERSION);
    // Equal or older is an empty optional, not an error: "1.2.9" offered to 1.2.9 is no update,
    // while "1.3.0-rc.1" is newer than 1.2.9.
    if (compare_semver(*offered, *current) <= 0)
        return std::optional<Release>{};

    // Fail early on what could never install.
    if (!detail::url_allowed(*url, loopback))
        return Err(ERR_INSECURE_URL);
    // Here the decoded text is only checked for shape; it is verified against the archive later,
    // in verify_release.
    auto signature_text = signature ? base64_decode(*signature) : std::nullopt;
    if (!signature_text || !detail::signature_well_formed(*signature_text))
        return Err(ERR_SIGNATURE);

    Release release{
        .version = *version,
        .current_version = m_config.current_version,
        .notes = string_at(feed, "notes").value_or(""),
        .pub_date = string_at(feed, "pub_date").value_or(""),
        .url = *url,
        .signature = *signature,
    };
    // The lock is taken only after the network work, so concurrent checks do not wait on each
    // other's fetch.
    std::lock_guard lock(m_mutex);
    // The same release checked again keeps its handle, so the table grows only with new releases.
    for (const auto& [id, entry] : m_releases) {
        const auto& known = entry->release;
        if (known.version == release.version && known.url == release.url && known.signature == release.signature &&
            known.notes == release.notes && known.pub_date == release.pub_date)
            return std::optional<Release>{known};
    }
    // Ids start at 1, and this code never erases entries, so an id returned earlier stays
    // resolvable.
    release.id = m_next_id++;
    m_releases.emplace(release.id, std::make_shared<Entry>(Entry{release, nullptr}));
    return std::optional<Release>{release};
}

Result<std::string> Updater::fetch_archive(const Release& release, const OnStarted& on_started,
                                           const OnProgress& on_progress) {
    const bool loopback = m_config.allow_loopback_http_for_tests;
    if (!detail::url_allowed(release.url, loopback))
        return Err(ERR_INSECURE_URL);

    net::Request request = request_to(release.url);
    request.stall_timeout = ARCHIVE_STALL_TIMEOUT;

    std::string bytes;
    std::optional<std::uint64_t> length;
    const char* refused = nullptr;
    long status = 0;
    // The head callback decides before any body byte is kept: a disallowed address, a non-2xx
    // status or an announced size above 1 GiB sets refused and stops the transfer.
    auto head = m_config.fetch(
        request,
        [&](const net::Head& h) {
            // Saved before any refusal, so the error text can carry the status.
            status = h.status;
            if (!h.url.empty() && !detail::url_allowed(h.url, loopback))
                refused = ERR_INSECURE_URL;
            else if (!success_status(h.status))
                refused = ERR_NETWORK;
            else if (h.content_length && *h.content_length > MAX_ARCHIVE_BYTES)
                refused = ERR_TOO_LARGE;
            if (refused)
                return false;
            length = h.content_length;
            // Reserves the announced size, which was already capped at 1 GiB, so the buffer does
            // not grow repeatedly.
            if (length)
                bytes.reserve(static_cast<std::size_t>(*length));
            if (on_started)
                on_started(length);
            return true;
        },
        [&](std::string_view data) {
            // Applies the cap to the bytes actually received, which covers a missing or
            // understated Content-Length.
            if (bytes.size() + data.size() > MAX_ARCHIVE_BYTES) {
                refused = ERR_TOO_LARGE;
                return false;
            }
            bytes.append(data);
            if (on_progress)
                on_progress(data.size(), length);
            return true;
        });
    // refused always points at one of the shared constants, so a pointer comparison finds the
    // status case, which becomes "update_network: status 503" for example.
    if (refused == ERR_NETWORK)
        return Err(with_detail(ERR_NETWORK, "status " + std::to_string(status)));
    if (refused)
        return Err(refused);
    // Reached only when neither callback refused; it still reports transport errors and a bad
    // final address.
    if (auto ended = check_end(head, loopback); !ended)
        return Err(ended.error());
    return bytes;
}

namespace {

// Decodes the feed's Base64 signature and passes the data, the signature text and the configured
// public key to verify_minisign.
Result<void> verify_release(const Release& release, std::string_view bytes, const std::string& pubkey) {
    auto signature_text = base64_decode(release.signature);
    if (!signature_text)
        return Err(ERR_SIGNATURE);
    return verify_minisign(bytes, *signature_text, pubkey);
}

} // namespace

Result<void> Updater::download(std::uint64_t id, const OnProgress& on_progress) {
    auto entry = find(id);
    if (!entry)
        return Err(ERR_NO_RELEASE);
    // Fetching and verifying hold neither lock, so several downloads can run at once.
    auto bytes = fetch_archive(entry->release, nullptr, on_progress);
    if (!bytes)
        return tl::unexpected(bytes.error());
    if (auto verified = verify_release(entry->release, *bytes, m_config.pubkey); !verified)
        return verified;
    std::lock_guard lock(m_mutex);
    // Only verified bytes are stored; a later download of the same id replaces them.
    entry->downloaded = std::make_shared<const std::string>(std::move(*bytes));
    return {};
}

Result<void> Updater::install(std::uint64_t id) {
    auto entry = find(id);
    if (!entry)
        return Err(ERR_NO_RELEASE);
    std::shared_ptr<const std::string> bytes;
    {
        std::lock_guard lock(m_mutex);
        // The copied shared_ptr keeps these bytes alive even if a concurrent download replaces the
        // entry's bytes.
        bytes = entry->downloaded;
    }
    if (!bytes)
        return Err(ERR_NOT_DOWNLOADED);
    // Held through verification and unpacking, so two installs never swap the folder at the same
    // time.
    std::lock_guard swap(m_install_mutex);
    // Verified again: exactly these bytes are unpacked.
    if (auto verified = verify_release(entry->release, *bytes, m_config.pubkey); !verified)
        return verified;
    if (auto installed = install_archive(*bytes, m_config.target, m_config.executable); !installed)
        return installed;
    std::lock_guard lock(m_mutex);
    // Cleared only after a successful install; on failure the bytes stay for another attempt.
    entry->downloaded.reset();
    return {};
}

// Nothing is stored in the entry here: the fetched bytes go straight to verification and install.
Result<void> Updater::download_and_install(std::uint64_t id, const OnEvent& on_event) {
    auto entry = find(id);
    if (!entry)
        return Err(ERR_NO_RELEASE);
    auto emit = [&](Json event) {
        if (on_event)
            on_event(event);
    };
    auto bytes = fetch_archive(
        entry->release,
        [&](std::optional<std::uint64_t> length) {
            // contentLength is null when the server announced no length.
            emit(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
        },
        [&](std::size_t chunk, std::optional<std::uint64_t>) {
            emit(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
        });
    if (!bytes)
        return tl::unexpected(bytes.error());
    // Sent once the download ends, before verification, so it does not mean the install succeeded.
    emit(Json{{"event", "Finished"}});

    std::lock_guard swap(m_install_mutex);
    if (auto verified = verify_release(entry->release, *bytes, m_config.pubkey); !verified)
        return verified;
    return install_archive(*bytes, m_config.target, m_config.executable);
}

} // namespace kvo::updater
