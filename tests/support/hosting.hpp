#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/settings.hpp"
#include "support/http_server.hpp"

namespace kvo::test {

// The maker's static hosting on a loopback server: "catalog.json", "updates/<name>",
// "download/<name>" under `base_url()`. Anything not put there answers 404.
class Hosting {
public:
    Hosting() = default;
    // On a fixed port of 127.0.0.1; throws when it cannot bind.
    explicit Hosting(std::uint16_t port) : m_server(port) {}

    HttpServer& server() { return m_server; }
    // "http://127.0.0.1:<port>/", ending in "/".
    std::string base_url() const { return m_server.url("/"); }
    // The built-in settings with the catalog base pointing here.
    Settings settings() const;

    // Any file under the base; `path` has no leading "/".
    void put(std::string_view path, HttpReply reply);
    void put_catalog(std::string text);
    void put_catalog(HttpReply reply) { put("catalog.json", std::move(reply)); }
    void put_feed(std::string_view name, std::string text);
    void put_feed(std::string_view name, HttpReply reply) { put("updates/" + std::string(name), std::move(reply)); }
    void put_download(std::string_view name, std::uint64_t size);

    std::string url_of(std::string_view path) const { return base_url() + std::string(path); }

    // Requests that reached `path` (no leading "/"), in arrival order.
    std::vector<HttpRequest> requests_to(std::string_view path) const;

private:
    HttpServer m_server;
};

// A plug-in row with a feed "updates/<id>.json" of kind "plugin".
Json plugin_row(std::string_view id);
// A catalog document of these rows with the given base_url (omitted when empty).
std::string catalog_text(const std::vector<Json>& rows, std::string_view base_url = {});
// A feed document of the plug-in form.
std::string feed_text(std::string_view version, std::string_view notes = {}, std::string_view macos = {});

} // namespace kvo::test
