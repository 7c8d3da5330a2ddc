/*
 * Tests plug-in and app detection against bundles planted in a temporary home and system root:
 * which folders are scanned in what order, which copy's version becomes the installed one, how
 * links and plain files count, and that catalog names only ever reach one plain path component. It
 * also covers bundle_version's sources, from Info.plist in XML or binary form to moduleinfo.json,
 * and the JSON text of a found install. TempHome supplies the platform whose paths detection
 * reads.
 */
#include <gtest/gtest.h>

#include <map>

#include "detect/detect.hpp"
#include "support/bundle_fixture.hpp"
#include "support/temp_home.hpp"

namespace kvo::detect {
namespace {

namespace fs = std::filesystem;
using test::make_bundle;
using test::PlistFormat;
using test::TempHome;
using test::write_file;

// The five plug-in folders by a short key.
fs::path plugin_folder(const TempHome& t, const std::string& key) {
    // Three folders sit under TempHome's system root; the others sit under its home, userVST3 in
    // VST3 and any other key in Components.
    static const std::map<std::string, std::string> system = {
        {"sysVST3", "/Library/Audio/Plug-Ins/VST3"},
        {"sysAU", "/Library/Audio/Plug-Ins/Components"},
        {"AAX", "/Library/Application Support/Avid/Audio/Plug-Ins"},
    };
    if (auto it = system.find(key); it != system.end())
        return t.system_path(it->second);
    return t.home() / "Library/Audio/Plug-Ins" / (key == "userVST3" ? "VST3" : "Components");
}

std::string extension_of(const std::string& key) {
    // AAX gets .aaxplugin, a key ending in AU (sysAU, userAU) .component, and every other key
    // .vst3.
    return key == "AAX" ? ".aaxplugin" : key.ends_with("AU") ? ".component" : ".vst3";
}

// A catalog plugin found by its bundle stem; aax_shipped decides whether an AAX copy's version
// takes part in choosing the installed version.
catalog::Product plugin(std::string bundle, bool aax_shipped = false) {
    catalog::Product p;
    p.id = "p";
    p.name = "P";
    p.kind = "plugin";
    p.bundle = std::move(bundle);
    p.aax_shipped = aax_shipped;
    return p;
}

// A catalog app found by app_name in the Applications folders.
catalog::Product app(std::string app_name) {
    catalog::Product p;
    p.id = "a";
    p.name = "A";
    p.kind = "app";
    p.app_name = std::move(app_name);
    return p;
}

// Joins the reported formats with commas in detection's own order, so scan order shows in one
// string.
std::string formats_of(const Installed& i) {
    std::string out;
    for (const auto& l : i.locations)
        out += (out.empty() ? "" : ",") + l.format;
    return out;
}

TEST(Detect, InstalledVersionRule) {
    struct Copy {
        const char* folder;
        const char* version; // "" for a bundle without any version
    };
    struct Case {
        const char* what;
        std::vector<Copy> copies;
        bool aax_shipped;
        std::optional<std::string> version; // none: not installed
        const char* formats;
    };
    // From the rows: the lowest version among counted copies wins, AAX counts only when shipped or
    // when it is the only copy, a versionless counted copy is passed over unless none has a
    // version, and equal versions keep the earlier text. In the all-five row the counted versions
    // are 6, 2, 3 and 4, so 2 wins and the unshipped AAX's 5 is ignored.
    const Case cases[] = {
        {"none", {}, false, std::nullopt, ""},
        {"lowest wins, scan order kept", {{"sysAU", "1.1.0"}, {"sysVST3", "1.2.0"}}, false, "1.1.0", "VST3,AU"},
        {"AAX not counted", {{"AAX", "1.0.0"}, {"sysVST3", "1.2.0"}}, false, "1.2.0", "VST3,AAX"},
        {"AAX counted when shipped", {{"AAX", "1.0.0"}, {"sysVST3", "1.2.0"}}, true, "1.0.0", "VST3,AAX"},
        {"only AAX counts", {{"AAX", "1.0.0"}}, false, "1.0.0", "AAX"},
        {"counted copy without version", {{"AAX", "1.0.0"}, {"sysVST3", ""}}, false, "", "VST3,AAX"},
        {"versionless copies are passed over", {{"sysVST3", ""}, {"userAU", "2.0"}}, false, "2.0", "VST3,AU"},
        {"equal versions keep the earlier text", {{"sysVST3", "1.2"}, {"sysAU", "1.2.0"}}, false, "1.2", "VST3,AU"},
        {"equal versions keep the earlier text (reversed)", {{"sysVST3", "1.2.0"}, {"sysAU", "1.2"}}, false, "1.2.0",
         "VST3,AU"},
        {"all five in scan order",
         {{"AAX", "5"}, {"userAU", "4"}, {"userVST3", "3"}, {"sysAU", "2"}, {"sysVST3", "6"}},
         false, "2", "VST3,AU,VST3,AU,AAX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome t;
        for (const auto& copy : c.copies)
            make_bundle(plugin_folder(t, copy.folder) / ("KVO P" + extension_of(copy.folder)), copy.version);
        const auto found = installed(t.platform(), plugin("KVO P", c.aax_shipped));
        // Presence must match first; version and formats are only checked for an installed
        // product.
        ASSERT_EQ(found.has_value(), c.version.has_value());
        if (found) {
            EXPECT_EQ(found->version, *c.version);
            EXPECT_EQ(formats_of(*found), c.formats);
        }
    }
}

TEST(Detect, LocationsCarryFormatPathAndVersion) {
    TempHome t;
    const auto vst3 = plugin_folder(t, "sysVST3") / "KVO P.vst3";
    const auto au = plugin_folder(t, "userAU") / "KVO P.component";
    make_bundle(vst3, "1.0", PlistFormat::Binary);
    make_bundle(au, "1.1");
    const auto found = plugin_locations(t.platform(), "KVO P");
    EXPECT_EQ(found, (std::vector<Location>{{"VST3", vst3.string(), "1.0"}, {"AU", au.string(), "1.1"}}));
}

TEST(Detect, LinksAndEntryKinds) {
    TempHome t;
    const auto folder = plugin_folder(t, "sysVST3");
    fs::create_directories(folder);
    // A link to nothing counts as absent, so a lone dangling link leaves the product not
    // installed.
    fs::create_symlink(folder / "missing.vst3", folder / "KVO P.vst3"); // dangling: absent
    EXPECT_FALSE(installed(t.platform(), plugin("KVO P")));

    make_bundle(t.root() / "real.vst3", "3.0");
    fs::remove(folder / "KVO P.vst3");
    // A link to a real bundle is followed for its version, 3.0, yet the reported path stays the
    // link's own.
    fs::create_symlink(t.root() / "real.vst3", folder / "KVO P.vst3"); // followed
    // A plain file of the right name is a found location without a version, so the VST3 copy's 3.0
    // still decides.
    write_file(plugin_folder(t, "sysAU") / "KVO P.component", "a plain file counts too");
    const auto found = installed(t.platform(), plugin("KVO P"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "3.0");
    EXPECT_EQ(formats_of(*found), "VST3,AU");
    EXPECT_EQ(found->locations[0].path, (folder / "KVO P.vst3").string());
}

TEST(Detect, AppsSystemCopyFirst) {
    TempHome t;
    make_bundle(t.home() / "Applications" / "Pellow.app", "2.0");
    // The system copy is listed first though the home copy is newer; the installed version is the
    // lower, 1.0.
    make_bundle(t.system_path("/Applications") / "Pellow.app", "1.0", PlistFormat::Binary);
    const auto found = installed(t.platform(), app("Pellow"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.0");
    EXPECT_EQ(found->locations,
              (std::vector<Location>{{"App", (t.system_path("/Applications") / "Pellow.app").string(), "1.0"},
                                     {"App", (t.home() / "Applications" / "Pellow.app").string(), "2.0"}}));

    // With HOME unset the home Applications copy is no longer found, leaving only the system one.
    test::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(app_locations(t.platform(), app("Pellow")).size(), 1u);
}

TEST(Detect, KindsThatFindNothing) {
    TempHome t;
    // An empty bundle stem joined with .vst3 would name this bundle, and X.vst3 and X.app stand
    // ready for kinds that must not match.
    make_bundle(plugin_folder(t, "sysVST3") / ".vst3", "1");
    make_bundle(plugin_folder(t, "sysVST3") / "X.vst3", "1");
    make_bundle(t.system_path("/Applications") / "X.app", "1");
    EXPECT_FALSE(installed(t.platform(), plugin("")));
    auto other = plugin("X");
    other.kind = "tool";
    EXPECT_FALSE(installed(t.platform(), other));
    // Kinds match exactly: tool and the capitalised Plugin both find nothing though X.vst3 exists.
    other.kind = "Plugin";
    EXPECT_FALSE(installed(t.platform(), other));
    // An empty plugin bundle finds nothing even when app_name names a present app: the kind picks
    // the search, not whichever field is filled.
    auto plugin_with_app = plugin("");
    plugin_with_app.app_name = "X";
    EXPECT_FALSE(installed(t.platform(), plugin_with_app));
}

// Names from the catalog become one path component or nothing: entries that a looser
// join would reach are planted, and none may be reported.
TEST(Detect, NamesThatAreNotOnePlainComponentFindNothing) {
    TempHome t;
    const auto vst3 = plugin_folder(t, "sysVST3");
    const auto apps = t.system_path("/Applications");
    for (const char* name : {".vst3", "..vst3", "...vst3", "a", "P.vst3", "x.vst3"})
        make_bundle(vst3 / name, "1");
    for (const char* name : {".app", "..app", "...app", "a", "P.app"})
        make_bundle(apps / name, "1");
    make_bundle(t.root() / "system/Library/Audio/Plug-Ins/x.vst3", "1"); // reachable by "../x"
    make_bundle(t.root() / "outside.app", "1");

    // Empty, dot, dot-dot, slashed, absolute and climbing names, and one holding a NUL (built with
    // its length so the NUL is kept), all find nothing, though a plain join would reach planted
    // bundles: "" plus .vst3 names .vst3, and "." names ..vst3.
    const std::string names[] = {"", ".", "..", "../x", "../VST3/P", "sub/P", "/P", std::string("a\0b", 3),
                                 "../../outside"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(plugin_locations(t.platform(), name).empty());
        EXPECT_TRUE(app_locations(t.platform(), app(name)).empty());
        EXPECT_FALSE(installed(t.platform(), plugin(name)));
        EXPECT_FALSE(installed(t.platform(), app(name)));
    }
}

TEST(Detect, BundleVersionSources) {
    const std::string plist_head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // relative path -> content
        std::string expected;
    };
    // From the rows: CFBundleShortVersionString when it is a non-empty string, else
    // CFBundleVersion, else moduleinfo.json in Contents/Resources and then in Contents. Keys match
    // case-sensitively, text is kept untrimmed, and an empty Version found in Resources still ends
    // the search.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"short version beats bundle version",
         {{"Contents/Info.plist", plist_head + "<dict><key>CFBundleVersion</key><string>42</string>"
                                               "<key>CFBundleShortVersionString</key><string>1.2.3</string></dict></plist>"}},
         "1.2.3"},
        {"UTF-8 byte-order mark",
         {{"Contents/Info.plist", "\xEF\xBB\xBF" + plist_head +
                                      "<dict><key>CFBundleShortVersionString</key><string>1.2.3</string></dict></plist>"}},
         "1.2.3"},
        {"empty short version",
         {{"Contents/Info.plist", plist_head + "<dict><key>CFBundleShortVersionString</key><string></string>"
                                               "<key>CFBundleVersion</key><string>42</string></dict></plist>"}},
         "42"},
        {"short version of another type",
         {{"Contents/Info.plist", plist_head + "<dict><key>CFBundleShortVersionString</key><integer>3</integer>"
                                               "<key>CFBundleVersion</key><string>7</string></dict></plist>"}},
         "7"},
        {"not trimmed",
         {{"Contents/Info.plist",
           plist_head + "<dict><key>CFBundleShortVersionString</key><string> 1.0 </string></dict></plist>"}},
         " 1.0 "},
        {"keys are case-sensitive",
         {{"Contents/Info.plist",
           plist_head + "<dict><key>cfbundleversion</key><string>1</string></dict></plist>"}},
         ""},
        {"top level not a dictionary falls to moduleinfo",
         {{"Contents/Info.plist", plist_head + "<array><string>1</string></array></plist>"},
          {"Contents/Resources/moduleinfo.json", R"({"Version":"5"})"}},
         "5"},
        {"plist without versions falls to moduleinfo",
         {{"Contents/Info.plist", plist_head + "<dict/></plist>"}, {"Contents/moduleinfo.json", R"({"Version":"6"})"}},
         "6"},
        {"unreadable plist falls to moduleinfo",
         {{"Contents/Info.plist", "garbage"}, {"Contents/moduleinfo.json", R"({"Version":"6"})"}},
         "6"},
        {"moduleinfo compact", {{"Contents/Resources/moduleinfo.json", R"({"Name":"P","Version":"2.0.1"})"}}, "2.0.1"},
        {"moduleinfo indented",
         {{"Contents/Resources/moduleinfo.json", "{\n  \"Name\": \"P\",\n  \"Version\" :\n    \"2.0.1\"\n}\n"}},
         "2.0.1"},
        {"no unescaping", {{"Contents/moduleinfo.json", R"({"Version":"a\u0041"})"}}, R"(a\u0041)"},
        {"number value takes the next quoted text",
         {{"Contents/Resources/moduleinfo.json", R"({"Version": 3, "Name": "abc"})"}}, "Name"},
        {"too few quotes: the other file",
         {{"Contents/Resources/moduleinfo.json", R"({"Version": 3, "Name)"},
          {"Contents/moduleinfo.json", R"({"Version":"9"})"}},
         "9"},
        {"Resources first, even when empty",
         {{"Contents/Resources/moduleinfo.json", R"({"Version":""})"}, {"Contents/moduleinfo.json", R"({"Version":"9"})"}},
         ""},
        {"lowercase key is not the word", {{"Contents/moduleinfo.json", R"({"version":"9"})"}}, ""},
        {"invalid UTF-8 is passed over",
         {{"Contents/Resources/moduleinfo.json", "{\"Version\":\"1\xFF\"}"}, {"Contents/moduleinfo.json", R"({"Version":"9"})"}},
         "9"},
        {"folder in place of a file", {{"Contents/Resources/moduleinfo.json/x", ""}}, ""},
    };
    // moduleinfo.json is scanned as text: the value is the next quoted text after the Version key,
    // so a number value yields the next key, Name, escapes stay as written, and too few quotes or
    // invalid UTF-8 give way to the other file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto bundle = dir.path() / "B.vst3";
        // The bundle folder is made before any file, so the nothing row still has a bundle to
        // read.
        fs::create_directories(bundle);
        for (const auto& [relative, content] : c.files)
            write_file(bundle / relative, content);
        EXPECT_EQ(bundle_version(bundle), c.expected);
    }
}

TEST(Detect, BinaryPlistBundleVersion) {
    test::TempDir dir;
    // In binary form too, an empty short version falls back to CFBundleVersion.
    test::write_info_plist(dir.path(), {{"CFBundleShortVersionString", ""}, {"CFBundleVersion", "42"}},
                           PlistFormat::Binary);
    EXPECT_EQ(bundle_version(dir.path()), "42");
}

TEST(Detect, JsonKeepsKeyOrderAndReplacesInvalidBytes) {
    TempHome t;
    // A bundle name holding a byte that is not UTF-8.
    const auto bundle = plugin_folder(t, "sysVST3") / "P\xFF.vst3";
    make_bundle(bundle, "1.0");
    const auto found = installed(t.platform(), plugin("P\xFF"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->locations[0].path, bundle.string()); // the real bytes, usable on disk
    // The page text keeps members in written order, version before locations and format, path,
    // version within each, and shows the bad byte as the replacement sequence.
    EXPECT_EQ(to_page_text(to_json(*found)), R"({"version":"1.0","locations":[{"format":"VST3","path":")" +
                                                  plugin_folder(t, "sysVST3").string() +
                                                  "/P\xEF\xBF\xBD.vst3\",\"version\":\"1.0\"}]}");
}

} // namespace
} // namespace kvo::detect
