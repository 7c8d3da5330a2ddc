/*
 * Runs the page's install and uninstall commands. Each holds the hub's busy flag for its whole
 * run, so a second one started meanwhile answers "busy". Products come from the last loaded list,
 * and the work itself goes to the installer.
 */
#include "installer/install.hpp"
#include "installer/products.hpp"
#include "lib/commands.hpp"
#include "lib/hub.hpp"

namespace kvo {

Result<Json> hub_install(App& app, Hub& hub, const std::vector<std::string>& ids) {
    BusyGuard busy(hub); // cleared on every way out, a throw included
    if (!busy.acquired())
        return Err("busy");

    // Every id is looked up before anything is downloaded or reported.
    std::vector<installer::InstallRequest> requests;
    requests.reserve(ids.size());
    for (const auto& id : ids) {
        auto found = find(hub, id);
        // One unknown id fails the whole call with "unknown" before any product starts.
        if (!found)
            return Err(found.error());
        // A product whose feed could not be read goes in with a default-built Latest.
        requests.push_back({std::move(found->product), found->latest.value_or(catalog::Latest{})});
    }
    return installer::to_json(installer::install_many(app, requests));
}

Result<Json> hub_uninstall(App& app, Hub& hub, const std::string& id) {
    BusyGuard busy(hub);
    if (!busy.acquired())
        return Err("busy");
    auto found = find(hub, id);
    if (!found)
        return Err(found.error());

    const platform::Platform& platform = app.platform();
    const catalog::Product& product = found->product;
    Result<void> result;
    try {
        // The uninstall runs through the runtime's blocking call; an exception from it answers
        // "uninstall_failed" rather than reaching run_guarded's "internal_error".
        result = app.runtime().blocking([&] { return installer::uninstall(platform, product); });
    } catch (...) {
        result = Err("uninstall_failed");
    }
    if (!result)
        return Err(result.error());
    return Json(nullptr);
}

} // namespace kvo
