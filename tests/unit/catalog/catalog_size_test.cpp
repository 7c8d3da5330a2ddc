/*
 * Checks that catalog reading and writing cost grows linearly with size. Each case is built with
 * MANY and with MANY / 10 members, fastest_cpu_times measures both runs, and the larger run must
 * cost less than LINEAR_RATIO_LIMIT times the smaller. The cases cover accepted documents,
 * repeated-key refusals whose exact error text names the path, and a downloads object that is read
 * and then written back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "support/cpu_time.hpp"

namespace kvo::catalog {
namespace {

constexpr int MANY = 100'000;

// `count` members "<prefix>0" ... with string values, each followed by a comma.
std::string members(std::string_view prefix, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += '"' + std::string(prefix) + std::to_string(i) + R"(":"v",)";
    return text;
}

// The three required product keys without braces, so they can be spliced after the generated
// members.
const std::string MIN = R"("id":"a","name":"A","kind":"app")";

TEST(CatalogSize, LargeObjectsAreReadAndRefusedInLinearTime) {
    struct Case {
        const char* what;
        std::string text;
        const char* error; // none when readable
    };
    // Each case with `many` members, read against a tenth of them.
    const auto cases_of = [](int many) -> std::vector<Case> {
        // The repeated key always comes last, so finding it needs the whole key set. In downloads
        // a repeat is allowed and read, not refused.
        return {
            {"unknown product keys", R"({"products":[{)" + members("x", many) + MIN + "}]}", nullptr},
            {"unknown product key repeated last", R"({"products":[{)" + members("x", many) + MIN + R"(,"x0":1}]})",
             "unreadable: `products`: [0] repeated key `x0`"},
            {"known product key repeated last", R"({"products":[{)" + members("x", many) + MIN + R"(,"id":"b"}]})",
             "unreadable: `products`: [0] repeated key `id`"},
            {"unknown top-level keys, products repeated", "{" + members("t", many) + R"("products":[],"products":[]})",
             "unreadable: repeated key `products`"},
            {"unknown Text keys", R"({"products":[{)" + MIN + R"(,"manual":{)" + members("m", many) + R"("vi":"v"}}]})",
             nullptr},
            {"downloads members, macos repeated",
             R"({"products":[{)" + MIN + R"(,"downloads":{"macos":"first",)" + members("d", many) + R"("macos":"last"}}]})",
             nullptr},
        };
    };
    const auto cases = cases_of(MANY), smaller = cases_of(MANY / 10);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto check = [](const Case& c) {
            const auto result = read_document(c.text);
            if (c.error) {
                ASSERT_FALSE(result) << c.what;
                EXPECT_EQ(result.error(), c.error) << c.what;
            } else {
                EXPECT_TRUE(result) << c.what << ": " << result.error();
            }
        };
        const auto took = test::fastest_cpu_times({[&] { check(smaller[i]); }, [&] { check(c); }});
        EXPECT_LT(took[1], test::LINEAR_RATIO_LIMIT * took[0])
            << c.what << ": " << MANY / 10 << " members " << took[0].count() / 1e6 << " ms of CPU, " << MANY << " "
            << took[1].count() / 1e6 << " ms";
    }
}

// A product gets MANY "d" members plus "macos", which is 100,001 downloads, and the repeated
// "macos" keeps its last value. Writing that product must also scale linearly, and d99999 is the
// last generated key.
TEST(CatalogSize, ProductWithManyDownloadsIsWrittenInLinearTime) {
    const auto product_of = [](int many) {
        const auto catalog =
            read_document(R"({"products":[{)" + MIN + R"(,"downloads":{"macos":"first",)" + members("d", many) +
                          R"("macos":"last"}}]})");
        EXPECT_TRUE(catalog) << catalog.error();
        return catalog ? catalog->products.at(0) : Product{};
    };
    const Product product = product_of(MANY), smaller = product_of(MANY / 10);
    ASSERT_EQ(product.downloads.size(), MANY + 1u);
    EXPECT_EQ(product.downloads.at("macos"), "last");

    Json object;
    const auto took = test::fastest_cpu_times({[&] {
                                                   Json small = Json::object();
                                                   write_product(small, smaller);
                                               },
                                               [&] {
                                                   object = Json::object();
                                                   write_product(object, product);
                                               }});
    EXPECT_LT(took[1], test::LINEAR_RATIO_LIMIT * took[0])
        << MANY / 10 << " downloads " << took[0].count() / 1e6 << " ms of CPU, " << MANY << " " << took[1].count() / 1e6 << " ms";
    const Json& downloads = object.at("downloads");
    ASSERT_EQ(downloads.size(), MANY + 1u);
    EXPECT_EQ(downloads.at("macos"), "last");
    EXPECT_EQ(downloads.at("d99999"), "v");
}

} // namespace
} // namespace kvo::catalog
