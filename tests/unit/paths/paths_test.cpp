/*
 * Tests paths: kvo_root and download_dir are derived from HOME or USERPROFILE. plugin_dirs lists
 * system folders under the platform's system root plus user folders under the home.
 * is_plain_component accepts a single safe file-name part. ScopedEnv sets or unsets a variable for
 * its scope, so each case sees exactly the environment it states.
 */
#include <gtest/gtest.h>

#include "paths/paths.hpp"
#include "support/temp_home.hpp"

namespace kvo::paths {
namespace {

using test::ScopedEnv;
namespace fs = std::filesystem;

// Only system_root is set, so the system folders in plugin_dirs start with the given root.
platform::Platform platform_at(const char* root) {
    platform::Platform p;
    p.system_root = root;
    return p;
}

// Writes one "folder format extension" line per entry, so the whole list, order included, is
// compared as one string.
std::string folders(const std::vector<PluginDir>& dirs) {
    std::string out;
    for (const auto& d : dirs)
        out += d.folder.string() + " " + d.format + " " + d.extension + "\n";
    return out;
}

TEST(Paths, HomeRuleAndTheFoldersBuiltOnIt) {
    struct Case {
        const char* what;
        std::optional<std::string> home;
        std::optional<std::string> profile;
        // HOME is used whenever it is set, even when empty, and USERPROFILE only without it.
        // Neither gives no root and no downloads folder. An empty HOME gives relative paths. A
        // trailing separator is not doubled.
        std::optional<std::string> root; // expected kvo_root, none when no home folder
        std::string user_vst3;           // expected third plug-in folder; empty: only three folders
    };
    const Case cases[] = {
        {"HOME alone", "/Users/h", std::nullopt, "/Users/h/Library/Application Support/MorvainAudio",
         "/Users/h/Library/Audio/Plug-Ins/VST3"},
        {"USERPROFILE alone", std::nullopt, "/Users/x", "/Users/x/Library/Application Support/MorvainAudio",
         "/Users/x/Library/Audio/Plug-Ins/VST3"},
        {"both: HOME wins", "/Users/h", "/Users/x", "/Users/h/Library/Application Support/MorvainAudio",
         "/Users/h/Library/Audio/Plug-Ins/VST3"},
        {"neither", std::nullopt, std::nullopt, std::nullopt, ""},
        {"HOME empty counts as set", "", "/Users/x", "Library/Application Support/MorvainAudio",
         "Library/Audio/Plug-Ins/VST3"},
        {"trailing separator", "/Users/h/", std::nullopt, "/Users/h/Library/Application Support/MorvainAudio",
         "/Users/h/Library/Audio/Plug-Ins/VST3"},
    };
    const auto platform = platform_at("/sys-root");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv home("HOME", c.home);
        ScopedEnv profile("USERPROFILE", c.profile);

        const auto root = kvo_root();
        ASSERT_EQ(root.has_value(), c.root.has_value());
        const auto downloads = download_dir();
        ASSERT_EQ(downloads.has_value(), c.root.has_value());
        if (c.root) {
            EXPECT_EQ(root->string(), *c.root);
            EXPECT_EQ(downloads->string(), *c.root + "/Hub/Downloads");
        }

        // Order: system VST3, system AU, then the user's VST3 and AU when there is a home, and
        // last AAX, which is only ever the system folder.
        std::string expected = "/sys-root/Library/Audio/Plug-Ins/VST3 VST3 vst3\n"
                               "/sys-root/Library/Audio/Plug-Ins/Components AU component\n";
        if (!c.user_vst3.empty()) {
            // Dropping the four characters "VST3" leaves the user's Plug-Ins folder. For example,
            // "/Users/h/Library/Audio/Plug-Ins/VST3" gives "/Users/h/Library/Audio/Plug-Ins/", and
            // Components is appended to it.
            const std::string user = c.user_vst3.substr(0, c.user_vst3.size() - 4);
            expected += c.user_vst3 + " VST3 vst3\n" + user + "Components AU component\n";
        }
        expected += "/sys-root/Library/Application Support/Avid/Audio/Plug-Ins AAX aaxplugin\n";
        EXPECT_EQ(folders(plugin_dirs(platform)), expected);
    }
}

// The home is read again on each call instead of being kept from the first one.
TEST(Paths, ChangedHomeTakesEffectAtTheNextCall) {
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv home("HOME", "/a");
    EXPECT_EQ(kvo_root()->string(), "/a/Library/Application Support/MorvainAudio");
    ::setenv("HOME", "/b", 1);
    EXPECT_EQ(kvo_root()->string(), "/b/Library/Application Support/MorvainAudio");
}

TEST(Paths, PlainComponent) {
    // Spaces, extra dots and a backslash are allowed. A part fails when it is empty, is "." or
    // "..", or contains "/" or a NUL byte, which the three-byte string_view keeps.
    for (std::string_view ok : {"KVO Glimra", "a.b", "...", " ", "a\\b"})
        EXPECT_TRUE(is_plain_component(ok)) << ok;
    for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                 std::string_view("a/b"), std::string_view("/"), std::string_view("../x"),
                                 std::string_view("a\0b", 3)})
        EXPECT_FALSE(is_plain_component(bad)) << bad;
}

} // namespace
} // namespace kvo::paths
