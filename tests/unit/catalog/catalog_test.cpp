/*
 * Tests read_document and write_product for the catalog. A strictness table sets out which texts
 * are readable, and the later tests check defaults, the array forms, the fixed order of the 22
 * written product keys, a write-then-read round trip, and the contents of the built-in catalog
 * from built_in_text. The doc, MIN and nested helpers build documents around a single product.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.hpp"

namespace kvo::catalog {
namespace {

// Wraps one product text in a document with a one-item products list.
std::string doc(const std::string& product) { return R"({"products":[)" + product + "]}"; }
// The closing brace is left off so that cases can append members.
const std::string MIN = R"({"id":"a","name":"A","kind":"app")";

// For example, nested(2) gives "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Known keys refuse null or wrong types. Any repeated record key, known or unknown, refuses the
// document, but values under unknown keys may repeat keys freely. Downloads members must be
// strings, and a repeat among them is allowed. Product arrays hold 3 to 22 items, Text arrays at
// most 2 and catalog arrays at most 2. Nesting of 125 inside "x" makes 128 levels with the
// enclosing object, products array and product, and one more level is refused.
TEST(CatalogReader, StrictnessTable) {
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {"minimal document", doc(MIN + "}"), true},
        {"empty product list", R"({"products":[]})", true},
        {"empty object", "{}", true},
        {"missing kind", doc(R"({"id":"a","name":"A"})"), false},
        {"missing id", doc(R"({"name":"A","kind":"app"})"), false},
        {"key case matters", doc(R"({"ID":"a","name":"A","kind":"app"})"), false},
        {"unknown kind is read", doc(R"({"id":"a","name":"A","kind":"tool"})"), true},
        {"null optional key", doc(MIN + R"(,"feed":null})"), false},
        {"null required key", doc(R"({"id":null,"name":"A","kind":"app"})"), false},
        {"null base_url", R"({"base_url":null,"products":[]})", false},
        {"null products", R"({"products":null})", false},
        {"null Text member", doc(MIN + R"(,"manual":{"vi":null}})"), false},
        {"soon as string", doc(MIN + R"(,"soon":"true"})"), false},
        {"soon as number", doc(MIN + R"(,"soon":1})"), false},
        {"id as number", doc(R"({"id":1,"name":"A","kind":"app"})"), false},
        {"formats as string", doc(MIN + R"(,"formats":"VST3"})"), false},
        {"formats holding a number", doc(MIN + R"(,"formats":["VST3",3]})"), false},
        {"features lines as string", doc(MIN + R"(,"features":{"vi":"x"}})"), false},
        {"Text as string", doc(MIN + R"(,"tagline":"x"})"), false},
        {"products as object", R"({"products":{}})", false},
        {"document is a string", R"("x")", false},
        {"one bad row spoils all", R"({"products":[)" + MIN + R"(},{"id":"b","name":"B","kind":"app","hidden":0}]})",
         false},
        {"repeated top-level key", R"({"products":[],"products":[]})", false},
        {"repeated base_url", R"({"base_url":"a","base_url":"a","products":[]})", false},
        {"repeated product key", doc(R"({"id":"a","id":"a","name":"A","kind":"app"})"), false},
        {"repeated Text key", doc(MIN + R"(,"manual":{"vi":"a","vi":"b"}})"), false},
        {"repeated downloads member", doc(MIN + R"(,"downloads":{"macos":"a","macos":"b"}})"), true},
        {"downloads member not a string", doc(MIN + R"(,"downloads":{"macos":1}})"), false},
        {"downloads member null", doc(MIN + R"(,"downloads":{"macos":null}})"), false},
        {"downloads as array", doc(MIN + R"(,"downloads":["a"]})"), false},
        {"unknown top-level number", R"({"schema":1,"products":[]})", true},
        {"unknown key null", doc(MIN + R"(,"extra":null})"), true},
        {"unknown key nested with repeats", doc(MIN + R"(,"x":{"k":[null,{"k":1,"k":2}]}})"), true}, // not a record
        {"unknown key in Text", doc(MIN + R"(,"manual":{"fr":1,"vi":"a"}})"), true},
        {"unknown key repeated", doc(MIN + R"(,"x":1,"x":2})"), false},
        {"unknown top-level key repeated", R"({"schema":1,"products":[],"schema":1})", false},
        {"unknown Text key repeated", doc(MIN + R"(,"manual":{"fr":1,"fr":1}})"), false},
        {"trailing white space", doc(MIN + "}") + " \n\t\r", true},
        {"trailing text", doc(MIN + "}") + " x", false},
        {"second value", doc(MIN + "}") + "{}", false},
        {"byte-order mark", "\xEF\xBB\xBF" + doc(MIN + "}"), false},
        {"empty text", "", false},
        {"not JSON", "{products:[]}", false},
        {"invalid UTF-8 in a string", doc(R"({"id":"a)" "\xFF" R"(","name":"A","kind":"app"})"), false},
        {"nesting at the limit", doc(MIN + R"(,"x":)" + nested(125) + "}"), true},
        {"nesting past the limit", doc(MIN + R"(,"x":)" + nested(126) + "}"), false},
        {"product array of three", doc(R"(["a","A","plugin"])"), true},
        {"product array of two", doc(R"(["a","A"])"), false},
        {"product array of all 22",
         doc(R"(["a","A","plugin","i","c",[],[],[],[],false,false,[],"b","n","w",[],"f","k",{},[],[],false])"), true},
        {"product array of 23",
         doc(R"(["a","A","plugin","i","c",[],[],[],[],false,false,[],"b","n","w",[],"f","k",{},[],[],false,false])"),
         false},
        {"Text array of two", doc(MIN + R"(,"manual":["v","e"]})"), true},
        {"Text array of three", doc(MIN + R"(,"manual":["v","e","x"]})"), false},
        {"TextList array", doc(MIN + R"(,"features":[["a"],["b"]]})"), true},
        {"catalog array of two", R"(["https://h/",[)" + MIN + "}]]", true},
        {"catalog array empty", "[]", true},
        {"catalog array of three", R"(["",[],1])", false},
    };
    for (const auto& c : cases) {
        const auto result = read_document(c.text);
        EXPECT_EQ(result.has_value(), c.readable) << c.what << (result ? "" : ": " + result.error());
    }
}

// The unknown "schema" is ignored, and every absent key keeps its Product default.
TEST(CatalogReader, AbsentKeysTakeTheirDefaults) {
    const auto catalog = read_document(R"({"schema":7,"products":[)" + MIN + R"(,"manual":{"vi":"m"}}]})");
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(catalog->base_url, "");
    ASSERT_EQ(catalog->products.size(), 1u);
    Product expected;
    expected.id = "a";
    expected.name = "A";
    expected.kind = "app";
    expected.manual.vi = "m";
    EXPECT_EQ(catalog->products[0], expected);
}

// An array catalog holds base_url and then the products. An array product of three items sets id,
// name and kind. The later "macos" wins, and a one-item Text array fills only vi.
TEST(CatalogReader, ArrayFormsAndRepeatedDownloads) {
    const auto catalog = read_document(
        R"(["https://h/",[["a","A","plugin"],)" + MIN +
        R"(,"downloads":{"macos":"first","windows":"w","macos":"second"},"tagline":["v"]}]])");
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(catalog->base_url, "https://h/");
    ASSERT_EQ(catalog->products.size(), 2u);
    EXPECT_EQ(catalog->products[0].kind, "plugin");
    EXPECT_EQ(catalog->products[0].feed, "");
    EXPECT_EQ(catalog->products[1].downloads.at("macos"), "second");
    EXPECT_EQ(catalog->products[1].downloads.at("windows"), "w");
    EXPECT_EQ(catalog->products[1].tagline, (Text{"v", ""}));
}

// Every one of the PRODUCT_KEY_COUNT keys is written, defaults included, in this fixed order.
TEST(CatalogWriter, ProductReadWithThreeKeysWritesAll22InOrder) {
    const auto catalog = read_document(doc(MIN + "}"));
    ASSERT_TRUE(catalog);
    Json object = Json::object();
    write_product(object, catalog->products[0]);
    EXPECT_EQ(to_page_text(object),
              R"({"id":"a","name":"A","kind":"app","icon":"","color":"","category":{"vi":"","en":""},)"
              R"("tagline":{"vi":"","en":""},"description":{"vi":"","en":""},"formats":[],"soon":false,)"
              R"("aax_shipped":false,"features":{"vi":[],"en":[]},"bundle":"","app_name":"","win_exe":"",)"
              R"("win_silent_args":[],"feed":"","feed_kind":"","downloads":{},"pkg_ids":[],)"
              R"("manual":{"vi":"","en":""},"hidden":false})");
    EXPECT_EQ(object.size(), PRODUCT_KEY_COUNT);
}

TEST(CatalogWriter, WrittenProductReadsBackEqual) {
    Product p;
    p.id = "x";
    p.name = "X";
    p.kind = "plugin";
    p.icon = "bus";
    p.color = "#010203";
    p.category = {"c-vi", "c-en"};
    p.formats = {"VST3", "AU"};
    p.soon = true;
    p.aax_shipped = true;
    p.features = {{"a", "b"}, {"c"}};
    p.bundle = "X";
    p.win_silent_args = {"/S"};
    p.feed = "updates/x.json";
    p.downloads = {{"macos", "m.dmg"}, {"windows", "w.exe"}};
    p.pkg_ids = {"com.x"};
    p.manual = {"https://m/", "https://m/en.html"};
    p.hidden = true;
    Json object = Json::object();
    write_product(object, p);
    const auto back = read_document(R"({"products":[)" + object.dump() + "]}");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->products.at(0), p);
    // A Latest is written as an object with its three fields in order.
    EXPECT_EQ(to_page_text(to_json(Latest{"1.0", "n", "u"})), R"({"version":"1.0","notes":"n","url":"u"})");
}

// Expects five rows with fixed ids, kinds, icons, colours and feeds, and base_url taken from the
// settings.
TEST(BuiltInCatalog, ReadsBackWithItsRows) {
    Settings settings;
    settings.catalog_base_url = "https://static.example.test/p/";
    settings.shell_feed_kind = "shellfeed";
    const std::string text = built_in_text(settings);
    EXPECT_NE(text.find("\n  \"schema\": 1,\n  \"base_url\""), std::string::npos) << "indented by two spaces";

    const auto catalog = read_document(text);
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(catalog->base_url, settings.catalog_base_url);
    ASSERT_EQ(catalog->products.size(), 5u);

    struct Row {
        const char* id;
        const char* name;
        const char* kind;
        bool soon;
        const char* icon;
        const char* color;
        const char* feed;
    };
    const Row rows[] = {
        {"kvo-glimra", "KVO Glimra", "plugin", false, "bus", "#f0913a", "updates/kvo-glimra.json"},
        {"kvo-vossel", "KVO Vossel", "plugin", true, "vocal", "#e4d8bd", "updates/kvo-vossel.json"},
        {"kvo-tamrik", "KVO Tamrik", "plugin", false, "meter", "#5bd68a", "updates/kvo-tamrik.json"},
        {"pellow", "Pellow", "app", false, "app", "#cfcabe", "updates/latest.json"},
        {"nadrel", "KVO Nadrel", "app", true, "app", "#ff5d4f", "updates/nadrel-latest.json"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const Product& p = catalog->products[i];
        const Row& r = rows[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(p.id, r.id);
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.kind, r.kind);
        EXPECT_EQ(p.soon, r.soon);
        EXPECT_EQ(p.icon, r.icon);
        EXPECT_EQ(p.color, r.color);
        EXPECT_EQ(p.feed, r.feed);
        EXPECT_FALSE(p.hidden);
        EXPECT_FALSE(p.aax_shipped);
        EXPECT_FALSE(p.category.vi.empty() || p.category.en.empty());
        EXPECT_FALSE(p.description.vi.empty() || p.description.en.empty());
        // Plugin rows use the name as bundle and carry three pkg_ids built from the id, with no
        // downloads. App rows use the name as app_name and take the feed kind from
        // settings.shell_feed_kind, with "/S" and two downloads.
        if (p.kind == "plugin") {
            EXPECT_EQ(p.bundle, p.name);
            EXPECT_EQ(p.feed_kind, "plugin");
            const std::string prefix = "com.morvainaudio." + p.id;
            EXPECT_EQ(p.pkg_ids, (std::vector<std::string>{prefix + ".vst3", prefix + ".au", prefix + ".aax"}));
            EXPECT_TRUE(p.downloads.empty());
            EXPECT_TRUE(p.app_name.empty());
        } else {
            EXPECT_EQ(p.app_name, p.name);
            EXPECT_EQ(p.feed_kind, "shellfeed");
            EXPECT_TRUE(p.formats.empty());
            EXPECT_EQ(p.win_silent_args, std::vector<std::string>{"/S"});
            EXPECT_EQ(p.downloads.size(), 2u);
            EXPECT_TRUE(p.bundle.empty());
        }
    }
    const auto& glimra = catalog->products[0];
    EXPECT_EQ(glimra.formats, (std::vector<std::string>{"VST3", "AU"}));
    // Manual addresses are base_url + "manual/<id>/", with "en.html" added for English.
    EXPECT_EQ(glimra.manual, (Text{"https://static.example.test/p/manual/kvo-glimra/",
                                   "https://static.example.test/p/manual/kvo-glimra/en.html"}));
    EXPECT_TRUE(catalog->products[1].formats.empty());
    EXPECT_EQ(catalog->products[1].manual, Text{});
    EXPECT_EQ(catalog->products[1].tagline, Text{});
    const auto& tamrik = catalog->products[2];
    EXPECT_EQ(tamrik.features.vi.size(), 6u);
    EXPECT_EQ(tamrik.features.en.size(), 6u);
    EXPECT_EQ(tamrik.manual.en, "https://static.example.test/p/manual/kvo-tamrik/en.html");
    EXPECT_EQ(catalog->products[3].win_exe, "pellow.exe");
    EXPECT_EQ(catalog->products[3].downloads.at("macos"), "download/Pellow_mac.dmg");
    EXPECT_EQ(catalog->products[3].downloads.at("windows"), "download/Pellow_win_setup.exe");
    EXPECT_EQ(catalog->products[4].win_exe, "kvo-nadrel.exe");
    EXPECT_EQ(catalog->products[4].downloads.at("macos"), "download/KVONadrel_mac.dmg");
    EXPECT_EQ(catalog->products[4].downloads.at("windows"), "download/KVONadrel_win_setup.exe");
}

} // namespace
} // namespace kvo::catalog
