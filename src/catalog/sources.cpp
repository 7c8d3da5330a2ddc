/*
 * Finds the catalog text and reads it. fetch_text sends local paths and file addresses to a
 * bounded regular-file read, and web addresses to one GET built by client; parse runs the strict
 * reader, then keeps only usable products. load tries the override variable, the online copy at
 * the built-in base_url plus "catalog.json", the cache of the last good online copy, and finally
 * the built-in text. It answers the first catalog that parse accepts, together with the source's
 * name.
 */
#include "catalog/sources.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "paths/paths.hpp"

namespace kvo::catalog {

namespace {

constexpr std::string_view FILE_PREFIX = "file://";
// Any fetch or parse failure becomes none, so a broken override only falls through to the next
// source.
std::optional<Catalog> read_from(std::string_view address) {
    auto text = fetch_text(address);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

} // namespace

std::optional<std::string> local_path(std::string_view address) {
    if (address.starts_with(FILE_PREFIX)) {
        auto rest = address.substr(FILE_PREFIX.size());
        rest = rest.substr(0, rest.find_first_of("?#"));
        return utf8::lossy(percent_decode(rest));
    }
    if (address.starts_with("http://") || address.starts_with("https://"))
        return std::nullopt;
    return std::string(address);
}

std::string resolve(const Settings& settings, std::string_view base, std::string_view path) {
    if (path.empty())
        return {};
    if (path.find("://") != std::string_view::npos)
        return std::string(path);
    std::string answer(base.empty() ? std::string_view(settings.catalog_base_url) : base);
    if (!answer.ends_with('/'))
        answer += '/';
    answer += path;
    return answer;
}

net::Request client(std::string url) {
    net::Request request;
    request.url = std::move(url);
    request.user_agent = USER_AGENT;
    request.total_timeout = REQUEST_TIMEOUT;
    request.max_redirects = MAX_REDIRECTS;
    return request;
}

Result<std::string> fetch_text(std::string_view address) {
    if (auto path = local_path(address)) {
        // Regular files only: a device or a FIFO named as a catalog or feed would never end.
        auto content = read_regular(*path, MAX_TEXT_BYTES);
        // A missing, non-regular, oversized or non-UTF-8 file all answer "not_found".
        if (!content || !utf8::is_valid(*content))
            return Err("not_found");
        return *content;
    }
    return fetch_web_text(client(std::string(address)));
}

Result<std::string> fetch_web_text(const net::Request& request) {
    long status = 0;
    bool too_large = false;
    std::string body;
    auto head = net::perform(
        request,
        [&](const net::Head& h) {
            status = h.status;
            return status >= 200 && status <= 299; // a refused answer's body is not read
        },
        [&](std::string_view piece) {
            // Returning false stops the transfer once the body would pass MAX_TEXT_BYTES; the flag
            // makes the answer "server" rather than a network failure.
            if (body.size() + piece.size() > MAX_TEXT_BYTES)
                return !(too_large = true);
            body.append(piece);
            return true;
        });
    // The status is judged before the transfer's outcome, so a 404 or another non-2xx answer keeps
    // its code whatever perform answers; a status of 0 means no head arrived.
    if (status == 404)
        return Err("not_found");
    if (too_large || (status != 0 && (status < 200 || status > 299)))
        return Err("server");
    if (!head)
        return Err("network");
    return utf8::lossy(body);
}

std::optional<Catalog> parse(std::string_view text) {
    auto document = read_document(text);
    if (!document)
        return std::nullopt;
    Catalog catalog;
    catalog.base_url = std::move(document->base_url);
    for (auto& product : document->products)
        if (!product.hidden && !product.id.empty() && (product.kind == "app" || product.kind == "plugin"))
            catalog.products.push_back(std::move(product));
    // When nothing is left, for example only hidden rows or kinds other than "app" and "plugin",
    // the source counts as unreadable and load moves on.
    if (catalog.products.empty())
        return std::nullopt;
    return catalog;
}

std::optional<std::filesystem::path> cache_path() {
    auto root = paths::kvo_root();
    if (!root)
        return std::nullopt;
    return *root / "Hub" / "catalog.json";
}

Loaded load(const Settings& settings) {
    if (const char* value = std::getenv(OVERRIDE_VARIABLE); value && utf8::is_valid(value))
        if (auto catalog = read_from(value))
            return {std::move(*catalog), "dev"};

    const auto cache = cache_path();

    // The built-in catalog is read first because its base_url names the online copy.
    auto bundled = parse(built_in_text(settings));
    if (!bundled)
        throw std::logic_error("catalog.json đóng gói phải hợp lệ"); // an invariant of the build

    const auto online_address = resolve(settings, bundled->base_url, "catalog.json");
    if (auto text = fetch_text(online_address)) {
        // Only text that parse accepts is cached, so the cache never holds a document that would
        // be dropped; a failed folder creation or write is ignored and the online catalog is still
        // used.
        if (auto catalog = parse(*text)) {
            if (cache) {
                std::error_code ec;
                std::filesystem::create_directories(cache->parent_path(), ec);
                if (!ec)
                    (void)write_whole(*cache, *text);
            }
            return {std::move(*catalog), "online"};
        }
    }

    // Read in place: the cache path is a file path, never an address.
    if (cache)
        if (auto text = read_regular(*cache, MAX_TEXT_BYTES); text && utf8::is_valid(*text))
            if (auto catalog = parse(*text))
                return {std::move(*catalog), "cache"};

    return {std::move(*bundled), "bundled"};
}

} // namespace kvo::catalog
