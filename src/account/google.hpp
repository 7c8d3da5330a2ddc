#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.hpp"
#include "core/app.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace kvo::account {

// Set by `account_cancel_google`, cleared when a sign-in begins, read by the wait.
inline std::atomic<bool> GOOGLE_CANCEL{false};

inline constexpr const char* GOOGLE_SCOPE = "openid email profile";
inline constexpr const char* GOOGLE_AUTH_PATH = "/o/oauth2/v2/auth";
inline constexpr std::chrono::seconds GOOGLE_WAIT_LIMIT{300};
inline constexpr std::chrono::milliseconds LISTENER_POLL{150};
inline constexpr std::chrono::seconds LISTENER_READ_TIMEOUT{5};
inline constexpr std::size_t LISTENER_READ_LIMIT = 8192;

// What the browser is shown after the redirect, in both languages.
extern const std::string_view SIGNED_IN_PAGE;
extern const std::string_view ANSWER_404;
// The 200 head and SIGNED_IN_PAGE.
std::string answer_200();

// A TCP listener on the IPv4 loopback address at a port the system picks; closed on destruction.
class Listener {
public:
    static Result<Listener> bind_loopback();
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // The bound port, or none when the address cannot be read.
    std::optional<std::uint16_t> port() const;
    int fd() const { return m_fd; }
    void close();

private:
    explicit Listener(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Serves the loopback redirect until a request with a query arrives: the authorization code,
// or "timeout", "cancelled", "google_failed". Owns and closes the listener.
Result<std::string> wait_for_code(Listener listener, std::string expected_state,
                                  std::chrono::steady_clock::duration limit = GOOGLE_WAIT_LIMIT);

// The decoded value of the first pair of `query` whose key equals `key`; none when no pair
// decodes to valid UTF-8.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

// RFC 7636 S256: URL-safe Base64 of SHA-256, without padding.
std::string pkce_challenge(std::string_view verifier);

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (uppercase hexadecimal).
std::string url_encode(std::string_view text);

// Hands `address` to the system's `open` without waiting; "browser" when it cannot start.
Result<void> open_in_browser(App& app, const std::string& address);

// The authorization address for one sign-in.
std::string authorization_url(const Settings& settings, std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state);

// The Google sign-in command; `wait_limit` bounds the wait for the browser's redirect.
Result<Account> account_google_login(App& app, bool consent,
                                     std::chrono::steady_clock::duration wait_limit = GOOGLE_WAIT_LIMIT);

} // namespace kvo::account
