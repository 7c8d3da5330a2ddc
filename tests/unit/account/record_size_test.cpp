#include <gtest/gtest.h>

#include <chrono>

#include "account/account.hpp"

namespace kvo::account {
namespace {

using namespace std::chrono_literals;

TEST(AccountRecordSize, LargeRecordIsReadOrRefusedInLinearTime) {
    std::string unknown;
    for (int i = 0; i < 100'000; ++i)
        unknown += R"("x)" + std::to_string(i) + R"(":"v",)";
    struct Case {
        std::string text;
        std::optional<Account> expected;
    };
    const Case cases[] = {
        {"{" + unknown + R"("email":"u1"})", Account{0, "u1", "", "", "", ""}},
        {"{" + unknown + R"("email":"u1","x0":1})", std::nullopt},
        {R"({"email":"u1",)" + unknown + R"("email":"u1"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(read_account(c.text), c.expected) << c.text.substr(c.text.size() - 30);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

} // namespace
} // namespace kvo::account
