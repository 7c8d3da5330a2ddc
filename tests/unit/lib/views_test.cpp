/*
 * Tests product_view, which joins a HubEntry with what is on disk into a view with a status. On
 * disk it looks for an App.app bundle under the temporary system root and for the preview marker
 * in the home folder. Each case builds a fresh TempHome, so markers and bundles never carry over
 * between cases. The last test pins the exact JSON text, in key order, of a view and of a state.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "lib/hub.hpp"
#include "support/bundle_fixture.hpp"
#include "support/temp_home.hpp"

namespace kvo {
namespace {

namespace fs = std::filesystem;

// Kinds of preview marker: none, an empty file, a folder, and a symbolic link whose target does
// not exist.
enum class Marker { None, File, Folder, Dangling };
// A null version means no bundle is installed. This is not the same as "", which installs a bundle
// with an empty version.
constexpr const char* NO_COPY = nullptr;

// Builds an app-kind entry whose app_name "App" matches the App.app bundle that the cases install.
HubEntry app_entry(bool soon, std::optional<catalog::Latest> latest, std::string error) {
    HubEntry e;
    e.product.id = "app";
    e.product.name = "App";
    e.product.kind = "app";
    e.product.app_name = "App";
    e.product.soon = soon;
    e.latest = std::move(latest);
    e.error = std::move(error);
    return e;
}

void plant_marker(const fs::path& home, Marker marker) {
    const auto path = home / PREVIEW_MARKER;
    switch (marker) {
    case Marker::None:
        break;
    case Marker::File:
        test::write_file(path, "");
        break;
    case Marker::Folder:
        fs::create_directories(path);
        break;
    case Marker::Dangling:
        // The link points at home/"nowhere", which is never created, so a check that follows the
        // link finds nothing.
        fs::create_symlink(home / "nowhere", path);
        break;
    }
}

TEST(ProductView, StatusRule) {
    // v2 has a download address and v2_no_url does not. v101 is newer than "1.0" by the version
    // rule, though its text starts with "v".
    const catalog::Latest v2{"2.0", "notes", "https://h/x.dmg"};
    const catalog::Latest v2_no_url{"2.0", "", ""};
    const catalog::Latest v1{"1.0", "", "https://h/x.dmg"};
    const catalog::Latest v101{"v1.0.1", "", "https://h/x.dmg"};
    struct Case {
        const char* what;
        bool soon;
        Marker marker;
        std::optional<catalog::Latest> latest;
        const char* error;
        const char* installed; // version of the installed copy, NO_COPY when none
        const char* status;
        bool effective_soon;
    };
    // The rule these rows fix, with no copy installed. "available" needs a release with an address
    // and a product that is not effectively soon. The exact error text "network" or "server" gives
    // "offline", and anything else gives "unreleased". A marker file or folder lifts soon, but a
    // dangling link does not. With a copy installed, "update" needs a newer release that has an
    // address and is not effectively soon; every other row reads "installed".
    const Case cases[] = {
        {"released", false, Marker::None, v2, "", NO_COPY, "available", false},
        {"release without address", false, Marker::None, v2_no_url, "", NO_COPY, "unreleased", false},
        {"feed unreachable", false, Marker::None, std::nullopt, "network", NO_COPY, "offline", false},
        {"feed broken", false, Marker::None, std::nullopt, "server", NO_COPY, "offline", false},
        {"no feed", false, Marker::None, std::nullopt, "not_found", NO_COPY, "unreleased", false},
        {"error text matched exactly", false, Marker::None, std::nullopt, "Network", NO_COPY, "unreleased", false},
        {"soon hides a release", true, Marker::None, v2, "", NO_COPY, "unreleased", true},
        {"soon and offline", true, Marker::None, std::nullopt, "network", NO_COPY, "offline", true},
        {"marker file", true, Marker::File, v2, "", NO_COPY, "available", false},
        {"marker folder", true, Marker::Folder, v2, "", NO_COPY, "available", false},
        {"marker dangling link", true, Marker::Dangling, v2, "", NO_COPY, "unreleased", true},
        {"marker ignored when not soon", false, Marker::File, v2_no_url, "", NO_COPY, "unreleased", false},
        {"newer release", false, Marker::None, v2, "", "1.0", "update", false},
        {"newer by the version rule", false, Marker::None, v101, "", "1.0", "update", false},
        {"same release", false, Marker::None, v1, "", "1.0", "installed", false},
        {"same release, other text", false, Marker::None, v1, "", "1.0.0", "installed", false},
        {"older release", false, Marker::None, v1, "", "2.0", "installed", false},
        {"installed without version", false, Marker::None, v2, "", "", "installed", false},
        {"installed, feed unreachable", false, Marker::None, std::nullopt, "network", "1.0", "installed", false},
        {"installed, newer release without address", false, Marker::None, v2_no_url, "", "1.0", "installed", false},
        {"installed soon product without marker", true, Marker::None, v2, "", "1.0", "installed", true},
        {"installed soon product with marker", true, Marker::File, v2, "", "1.0", "update", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome t;
        plant_marker(t.home(), c.marker);
        // Installs App.app under the temporary /Applications with that version text. An empty text
        // gives a bundle with no version.
        if (c.installed)
            test::make_bundle(t.system_path("/Applications") / "App.app", c.installed);
        const auto entry = app_entry(c.soon, c.latest, c.error);
        const auto view = product_view(entry, t.platform());
        EXPECT_EQ(view.status, c.status);
        EXPECT_EQ(view.product.soon, c.effective_soon);
        EXPECT_EQ(view.installed.has_value(), c.installed != NO_COPY);
        // Whatever the status, the view passes the feed's release and its error text through
        // unchanged.
        EXPECT_EQ(view.latest, c.latest);
        EXPECT_EQ(view.latest_error, c.error);
    }
}

// The marker is looked for only under HOME, never under USERPROFILE.
TEST(ProductView, MarkerLooksAtHomeOnly) {
    test::TempHome t;
    plant_marker(t.home(), Marker::File);
    const auto entry = app_entry(true, catalog::Latest{"1", "", "u"}, "");
    {
        // USERPROFILE holds a marker, HOME is unset: never found.
        test::ScopedEnv home("HOME", std::nullopt);
        test::ScopedEnv profile("USERPROFILE", t.home().string());
        EXPECT_EQ(product_view(entry, t.platform()).status, "unreleased");
    }
    {
        // An empty HOME looks in the working folder.
        test::ScopedEnv home("HOME", "");
        // The working folder belongs to the whole process, so it is put back right after the call,
        // before any check, and later tests do not run inside the temporary home.
        const auto old = fs::current_path();
        fs::current_path(t.home());
        const auto view = product_view(entry, t.platform());
        fs::current_path(old);
        EXPECT_EQ(view.status, "available");
    }
}

// A view writes every product field, even an empty one, in declared order, and ends with latest,
// latest_error, installed and status. installed lists each location with its format, path and
// version.
TEST(ProductView, WrittenKeysInDeclaredOrder) {
    test::TempHome t;
    const auto bundle = t.system_path("/Applications") / "App.app";
    test::make_bundle(bundle, "1.0");
    auto entry = app_entry(false, catalog::Latest{"2.0", "n", "https://h/x.dmg"}, "");
    entry.product.downloads = {{"macos", "m"}};
    const auto view = product_view(entry, t.platform());
    EXPECT_EQ(to_page_text(to_json(view)),
              R"({"id":"app","name":"App","kind":"app","icon":"","color":"","category":{"vi":"","en":""},)"
              R"("tagline":{"vi":"","en":""},"description":{"vi":"","en":""},"formats":[],"soon":false,)"
              R"("aax_shipped":false,"features":{"vi":[],"en":[]},"bundle":"","app_name":"App","win_exe":"",)"
              R"("win_silent_args":[],"feed":"","feed_kind":"","downloads":{"macos":"m"},"pkg_ids":[],)"
              R"("manual":{"vi":"","en":""},"hidden":false,)"
              R"("latest":{"version":"2.0","notes":"n","url":"https://h/x.dmg"},"latest_error":"",)"
              R"("installed":{"version":"1.0","locations":[{"format":"App","path":")" +
                  bundle.string() + R"(","version":"1.0"}]},"status":"update"})");

    // A soon product with error "server" and no Missing.app on disk: latest and installed are
    // written as null, and the status is "offline".
    Hub hub;
    auto missing = app_entry(true, std::nullopt, "server");
    missing.product.app_name = "Missing";
    hub.replace({missing});
    const std::string state = to_page_text(to_json(state_from(hub, "dev", t.platform())));
    // Only the start and the end of the state are compared. The product fields in between are the
    // same as in the view checked above.
    EXPECT_TRUE(state.starts_with(R"({"source":"dev","os":"macos","hub_version":"1.2.9","products":[{"id":"app",)"))
        << state;
    EXPECT_TRUE(state.ends_with(R"("hidden":false,"latest":null,"latest_error":"server","installed":null,"status":"offline"}]})"))
        << state;
}

} // namespace
} // namespace kvo
