#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/sources.hpp"
#include "lib/commands.hpp"
#include "lib/dispatch.hpp"
#include "lib/hub.hpp"
#include "support/web_service.hpp"

namespace kvo {
namespace {

using namespace std::chrono_literals;

// How one call was answered: on which thread, and whether `dispatch` had come back by then.
struct Observed {
    bool known = false;
    bool answered_in_dispatch = false;
    bool answered_on_caller = false;
    Result<Json> answer;
};

class DispatchThreads : public ::testing::Test {
protected:
    test::WebService service;
    test::AccountEnv files{&service};
    test::FakeApp& app = files.app();
    test::ScopedEnv no_override{catalog::OVERRIDE_VARIABLE, std::nullopt};
    Hub hub;

    void SetUp() override {
        // Everything stays on the loopback: catalog and feeds answer 404 (the built-in catalog
        // is used), `open` only records, the web service accepts every request.
        app.mutable_settings().catalog_base_url = service.server().url("/hosting/");
        app.mutable_settings().google_auth_host = "http://127.0.0.1:9";
        service.set_default(test::HttpReply::json(R"({"ok":true,"email":"t@x.vn","name":"T","token":"tk","id":"r1"})"));
    }

    // Calls `name` on this thread, as the shell does on the main thread. A reply from another
    // thread waits until `dispatch` has come back, so a body that ran inside it shows.
    std::future<Observed> call(std::string_view name, const Json& args) {
        const auto caller = std::this_thread::get_id();
        auto returned = std::make_shared<std::promise<void>>();
        auto returned_future = returned->get_future().share();
        auto out = std::make_shared<std::promise<Observed>>();
        auto future = out->get_future();
        const bool known = dispatch(app, hub, name, args, [=](Result<Json> answer) {
            Observed observed{.known = true, .answer = std::move(answer)};
            observed.answered_on_caller = std::this_thread::get_id() == caller;
            if (!observed.answered_on_caller)
                returned_future.wait_for(60s);
            observed.answered_in_dispatch =
                returned_future.wait_for(0s) != std::future_status::ready;
            out->set_value(std::move(observed));
        });
        returned->set_value();
        if (!known)
            out->set_value({});
        return future;
    }

    static Observed wait(std::future<Observed>& future, std::string_view name) {
        if (future.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << name << " never answered";
            return {};
        }
        return future.get();
    }

    void wait_for_open() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (files.env().calls_of("open").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(files.env().calls_of("open").empty()) << "the sign-in never opened the browser";
    }
};

TEST_F(DispatchThreads, AsynchronousCommandsAnswerFromATaskAfterDispatchReturns) {
    const struct {
        const char* name;
        Json args;
    } cases[] = {
        {"hub_load", Json::object()},
        {"hub_install", {{"ids", Json::array()}}},
        {"hub_uninstall", {{"id", "no-such-product"}}},
        {"account_send_code", {{"email", "t@x.vn"}, {"lang", "vi"}}},
        {"account_verify_code", {{"email", "t@x.vn"}, {"code", "123456"}, {"name", "T"}, {"consent", true}}},
        {"account_ping", Json::object()},
        {"account_profile", {{"job", "j"}, {"source", "s"}, {"lang", "vi"}}},
        {"report_bug", {{"product", "p"}, {"version", "1"}, {"message", "m"}, {"extra", ""}, {"images", Json::array()}}},
    };
    for (const auto& c : cases) {
        auto future = call(c.name, c.args);
        const auto observed = wait(future, c.name);
        EXPECT_TRUE(observed.known) << c.name;
        EXPECT_FALSE(observed.answered_on_caller) << c.name << " ran on the calling thread";
        EXPECT_FALSE(observed.answered_in_dispatch) << c.name << " answered before dispatch came back";
    }
}

TEST_F(DispatchThreads, SynchronousCommandsAnswerBeforeDispatchReturns) {
    const struct {
        const char* name;
        Json args;
    } cases[] = {
        {"hub_rescan", {{"source", "builtin"}}},
        {"hub_open", {{"id", "no-such-product"}}},
        {"hub_reveal", {{"id", "no-such-product"}, {"path", "/"}}},
        {"hub_manual", {{"id", "no-such-product"}, {"en", true}}},
        {"open_link", {{"key", "no-such-link"}}},
        {"account_load", Json::object()},
        {"account_logout", Json::object()},
        {"account_cancel_google", Json::object()},
    };
    for (const auto& c : cases) {
        auto future = call(c.name, c.args);
        const auto observed = wait(future, c.name);
        EXPECT_TRUE(observed.known) << c.name;
        EXPECT_TRUE(observed.answered_on_caller) << c.name;
        EXPECT_TRUE(observed.answered_in_dispatch) << c.name;
    }
}

// Run inside dispatch, the sign-in would hold the window for up to 300 s and the cancel
// could never be sent.
TEST_F(DispatchThreads, AGoogleSignInWaitsOffTheCallerAndACancelEndsIt) {
    // The call is made from a thread of its own, so a dispatch that waited for the sign-in
    // shows at once instead of holding this test for 300 s.
    auto dispatched = std::async(std::launch::async, [this] { return call("account_google_login", {{"consent", true}}); });
    wait_for_open();
    if (dispatched.wait_for(60s) != std::future_status::ready) { // far below the sign-in's 300 s
        kvo::account_cancel_google(app);
        FAIL() << "dispatch waited for the sign-in";
    }
    auto login = dispatched.get();
    EXPECT_EQ(login.wait_for(200ms), std::future_status::timeout);
    auto cancel = call("account_cancel_google", Json::object());
    const auto cancelled = wait(cancel, "account_cancel_google");
    EXPECT_EQ(cancelled.answer, Json(nullptr));
    const auto observed = wait(login, "account_google_login");
    EXPECT_FALSE(observed.answered_on_caller);
    EXPECT_FALSE(observed.answered_in_dispatch);
    EXPECT_EQ(observed.answer, Err("cancelled"));
}

} // namespace
} // namespace kvo
