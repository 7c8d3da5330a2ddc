/*
 * Tests the account record and its files. read_account accepts only strict JSON objects or arrays,
 * compact_text and indented_text write the fields in a fixed order, and account_from builds a
 * record from a service reply. The AccountFiles tests run save_account, account_load,
 * account_logout and mark_online against a fresh HOME from AccountEnv, checking file contents,
 * permissions and leftovers. The kvo:: forms of load and logout answer in Json form.
 */
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/account.hpp"
#include "lib/commands.hpp"
#include "support/fake_app.hpp"
#include "support/web_service.hpp"

namespace kvo::account {
namespace {

struct ReadCase {
    const char* text;
    std::optional<Account> expected;
};

// The email must be a string, and an absent schema reads as 0. Duplicate record keys refuse the
// record, but unknown members may hold anything, even repeated keys inside. The schema must be a
// plain integer from 0 to 4294967295. A byte-order mark, trailing text or invalid UTF-8 refuses
// the record, while surrounding white space is fine. The array form holds schema and email, then
// at most four more fields, all strings.
TEST(AccountRecord, ReaderAcceptsOnlyStrictRecords) {
    const Account bare{0, "u1", "", "", "", ""};
    const ReadCase cases[] = {
        {R"({"email":"u1"})", bare},
        {R"({"email":""})", Account{}},
        {R"({"email":" "})", Account{0, " ", "", "", "", ""}},
        {R"({"email":"u1","name":null})", std::nullopt},
        {R"({"email":"u1","email":"u2"})", std::nullopt},
        {R"({"email":"u1","extra":[1,2]})", bare},
        {R"({"email":"u1","extra":{"a":1,"a":2}})", bare},
        {R"({"schema":-1,"email":"u1"})", std::nullopt},
        {R"({"schema":1.0,"email":"u1"})", std::nullopt},
        {R"({"schema":1e0,"email":"u1"})", std::nullopt},
        {R"({"schema":4294967295,"email":"u1"})", Account{4294967295u, "u1", "", "", "", ""}},
        {R"({"schema":4294967296,"email":"u1"})", std::nullopt},
        {R"({"schema":"1","email":"u1"})", std::nullopt},
        {R"({"email":"u1","token":5})", std::nullopt},
        {R"({"name":"An"})", std::nullopt},
        {"\xEF\xBB\xBF{\"email\":\"u1\"}", std::nullopt},
        {R"({"email":"u1"} x)", std::nullopt},
        {R"({"email":"u1"}{})", std::nullopt},
        {" \n{\"email\":\"u1\"} \r\n\t", bare},
        {"{\"email\":\"u\xff\"}", std::nullopt},
        {R"({"method":"email","created_by":"X","token":"t","name":"An","email":"u1","schema":7})",
         Account{7, "u1", "An", "t", "email", "X"}},
        {R"([1,"u1"])", Account{1, "u1", "", "", "", ""}},
        {R"([1,"u1","An","t","google","KVO Hub"])", Account{1, "u1", "An", "t", "google", "KVO Hub"}},
        {R"([1])", std::nullopt},
        {R"([1,"u1","","","","",""])", std::nullopt},
        {R"([1,"u1",null])", std::nullopt},
        {R"(["1","u1"])", std::nullopt},
        {R"("u1")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_account(c.text), c.expected) << c.text;
}

TEST(AccountRecord, WritersKeepDeclaredOrderAndEscapes) {
    const Account account{1, "u1", "An", "tok", "google", "KVO Hub"};
    EXPECT_EQ(compact_text(account),
              R"({"schema":1,"email":"u1","name":"An","token":"tok","method":"google","created_by":"KVO Hub"})");
    EXPECT_EQ(indented_text(account), "{\n"
                                      "  \"schema\": 1,\n"
                                      "  \"email\": \"u1\",\n"
                                      "  \"name\": \"An\",\n"
                                      "  \"token\": \"tok\",\n"
                                      "  \"method\": \"google\",\n"
                                      "  \"created_by\": \"KVO Hub\"\n"
                                      "}");
    const Account odd{1, "a\"b\\c/d", "\b\t\n\f\r\x01\x1f\x7f", "Đăng ✓", "", ""};
    EXPECT_EQ(compact_text(odd), "{\"schema\":1,\"email\":\"a\\\"b\\\\c/d\",\"name\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\","
                                 "\"token\":\"Đăng ✓\",\"method\":\"\",\"created_by\":\"\"}");
    EXPECT_EQ(read_account(indented_text(odd)), odd);
}

// The record is stamped with schema 1, created_by "KVO Hub" and the method passed in. "ok" is not
// required. Name and token are kept only when they are strings. An email that is empty, not a
// string or missing, or a reply that is not an object, gives Err("server").
TEST(AccountRecord, AccountFromReadsTheReply) {
    auto plain = account_from(nlohmann::json::parse(R"({"ok":true,"email":"u1"})"), "email");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (Account{1, "u1", "", "", "email", "KVO Hub"}));
    auto full = account_from(nlohmann::json::parse(R"({"ok":true,"email":"u1","name":"An","token":"t","x":1})"), "google");
    EXPECT_EQ(*full, (Account{1, "u1", "An", "t", "google", "KVO Hub"}));
    auto odd = account_from(nlohmann::json::parse(R"({"email":"u1","name":null,"token":5})"), "email");
    EXPECT_EQ(*odd, (Account{1, "u1", "", "", "email", "KVO Hub"}));
    for (const char* reply : {R"({"ok":true,"email":""})", R"({"ok":true,"email":5})", R"({"ok":true})", R"(["u1"])"})
        EXPECT_EQ(account_from(nlohmann::json::parse(reply), "email"), Err("server")) << reply;
}

// Each test gets its own HOME and FakeApp, so the files never carry over between tests.
class AccountFiles : public ::testing::Test {
protected:
    test::AccountEnv home;
    test::FakeApp& app = home.app();
};

// A save should write the indented record to account.json and the compact online record to
// online.json. verified_at is in milliseconds since the epoch, between the times before and after
// the save. Both files must be 0600, and no temporary file may remain.
TEST_F(AccountFiles, SaveWritesBothFilesWholeAndPrivate) {
    const Account account{1, "u1", "An", "secret-token", "google", "KVO Hub"};
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(save_account(app, account));
    EXPECT_EQ(test::AccountEnv::read(home.account_file()), indented_text(account));
    auto online = nlohmann::json::parse(*test::AccountEnv::read(home.online_file()));
    EXPECT_EQ(online["email"], "u1");
    const auto written = online["verified_at"].get<std::uint64_t>();
    const auto ms = [](auto t) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    };
    EXPECT_GE(written, ms(before));
    EXPECT_LE(written, ms(std::chrono::system_clock::now()));
    // Comparing with online_text pins the online file's exact layout, not just its fields.
    EXPECT_EQ(*test::AccountEnv::read(home.online_file()), online_text("u1", written));
    for (const auto& file : {home.account_file(), home.online_file()}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // Masking with 0777 keeps only the permission bits.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.data_dir()), {}), 2);
    EXPECT_EQ(account::account_load(app), account);

    // The kvo:: form wraps the loaded record as Json, whose page text matches the compact form.
    auto answered = kvo::account_load(app);
    ASSERT_TRUE(answered);
    EXPECT_EQ(to_page_text(*answered), compact_text(account));
}

TEST_F(AccountFiles, OnlineFileHasItsCompactForm) {
    mark_online(app, "u1", false);
    EXPECT_EQ(test::AccountEnv::read(home.online_file()), R"({"email":"u1","verified_at":0})");
}

// Putting a non-empty folder where account.json was makes the save's final rename fail. The save
// must then report the error's fixed prefix, leave online.json untouched and leave no temporary
// file.
TEST_F(AccountFiles, FailedSaveKeepsTheStoredAccount) {
    home.store(R"({"email":"old"})");
    mark_online(app, "old", false);
    // A folder where the temporary file would be renamed to: the write cannot complete.
    std::filesystem::remove(home.account_file());
    std::filesystem::create_directories(home.account_file() / "inside");
    auto saved = save_account(app, Account{1, "new", "", "", "email", "KVO Hub"});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Lỗi lưu tài khoản: ")) << saved.error();
    EXPECT_EQ(test::AccountEnv::read(home.online_file()), R"({"email":"old","verified_at":0})");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.data_dir()), {}), 2); // no temp left
}

