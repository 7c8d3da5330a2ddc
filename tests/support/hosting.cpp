/*
 * Maps each put onto an exact route of the HttpServer by prepending "/", and requests_to does the
 * same when looking up recorded requests, so tests name files without the leading slash. The free
 * functions build the catalog and feed JSON texts served there.
 */
#include "support/hosting.hpp"

namespace kvo::test {

Settings Hosting::settings() const {
    Settings settings = built_in_settings();
    // Only the catalog base changes; every other setting keeps its built-in value.
    settings.catalog_base_url = base_url();
    return settings;
}

void Hosting::put(std::string_view path, HttpReply reply) { m_server.route("/" + std::string(path), std::move(reply)); }

void Hosting::put_catalog(std::string text) { put("catalog.json", HttpReply::json(std::move(text))); }

void Hosting::put_feed(std::string_view name, std::string text) {
    put("updates/" + std::string(name), HttpReply::json(std::move(text)));
}

void Hosting::put_download(std::string_view name, std::uint64_t size) {
    put("download/" + std::string(name), HttpReply::generated_body(size));
}

std::vector<HttpRequest> Hosting::requests_to(std::string_view path) const {
    return m_server.requests_to("/" + std::string(path));
}

Json plugin_row(std::string_view id) {
    Json row = Json::object();
    row["id"] = id;
    row["name"] = id;
    row["kind"] = "plugin";
    row["feed"] = "updates/" + std::string(id) + ".json";
    row["feed_kind"] = "plugin";
    return row;
}

std::string catalog_text(const std::vector<Json>& rows, std::string_view base_url) {
    Json document = Json::object();
    // An empty base_url leaves the key out entirely, so catalog_text(rows) yields a document
    // holding only "products".
    if (!base_url.empty())
        document["base_url"] = base_url;
    document["products"] = rows;
    return document.dump();
}

std::string feed_text(std::string_view version, std::string_view notes, std::string_view macos) {
    Json feed = Json::object();
    feed["version"] = version;
    if (!notes.empty())
        feed["notes"] = notes;
    if (!macos.empty())
        feed["macos"] = macos;
    return feed.dump();
}

} // namespace kvo::test
