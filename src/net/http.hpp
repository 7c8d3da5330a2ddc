#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace kvo::net {

// One HTTP request; each call makes its own client. Certificates are always checked
// against the system's trust store (or, in tests, against `ca_file` alone). The head of a
// proxy's CONNECT tunnel is never taken for the server's.
struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> user_agent;          // none: no User-Agent header at all
    std::chrono::milliseconds total_timeout{0};     // 0: no limit
    std::chrono::milliseconds connect_timeout{0};   // 0: the library's default
    std::chrono::milliseconds stall_timeout{0};     // 0: none; else fail when no head or no body byte comes for this long
    std::size_t receive_buffer = 0;                 // 0: the library's; else its size, and the body pieces
                                                    // of one read are handed on together, up to this size
    int max_redirects = 10;                         // redirects followed; the next one fails
    bool refuse_https_downgrade = true;             // a redirect from https to plain http fails
    std::optional<std::string> ca_file;             // tests only: trust this PEM file instead of the system's store
};

// The final response's head (after redirects).
struct Head {
    long status = 0;
    std::optional<std::uint64_t> content_length; // none for a transfer-coded (chunked) body, whatever it declares
    std::string url; // the address that answered
};

struct Error {
    enum class Stage { before_head, in_body } stage; // before_head: no final response head arrived
    std::string message;
};

struct Response {
    Head head;
    std::string body;
};

// Streams the body: `on_head` once when the final head arrives, then `on_data` per piece.
// Either callback answering false stops the transfer (reported as an Error at stage in_body).
tl::expected<Head, Error> perform(const Request& request, const std::function<bool(const Head&)>& on_head,
                                  const std::function<bool(std::string_view)>& on_data);

// The whole body in memory.
tl::expected<Response, Error> fetch(const Request& request);

// The address as handed to the HTTP client: a space becomes "%20" (the library refuses a raw
// one); everything else stays as written.
std::string request_url(std::string_view url);

// True when following `location` from `from` would go from https to plain http.
// `location` may be relative (then it keeps the scheme of `from`).
bool is_https_downgrade(std::string_view from, std::string_view location);

} // namespace kvo::net
