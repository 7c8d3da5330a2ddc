/*
 * Holds the synchronous product commands. Most look up the id in the hub's last list and answer
 * "unknown" when it is absent, then open, reveal or show a manual through the installer helpers.
 * hub_rescan rebuilds the views, and open_link opens one of the settings' links. null_or turns a
 * void result into JSON null or keeps its error text.
 */
#include <string_view>

#include "detect/detect.hpp"
#include "installer/products.hpp"
#include "lib/commands.hpp"
#include "lib/hub.hpp"

namespace kvo {

namespace {

// Success becomes JSON null for the page; a failure keeps its error text unchanged.
Result<Json> null_or(const Result<void>& result) {
    if (!result)
        return Err(result.error());
    return Json(nullptr);
}

} // namespace

// Rebuilds the views from the stored list with fresh detection, without reading any feed again;
// `source` is echoed as the page sent it.
Result<Json> hub_rescan(App& app, Hub& hub, const std::string& source) {
    return to_json(state_from(hub, source, app.platform()));
}

Result<Json> hub_open(App& app, Hub& hub, const std::string& id) {
    auto found = find(hub, id);
    if (!found)
        return Err(found.error());
    return null_or(installer::open_app(app.platform(), found->product));
}

Result<Json> hub_reveal(App& app, Hub& hub, const std::string& id, const std::string& path) {
    auto found = find(hub, id);
    if (!found)
        return Err(found.error());
    // Only a copy that detection reports now, byte for byte, is shown.
    const auto installed = detect::installed(app.platform(), found->product);
    if (!installed)
        return Err("not_installed");
    // `path` must equal a location detected now; a path differing by a trailing slash, for
    // example, answers "not_installed".
    for (const auto& location : installed->locations)
        if (location.path == path)
            return null_or(installer::reveal(app.platform(), path));
    return Err("not_installed");
}

Result<Json> hub_manual(App& app, Hub& hub, const std::string& id, bool en) {
    auto found = find(hub, id);
    if (!found)
        return Err(found.error());
    const auto& manual = found->product.manual;
    const std::string& preferred = en ? manual.en : manual.vi;
    const std::string& other = en ? manual.vi : manual.en;
    const std::string& chosen = preferred.empty() ? other : preferred;
    if (!chosen.starts_with("https://"))
        return Err("no_manual");
    return null_or(installer::open_url(app.platform(), chosen));
}

Result<Json> open_link(App& app, const std::string& key) {
    const Settings& settings = app.settings();
    const std::pair<std::string_view, const std::string*> links[] = {
        {"website", &settings.link_website},
        {"privacy", &settings.link_privacy},
        {"facebook_group", &settings.link_facebook_group},
        {"pellow_web", &settings.link_pellow_web},
    };
    for (const auto& [name, address] : links)
        if (key == name)
            return null_or(installer::open_url(app.platform(), *address));
    return Err("bad_link");
}

} // namespace kvo
