#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/cpu_time.hpp"

namespace kvo {
namespace {

// An object text of `count` members "k0" ... written in that order, each holding its number.
std::string many_members(std::size_t count, std::string_view tail = "") {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += tail;
    return text + "}";
}

TEST(ParseOrdered, ReadsWhatJsonParseReadsInTheSameOrder) {
    const std::vector<std::string> texts = {
        "{}", "[]", "1", "-2.5e3", "18446744073709551615", "\"\\u00e9\\n\"", "null", " true ",
        R"({"b": 1, "a": 2, "c": {"z": [1, 2], "y": null}})",
        // A repeated name keeps its first place and its last value, at every depth.
        R"({"a": 1, "b": 2, "a": 3})",
        R"({"x": [{"y": 1, "z": 2, "y": {"w": 0}}], "x": [true]})",
        R"({"a": {"deep": 1}, "a": 2, "b": [], "b": {"c": 3, "c": 4}})",
        // Past the size where names are hashed: repeats early, late and of the last name.
        many_members(40, R"(,"k3":"again","k39":[],"k0":{"k0":0,"k0":1},"new":1,"k20":null)"),
        "[" + many_members(9, R"(,"k8":8.5)") + "," + many_members(8, R"(,"k0":-1)") + "]",
    };
    for (const auto& text : texts) {
        auto ordered = parse_ordered(text);
        ASSERT_TRUE(ordered) << text;
        auto expected = Json::parse(text);
        EXPECT_EQ(*ordered, expected) << text;
        EXPECT_EQ(ordered->dump(), expected.dump()) << text;
    }
}

TEST(ParseOrdered, RefusesWhatJsonParseRefuses) {
    for (const char* text : {"", " ", "{", "{\"a\":1,}", "[1] x", "{\"a\" 1}", "nul", "\"\\x\"", "{1:2}",
                             "/* note */ 1", "[1,]", "{\"a\":1}{}", "\"\xff\""}) {
        EXPECT_FALSE(parse_ordered(text)) << text;
        EXPECT_THROW([[maybe_unused]] auto parsed = Json::parse(text), Json::parse_error) << text;
    }
}

TEST(ParseOrdered, TakesAHundredThousandMembersInLinearTime) {
    // 1.5 MB; ordered_json's own parse searches every name it inserts: ten times the members then
    // take about a hundred times as long, where a linear parse takes about ten.
    const auto small = many_members(10'000);
    const auto text = many_members(100'000, R"(,"k0":"last","k99999":"end")");
    std::optional<Json> parsed;
    const auto took = test::fastest_cpu_times({[&] { ASSERT_TRUE(parse_ordered(small)); },
                                         [&] { parsed = parse_ordered(text); }});
    ASSERT_TRUE(parsed);
    EXPECT_LT(took[1], test::LINEAR_RATIO_LIMIT * took[0]) << "10,000 members: " << took[0].count() / 1e6 << " ms of CPU, 100,000: "
                                     << took[1].count() / 1e6 << " ms";
    ASSERT_EQ(parsed->size(), 100'000u);
    const auto& members = parsed->get_ref<const Json::object_t&>();
    EXPECT_EQ(members.front(), (std::pair<const std::string, Json>("k0", "last")));
    EXPECT_EQ(members.back(), (std::pair<const std::string, Json>("k99999", "end")));
    EXPECT_EQ(parsed->at("k50000"), 50000);
}

} // namespace
} // namespace kvo
