/*
 * Tests dispatch's routing and argument checks. Names outside its command set return false,
 * leaving them to the shell. Bad arguments get an error naming the command and the first failing
 * key before any body runs. call passes dispatch a callback that fulfils a promise and then blocks
 * on the future, so immediate replies and replies from a task are read the same way.
 */
#include <gtest/gtest.h>

#include <future>

#include "lib/dispatch.hpp"
#include "lib/hub.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

namespace kvo {
namespace {

struct Answer {
    bool known = false;
    std::optional<Result<Json>> reply;
};

// Runs one call and waits for its answer (asynchronous commands answer from a task).
Answer call(std::string_view name, const Json& args) {
    // A single FakeApp and Hub are shared by every call in the process.
    static test::FakeApp app;
    static Hub hub;
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    Answer answer;
    // The callback holds its own reference to the promise, so it stays valid wherever the reply is
    // sent from.
    answer.known = dispatch(app, hub, name, args, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
    // Only known names are waited on.
    if (answer.known)
        answer.reply = future.get();
    return answer;
}

TEST(Dispatch, UnknownNamesAreLeftToTheShell) {
    // Names are matched exactly: other letter case, a trailing space and the empty string all
    // count as unknown.
    for (const char* name : {"hub_foo", "Hub_load", "HUB_LOAD", "hub_load ", "", "account_Load"})
        EXPECT_FALSE(call(name, Json::object()).known) << name;
}

TEST(Dispatch, BadArgumentsAreRefusedBeforeAnyBodyRuns) {
    struct Case {
        const char* command;
        Json args;
        const char* key; // the key the error must name
    };
    const Case cases[] = {
        {"hub_rescan", Json::object(), "source"},
        {"hub_rescan", {{"source", 3}}, "source"},
        {"hub_install", {{"ids", "a"}}, "ids"},
        {"hub_install", {{"ids", {"a", 1}}}, "ids"},
        {"hub_install", Json(nullptr), "ids"},
        {"hub_reveal", {{"path", 1}}, "id"},                  // first failing argument wins
        {"hub_reveal", {{"id", "x"}, {"path", nullptr}}, "path"},
        {"hub_manual", {{"id", "x"}, {"en", "true"}}, "en"},
        {"account_verify_code", {{"email", "e"}, {"code", "1"}, {"name", 2}, {"consent", 1}}, "name"},
        {"account_profile", {{"job", "j"}, {"source", "s"}, {"studioClients", 5}, {"lang", "vi"}}, "studioClients"},
        {"account_profile", {{"job", "j"}, {"source", "s"}}, "lang"},
        {"report_bug", {{"product", "p"}, {"version", "v"}, {"message", "m"}, {"extra", ""}, {"images", Json::object()}}, "images"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer.known) << c.command;
        ASSERT_FALSE(answer.reply->has_value()) << c.command << " " << c.args.dump();
        // The key's opening backtick must sit at index 13, right after "invalid args ", for
        // example "invalid args `ids`".
        EXPECT_EQ(answer.reply->error().find(std::string("`") + c.key + "`"), std::string("invalid args `").size() - 1)
            << answer.reply->error();
        EXPECT_NE(answer.reply->error().find(c.command), std::string::npos);
    }
}

// A missing or null studioClients passes the checks; the not_signed_in reply shows that the body
// ran.
TEST(Dispatch, StudioClientsMayBeMissingOrNull) {
    test::TempHome home; // no account stored: the body answers without any request
    for (Json args : {Json{{"job", "j"}, {"source", "s"}, {"lang", "vi"}},
                      Json{{"job", "j"}, {"source", "s"}, {"studioClients", nullptr}, {"lang", "vi"}}}) {
        auto answer = call("account_profile", args);
        ASSERT_TRUE(answer.known);
        // The body ran: it found no account.
        ASSERT_FALSE(answer.reply->has_value());
        EXPECT_EQ(answer.reply->error(), "not_signed_in");
    }
}

} // namespace
} // namespace kvo
