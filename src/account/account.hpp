#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace kvo::account {

inline constexpr const char* ACCOUNT_FILE = "account.json";
inline constexpr const char* ONLINE_FILE = "online.json";

// The signed-in user as stored in "account.json" (keys in this order).
struct Account {
    std::uint32_t schema = 0;
    std::string email;
    std::string name;
    std::string token;
    std::string method;
    std::string created_by;

    bool operator==(const Account&) const = default;
};

// Strict reader of the stored record: one object (or an array of two to six values in field
// order), no repeated key, no null, no wrong type; none when unreadable. An empty `email` is
// still a record here; `account_load` treats it as no account.
std::optional<Account> read_account(std::string_view text);

// The record in declared key order, for answers to the page (compact when dumped).
Json to_json(const Account& account);
std::string compact_text(const Account& account);
// The form of "account.json": one key per line, indented by two spaces, no final line break.
std::string indented_text(const Account& account);

// The application's own data folder, used when there is no home folder.
Result<std::filesystem::path> app_data_dir();

// Full path of "account.json"; creates its folder.
Result<std::filesystem::path> account_path(App& app);

// The stored account, or none (missing, unreadable, empty `email`). Never fails.
std::optional<Account> account_load(App& app);

// Writes "account.json" whole, then "online.json" with the current time.
Result<void> save_account(App& app, const Account& account);

// Deletes "account.json" when present; "online.json" stays.
Result<void> account_logout(App& app);

// Writes "online.json" for `email` with the current time (`now`) or 0. Never fails.
void mark_online(App& app, const std::string& email, bool now);

// The account a sign-in reply describes; "server" without a non-empty string "email".
Result<Account> account_from(const nlohmann::json& reply, const std::string& method);

// The compact body of "online.json".
std::string online_text(const std::string& email, std::uint64_t verified_at);

} // namespace kvo::account
