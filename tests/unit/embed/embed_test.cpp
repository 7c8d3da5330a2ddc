/*
 * Tests the embedded asset table against the page build output it was made from: every file on
 * disk has a row with matching bytes, keys are sorted and unique, the expected groups of files are
 * there, and lookup, content_type_for and script_digests answer as the rows show. files_on_disk
 * reads the output folder into a map keyed like the table, and key_matching finds a hashed file
 * name by pattern.
 */
#include "embed/embedded.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using namespace kvo::embedded;

namespace {

// The page build output the table was made from (the build writes it into its own folder).
const fs::path k_dist = fs::path(KVO_BINARY_DIR) / "page" / "dist";

// Keys are "/" plus the generic relative path, so dist/tex/a.png becomes /tex/a.png, the form
// lookup takes; folders and other non-regular entries are skipped.
std::map<std::string, std::string> files_on_disk() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(k_dist)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files["/" + entry.path().lexically_relative(k_dist).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Returns the first table key the whole pattern matches, or an empty string when none does;
// callers assert it is not empty.
std::string key_matching(const std::string& pattern) {
    const std::regex re(pattern);
    for (const auto& file : table()) {
        if (std::regex_match(std::string(file.key), re)) return std::string(file.key);
    }
    return {};
}

} // namespace

TEST(EmbeddedTable, HoldsEveryFileOfThePageOutputAndUnpacksItToItsBytes) {
    const auto disk = files_on_disk();
    ASSERT_FALSE(disk.empty());
    // Equal sizes plus every disk file found mean the table holds nothing extra.
    ASSERT_EQ(table().size(), disk.size());
    for (const auto& [key, bytes] : disk) {
        const auto asset = lookup(key);
        ASSERT_TRUE(asset) << key;
        EXPECT_EQ(asset->bytes, bytes) << key;
    }
}

TEST(EmbeddedTable, KeysAreSortedAndUnique) {
    const auto rows = table();
    // adjacent_find with >= stops at the first pair not strictly rising; none means sorted without
    // duplicates.
    EXPECT_TRUE(std::ranges::adjacent_find(rows, [](const File& a, const File& b) { return a.key >= b.key; }) ==
                rows.end());
}

TEST(EmbeddedTable, HoldsThePagesFiles) {
    std::map<std::string, int> groups;
    // Font names carry an optional tight variant, a subset, a weight and an eight-character hash;
    // tight fonts must weigh 600 or more and the others 300 or more.
    const std::regex font(R"(/assets/inter(-tight)?-(latin|vietnamese)-(\d00)-normal-[A-Za-z0-9_-]{8}\.woff2?)");
    for (const auto& file : table()) {
        const std::string key(file.key);
        std::smatch m;
        if (std::regex_match(key, m, font)) {
            const int weight = std::stoi(m[3]);
            const bool tight = m[1].matched;
            EXPECT_TRUE(tight ? weight >= 600 : weight >= 300) << key;
            ++groups["font"];
        } else if (std::regex_match(key, std::regex(R"(/assets/index-[A-Za-z0-9_-]{8}\.(js|css))"))) {
            // The hashed script and stylesheet count under .js and .css, so their hash part does
            // not matter.
            ++groups[key.substr(key.rfind('.'))];
        } else {
            // Every other file counts under its own key, so any extra or missing file shows in the
            // map comparison.
            ++groups[key];
        }
    }
    const std::map<std::string, int> expected{
        {"font", 44}, {".js", 1}, {".css", 1}, {"/index.html", 1}, {"/logo.png", 1},
        {"/tex/brushed.png", 1}, {"/tex/cheek-left.png", 1}, {"/tex/cheek-right.png", 1},
        {"/tex/screw0.png", 1}, {"/tex/screw1.png", 1}, {"/tex/screw2.png", 1}, {"/tex/screw3.png", 1},
        {"/brand/logo-trang-hub.svg", 1}, {"/brand/chu-ky-trang.svg", 1},
    };
    EXPECT_EQ(groups, expected);
    // 44 fonts, the two hashed files and eleven named ones make 57.
    EXPECT_EQ(table().size(), 57u);
}

TEST(EmbeddedTable, IndexUnpacksToTheExactDocument) {
    const std::string script = key_matching(R"(/assets/index-.{8}\.js)");
    const std::string style = key_matching(R"(/assets/index-.{8}\.css)");
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(style.empty());
    const auto index = lookup("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->content_type, "text/html");
    // The document must name exactly the script and stylesheet that are in the table.
    EXPECT_EQ(index->bytes, "<!doctype html>\n"
                            "<html lang=\"vi\">\n"
                            "  <head>\n"
                            "    <meta charset=\"UTF-8\" />\n"
                            "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
                            "    <title>KVO Hub</title>\n"
                            "    <script type=\"module\" crossorigin src=\"" +
                                script +
                                "\"></script>\n"
                                "    <link rel=\"stylesheet\" crossorigin href=\"" +
                                style +
                                "\">\n"
                                "  </head>\n"
                                "  <body>\n"
                                "    <div id=\"root\"></div>\n"
                                "  </body>\n"
                                "</html>\n");
    EXPECT_EQ(index->bytes.size(), 392u);
}

TEST(EmbeddedTable, StylesheetNamesFontsAndTexturesThatAreInTheTable) {
    const auto css = lookup(key_matching(R"(/assets/index-.{8}\.css)"));
    ASSERT_TRUE(css);
    // Captures the target of each url(...), with or without double quotes.
    const std::regex url(R"(url\(\"?([^)\"]+)\"?\))");
    int named = 0;
    for (auto it = std::sregex_iterator(css->bytes.begin(), css->bytes.end(), url); it != std::sregex_iterator();
         ++it) {
        const std::string name = (*it)[1].str();
        if (name.starts_with("data:"))
            continue; // drawn from the stylesheet itself, never fetched
        EXPECT_TRUE(lookup(name)) << name;
        ++named;
    }
    EXPECT_GE(named, 45); // 44 fonts and the brushed metal at least
    EXPECT_EQ(css->bytes.find("unicode-range"), std::string::npos);
}

TEST(EmbeddedTable, ContentTypeFollowsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-AbCdEf12.js", "text/javascript"},
        {"/assets/index-AbCdEf12.css", "text/css"},
        {"/assets/inter-latin-300-normal-AbCdEf12.woff2", "font/woff2"},
        {"/assets/inter-latin-300-normal-AbCdEf12.woff", "font/woff"},
        {"/tex/brushed.png", "image/png"},
        {"/brand/chu-ky-trang.svg", "image/svg+xml"},
        {"/manifest.json", "application/json"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/LOGO.PNG", "image/png"},
        {"/README", "application/octet-stream"},
        {"/a.b/file", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    // The type comes from the last component's last extension, ignoring case: LOGO.PNG is
    // image/png, archive.tar.gz and a dot only in a folder name give octet-stream.
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;

    for (const auto& file : table()) {
        const auto asset = lookup(file.key);
        ASSERT_TRUE(asset) << file.key;
        EXPECT_EQ(asset->content_type, content_type_for(file.key));
        // Every embedded file needs a known type, so a new kind of file also needs an entry in
        // content_type_for.
        EXPECT_NE(asset->content_type, "application/octet-stream") << file.key;
    }
}

TEST(EmbeddedTable, PathsWithoutARowAreNotFound) {
    // lookup matches keys exactly, with no change of case, slashes, dot segments or query text.
    for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "/index.htm",
                             "//index.html", "/index.html?x=1", "/tex/", "/tex", "/assets/../index.html",
                             "/missing.png"}) {
        EXPECT_FALSE(lookup(path)) << path;
    }
}

TEST(EmbeddedTable, ScriptDigestNamesThePageScript) {
    ASSERT_EQ(script_digests().size(), 1u);
    const std::string_view digest = script_digests()[0];
    // 53 characters: the quoted sha256- prefix of eight, the 44 base64 characters of a 32-byte
    // digest and the closing quote.
    EXPECT_EQ(digest.size(), 53u);
    EXPECT_TRUE(digest.starts_with("'sha256-") && digest.ends_with("='"));
}
