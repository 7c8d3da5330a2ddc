/*
 * Checks that read_account's cost grows linearly with record size. Each case is built with 100,000
 * and with 10,000 unknown keys, fastest_cpu_times measures both readings, and the larger must cost
 * less than LINEAR_RATIO_LIMIT times the smaller.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "support/cpu_time.hpp"

namespace kvo::account {
namespace {

TEST(AccountRecordSize, LargeRecordIsReadOrRefusedInLinearTime) {
    struct Case {
        std::string text;
        std::optional<Account> expected;
    };
    // The cases with `many` unknown keys, read against a tenth of them.
    const auto cases_of = [](int many) -> std::vector<Case> {
        std::string unknown;
        for (int i = 0; i < many; ++i)
            unknown += R"("x)" + std::to_string(i) + R"(":"v",)";
        // The cases are accepted with the unknown keys skipped, refused for a repeated unknown key
        // at the end, and refused for an email repeated on the far side of every other key.
        // Finding a duplicate must therefore also stay linear.
        return {
            {"{" + unknown + R"("email":"u1"})", Account{0, "u1", "", "", "", ""}},
            {"{" + unknown + R"("email":"u1","x0":1})", std::nullopt},
            {R"({"email":"u1",)" + unknown + R"("email":"u1"})", std::nullopt},
        };
    };
    const auto cases = cases_of(100'000), smaller = cases_of(10'000);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto check = [](const Case& c) {
            EXPECT_EQ(read_account(c.text), c.expected) << c.text.substr(c.text.size() - 30);
        };
        const auto took = test::fastest_cpu_times({[&] { check(smaller[i]); }, [&] { check(cases[i]); }});
        EXPECT_LT(took[1], test::LINEAR_RATIO_LIMIT * took[0])
            << "case " << i << ": 10,000 keys " << took[0].count() / 1e6 << " ms of CPU, 100,000 " << took[1].count() / 1e6 << " ms";
    }
}

} // namespace
} // namespace kvo::account
