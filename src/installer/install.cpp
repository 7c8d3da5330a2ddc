/*
 * Installs downloaded products. install_many downloads every request in turn, then hands all
 * ".pkg" files to one administrator run of the installer tool and each ".dmg" to install_dmg
 * alone. install_dmg mounts the image read-only in a fresh temporary folder and copies its first
 * ".app" into Applications, as the user or else through an administrator script; it then detaches
 * the image and removes the folder. Results reach the caller through emit events and through the
 * Failures list that finish appends to, and the installs run on the app's blocking pool.
 */
#include "installer/install.hpp"


#include "core/uuid.hpp"
#include "installer/progress.hpp"
#include "installer/tools.hpp"
#include "paths/paths.hpp"

namespace kvo::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view INSTALL_PROMPT = "KVO Hub cần quyền quản trị để cài {}.";

// Only the first "{}" of the template is replaced, e.g. by "A, B" when two packages share one
// prompt.
std::string prompt_for(std::string_view names) {
    std::string prompt(INSTALL_PROMPT);
    prompt.replace(prompt.find("{}"), 2, names);
    return prompt;
}

// Runs an installation on the blocking pool; a fault inside it counts as "install_failed".
template <class Job> Result<void> on_blocking_pool(App& app, Job&& job) {
    // Any exception from the job, or from handing it to the pool, becomes a plain "install_failed"
    // result.
    try {
        return app.runtime().blocking(std::forward<Job>(job));
    } catch (...) {
        return Err("install_failed");
    }
}

bool has_extension(const fs::path& path, std::string_view extension) { return path.extension() == extension; }

// The first entry of the listing whose extension is exactly "app".
Result<fs::path> find_app(const fs::path& mount) {
    std::error_code ec;
    fs::directory_iterator it(mount, ec);
    if (ec)
        return Err("install_failed");
    // An error while stepping ends the search, which then answers the "no .app" error; entries
    // come in listing order, so with several bundles the first one listed wins.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (has_extension(it->path().filename(), ".app"))
            return it->path();
    }
    return Err("install_failed:no .app in dmg");
}

Result<void> copy_app(const platform::Platform& platform, const fs::path& source, const fs::path& target,
                      std::string_view app_name, const RemoveTree& remove) {
    const std::string source_text = path_text(source);
    const std::string target_text = path_text(target);
    // Falls back to the administrator script when the old copy exists and remove reports an error,
    // or when ditto run as the user fails; a missing target skips removal.
    bool as_user = true;
    std::error_code ec;
    if (fs::exists(fs::status(target, ec)) && remove(target))
        as_user = false;
    if (as_user && !run(platform.tools.ditto, {source_text, target_text}))
        as_user = false;
    if (!as_user) {
        // The user's own attempt failed (the old copy or /Applications belongs to someone else).
        const std::string script = script_word(platform.tools.rm) + " -rf " + quote_sh(target_text) + " && " +
                                   script_word(platform.tools.ditto) + " " + quote_sh(source_text) + " " +
                                   quote_sh(target_text);
        if (auto admin = run_admin(platform, script, prompt_for(app_name)); !admin)
            return admin;
    }
    (void)run(platform.tools.xattr, {"-dr", "com.apple.quarantine", target_text});
    return {};
}

} // namespace

Json to_json(const Failures& failures) {
    Json list = Json::array();
    for (const auto& [id, code] : failures)
        list.push_back(Json::array({id, code}));
    return list;
}

// Answers an empty error_code on success; as with std::filesystem::remove_all, a path that does
// not exist is not an error.
std::error_code remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
}

Result<std::string> mount_folder_name() {
    auto id = uuid_v4_hex();
    if (!id)
        return Err(id.error());
    return "kvo-hub-" + *id;
}

// Example: "/usr/sbin/installer" passes unchanged, while a path with a space or any other
// character outside [A-Za-z0-9/._-] goes through quote_sh; an empty tool is quoted too.
std::string script_word(std::string_view tool) {
    for (char c : tool) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                          c == '.' || c == '_' || c == '-';
        if (!safe)
            return quote_sh(tool);
    }
    return tool.empty() ? quote_sh(tool) : std::string(tool);
}

