/*
 * Tests ShellCommands and route() against a FakeHost that logs channel messages and answers, with
 * an updater whose network is a scripted map from address to body. The fixture rebuilds the
 * updater and the commands together through use_feed. call() waits on a promise because
 * asynchronous commands answer from runtime threads. The tests pin the main window's allow-list,
 * the difference between refused and unknown commands, the plugin commands the page uses, and the
 * order of updater channel messages before the final answer.
 */
#include "shell/shell_commands.hpp"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "lib/hub.hpp"
#include "support/fake_app.hpp"
#include "unit/updater/fixtures.hpp"

namespace kvo::shell {
namespace {

using namespace std::chrono_literals;

// Records channel messages and answers in the order they were made.
class FakeHost : public ShellHost {
public:
    // A real Runtime, so commands that run asynchronously have real threads to answer from.
    Runtime& runtime() override { return m_runtime; }
    void send_channel(std::uint64_t channel, const Json& message) override {
        // Logs "channel N event", with an empty event when the message has none, so tests can
        // check its order against answers.
        record("channel " + std::to_string(channel) + " " + message.value("event", std::string()));
    }
    Result<void> restart() override {
        // Counts calls and hands back restart_result; as constructed it lets the first restart
        // succeed, and a test sets an error to see it passed through.
        ++restarts;
        return restart_result;
    }
    void record(std::string entry) {
        // The lock is needed because runtime threads log while the test thread reads the log.
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(entry));
    }
    std::vector<std::string> log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

    int restarts = 0;
    Result<void> restart_result;

private:
    Runtime m_runtime;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// A network that answers a feed and an archive by address.
updater::Fetcher scripted(std::map<std::string, std::string> bodies) {
    return [bodies](const net::Request& request, const std::function<bool(const net::Head&)>& on_head,
                    const std::function<bool(std::string_view)>& on_body) -> tl::expected<net::Head, net::Error> {
        // Unknown addresses answer 404 with no length and no body, and known ones answer 200 with
        // the body's size.
        auto found = bodies.find(request.url);
        net::Head head{found == bodies.end() ? 404 : 200, std::nullopt, request.url};
        if (found != bodies.end())
            head.content_length = found->second.size();
        // When the head is refused, no body is delivered, but the head is still returned as
        // success.
        if (!on_head(head))
            return head;
        // The body goes out in 4-byte pieces, so 10 bytes arrive as 4, 4 and 2, and delivery stops
        // early when the receiver refuses a piece.
        if (found != bodies.end())
            for (std::size_t at = 0; at < found->second.size(); at += 4)
                if (!on_body(std::string_view(found->second).substr(at, 4)))
                    break;
        return head;
    };
}

// The addresses the scripted network knows; a feed that names ARCHIVE as its url makes the updater
// download it.
constexpr const char* FEED = "https://updates.example/hub-latest.json";
constexpr const char* ARCHIVE = "https://updates.example/kvo-hub-9.9.9.tar.gz";

class ShellCommandsTest : public ::testing::Test {
protected:
    // No page files are given, and the default feed offers the current version, so a check finds
    // nothing newer.
    ShellCommandsTest() : context(run::inner({})) { use_feed(R"({"version": "1.2.9", "url": "x", "signature": ""})"); }

    // The archive body defaults to text that no test signs, so any signature over other bytes
    // fails verification.
    void use_feed(const std::string& feed, std::string archive = "not the signed bytes") {
        updater = std::make_unique<updater::Updater>(updater::Config{
            .feed_url = FEED,
            .pubkey = keys.pubkey_base64(),
            .current_version = "1.2.9",
            .target = "/nonexistent",
            .fetch = scripted({{FEED, feed}, {ARCHIVE, std::move(archive)}}),
        });
        commands = std::make_unique<ShellCommands>(context, host, *updater);
    }

    // Calls and waits for the one answer (async commands answer from a runtime thread).
    Result<Json> call(std::string_view window, std::string_view name, Json args = Json::object()) {
        // Shared so that the promise outlives a timed-out wait, because the callback keeps its own
        // copy if it answers after call() has returned.
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        commands->call(window, name, args, [this, answer](Result<Json> result) {
            // Logged under the host's lock, so the log orders answers against channel messages.
            host.record("answer");
            answer->set_value(std::move(result));
        });
        // A missing answer becomes an error after 60 seconds instead of hanging the suite.
        if (future.wait_for(60s) != std::future_status::ready)
            return Err("no answer");
        return future.get();
    }

