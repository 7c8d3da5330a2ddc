/*
 * Tests read_page_call, which turns page text holding a JSON object with "cmd" and optional "args"
 * into a call or refuses it with NOT_A_PAGE_CALL. It also tests that reading and routing a call
 * with 100,000 argument keys takes time linear in its size. The LargeCall fixture builds
 * ShellCommands over a stub host and an updater whose fetch always fails. It then measures the CPU
 * time from the text to the answer that route hands back.
 */
#include "shell/bridge_call.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "lib/hub.hpp"
#include "shell/shell_commands.hpp"
#include "support/cpu_time.hpp"
#include "support/fake_app.hpp"

namespace kvo::shell {
namespace {

TEST(PageCall, ReadsTheCommandAndItsArgumentsInThePagesOrder) {
    struct Case {
        const char* text;
        const char* name;
        const char* args; // as written back
    };
    // Missing or null args become {}. args may be any JSON type and keeps its written key order.
    // With duplicate keys, the last value wins, at the first key's place. Surrounding whitespace,
    // an empty command name and unknown members are accepted.
    const Case cases[] = {
        {R"({"cmd":"hub_load"})", "hub_load", "{}"},
        {R"({"cmd":"hub_load","args":null})", "hub_load", "{}"},
        {R"({"args":{"b":1,"a":[2]},"cmd":"open_link"})", "open_link", R"({"b":1,"a":[2]})"},
        {R"({"cmd":"x","args":[1,"a"]})", "x", R"([1,"a"])"},
        {R"({"cmd":"x","args":"text"})", "x", R"("text")"},
        {R"( {"cmd":"a","cmd":"b","args":{"k":1,"j":2,"k":3}} )", "b", R"({"k":3,"j":2})"},
        {R"({"cmd":"","extra":{}})", "", "{}"},
    };
    for (const auto& c : cases) {
        auto call = read_page_call(c.text);
        ASSERT_TRUE(call) << c.text;
        EXPECT_EQ(call->name, c.name) << c.text;
        EXPECT_EQ(call->args.dump(), c.args) << c.text;
    }
}

TEST(PageCall, RefusesATextThatIsNoCall) {
    // Refused: text that is not JSON, a value that is not an object, a missing, null or non-string
    // cmd, trailing text or a trailing comma.
    for (const char* text : {"", "cmd", "[]", R"(["hub_load"])", R"("hub_load")", R"({"args":{}})", R"({"cmd":1})",
                             R"({"cmd":null})", R"({"cmd":"hub_load"} x)", R"({"cmd":"hub_load",})", "null"}) {
        auto call = read_page_call(text);
        ASSERT_FALSE(call) << text;
        EXPECT_EQ(call.error(), NOT_A_PAGE_CALL) << text;
    }
}

// A host that does nothing: channel messages are dropped and restart succeeds at once.
class Host : public ShellHost {
public:
    Runtime& runtime() override { return m_runtime; }
    void send_channel(std::uint64_t, const Json&) override {}
    Result<void> restart() override { return {}; }

private:
    Runtime m_runtime;
};

// A page call of 100,000 argument keys (2 MB of text) answered the way the bridge does it:
// the text read, then routed to the shell's commands or the dispatcher.
class LargeCall : public ::testing::Test {
protected:
    // Members are built in declaration order, so context, host and updater exist before commands
    // is bound to them. The updater's fetch fails at once, so no call reaches the network.
    LargeCall()
        : context(run::inner({})),
          updater(updater::Config{.feed_url = "https://updates.example/none.json",
                                  .fetch = [](const net::Request&, const std::function<bool(const net::Head&)>&,
                                              const std::function<bool(std::string_view)>&)
                                      -> tl::expected<net::Head, net::Error> { return tl::unexpected(net::Error{}); }}),
          commands(context, host, updater) {}

    // Each key is followed by a comma, so last_members must be non-empty. For example, keys 2 with
    // "x":1 gives {"cmd":"n","args":{"unused0":"value","unused1":"value","x":1}}.
    static std::string message(std::string_view name, std::string_view last_members, int keys) {
        std::string text = R"({"cmd":")" + std::string(name) + R"(","args":{)";
        for (int i = 0; i < keys; ++i)
            text += R"("unused)" + std::to_string(i) + R"(":"value",)";
        return text + std::string(last_members) + "}}";
    }

    // The answer, and the CPU time from the text to the answer.
    std::pair<Result<Json>, std::chrono::nanoseconds> answer(const std::string& text) {
        // CPU time, so time spent waiting on other processes does not count.
        const auto start = test::cpu_now();
        std::optional<Result<Json>> answer;
        auto call = read_page_call(text);
        if (!call)
            answer = Err(call.error());
        else
            route(commands, app, hub, "main", call->name, call->args,
                  [&](Result<Json> result) { answer = std::move(result); });
        return {answer.value_or(Err("no answer")), test::cpu_now() - start};
    }

    Context context;
    Host host;
    updater::Updater updater;
    ShellCommands commands;
    test::FakeApp app;
    Hub hub;
};

TEST_F(LargeCall, IsAnsweredInLinearTime) {
    struct Case {
        const char* name;
        const char* last_members; // after the 100,000 unknown keys
        Result<Json> expected;
    };
    const Case cases[] = {
        {"open_link", R"("key":"no such link")", Err("bad_link")},
        {"account_cancel_google", R"("x":1)", Json()},
        {"hub_manual", R"("id":"kvo-glimra","unused7":1)", Err(invalid_argument("hub_manual", "en", "missing required key"))},
        {"report_bug", R"("product":"p","version":"1","message":"m","extra":"","images":{})",
         Err(invalid_argument("report_bug", "images", "expected an array"))},
        {"plugin:event|listen", R"("event":3)", Err(invalid_argument("plugin:event|listen", "event", "expected a string"))},
        {"plugin:window|set_size", R"("width":1)", Err(not_allowed("main", "plugin:window|set_size"))},
    };
    // Against a tenth of the keys, the fastest of three interleaved rounds each: a call that
    // searched the arguments for every key read would take about a hundred times as long, a
    // linear one about ten (about 0.35 s of 100,000 keys in a debug build, 36 ms optimised).
    for (const auto& c : cases) {
        const std::string small = message(c.name, c.last_members, 10'000);
        const std::string large = message(c.name, c.last_members, 100'000);
        // Taking the fastest of three rounds for each size cuts the effect of other work on the
        // machine.
        auto fastest_small = std::chrono::nanoseconds::max(), fastest_large = fastest_small;
        for (int round = 0; round < 3; ++round) {
            auto [small_answer, small_took] = answer(small);
            auto [large_answer, large_took] = answer(large);
            EXPECT_EQ(small_answer, c.expected) << c.name << " of 10,000 keys";
            EXPECT_EQ(large_answer, c.expected) << c.name;
            fastest_small = std::min(fastest_small, small_took);
            fastest_large = std::min(fastest_large, large_took);
        }
        // Ten times the keys should cost about ten times the CPU. LINEAR_RATIO_LIMIT caps the
        // ratio well below the roughly hundredfold of a quadratic search.
        EXPECT_LT(fastest_large, test::LINEAR_RATIO_LIMIT * fastest_small) << c.name << ": 10,000 keys " << fastest_small.count() / 1e6
                                                     << " ms of CPU, 100,000 keys " << fastest_large.count() / 1e6 << " ms";
    }
}

} // namespace
} // namespace kvo::shell
