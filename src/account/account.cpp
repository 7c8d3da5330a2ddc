/*
 * Reads, writes and deletes the stored sign-in record and the online file that sits beside it.
 * read_account parses the record strictly: valid UTF-8, no byte-order mark, no repeated top-level
 * key and typed fields, given either as an object or as a positional array. to_json and
 * indented_text produce the form that is written. account_path chooses the data folder,
 * paths::kvo_root when it is set and otherwise the per-user Application Support folder, and
 * creates it. Load, save, logout and mark_online all find their file through it, and writes and
 * the delete hold the recursive lock from lock_files.
 */
#include "account/account.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account/files.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "paths/paths.hpp"

namespace kvo::account {

namespace {

// An array record lists fields in field order, schema first, so it needs at least schema and email
// and holds at most all six: [1,"a@b"] fills those two, and [1] is refused.
constexpr std::size_t MIN_ARRAY_FIELDS = 2;
constexpr std::size_t MAX_ARRAY_FIELDS = 6;

std::string system_text(int error) { return std::system_category().message(error); }

// Parses with nlohmann while refusing a key that occurs twice in the top-level object.
std::optional<nlohmann::json> parse_without_repeated_keys(std::string_view text) {
    // Top-level keys seen so far; inserting one a second time flags the parse instead of letting
    // the later value silently win.
    std::unordered_set<std::string> keys;
    bool repeated = false;
    nlohmann::json::parser_callback_t check = [&](int depth, nlohmann::json::parse_event_t event,
                                                  nlohmann::json& parsed) {
        // Depth 1 covers only the keys of the outermost object, so the same key inside nested
        // values is still allowed.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    // With exceptions off, malformed text yields a discarded value rather than throwing, and the
    // check below turns that into none.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), check, false);
    if (value.is_discarded() || repeated)
        return std::nullopt;
    return value;
}

bool read_schema(const nlohmann::json& value, std::uint32_t& out) {
    // Only integer tokens: "1.0" and "1e0" are floats and refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // A value above 4294967295 does not fit the field and refuses the whole record.
        if (number > std::numeric_limits<std::uint32_t>::max())
            return false;
        out = static_cast<std::uint32_t>(number);
        return true;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // nlohmann parses non-negative integer tokens as unsigned, so parsed text reaches this
        // branch mainly with negatives, which are refused.
        if (number < 0 || number > std::numeric_limits<std::uint32_t>::max())
            return false;
        out = static_cast<std::uint32_t>(number);
        return true;
    }
    return false;
}

// Only a JSON string is accepted; null, a number or an array fails the whole record.
bool read_text(const nlohmann::json& value, std::string& out) {
    if (!value.is_string())
        return false;
    out = value.get<std::string>();
    return true;
}

// Field `index` (0 = schema ... 5 = created_by) from `value`.
bool read_field(Account& account, std::size_t index, const nlohmann::json& value) {
    // An index past 5 matches no case and fails, though the array size check already keeps indices
    // below 6.
    switch (index) {
    case 0: return read_schema(value, account.schema);
    case 1: return read_text(value, account.email);
    case 2: return read_text(value, account.name);
    case 3: return read_text(value, account.token);
    case 4: return read_text(value, account.method);
    case 5: return read_text(value, account.created_by);
    }
    return false;
}

constexpr const char* FIELD_NAMES[] = {"schema", "email", "name", "token", "method", "created_by"};

// A function-local static is built on first use; recursive, so a holder can call another function
// that takes the lock without deadlocking.
std::recursive_mutex& files_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

std::unique_lock<std::recursive_mutex> lock_files() { return std::unique_lock(files_mutex()); }

std::optional<Account> read_account(std::string_view text) {
    // The JSON parser would skip a byte-order mark; the stored record must not have one.
    if (text.starts_with(utf8::BYTE_ORDER_MARK) || !utf8::is_valid(text))
        return std::nullopt;
    auto value = parse_without_repeated_keys(text);
    if (!value)
        return std::nullopt;

    Account account;
    if (value->is_array()) {
        if (value->size() < MIN_ARRAY_FIELDS || value->size() > MAX_ARRAY_FIELDS)
            return std::nullopt;
        for (std::size_t i = 0; i < value->size(); ++i)
            if (!read_field(account, i, (*value)[i]))
                return std::nullopt;
        return account;
    }
    if (!value->is_object())
        return std::nullopt;
    bool has_email = false;
    // The walk goes over the fixed names, not over the object's keys, so unknown keys are ignored
    // and absent ones keep their defaults: {"email":"a@b","x":1} reads with schema 0 and an empty
    // name.
    for (std::size_t i = 0; i < std::size(FIELD_NAMES); ++i) {
        auto it = value->find(FIELD_NAMES[i]);
        if (it == value->end())
            continue;
        if (!read_field(account, i, *it))
            return std::nullopt;
        // Index 1 is email, the only key an object record must contain.
        has_email |= i == 1;
    }
    if (!has_email)
        return std::nullopt;
    return account;
}

Json to_json(const Account& account) {
    Json out = Json::object();
    out["schema"] = account.schema;
    out["email"] = account.email;
    out["name"] = account.name;
    out["token"] = account.token;
    out["method"] = account.method;
    out["created_by"] = account.created_by;
    return out;
}

std::string compact_text(const Account& account) { return to_page_text(to_json(account)); }

std::string indented_text(const Account& account) {
    // Indent of two spaces, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing.
    return to_json(account).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string online_text(const std::string& email, std::uint64_t verified_at) {
    nlohmann::json out = {{"email", email}, {"verified_at", verified_at}};
    return to_page_text(out);
}

Result<std::filesystem::path> app_data_dir() {
    // As the shell names it on macOS: the bundle identifier in the account's Application Support.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns its error number directly; zero together with a null result means the
    // user has no entry.
    const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0)
        return Err(system_text(error));
    if (!found || !found->pw_dir || !*found->pw_dir)
        return Err("no home folder for the current user");
    return std::filesystem::path(found->pw_dir) / "Library" / "Application Support" / IDENTIFIER;
}

Result<std::filesystem::path> account_path(App&) {
    std::filesystem::path folder;
    if (auto root = paths::kvo_root()) {
        folder = *root;
    } else {
        auto data = app_data_dir();
        if (!data)
            return Err("Không xác định được thư mục dữ liệu: " + data.error());
        folder = *data;
    }
    std::error_code error;
    // The error_code overload does not throw, and an existing folder is not an error.
    std::filesystem::create_directories(folder, error);
    if (error)
        return Err("Không thể tạo thư mục dữ liệu: " + error.message());
    return folder / ACCOUNT_FILE;
}

std::optional<Account> account_load(App& app) {
    auto path = account_path(app);
    if (!path)
        return std::nullopt;
    // A missing or unreadable file gives no account, just as a bad record does, so loading never
    // reports an error.
    auto text = read_whole(*path);
    if (!text)
        return std::nullopt;
    auto account = read_account(*text);
    if (!account || account->email.empty())
        return std::nullopt;
    return account;
}

Result<void> write_whole(const std::filesystem::path& path, std::string_view content) {
    return kvo::write_whole(path, content);
}

Result<void> save_account(App& app, const Account& account) {
    auto path = account_path(app);
    if (!path)
        return Err(path.error());
    {
        // The lock covers only the record write and is released before mark_online, which takes it
        // itself.
        auto lock = lock_files();
        if (auto written = write_whole(*path, indented_text(account)); !written)
            return Err("Lỗi lưu tài khoản: " + written.error());
    }
    // The online file follows only a successful record write; its own failure is ignored.
    mark_online(app, account.email, true);
    return {};
}

Result<void> account_logout(App& app) {
    auto path = account_path(app);
    if (!path)
        return Err(path.error());
    auto lock = lock_files();
    struct stat info {};
    // A stat failure of any kind counts as nothing to delete; only a failed unlink is reported.
    if (::stat(path->c_str(), &info) != 0)
        return {}; // absent (or unreachable): nothing to delete
    if (::unlink(path->c_str()) != 0)
        return Err("Lỗi đăng xuất: " + system_text(errno));
    return {};
}

void mark_online(App& app, const std::string& email, bool now) {
    auto path = account_path(app);
    if (!path)
        return;
    std::uint64_t millis = 0;
    if (now) {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto count = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        // A clock before the epoch gives a negative count, which is clamped to 0 rather than
        // wrapping around as unsigned.
        millis = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    }
    auto lock = lock_files();
    (void)write_whole(path->parent_path() / ONLINE_FILE, online_text(email, millis));
}

Result<Account> account_from(const nlohmann::json& reply, const std::string& method) {
    // A key counts as present only when the reply is an object and the key holds a string; any
    // other type reads as absent.
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!reply.is_object())
            return std::nullopt;
        auto it = reply.find(key);
        if (it == reply.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto email = text_of("email");
    if (!email || email->empty())
        return Err("server");
    Account account;
    // Every account built here gets schema 1 and PRODUCT_NAME as its creator, whatever the reply
    // says.
    account.schema = 1;
    account.email = *email;
    account.name = text_of("name").value_or("");
    account.token = text_of("token").value_or("");
    account.method = method;
    account.created_by = PRODUCT_NAME;
    return account;
}

} // namespace kvo::account