    Result<Json> routed(std::string_view window, std::string_view name, Json args = Json::object()) {
        std::optional<Result<Json>> answer;
        route(*commands, app, hub, window, name, args, [&](Result<Json> result) { answer = std::move(result); });
        // route() is expected to answer before it returns here, and if it does not, the result
        // reads as "no answer".
        return answer.value_or(Err("no answer"));
    }

    test::updater_fixtures::KeyPair keys;
    Context context;
    FakeHost host;
    test::FakeApp app;
    Hub hub;
    // Members are destroyed in reverse order, so the commands go before the updater, and both go
    // before the host and context they were given.
    std::unique_ptr<updater::Updater> updater;
    std::unique_ptr<ShellCommands> commands;
};

TEST(AllowedCommands, GrantsMainTheDefaultSetsAndRestartOnly) {
    auto allowed = allowed_commands();
    EXPECT_EQ(allowed.size(), 102u);
    EXPECT_EQ(std::set<std::string_view>(allowed.begin(), allowed.end()).size(), 102u) << "no name twice";

    std::map<std::string_view, int> per_group;
    for (auto name : allowed) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        // The group sits between the 7-character "plugin:" prefix and '|', for example "window" in
        // "plugin:window|close".
        auto group = name.substr(7, name.find('|') - 7);
        ++per_group[group];
        if (group == "window") {
            auto command = name.substr(name.find('|') + 1);
            // No window command that begins with set_ may be granted, and names starting with is_
            // always pass.
            EXPECT_TRUE(command.starts_with("is_") || !command.starts_with("set_")) << name;
        }
    }
    // The counts add up to 102: 8+4+5+22+9+1+16+4+4+28+1.
    std::map<std::string_view, int> expected{{"app", 8},   {"event", 4},   {"image", 5},    {"menu", 22},
                                             {"path", 9},  {"resources", 1}, {"tray", 16},  {"updater", 4},
                                             {"webview", 4}, {"window", 28}, {"process", 1}};
    EXPECT_EQ(per_group, expected);
}

TEST_F(ShellCommandsTest, RefusesWhatIsNotGrantedWithItsOwnError) {
    // None of these is granted to main, including malformed names with no '|'. Each is refused
    // with the not_allowed error for that window and name.
    for (const char* name : {"plugin:process|exit", "plugin:window|set_size", "plugin:window|set_title",
                             "plugin:window|close", "plugin:window|hide", "plugin:shell|open", "plugin:", "plugin:event"}) {
        auto answer = call("main", name);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), not_allowed("main", name));
    }
    // Granted commands are granted to "main" only.
    auto other = call("settings", "plugin:app|version");
    // A name granted to main is still refused when it comes from another window.
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), not_allowed("settings", "plugin:app|version"));
    EXPECT_EQ(host.restarts, 0);
}

TEST_F(ShellCommandsTest, AllowedButNotCarriedOutIsNotFound) {
    // These are on the list but have no handler, so they fail as not found rather than as refused.
    for (const char* name : {"plugin:window|is_maximized", "plugin:window|internal_toggle_maximize",
                             "plugin:tray|new", "plugin:menu|popup", "plugin:event|emit", "plugin:app|register_listener"}) {
        auto answer = call("main", name);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), command_not_found(name));
    }
}

TEST_F(ShellCommandsTest, CarriesOutTheCommandsThePageUses) {
    EXPECT_EQ(call("main", "plugin:app|name"), Json("KVO Hub"));
    EXPECT_EQ(call("main", "plugin:app|version"), Json("1.2.9"));
    EXPECT_EQ(call("main", "plugin:app|identifier"), Json("com.morvainaudio.hub"));

    // Each listen answers a fresh unsigned id, even for the same event, and unlisten with one of
    // them answers null.
    auto first = call("main", "plugin:event|listen", {{"event", "hub-progress"}});
    auto second = call("main", "plugin:event|listen", {{"event", "hub-progress"}});
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->is_number_unsigned());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(call("main", "plugin:event|unlisten", {{"event", "hub-progress"}, {"eventId", *first}}), Json());
    EXPECT_FALSE(call("main", "plugin:event|listen", Json::object())) << "event is required";
    EXPECT_EQ(call("main", "plugin:resources|close", {{"rid", 3}}), Json());

    // Each restart call goes to the host once, and the host's error text comes back unchanged.
    EXPECT_EQ(call("main", "plugin:process|restart"), Json());
    EXPECT_EQ(host.restarts, 1);
    host.restart_result = Err("restart_failed:gone");
    EXPECT_EQ(call("main", "plugin:process|restart"), Result<Json>(Err("restart_failed:gone")));
}

