/*
 * Tests for Hub: looking up an entry by id with find, swapping the whole entry list with replace,
 * building a page state with state_from, and the busy flag taken through BusyGuard or through
 * try_begin_busy and end_busy. Every lookup and state reads the list last handed to replace. A Hub
 * that has never been given a list answers "unknown" for any id.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/hub.hpp"
#include "support/temp_home.hpp"

namespace kvo {
namespace {

// Builds a plugin-kind entry. Leaving out the last two arguments gives a product with no release
// and no error text.
HubEntry entry(std::string id, std::string name, std::optional<catalog::Latest> latest = std::nullopt,
               std::string error = "") {
    HubEntry e;
    e.product.id = std::move(id);
    e.product.name = std::move(name);
    e.product.kind = "plugin";
    e.latest = std::move(latest);
    e.error = std::move(error);
    return e;
}

TEST(Hub, FindBeforeAnyLoadIsUnknown) {
    Hub hub;
    // The empty id fails the same way as a real-looking one, so "" gets no special match.
    for (const char* id : {"", "kvo-glimra"}) {
        auto found = find(hub, id);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), "unknown");
    }
}

TEST(Hub, FindMatchesTheFirstEntryByteForByte) {
    Hub hub;
    // Id "a" appears twice. find must return the first entry with its release, not "second". "b"
    // carries a feed error and is still found.
    hub.replace({entry("a", "first", catalog::Latest{"1.0", "n", "u"}), entry("a", "second"),
                 entry("b", "B", std::nullopt, "network")});
    auto a = find(hub, "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->product.name, "first");
    EXPECT_EQ(a->latest, (catalog::Latest{"1.0", "n", "u"}));
    auto b = find(hub, "b");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->latest);
    // Matching is exact. A different case, a leading or trailing space, or a longer id all miss.
    for (const char* id : {"A", "a ", " a", "ab"})
        EXPECT_EQ(find(hub, id).error(), "unknown") << id;

    // replace throws away the earlier list instead of merging into it, so "a" is gone.
    hub.replace({entry("c", "C")});
    EXPECT_FALSE(find(hub, "a"));
    EXPECT_TRUE(find(hub, "c"));
}

TEST(Hub, StateOfAnEmptyListKeepsAnySource) {
    test::TempHome t;
    Hub hub;
    // The source text is written back as given, including an empty text and one with non-ASCII
    // bytes. os and hub_version come from the platform and the build.
    for (const char* source : {"online", "", "anything \xC3\xBC"}) {
        const auto state = state_from(hub, source, t.platform());
        EXPECT_EQ(to_page_text(to_json(state)),
                  std::string(R"({"source":")") + source + R"(","os":"macos","hub_version":"1.2.9","products":[]})");
    }
}

TEST(Hub, StateHasOneViewPerEntryInOrder) {
    test::TempHome t;
    Hub hub;
    // Unlike find, state_from keeps duplicate ids and does not sort: three entries give three
    // views in list order.
    hub.replace({entry("z", "Z"), entry("a", "A"), entry("z", "Z2")});
    const auto state = state_from(hub, "cache", t.platform());
    ASSERT_EQ(state.products.size(), 3u);
    EXPECT_EQ(state.products[0].product.name, "Z");
    EXPECT_EQ(state.products[1].product.name, "A");
    EXPECT_EQ(state.products[2].product.name, "Z2");
}

TEST(Hub, BusyFlagIsExclusiveAndAlwaysCleared) {
    Hub hub;
    EXPECT_FALSE(hub.busy());
    {
        BusyGuard first(hub);
        EXPECT_TRUE(first.acquired());
        EXPECT_TRUE(hub.busy());
        // A second guard on a busy hub is refused instead of waiting.
        BusyGuard second(hub);
        EXPECT_FALSE(second.acquired());
    } // the refused guard must not clear the flag before the holder ends
    EXPECT_FALSE(hub.busy());

    try {
        // The guard's destructor clears the flag even when the body leaves by an exception.
        BusyGuard guard(hub);
        ASSERT_TRUE(guard.acquired());
        throw std::runtime_error("body failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(hub.busy());

    // The raw calls follow the same rule: try_begin_busy succeeds only while the flag is clear,
    // and end_busy clears it.
    EXPECT_TRUE(hub.try_begin_busy());
    EXPECT_FALSE(hub.try_begin_busy());
    hub.end_busy();
    EXPECT_TRUE(hub.try_begin_busy());
}

TEST(Hub, RefusedGuardLeavesTheHolderBusy) {
    Hub hub;
    BusyGuard holder(hub);
    { BusyGuard refused(hub); }
    EXPECT_TRUE(hub.busy());
}

} // namespace
} // namespace kvo
