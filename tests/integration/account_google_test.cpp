/*
 * Runs `account_google_login` on a worker thread while the test plays the browser. The test waits
 * for the recorded `open` call and parses the address it was given into the loopback port, state
 * and challenge. It then sends raw HTTP requests to that port. The web service double answers the
 * code exchange, and `AccountEnv` supplies the account files and the log of tool calls. The checks
 * cover the stored account, the exchange request with its verifier matching the challenge, every
 * failure code, and cancellation and timeout.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "account/google.hpp"
#include "lib/commands.hpp"
#include "support/web_service.hpp"

namespace kvo::account {
namespace {

using namespace std::chrono_literals;

constexpr const char* AUTH_HOST = "http://127.0.0.1:9"; // never contacted: `open` only records

// `files` is built from `&service` and `app` refers into `files`, so these three members must stay
// in this order. `SetUp` makes a successful sign-in the default reply.
class GoogleSignIn : public ::testing::Test {
protected:
    test::WebService service;
    test::AccountEnv files{&service};
    test::FakeApp& app = files.app();

    void SetUp() override {
        app.mutable_settings().google_auth_host = AUTH_HOST;
        app.mutable_settings().google_client_id = "client 7.apps";
        service.set_default(test::HttpReply::json(R"({"ok":true,"email":"g@x.vn","name":"Giang","token":"tk"})"));
    }

    // Login blocks until a redirect, a cancel or a deadline, so it runs asynchronously while the
    // test drives the port.
    std::future<Result<Json>> start(bool consent = true) {
        return std::async(std::launch::async, [this, consent] { return kvo::account_google_login(app, consent); });
    }

    // The address handed to `open`, once the command got that far.
    std::string opened_address() {
        // Polls every 10ms for up to 60s and returns the only argument of the first `open` call.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto calls = files.env().calls_of("open");
            if (!calls.empty()) {
                EXPECT_EQ(calls[0].size(), 1u); // one argument
                return calls[0].back();
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "open was never called";
        return {};
    }

    struct Authorization {
        std::uint16_t port = 0;
        std::string state;
        std::string challenge;
    };

    Authorization read_authorization(const std::string& address) {
        const std::string prefix = std::string(AUTH_HOST) + "/o/oauth2/v2/auth?";
        EXPECT_TRUE(address.starts_with(prefix)) << address;
        std::vector<std::string> items;
        std::string query = address.substr(prefix.size());
        for (std::size_t start = 0;;) {
            const auto end = query.find('&', start);
            items.push_back(query.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        EXPECT_EQ(items.size(), 8u);
        // On a wrong count this returns early with port 0, before any out-of-range indexing.
        if (items.size() != 8)
            return {};
        Authorization out;
        EXPECT_EQ(items[0], "client_id=client%207.apps");
        const std::string redirect = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
        EXPECT_TRUE(items[1].starts_with(redirect)) << items[1];
        out.port = static_cast<std::uint16_t>(std::stoi(items[1].substr(redirect.size())));
        EXPECT_EQ(items[2], "response_type=code");
        EXPECT_EQ(items[3], "scope=openid%20email%20profile");
        EXPECT_TRUE(items[4].starts_with("code_challenge="));
        // 15 is the length of "code_challenge="; the 6 below is the length of "state=".
        out.challenge = items[4].substr(15);
        EXPECT_EQ(items[5], "code_challenge_method=S256");
        EXPECT_TRUE(items[6].starts_with("state="));
        out.state = items[6].substr(6);
        EXPECT_EQ(items[7], "prompt=select_account");
        EXPECT_EQ(out.state.size(), 32u);
        EXPECT_EQ(out.state.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(out.state[12], '4');
        return out;
    }
};

// The favicon request gets a 404 and does not end the wait. The matching redirect is answered 200,
// and its code "4%2F0Ab" reaches the service decoded as "4/0Ab".
TEST_F(GoogleSignIn, BrowserRedirectSignsInAndStoresTheAccount) {
    auto answer = start(false);
    const auto auth = read_authorization(opened_address());
    EXPECT_EQ(test::exchange_raw(auth.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), ANSWER_404);
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(test::exchange_raw(auth.port, "GET /?state=" + auth.state + "&code=4%2F0Ab HTTP/1.1\r\n\r\n"), answer_200());

    auto result = answer.get();
    ASSERT_TRUE(result) << result.error();
    const Account expected{1, "g@x.vn", "Giang", "tk", "google", "KVO Hub"};
    EXPECT_EQ(to_page_text(*result), compact_text(expected));
    EXPECT_EQ(test::AccountEnv::read(files.account_file()), indented_text(expected));
    EXPECT_TRUE(std::filesystem::exists(files.online_file()));
    EXPECT_EQ(app.presented(), 1);

    ASSERT_EQ(service.requests().size(), 1u);
    const auto body = service.body(0);
    const std::string verifier = body.value("verifier", "");
    // The verifier is 64 hex characters with fixed '4's at 12 and 44. `pkce_challenge` of it must
    // equal the challenge that was sent to the browser.
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_EQ(verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(verifier[12], '4');
    EXPECT_EQ(verifier[44], '4');
    EXPECT_EQ(pkce_challenge(verifier), auth.challenge);
    EXPECT_EQ(body["code"], "4/0Ab");
    EXPECT_EQ(body["consent"], false);
    EXPECT_EQ(body["redirect_uri"], "http://127.0.0.1:" + std::to_string(auth.port));
    EXPECT_EQ(body["action"], "google");
    EXPECT_EQ(body["app"], "KVO Hub");
}

TEST_F(GoogleSignIn, RedirectOutcomesWithoutAccount) {
    struct Case {
        std::string query; // "{state}" stands for the right state
        const char* error;
    };
    // Any `error` parameter, even an empty one, counts as a cancel. A wrong or missing state, or a
    // state with no code, gives "google_failed". Every case is still answered 200, and none of
    // them calls the service, writes the account file or presents the app.
    const Case cases[] = {
        {"error=access_denied&state={state}", "cancelled"},
        {"error=&code=C&state={state}", "cancelled"},
        {"state=wrong&code=C", "google_failed"},
        {"code=C", "google_failed"},
        {"state={state}", "google_failed"},
    };
    for (const auto& c : cases) {
        // Clearing the log makes `opened_address` see this run's `open` rather than an earlier
        // run's.
        files.env().clear_calls();
        auto answer = start();
        const auto auth = read_authorization(opened_address());
        std::string query = c.query;
        if (auto at = query.find("{state}"); at != std::string::npos)
            query.replace(at, 7, auth.state);
        EXPECT_EQ(test::exchange_raw(auth.port, "GET /?" + query + " HTTP/1.1\r\n\r\n"), answer_200());
        EXPECT_EQ(answer.get(), Err(c.error)) << query;
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(files.account_file()));
    EXPECT_EQ(app.presented(), 0);
}

// A cancel from before the start does not abort the login. A cancel during the wait ends it as
// "cancelled", and afterwards the redirect port no longer accepts connections.
TEST_F(GoogleSignIn, CancelAnswersWithinAPoll) {
    GOOGLE_CANCEL.store(true); // a cancel from before the start is forgotten
    auto answer = start();
    const auto auth = read_authorization(opened_address());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(kvo::account_cancel_google(app), Json(nullptr));
    EXPECT_EQ(answer.get(), Err("cancelled"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s); // long before the wait's limit of GOOGLE_WAIT_LIMIT
    EXPECT_EQ(test::exchange_raw(auth.port, "GET /?code=C HTTP/1.1\r\n\r\n"), "connect failed");
}

TEST_F(GoogleSignIn, SilenceUntilTheDeadlineGivesTimeout) {
    // Called directly with a 400ms deadline; with no redirect, the result is "timeout".
    EXPECT_EQ(account_google_login(app, true, 400ms), Err("timeout"));
}

TEST_F(GoogleSignIn, BrowserThatCannotStart) {
    // Pointing the `open` tool at a missing file makes the browser launch fail, which is reported
    // as "browser".
    app.mutable_platform().tools.open = (files.env().base() / "no-such-open").string();
    EXPECT_EQ(kvo::account_google_login(app, true), Err("browser"));
}

TEST_F(GoogleSignIn, WebServiceAnswersAreHandedOn) {
    struct Case {
        const char* reply;
        const char* error;
    };
    // The service's own error is passed on unchanged. A success without an e-mail, or a body that
    // is not JSON, becomes "server". No case writes the account file.
    const Case cases[] = {
        {R"({"ok":false,"error":"not_configured"})", "not_configured"},
        {R"({"ok":true,"name":"no e-mail"})", "server"},
        {"<html>", "server"},
    };
    for (const auto& c : cases) {
        files.env().clear_calls();
        service.script_json(c.reply);
        auto answer = start();
        const auto auth = read_authorization(opened_address());
        test::exchange_raw(auth.port, "GET /?code=C&state=" + auth.state + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(answer.get(), Err(c.error)) << c.reply;
    }
    EXPECT_FALSE(std::filesystem::exists(files.account_file()));
}

} // namespace
} // namespace kvo::account