TEST_F(ShellCommandsTest, ProgramCommandsAreNotSubjectToTheList) {
    // From any window the program's commands reach the dispatcher (here: its argument error).
    for (const char* window : {"main", "settings"}) {
        auto answer = routed(window, "hub_rescan");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), invalid_argument("hub_rescan", "source", "missing required key"));
    }
    // Program command names are matched with case kept, so a capital letter makes the name
    // unknown.
    EXPECT_EQ(routed("main", "Hub_rescan"), Result<Json>(Err(command_not_found("Hub_rescan"))));
    EXPECT_EQ(routed("main", "plugin:process|exit"), Result<Json>(Err(not_allowed("main", "plugin:process|exit"))));
}

TEST_F(ShellCommandsTest, UpdaterCheckAnswersNullWhenNothingIsNewer) {
    // The default feed's version equals the current one, so check answers null.
    EXPECT_EQ(call("main", "plugin:updater|check"), Json());
}

TEST_F(ShellCommandsTest, UpdaterMessagesComeThroughTheChannelBeforeTheAnswer) {
    // The signature covers "other bytes" while the archive holds the default body, so the install
    // must fail on the signature.
    const std::string signature = test::updater_fixtures::base64_encode(keys.sign("other bytes"));
    use_feed(Json{{"version", "9.9.9"}, {"url", ARCHIVE}, {"signature", signature}}.dump());

    auto release = call("main", "plugin:updater|check", {{"headers", Json::object()}});
    ASSERT_TRUE(release) << release.error();
    ASSERT_TRUE(release->contains("rid"));
    EXPECT_EQ(release->at("version"), "9.9.9");

    // The onEvent argument names channel 7, which is where the download's messages are sent.
    auto installed = call("main", "plugin:updater|download_and_install",
                          {{"onEvent", {{"__channel", 7}}}, {"rid", release->at("rid")}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), updater::ERR_SIGNATURE) << "the bytes do not match the signature";
    auto log = host.log();
    // The check's answer, then the download's messages on channel 7, then its answer.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.front(), "answer");
    EXPECT_EQ(log[1], "channel 7 Started");
    EXPECT_EQ(log[2], "channel 7 Progress");
    // Whatever follows Started and Progress before the final answer must also be a channel 7
    // message.
    for (std::size_t i = 3; i + 1 < log.size(); ++i)
        EXPECT_TRUE(log[i].starts_with("channel 7 ")) << log[i];
    EXPECT_EQ(log.back(), "answer");

    // An rid that names no release is answered with an error, and a missing rid is answered with
    // an error naming the command and the key.
    EXPECT_EQ(call("main", "plugin:updater|install", {{"rid", 999}}).error(), updater::ERR_NO_RELEASE);
    EXPECT_EQ(call("main", "plugin:updater|download", Json::object()).error(),
              invalid_argument("plugin:updater|download", "rid", "missing required key"));
}

TEST_F(ShellCommandsTest, UpdaterFaultIsAnsweredNotFatal) {
    updater = std::make_unique<updater::Updater>(updater::Config{
        .feed_url = FEED,
        .pubkey = keys.pubkey_base64(),
        .current_version = "1.2.9",
        .target = "/nonexistent",
        .fetch = [](const net::Request&, const std::function<bool(const net::Head&)>&,
                    const std::function<bool(std::string_view)>&) -> tl::expected<net::Head, net::Error> {
            // The fetcher throws instead of returning an error, so the command must catch it and
            // answer "internal_error:" plus the message.
            throw std::runtime_error("network stack broke");
        },
    });
    commands = std::make_unique<ShellCommands>(context, host, *updater);
    EXPECT_EQ(call("main", "plugin:updater|check").error(), "internal_error:network stack broke");
}

} // namespace
} // namespace kvo::shell