// A missing file, an empty email, text that is not JSON, or a folder at the record's path all load
// as none. The kvo:: form answers Json null.
TEST_F(AccountFiles, LoadAnswersNoneForMissingOrEmpty) {
    EXPECT_EQ(account::account_load(app), std::nullopt);
    EXPECT_EQ(kvo::account_load(app), Json(nullptr));
    home.store(R"({"email":""})");
    EXPECT_EQ(account::account_load(app), std::nullopt);
    home.store("not json");
    EXPECT_EQ(account::account_load(app), std::nullopt);
    std::filesystem::remove(home.account_file());
    std::filesystem::create_directories(home.account_file());
    EXPECT_EQ(account::account_load(app), std::nullopt);
}

TEST_F(AccountFiles, LogoutDeletesOnlyTheAccount) {
    ASSERT_TRUE(save_account(app, Account{1, "u1", "", "", "email", "KVO Hub"}));
    EXPECT_EQ(kvo::account_logout(app), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(home.account_file()));
    EXPECT_TRUE(std::filesystem::exists(home.online_file()));
}

// Logout needs the data folder and creates it even when there is nothing to delete.
TEST_F(AccountFiles, LogoutWithoutAccountSucceedsAndCreatesTheFolder) {
    ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
    EXPECT_TRUE(account::account_logout(app));
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));
}

