#include <gtest/gtest.h>

#include <chrono>

#include "catalog/catalog.hpp"

namespace kvo::catalog {
namespace {

using namespace std::chrono_literals;

constexpr int MANY = 100'000;

// `count` members "<prefix>0" ... with string values, each followed by a comma.
std::string members(std::string_view prefix, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += '"' + std::string(prefix) + std::to_string(i) + R"(":"v",)";
    return text;
}

const std::string MIN = R"("id":"a","name":"A","kind":"app")";

TEST(CatalogSize, LargeObjectsAreReadAndRefusedInLinearTime) {
    struct Case {
        const char* what;
        std::string text;
        const char* error; // none when readable
    };
    const Case cases[] = {
        {"unknown product keys", R"({"products":[{)" + members("x", MANY) + MIN + "}]}", nullptr},
        {"unknown product key repeated last", R"({"products":[{)" + members("x", MANY) + MIN + R"(,"x0":1}]})",
         "unreadable: `products`: [0] repeated key `x0`"},
        {"known product key repeated last", R"({"products":[{)" + members("x", MANY) + MIN + R"(,"id":"b"}]})",
         "unreadable: `products`: [0] repeated key `id`"},
        {"unknown top-level keys, products repeated", "{" + members("t", MANY) + R"("products":[],"products":[]})",
         "unreadable: repeated key `products`"},
        {"unknown Text keys", R"({"products":[{)" + MIN + R"(,"manual":{)" + members("m", MANY) + R"("vi":"v"}}]})",
         nullptr},
        {"downloads members, macos repeated",
         R"({"products":[{)" + MIN + R"(,"downloads":{"macos":"first",)" + members("d", MANY) + R"("macos":"last"}}]})",
         nullptr},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = read_document(c.text);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.error) {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), c.error) << c.what;
        } else {
            EXPECT_TRUE(result) << c.what << ": " << result.error();
        }
        EXPECT_LT(took, 5s) << c.what;
    }
}

TEST(CatalogSize, ProductWithManyDownloadsIsWrittenInLinearTime) {
    const auto catalog =
        read_document(R"({"products":[{)" + MIN + R"(,"downloads":{"macos":"first",)" + members("d", MANY) +
                      R"("macos":"last"}}]})");
    ASSERT_TRUE(catalog) << catalog.error();
    const Product& product = catalog->products.at(0);
    ASSERT_EQ(product.downloads.size(), MANY + 1u);
    EXPECT_EQ(product.downloads.at("macos"), "last");

    const auto start = std::chrono::steady_clock::now();
    Json object = Json::object();
    write_product(object, product);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 5s);
    const Json& downloads = object.at("downloads");
    ASSERT_EQ(downloads.size(), MANY + 1u);
    EXPECT_EQ(downloads.at("macos"), "last");
    EXPECT_EQ(downloads.at("d99999"), "v");
}

} // namespace
} // namespace kvo::catalog
