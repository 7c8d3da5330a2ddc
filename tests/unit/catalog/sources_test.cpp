/*
 * Tests the catalog layer's addresses, fetching, parsing and loading. local_path turns an address
 * into a file path, or into nullopt for web addresses. resolve joins relative paths onto a base,
 * and fetch_text reads web or local text within MAX_TEXT_BYTES, mapping failures to codes. parse
 * keeps only usable products, and load tries the override variable, the online catalog, a cache
 * file under HOME and the built-in catalog, in that order. The Load fixture gives each test a
 * loopback hosting, a temporary HOME and an unset override.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "catalog/sources.hpp"
#include "support/hosting.hpp"
#include "support/temp_home.hpp"

namespace kvo::catalog {
namespace {

using test::HttpReply;
using test::Hosting;

// The UTF-8 bytes expected wherever undecodable input has been replaced.
const std::string FFFD = "\xEF\xBF\xBD";

// Reads raw bytes, so the cache can be compared byte for byte with the text that was received.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LocalPath, NamesTheFileOfAnAddress) {
    struct Case {
        std::string address;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"http://h/x.json", std::nullopt},
        {"https://h/x.json", std::nullopt},
        {"HTTPS://h/x.json", "HTTPS://h/x.json"}, // only the lowercase prefixes are web addresses
        {"ftp://h/x.json", "ftp://h/x.json"},
        {"/tmp/x.json", "/tmp/x.json"},
        {"rel/x.json", "rel/x.json"},
        {"", ""},
        {"file://", ""},
        {"file:///tmp/a%20b.dmg", "/tmp/a b.dmg"},
        {"file:///tmp/a%2fb%2F", "/tmp/a/b/"},
        {"file:///tmp/x.json?a=1#frag", "/tmp/x.json"},
        {"file:///tmp/x#a?b", "/tmp/x"},
        {"file:///tmp/100%zz", "/tmp/100%zz"},
        {"file:///tmp/a%4", "/tmp/a%4"},
        {"file:///tmp/a%%41", "/tmp/a%A"},
        {"file:///tmp/%\xC3\xA9", "/tmp/%\xC3\xA9"},
        {"file:///tmp/%FFx", "/tmp/" + FFFD + "x"},
        {"file:///tmp/%E2%82", "/tmp/" + FFFD},
        {"file:///tmp/%C3%A9", "/tmp/\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_path(c.address), c.path) << c.address;
}

// An empty base falls back to the settings' catalog_base_url, a base without a trailing slash gets
// one, an empty path gives an empty result, and a path that is already a file or web address is
// returned unchanged.
TEST(Resolve, PlacesRelativeAddressesUnderTheBase) {
    Settings settings = built_in_settings();
    settings.catalog_base_url = "https://hosting.example/plugins/";
    struct Case {
        const char* base;
        const char* path;
        std::string expected;
    };
    // Other paths are joined as plain text, so a leading slash gives a double slash and ../ is not
    // collapsed.
    const Case cases[] = {
        {"https://a", "b", "https://a/b"},
        {"https://a/", "b", "https://a/b"},
        {"https://a/", "", ""},
        {"", "", ""},
        {"", "updates/x.json", "https://hosting.example/plugins/updates/x.json"},
        {"https://a/", "file:///tmp/f.json", "file:///tmp/f.json"},
        {"https://a/", "https://b/c", "https://b/c"},
        {"https://a/", "/tmp/f.json", "https://a//tmp/f.json"},
        {"https://a/x/", "../y", "https://a/x/../y"},
        {"file:///srv/", "updates/x.json", "file:///srv/updates/x.json"},
        {"/srv/hosting/", "updates/x.json", "/srv/hosting/updates/x.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(settings, c.base, c.path), c.expected) << c.base << " + " << c.path;
}

// A 2xx status gives the body, 404 gives not_found, and other 4xx and 5xx statuses give server.
// Redirects are followed to their final status: a ten-hop chain succeeds, eleven hops give
// network, and so does a body cut short. A latin1 body is not converted, so its invalid byte
// becomes the replacement sequence.
TEST(FetchText, StatusesAndFailuresGiveTheirCodes) {
    Hosting hosting;
    auto& server = hosting.server();
    server.route("/ok", HttpReply::text(200, "body"));
    server.route("/empty", HttpReply::text(204, ""));
    server.route("/missing", HttpReply::text(404, "gone"));
    server.route("/forbidden", HttpReply::text(403, "no"));
    server.route("/broken", HttpReply::text(500, "boom"));
    server.route("/moved", HttpReply::redirect("/ok", 301));
    server.route("/moved-missing", HttpReply::redirect("/missing"));
    server.route("/latin1", HttpReply::text(200, "caf\xE9", "text/plain; charset=iso-8859-1"));
    server.route("/chain/*", [](const test::HttpRequest& request) {
        // The path is /chain/N, so the characters from index 7 on are N; each hop redirects to N-1
        // until 0 answers end.
        const int n = std::stoi(request.path.substr(7));
        return n == 0 ? HttpReply::text(200, "end") : HttpReply::redirect("/chain/" + std::to_string(n - 1));
    });
    HttpReply cut = HttpReply::text(200, std::string(1000, 'x'));
    // The server stops after 10 of the 1000 bytes it promised, so the reply arrives incomplete.
    cut.cut_after = 10;
    server.route("/cut", cut);

    struct Case {
        const char* path;
        Result<std::string> expected;
    };
    const Case cases[] = {
        {"/ok", "body"},
        {"/empty", ""},
        {"/missing", Err("not_found")},
        {"/forbidden", Err("server")},
        {"/broken", Err("server")},
        {"/moved", "body"},
        {"/moved-missing", Err("not_found")},
        {"/latin1", "caf" + FFFD},
        {"/chain/10", "end"},
        {"/chain/11", Err("network")},
        {"/cut", Err("network")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch_text(server.url(c.path)), c.expected) << c.path;

    // Every recorded request, each redirect hop included, carried the client's User-Agent.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("User-Agent"), "KVO-Hub/1.2.9") << request.target;
}

// The server is gone before the fetch, so the connection is refused and the code is network rather
// than not_found.
TEST(FetchText, ClosedPortIsANetworkFailure) {
    std::string address;
    {
        test::HttpServer gone;
        address = gone.url("/catalog.json");
    }
    EXPECT_EQ(fetch_text(address), Err("network"));
}

TEST(FetchText, LocalFilesMustBeStrictUtf8) {
    test::TempDir dir;
    test::write_file(dir.path() / "good.json", "{\"a\":\"\xC3\xA9\"}");
    test::write_file(dir.path() / "bad.json", "caf\xE9");
    test::write_file(dir.path() / "a b.json", "spaced");
    const auto base = dir.path().string();

    struct Case {
        std::string address;
        Result<std::string> expected;
    };
    const Case cases[] = {
        {base + "/good.json", "{\"a\":\"\xC3\xA9\"}"},
        {"file://" + base + "/a%20b.json?x=1#y", "spaced"},
        {base + "/bad.json", Err("not_found")},
        {base + "/none.json", Err("not_found")},
        {base, Err("not_found")}, // a folder
        {"", Err("not_found")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch_text(c.address), c.expected) << c.address;
}

// A catalog or feed may name any local path: only a regular file within the bound is read,
// so a device, a FIFO or a huge file can neither exhaust memory nor block the load.
TEST(FetchText, LocalReadsTakeRegularFilesWithinTheBound) {
    test::TempDir dir;
    const auto base = dir.path().string();
    test::write_file(dir.path() / "good.json", "good");
    test::write_file(dir.path() / "full.json", std::string(MAX_TEXT_BYTES, 'x'));
    test::write_file(dir.path() / "huge.json", std::string(MAX_TEXT_BYTES + 1, 'x'));
    // The FIFO never gets a writer, so any read of it would wait; its case finishes only if
    // fetch_text rejects it by file type.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // The link points at a regular file, so following it yields that file's text.
    std::filesystem::create_symlink(dir.path() / "good.json", dir.path() / "link.json");

    struct Case {
        std::string address;
        Result<std::string> expected;
    };
    // A file of exactly MAX_TEXT_BYTES is read whole, while one byte more gives not_found. A NUL
    // in the path, raw or written as %00, also fails.
    const Case cases[] = {
        {base + "/link.json", "good"}, // a link to a regular file is that file
        {base + "/full.json", std::string(MAX_TEXT_BYTES, 'x')},
        {base + "/huge.json", Err("not_found")},
        {base + "/fifo", Err("not_found")},
        {"file://" + base + "/fifo", Err("not_found")},
        {"/dev/zero", Err("not_found")},
        {"file:///dev/null", Err("not_found")},
        {"file://" + base + "/good.json%00.x", Err("not_found")}, // not the shorter path before the NUL
        {base + "/good.json" + std::string(1, '\0') + ".x", Err("not_found")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch_text(c.address), c.expected) << c.address;
}

// On the web, a body of exactly MAX_TEXT_BYTES is accepted, while one byte more, or a chunked body
// 64 times the bound, gives server.
TEST(FetchText, WebBodiesStopAtTheBound) {
    Hosting hosting;
    auto& server = hosting.server();
    server.route("/full", HttpReply::generated_body(MAX_TEXT_BYTES));
    server.route("/huge", HttpReply::generated_body(MAX_TEXT_BYTES + 1));
    HttpReply chunked = HttpReply::generated_body(64 * MAX_TEXT_BYTES);
    chunked.framing = HttpReply::Framing::chunked;
    server.route("/endless", chunked);

    auto full = fetch_text(server.url("/full"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), MAX_TEXT_BYTES);
    EXPECT_EQ(fetch_text(server.url("/huge")), Err("server"));
    EXPECT_EQ(fetch_text(server.url("/endless")), Err("server"));
}

// The address holds a literal space; the request must arrive percent-encoded as %20 to match the
// route, and only once.
TEST(FetchText, ASpaceIsSentEncodedAndTheAddressKept) {
    Hosting hosting;
    hosting.put("updates/KVO%20Glimra.json", HttpReply::text(200, "spaced"));
    EXPECT_EQ(fetch_text(hosting.url_of("updates/KVO Glimra.json")), "spaced");
    EXPECT_EQ(hosting.requests_to("updates/KVO%20Glimra.json").size(), 1u);
}

// A row is kept only with a non-empty id, a kind such as plugin or app (tool and Plugin are
// dropped) and no hidden flag; surviving rows keep their order. Parsing fails when no row
// survives, products is empty or absent, the only row has a null feed, or the text is not JSON.
TEST(Parse, KeepsOnlyUsableProducts) {
    auto row = [](const char* id, const char* kind, bool hidden = false) {
        Json r = Json::object();
        r["id"] = id;
        r["name"] = "N";
        r["kind"] = kind;
        if (hidden)
            r["hidden"] = true;
        return r;
    };
    auto catalog = parse(test::catalog_text(
        {row("a", "plugin"), row("", "plugin"), row("b", "tool"), row("c", "app", true), row("d", "app")},
        "https://b/"));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->base_url, "https://b/");
    ASSERT_EQ(catalog->products.size(), 2u);
    EXPECT_EQ(catalog->products[0].id, "a");
    EXPECT_EQ(catalog->products[1].id, "d");

    EXPECT_FALSE(parse(test::catalog_text({row("", "plugin"), row("b", "Plugin"), row("c", "app", true)})));
    EXPECT_FALSE(parse(R"({"products":[]})"));
    EXPECT_FALSE(parse(R"({"base_url":"x"})"));
    EXPECT_FALSE(parse(R"({"products":[{"id":"a","name":"N","kind":"app","feed":null}]})"));
    EXPECT_FALSE(parse("not json"));
}

// The built-in text parses to five products and takes its base from the built-in settings.
TEST(Parse, BuiltInCatalogGivesAllFiveProducts) {
    auto catalog = parse(built_in_text(built_in_settings()));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->products.size(), 5u);
    EXPECT_EQ(catalog->base_url, built_in_settings().catalog_base_url);
}

// The load's sources in order, against a loopback hosting and a temporary HOME.
class Load : public ::testing::Test {
protected:
    Hosting hosting;
    test::TempHome home;
    // The override variable is unset for every test unless a case sets it, so load goes on to the
    // online catalog.
    test::ScopedEnv override_unset{OVERRIDE_VARIABLE, std::nullopt};
    // The cache sits under the temporary HOME; tests write it to prepare a case and read it to
    // check what load stored.
    std::filesystem::path cache = home.home() / "Library/Application Support/MorvainAudio/Hub/catalog.json";

    // A catalog with a single plugin row, whose id tells which source load used.
    static std::string one_product(const char* id) { return test::catalog_text({test::plugin_row(id)}); }

    // Loads with the hosting's settings, so the online catalog comes from the loopback server.
    Loaded load_now() { return load(hosting.settings()); }
};

TEST_F(Load, OnlineCatalogIsUsedAndCachedAsReceived) {
    // A dropped row stays in the cache: the text is kept as it came.
    Json hidden = test::plugin_row("hidden");
    hidden["hidden"] = true;
    const std::string text = test::catalog_text({test::plugin_row("a"), hidden});
    hosting.put_catalog(text);

    auto loaded = load_now();
    EXPECT_EQ(loaded.source, "online");
    ASSERT_EQ(loaded.catalog.products.size(), 1u);
    EXPECT_EQ(loaded.catalog.products[0].id, "a");
    EXPECT_EQ(read_all(cache), text);

    auto requests = hosting.requests_to("catalog.json");
    ASSERT_EQ(requests.size(), 1u);
    // The catalog request carries no t= query, unlike feed requests.
    EXPECT_EQ(requests[0].target, "/catalog.json"); // no query
    EXPECT_EQ(requests[0].header("User-Agent"), "KVO-Hub/1.2.9");
}

// Both a 404 and a 500 from the hosting fall back to the cached catalog.
TEST_F(Load, CacheIsUsedWhenTheHostingFails) {
    test::write_file(cache, one_product("cached"));
    for (auto status : {404, 500}) {
        hosting.put_catalog(HttpReply::text(status, "x"));
        auto loaded = load_now();
        EXPECT_EQ(loaded.source, "cache") << status;
        ASSERT_EQ(loaded.catalog.products.size(), 1u);
        EXPECT_EQ(loaded.catalog.products[0].id, "cached");
    }
}

// A catalog that parses to no usable product counts as a failure: the cache serves the load and
// keeps its old content.
TEST_F(Load, UnusableOnlineCatalogIsNotCached) {
    test::write_file(cache, one_product("cached"));
    Json hidden = test::plugin_row("h");
    hidden["hidden"] = true;
    hosting.put_catalog(test::catalog_text({hidden}));
    EXPECT_EQ(load_now().source, "cache");
    EXPECT_EQ(read_all(cache), one_product("cached"));
}

TEST_F(Load, BuiltInCatalogComesLast) {
    // Nothing online; the cache is absent, then present but unusable.
    auto loaded = load_now();
    EXPECT_EQ(loaded.source, "bundled");
    EXPECT_EQ(loaded.catalog.products.size(), 5u);
    // The built-in catalog takes its base from the hosting's settings, not from a fixed address.
    EXPECT_EQ(loaded.catalog.base_url, hosting.base_url());
    // Falling back to the built-in catalog writes no cache file.
    EXPECT_FALSE(std::filesystem::exists(cache));

    // Truncated JSON, an empty product list and invalid UTF-8 in the cache all skip to the
    // built-in catalog.
    for (std::string bad : {std::string("{"), std::string("{\"products\":[]}"), std::string("caf\xE9")}) {
        test::write_file(cache, bad);
        EXPECT_EQ(load_now().source, "bundled");
    }
}

// The override is used only when it yields a usable catalog, whether given as a path, a file
// address or a web address; any failure, including a FIFO or a device, drops silently to the
// online catalog.
TEST_F(Load, OverrideWinsAndFailsSilently) {
    test::TempDir dir;
    test::write_file(dir.path() / "dev.json", one_product("dev"));
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    hosting.put_catalog(one_product("online"));
    hosting.put("dev.json", HttpReply::json(one_product("devweb")));

    struct Case {
        std::string value;
        const char* source;
        const char* id;
    };
    const Case cases[] = {
        {(dir.path() / "dev.json").string(), "dev", "dev"},
        {"file://" + (dir.path() / "dev.json").string(), "dev", "dev"},
        {hosting.url_of("dev.json"), "dev", "devweb"},
        {(dir.path() / "none.json").string(), "online", "online"},
        {hosting.url_of("none.json"), "online", "online"},
        {"", "online", "online"},
        {"caf\xE9", "online", "online"}, // not valid Unicode: as if unset
        {"/dev/zero", "online", "online"},           // read by the same rule as any local catalog
        {(dir.path() / "fifo").string(), "online", "online"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv set(OVERRIDE_VARIABLE, c.value);
        auto loaded = load_now();
        EXPECT_EQ(loaded.source, c.source) << c.value;
        ASSERT_FALSE(loaded.catalog.products.empty());
        EXPECT_EQ(loaded.catalog.products[0].id, c.id) << c.value;
    }
}

// With neither HOME nor USERPROFILE set there is no cache path: the online catalog still loads,
// and a hosting failure goes straight to the built-in catalog.
TEST_F(Load, WithoutHomeThereIsNoCache) {
    test::ScopedEnv no_home("HOME", std::nullopt);
    test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    EXPECT_FALSE(cache_path());
    hosting.put_catalog(one_product("online"));
    EXPECT_EQ(load_now().source, "online");
    hosting.put_catalog(HttpReply::text(500, ""));
    EXPECT_EQ(load_now().source, "bundled");
}

TEST_F(Load, CacheThatCannotBeWrittenChangesNothing) {
    // A file where the cache's folder belongs.
    test::write_file(cache.parent_path(), "not a folder");
    hosting.put_catalog(one_product("online"));
    auto loaded = load_now();
    // The failed cache write leaves the online result as it was.
    EXPECT_EQ(loaded.source, "online");
    EXPECT_EQ(loaded.catalog.products[0].id, "online");
}

} // namespace
} // namespace kvo::catalog