TEST_F(AccountFiles, LogoutThatCannotDeleteSaysSo) {
    std::filesystem::create_directories(home.account_file());
    auto out = account::account_logout(app);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("Lỗi đăng xuất: ")) << out.error();
    // The kvo:: form passes on the same message as its error.
    EXPECT_EQ(kvo::account_logout(app), Err(out.error()));
}

// A plain file named "Application Support" blocks folder creation. Every function then fails with
// account_path's error, load answers none, and mark_online does nothing.
TEST_F(AccountFiles, FolderThatCannotBeMadeFailsEveryFunction) {
    std::filesystem::create_directories(home.env().home() / "Library");
    std::ofstream(home.env().home() / "Library" / "Application Support") << "a file, not a folder";
    auto path = account_path(app);
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().starts_with("Không thể tạo thư mục dữ liệu: ")) << path.error();
    EXPECT_EQ(save_account(app, Account{1, "u1", "", "", "", ""}), Err(path.error()));
    EXPECT_EQ(account::account_logout(app), Err(path.error()));
    EXPECT_EQ(account::account_load(app), std::nullopt);
    mark_online(app, "u1", true); // nothing to see, nothing thrown
}

// With HOME unset, USERPROFILE supplies the home, and the files land in the same data folder.
TEST_F(AccountFiles, UserProfileServesWhenHomeIsUnset) {
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", home.env().home().c_str(), 1);
    ASSERT_TRUE(save_account(app, Account{1, "u1", "", "", "email", "KVO Hub"}));
    EXPECT_TRUE(std::filesystem::exists(home.account_file()));
    EXPECT_TRUE(std::filesystem::exists(home.online_file()));
}

TEST(AccountPaths, AppDataFolderIsNamedAfterTheIdentifier) {
    auto dir = app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->filename(), "com.morvainaudio.hub");
    EXPECT_EQ(dir->parent_path().filename(), "Application Support");
}

} // namespace
} // namespace kvo::account