Failures install_many(App& app, const std::vector<InstallRequest>& requests, const DownloadOptions& options) {
    Failures failures;
    struct Downloaded {
        const catalog::Product* product;
        fs::path file;
    };
    // Filled only in the first loop. packages and others below keep pointers into it, so it must
    // not grow after that, and its product pointers point into requests.
    std::vector<Downloaded> downloaded;

    for (const auto& request : requests) {
        const auto& id = request.product.id;
        if (request.latest.url.empty()) {
            emit(app, id, "error", 0, "no_build");
            failures.emplace_back(id, "no_build");
            continue;
        }
        // Downloads run one at a time; a failed one records its error and the rest go on.
        emit(app, id, "download", 0);
        auto file = download(app, id, request.latest.url, options);
        if (!file) {
            emit(app, id, "error", 0, file.error());
            failures.emplace_back(id, file.error());
            continue;
        }
        downloaded.push_back({&request.product, *file});
    }

    for (const auto& item : downloaded)
        emit(app, item.product->id, "install", -1);

    std::vector<const Downloaded*> packages, others;
    for (const auto& item : downloaded)
        (has_extension(item.file, ".pkg") ? packages : others).push_back(&item);

    if (!packages.empty()) {
        std::vector<fs::path> files;
        std::string names;
        for (const auto* item : packages) {
            files.push_back(item->file);
            names += (names.empty() ? "" : ", ") + item->product->name;
        }
        const platform::Platform& platform = app.platform();
        // One administrator run installs every package, so all of them share its result: a failure
        // marks each one failed.
        const auto result = on_blocking_pool(app, [&] { return install_pkgs(platform, files, names); });
        for (const auto* item : packages)
            finish(app, item->product->id, result, item->file, failures);
    }

    for (const auto* item : others) {
        // Anything that is neither ".pkg" nor ".dmg" keeps this error; each image gets its own
        // pool job.
        Result<void> result = Err("install_failed:unsupported file");
        if (has_extension(item->file, ".dmg")) {
            const platform::Platform& platform = app.platform();
            result = on_blocking_pool(app, [&] { return install_dmg(platform, item->file, item->product->app_name); });
        }
        finish(app, item->product->id, result, item->file, failures);
    }
    return failures;
}

void finish(App& app, std::string_view id, const Result<void>& result, const fs::path& installer_file,
            Failures& failures) {
    // Only a success deletes the installer file, ignoring a failed delete; a failure keeps the
    // file on disk.
    if (result) {
        std::error_code ignored;
        fs::remove(installer_file, ignored);
        emit(app, id, "done", 1);
        return;
    }
    emit(app, id, "error", 0, result.error());
    failures.emplace_back(std::string(id), result.error());
}

Result<void> install_pkgs(const platform::Platform& platform, const std::vector<fs::path>& packages,
                          std::string_view names) {
    if (packages.empty())
        return {};
    std::string script;
    for (const auto& package : packages) {
        if (!script.empty())
            script += " && ";
        // The commands are joined with "&&", so the first package that fails stops the ones after
        // it and fails the whole step.
        script += script_word(platform.tools.installer) + " -pkg " + quote_sh(path_text(package)) + " -target /";
    }
    return run_admin(platform, script, prompt_for(names));
}

Result<void> install_dmg(const platform::Platform& platform, const fs::path& image, std::string_view app_name,
                         const RemoveTree& remove, const StepObserver& observe) {
    const auto step = [&](std::string_view name) {
        if (observe)
            observe(name);
    };
    step("check");
    // The old copy is deleted before the new one is copied: the name must not reach outside.
    if (!paths::is_plain_component(app_name))
        return Err("install_failed");
    // The running check uses the exact bundle path that copy_app would delete, and it comes before
    // any removal.
    const fs::path target = platform::system_path(platform, "/Applications") / (std::string(app_name) + ".app");
    if (app_running(platform, target))
        return Err("app_running");

    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return Err("disk");
    const auto name = mount_folder_name();
    if (!name)
        return Err("install_failed:" + name.error());
    const fs::path mount = temp / *name;
    // The folder name carries a random UUID, so each install gets its own mount point.
    fs::create_directories(mount, ec);
    if (ec)
        return Err("disk");
    const std::string mount_text = path_text(mount);

    step("attach");
    auto attached = run(platform.tools.hdiutil, {"attach", "-nobrowse", "-noautoopen", "-readonly", "-mountpoint",
                                                 mount_text, path_text(image)});
    if (!attached) {
        step("clean-up");
        fs::remove(mount, ec);
        return Err("install_failed:" + attached.error());
    }

    step("copy");
    // The copy runs as a lambda so that the detach and clean-up below happen whatever it answers.
    Result<void> result = [&]() -> Result<void> {
        auto source = find_app(mount);
        if (!source)
            return Err(source.error());
        return copy_app(platform, *source, target, app_name, remove);
    }();

    step("detach");
    (void)run(platform.tools.hdiutil, {"detach", "-quiet", "-force", mount_text});
    step("clean-up");
    fs::remove(mount, ec); // only when empty
    return result;
}

} // namespace kvo::installer
