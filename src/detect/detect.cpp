/*
 * Finds a product's installed bundles by joining each expected name to each known folder and
 * testing whether the path exists. A version is read from each bundle found: from Info.plist
 * through libplist, else from a plain-text scan of a moduleinfo.json. installed chooses app or
 * plug-in probing by the product kind. It reports the lowest version among the counted copies and
 * keeps every location. Missing or unreadable files give none or an empty version instead of an
 * error.
 */
#include "detect/detect.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#include <plist/plist.h>

#include "catalog/version.hpp"
#include "core/utf8.hpp"
#include "paths/paths.hpp"

namespace kvo::detect {
namespace fs = std::filesystem;

namespace {

// Present when its metadata can be read, following links: a dangling link is absent.
bool present(const fs::path& path) {
    std::error_code ec;
    // With the error_code overload a failed status yields a status for which exists is false, so
    // unreadable paths count as absent.
    return fs::exists(fs::status(path, ec));
}

// The whole content of a regular file (never a folder or a pipe that would block).
std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    // Checked before opening, so a folder or a FIFO is never read.
    if (!fs::is_regular_file(fs::status(path, ec)))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return data;
}

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// A non-empty string value of the dictionary, or none.
std::optional<std::string> plist_text(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    // An empty string counts as a missing key, so the caller falls through to the next key.
    if (!value || length == 0)
        return std::nullopt;
    return std::string(value, length);
}

std::optional<std::string> info_plist_version(const fs::path& bundle) {
    auto data = read_file(bundle / "Contents" / "Info.plist");
    // The size must fit the 32-bit length that plist_from_memory takes.
    if (!data || data->size() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    // The reader takes an XML file that starts with a UTF-8 byte-order mark for no property list.
    std::string_view bytes = *data;
    if (bytes.starts_with(utf8::BYTE_ORDER_MARK))
        bytes.remove_prefix(utf8::BYTE_ORDER_MARK.size());
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    // Owned before the checks, so each return below frees whatever tree the reader made.
    std::unique_ptr<void, PlistDeleter> root(raw);
    if (!raw || plist_get_node_type(raw) != PLIST_DICT)
        return std::nullopt;
    // CFBundleShortVersionString wins; CFBundleVersion is read only when it is absent or empty.
    if (auto v = plist_text(raw, "CFBundleShortVersionString"))
        return v;
    return plist_text(raw, "CFBundleVersion");
}

// A plain-text scan, not JSON parsing: the text between the two double quotes that follow
// the colon after "Version" (with its quotes).
std::optional<std::string> moduleinfo_version(const fs::path& file) {
    auto text = read_file(file);
    // The text between two ASCII quotes of a valid UTF-8 text is itself valid, so the result is
    // too.
    if (!text || !utf8::is_valid(*text))
        return std::nullopt;
    constexpr std::string_view key = "\"Version\"";
    // The first "Version" anywhere counts. Example: {"Name":"X","Version": "2.1.0"} gives 2.1.0.
    const auto at = text->find(key);
    if (at == std::string::npos)
        return std::nullopt;
    const auto colon = text->find(':', at + key.size());
    if (colon == std::string::npos)
        return std::nullopt;
    const auto open = text->find('"', colon + 1);
    if (open == std::string::npos)
        return std::nullopt;
    const auto close = text->find('"', open + 1);
    if (close == std::string::npos)
        return std::nullopt;
    return text->substr(open + 1, close - open - 1);
}

// The candidate bundle `folder/name.extension`, or none when `name` could leave the folder.
std::optional<fs::path> candidate(const fs::path& folder, std::string_view name, std::string_view extension) {
    if (!paths::is_plain_component(name))
        return std::nullopt;
    std::string file(name);
    file += '.';
    file += extension;
    // Example: folder /Library/Audio/Plug-Ins/VST3, name Foo and extension vst3 give
    // /Library/Audio/Plug-Ins/VST3/Foo.vst3.
    return folder / file;
}

void probe(std::vector<Location>& out, const fs::path& folder, std::string_view name, std::string_view extension,
           const std::string& format) {
    auto path = candidate(folder, name, extension);
    if (!path || !present(*path))
        return;
    // The copy is listed even when no version can be read; its version is then empty.
    out.push_back(Location{format, path->string(), bundle_version(*path)});
}

} // namespace

std::string bundle_version(const fs::path& bundle) {
    if (auto v = info_plist_version(bundle))
        return *v;
    // Resources is tried before the Contents folder itself; the first version found wins.
    for (const auto* relative : {"Contents/Resources/moduleinfo.json", "Contents/moduleinfo.json"})
        if (auto v = moduleinfo_version(bundle / relative))
            return *v;
    return {};
}

std::vector<Location> plugin_locations(const platform::Platform& platform, std::string_view bundle) {
    std::vector<Location> found;
    for (const auto& dir : paths::plugin_dirs(platform))
        probe(found, dir.folder, bundle, dir.extension, dir.format);
    return found;
}

std::vector<Location> app_locations(const platform::Platform& platform, const catalog::Product& product) {
    std::vector<Location> found;
    probe(found, platform::system_path(platform, "/Applications"), product.app_name, "app", "App");
    if (auto home = paths::home_dir())
        probe(found, *home / "Applications", product.app_name, "app", "App");
    return found;
}

std::optional<Installed> installed(const platform::Platform& platform, const catalog::Product& product) {
    std::vector<Location> locations;
    // Any other kind, or a plug-in without a bundle name, finds nothing and gives none.
    if (product.kind == "app")
        locations = app_locations(platform, product);
    else if (product.kind == "plugin" && !product.bundle.empty())
        locations = plugin_locations(platform, product.bundle);
    if (locations.empty())
        return std::nullopt;

    // AAX copies count only when the product ships them or when nothing else was found.
    bool all_aax = true;
    for (const auto& l : locations)
        all_aax = all_aax && l.format == "AAX";
    // Example: VST3 and AAX found with aax_shipped false means only VST3 counts; AAX alone still
    // counts.
    const bool count_aax = product.aax_shipped || all_aax;

    const std::string* lowest = nullptr;
    for (const auto& l : locations) {
        // Copies with an empty version are listed but are never chosen as the lowest.
        if ((l.format == "AAX" && !count_aax) || l.version.empty())
            continue;
        // Strictly lower only: of equal versions the earlier text stands.
        if (!lowest || catalog::version_cmp(l.version, *lowest) < 0)
            lowest = &l.version;
    }
    Installed result;
    // Empty when no counted copy had a version. locations still holds every copy, AAX included.
    result.version = lowest ? *lowest : std::string();
    result.locations = std::move(locations);
    return result;
}

Json to_json(const Location& location) {
    Json j = Json::object();
    j["format"] = location.format;
    j["path"] = location.path;
    j["version"] = location.version;
    return j;
}

Json to_json(const Installed& installed) {
    Json j = Json::object();
    j["version"] = installed.version;
    Json locations = Json::array();
    for (const auto& l : installed.locations)
        locations.push_back(to_json(l));
    j["locations"] = std::move(locations);
    return j;
}

} // namespace kvo::detect
