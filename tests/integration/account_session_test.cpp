/*
 * Integration tests for the account commands (ping, e-mail code sign-in, profile and bug report),
 * each run against a test web service whose replies a test scripts and whose received request
 * bodies it reads back. The fixture's AccountEnv owns the account and online files and the FakeApp
 * handed to every command, and sign_in writes both files so a command finds a stored account. A
 * test scripts a reply with script_json before the call it targets, and before_next_reply runs a
 * hook after the request has gone out but before the answer arrives, which is how tests change the
 * account file mid-wait. Assertions compare the exact body sent, the returned Result and what is
 * left on disk.
 */
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "account/account.hpp"
#include "account/service.hpp"
#include "lib/commands.hpp"
#include "support/web_service.hpp"

namespace kvo::account {
namespace {

// A complete stored account record; tests compare the account file with this exact text to show
// that a command left it untouched.
constexpr const char* STORED = R"({"schema":1,"email":"u1","name":"An","token":"tok","method":"email","created_by":"KVO Hub"})";
// Carries a nonzero verified_at, so a renewed time in current milliseconds, a reset to 0 on
// sign-out and an untouched file can each be told apart.
constexpr const char* OLD_ONLINE = R"({"email":"u1","verified_at":5})";

// files is built from service's address and app is a reference obtained from files, so these
// members must keep this declaration order.
class AccountService : public ::testing::Test {
protected:
    test::WebService service;
    test::AccountEnv files{&service};
    test::FakeApp& app = files.app();

    // Stores the given record (STORED by default) and overwrites the online file in truncating
    // binary mode with OLD_ONLINE, giving each test a known signed-in start.
    void sign_in(const std::string& record = STORED) {
        files.store(record);
        std::ofstream(files.online_file(), std::ios::binary | std::ios::trunc) << OLD_ONLINE;
    }
    // Both readers give an empty optional when the file is absent, which is what EXPECT_FALSE
    // checks on a fresh fixture.
    std::optional<std::string> account_text() const { return test::AccountEnv::read(files.account_file()); }
    std::optional<std::string> online_text() const { return test::AccountEnv::read(files.online_file()); }
};

// Session check

TEST_F(AccountService, PingWithoutAccountSendsNothing) {
    // With no account file at all, ping answers null and sends nothing.
    EXPECT_EQ(kvo::account_ping(app), Json(nullptr));
    // An account whose email is empty counts as signed out as well; the checks below confirm
    // neither call reached the service or created the online file.
    files.store(R"({"email":""})");
    EXPECT_EQ(kvo::account_ping(app), Json(nullptr));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(online_text());
}

TEST_F(AccountService, PingAcceptedRenewsOnlineTime) {
    // The record has no token field, yet the ping body still carries token as an empty string,
    // next to app, platform and version taken from the fake app.
    sign_in(R"({"email":"u1"})"); // empty token goes out as ""
    // Taken before the call, so the renewed verified_at, in milliseconds since the epoch, must be
    // at least this instant.
    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(kvo::account_ping(app), Json(nullptr));
    EXPECT_EQ(service.requests()[0].body,
              R"({"action":"ping","app":"KVO Hub","email":"u1","platform":"macos","token":"","version":"1.2.9"})");
    auto online = nlohmann::json::parse(*online_text());
    EXPECT_EQ(online["email"], "u1");
    EXPECT_GE(online["verified_at"].get<std::int64_t>(),
              std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count());
    // A successful ping rewrites only the online file; the account record stays exactly as stored.
    EXPECT_EQ(account_text(), R"({"email":"u1"})");
}

TEST_F(AccountService, PingUnknownSignsOut) {
    sign_in();
    // The exact error "unknown" signs out: ping returns Err("signed_out"), the account file is
    // removed, and verified_at drops to 0 while email stays.
    service.script_json(R"({"ok":false,"error":"unknown"})");
    EXPECT_EQ(kvo::account_ping(app), Err("signed_out"));
    EXPECT_FALSE(std::filesystem::exists(files.account_file()));
    EXPECT_EQ(online_text(), R"({"email":"u1","verified_at":0})");
}

TEST_F(AccountService, PingOtherFailuresChangeNothing) {
    sign_in();
    // A changed case, a trailing space, a longer word, an empty error, a non-boolean ok and text
    // that is not JSON all count as other failures, so each ping answers null.
    for (const char* reply : {R"({"ok":false,"error":"Unknown"})", R"({"ok":false,"error":"unknown "})",
                              R"({"ok":false,"error":"unknowns"})", R"({"ok":false,"error":""})", R"({"ok":1})", "oops"}) {
        service.script_json(reply);
        EXPECT_EQ(kvo::account_ping(app), Json(nullptr)) << reply;
    }
    // A network failure is swallowed the same way: the ping still answers null.
    app.mutable_settings().api_url = "http://127.0.0.1:1/"; // nothing listens: "network"
    EXPECT_EQ(kvo::account_ping(app), Json(nullptr));
    // Neither file changed across all these failures.
    EXPECT_EQ(account_text(), STORED);
    EXPECT_EQ(online_text(), OLD_ONLINE);
}

TEST_F(AccountService, PingUnknownAfterSignOutDuringTheWait) {
    sign_in();
    service.script_json(R"({"ok":false,"error":"unknown"})");
    // The hook deletes the account after the request went out; ping still reports signed_out and
    // resets verified_at, so an account already gone is not an error.
    service.before_next_reply([&] { std::filesystem::remove(files.account_file()); });
    EXPECT_EQ(kvo::account_ping(app), Err("signed_out"));
    EXPECT_EQ(online_text(), R"({"email":"u1","verified_at":0})");
}

TEST_F(AccountService, PingUnknownLeavesANewerAccountAlone) {
    sign_in();
    // A different user's account stored while the ping waits.
    const std::string newer = R"({"schema":1,"email":"u2","name":"","token":"t2","method":"google","created_by":"KVO Hub"})";
    // The same user with only a new token; this must survive as well.
    const std::string renewed = R"({"schema":1,"email":"u1","name":"An","token":"other","method":"email","created_by":"KVO Hub"})";
    for (const auto& replacement : {newer, renewed}) {
        service.script_json(R"({"ok":false,"error":"unknown"})");
        // The hook stores the replacement during the wait, and STORED is rewritten before each
        // round so the ping reads the old record first.
        service.before_next_reply([&] { files.store(replacement); });
        files.store(STORED);
        // The file no longer holds the record the ping was sent for, so the unknown reply is
        // ignored: null answer, replacement kept, online file untouched.
        EXPECT_EQ(kvo::account_ping(app), Json(nullptr));
        EXPECT_EQ(account_text(), replacement);
        EXPECT_EQ(online_text(), OLD_ONLINE);
    }
}

TEST_F(AccountService, PingUnknownWhenSignOutFails) {
    sign_in();
    service.script_json(R"({"ok":false,"error":"unknown"})");
    // A directory left at the account path makes the sign-out fail; ping then returns an error
    // with the sign-out prefix, yet verified_at is still reset to 0.
    service.before_next_reply([&] {
        std::filesystem::remove(files.account_file());
        std::filesystem::create_directories(files.account_file()); // cannot be deleted as a file
    });
    auto answer = kvo::account_ping(app);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Lỗi đăng xuất: ")) << answer.error();
    EXPECT_EQ(online_text(), R"({"email":"u1","verified_at":0})");
}

// E-mail code sign-in

TEST_F(AccountService, SendCodeTrimsOnlyTheAddress) {
    // Ideographic space, no-break space, plain space and newline are trimmed from the address,
    // while lang is sent exactly as given, leading space included.
    EXPECT_EQ(kvo::account_send_code(app, "\u3000 a@b.vn\u00A0\n", " en"), Json(nullptr));
    EXPECT_EQ(service.requests()[0].body,
              R"({"action":"send_code","app":"KVO Hub","email":"a@b.vn","lang":" en","platform":"macos","version":"1.2.9"})");
    service.script_json(R"({"ok":false,"error":"cooldown"})");
    // An address of only spaces trims to an empty string and is still sent; the scripted error
    // text becomes the Err.
    EXPECT_EQ(kvo::account_send_code(app, "  ", "vi"), Err("cooldown"));
    EXPECT_EQ(service.body(1)["email"], "");
}

TEST_F(AccountService, VerifyCodeStoresTheAnsweredAccount) {
    // The reply's name wins over the typed one, unknown fields such as extra are dropped, and the
    // stored Account gets schema 1, method email and created_by from the app.
    service.script_json(R"({"ok":true,"email":"a@b.vn","name":"Server Name","token":"tk","extra":1})");
    // Email and name are trimmed in the request, and the code loses only its trailing newline,
    // keeping its inner space.
    auto answer = kvo::account_verify_code(app, " a@b.vn ", "12 34\n", "\tTyped Name ", true);
    ASSERT_TRUE(answer) << answer.error();
    const Account expected{1, "a@b.vn", "Server Name", "tk", "email", "KVO Hub"};
    // The page receives the compact text and the file the indented text of the same Account.
    EXPECT_EQ(to_page_text(*answer), compact_text(expected));
    EXPECT_EQ(account_text(), indented_text(expected));
    EXPECT_EQ(service.requests()[0].body,
              R"({"action":"verify_code","app":"KVO Hub","code":"12 34","consent":true,"email":"a@b.vn","name":"Typed Name","platform":"macos","version":"1.2.9"})");

    // A reply without name or token gives empty strings for both rather than an error.
    service.script_json(R"({"ok":true,"email":"c@d.vn"})");
    answer = kvo::account_verify_code(app, "c@d.vn", "1", "", false);
    EXPECT_EQ(to_page_text(*answer), compact_text(Account{1, "c@d.vn", "", "", "email", "KVO Hub"}));
}

TEST_F(AccountService, VerifyCodeFailuresStoreNothing) {
    sign_in();
    // An ok reply with a missing, empty or non-string email fails, as do ok false replies; the
    // expected error is the reply's error field, even when empty, or server when it has none.
    for (const char* reply : {R"({"ok":true})", R"({"ok":true,"email":""})", R"({"ok":true,"email":7})",
                              R"({"ok":false,"error":"code_wrong"})", R"({"ok":false,"error":""})"}) {
        service.script_json(reply);
        const auto error = nlohmann::json::parse(reply).value("error", std::string("server"));
        EXPECT_EQ(kvo::account_verify_code(app, "u9", "1", "", true), Err(error)) << reply;
    }
    // None of these failures touched the signed-in account.
    EXPECT_EQ(account_text(), STORED);

    std::filesystem::remove(files.account_file());
    // With a directory blocking the account path, even a good reply fails with the save-error
    // prefix, and the online file is left as it was.
    std::filesystem::create_directories(files.account_file() / "x"); // the file cannot be replaced
    service.script_json(R"({"ok":true,"email":"u9"})");
    auto answer = kvo::account_verify_code(app, "u9", "1", "", true);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Lỗi lưu tài khoản: ")) << answer.error();
    EXPECT_EQ(online_text(), OLD_ONLINE);
}

// Profile answers and reports

TEST_F(AccountService, ProfileAndReportNeedAnAccount) {
    // Both commands refuse with not_signed_in before sending any request and before running
    // sw_vers, which the report uses for its diagnostics.
    EXPECT_EQ(kvo::account_profile(app, "j", "s", std::nullopt, "vi"), Err("not_signed_in"));
    EXPECT_EQ(kvo::report_bug(app, "KVO Hub", "1.2.9", "m", "", Json::array()), Err("not_signed_in"));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(files.env().calls_of("sw_vers").empty());
}

TEST_F(AccountService, ProfileSendsAnswersUnchanged) {
    sign_in();
    // Answers go out unchanged, spaces included, and an absent studio_clients is sent as an empty
    // string.
    EXPECT_EQ(kvo::account_profile(app, " mix ", "", std::nullopt, "en"), Json(nullptr));
    EXPECT_EQ(kvo::account_profile(app, "", "fb", std::string("yes "), ""), Json(nullptr));
    EXPECT_EQ(service.requests()[0].body,
              R"({"action":"profile","app":"KVO Hub","email":"u1","job":" mix ","lang":"en","platform":"macos","source":"","studio_clients":"","token":"tok","version":"1.2.9"})");
    // A given studio_clients is sent verbatim, trailing space kept.
    EXPECT_EQ(service.body(1)["studio_clients"], "yes ");
    service.script_json(R"({"ok":false,"error":"too_many"})");
    EXPECT_EQ(kvo::account_profile(app, "", "", std::nullopt, ""), Err("too_many"));
}

TEST_F(AccountService, ReportCarriesTheProductAndDiag) {
    sign_in();
    files.env().set_env("KVO_STANDIN_SW_VERS", "\u00A014.5 ");
    // The images array is sent as given, including the element 7 that is not an object.
    const Json images = Json::parse(R"([{"name":"a.jpg","mime":"image/jpeg","data":"QQ=="},7])");
    service.script_json(R"({"ok":true,"id":"R-17"})");
    // The body's app and version come from the arguments, not from the app; the diag joins OS,
    // architecture and the hub's own name and version, puts the extra text on a new line, and the
    // reply's id is the answer.
    EXPECT_EQ(kvo::report_bug(app, "Pellow", "2.0.1", "It hums", "Pellow 2.0.1", images), Json("R-17"));
    EXPECT_EQ(service.requests()[0].body,
              "{\"action\":\"report\",\"app\":\"Pellow\",\"diag\":\"macOS 14.5 · x86_64 · KVO Hub 1.2.9\\nPellow 2.0.1\","
              "\"email\":\"u1\",\"images\":[{\"data\":\"QQ==\",\"mime\":\"image/jpeg\",\"name\":\"a.jpg\"},7],"
              "\"message\":\"It hums\",\"platform\":\"macos\",\"token\":\"tok\",\"version\":\"2.0.1\"}");
    // sw_vers runs exactly once, with -productVersion.
    EXPECT_EQ(files.env().calls_of("sw_vers"), (std::vector<std::vector<std::string>>{{"-productVersion"}}));
}

TEST_F(AccountService, ReportDiagAndReferenceEdges) {
    sign_in();
    struct Case {
        const char* extra;
        bool sw_vers;
        const char* reply;
        const char* diag;
        const char* id;
    };
    // An empty extra adds no newline while a single space does; a missing sw_vers leaves just
    // macOS; an id that is absent, numeric, null or empty answers the empty string.
    const Case cases[] = {
        {"", true, R"({"ok":true})", "macOS 14.6.1 · x86_64 · KVO Hub 1.2.9", ""},
        {" ", true, R"({"ok":true,"id":5})", "macOS 14.6.1 · x86_64 · KVO Hub 1.2.9\n ", ""},
        {"", false, R"({"ok":true,"id":null})", "macOS · x86_64 · KVO Hub 1.2.9", ""},
        {"x", false, R"({"ok":true,"id":""})", "macOS · x86_64 · KVO Hub 1.2.9\nx", ""},
    };
    const std::string standin = app.platform().tools.sw_vers;
    for (const auto& c : cases) {
        // Cleared so body(0) is this case's request.
        service.server().clear_requests();
        app.mutable_platform().tools.sw_vers = c.sw_vers ? standin : (files.env().base() / "no-sw_vers").string();
        service.script_json(c.reply);
        EXPECT_EQ(kvo::report_bug(app, "KVO Hub", "1.2.9", "", c.extra, Json::array()), Json(c.id)) << c.reply;
        const auto body = service.body(0);
        EXPECT_EQ(body["diag"], c.diag);
        EXPECT_EQ(body["images"], nlohmann::json::array());
    }
    // An ok false reply's error is passed through as the Err text.
    service.script_json(R"({"ok":false,"error":"mail_quota"})");
    EXPECT_EQ(kvo::report_bug(app, "KVO Hub", "1.2.9", "", "", Json::array()), Err("mail_quota"));
}

} // namespace
} // namespace kvo::account
