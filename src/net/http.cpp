/*
 * Runs one HTTP request through libcurl. `perform` sets up an easy handle and runs it. It reports
 * the final response head once through `on_head` and the body through `on_data`, either as each
 * piece arrives or gathered into pieces of up to `receive_buffer` bytes when a multi loop drives
 * the transfer. A per-call `Transfer` record is shared by the header, body and progress callbacks.
 * It tracks the response currently arriving, so redirects and 1xx answers are skipped,
 * https-to-http redirects are refused on request, and stalls are noticed. `fetch` builds on
 * `perform` and collects the whole body into one string.
 */
#include "net/http.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace kvo::net {

namespace {

using Clock = std::chrono::steady_clock;

// Compares byte by byte with an ASCII case fold, so "content-length" equals "Content-Length".
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Leading spaces and tabs are removed, and trailing CR and LF as well, because header lines arrive
// with their line ending.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// curl_global_init must not run concurrently, so call_once runs it once per process however many
// threads call perform.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks share during one transfer.
struct Transfer {
    // Reference members: a Transfer lives on perform's stack and must not outlive the request and
    // callbacks it was built from.
    const Request& request;
    const std::function<bool(const Head&)>& on_head;
    const std::function<bool(std::string_view)>& on_data;
    CURL* curl = nullptr;

    // The response whose header lines are arriving now.
    long status = 0;
    // Cleared on each status line, so a Location from an earlier redirect never affects the next
    // response.
    bool has_location = false;
    std::string location;
    std::optional<std::uint64_t> content_length;
    bool transfer_coded = false; // a Transfer-Encoding header: the body's size is not the Content-Length

    int redirects_seen = 0;
    bool head_sent = false;
    Head head;
    bool stopped = false;    // a callback of the caller said stop
    bool downgrade = false;  // a redirect to plain http was refused
    bool stalled = false;
    // Refreshed by the header and body callbacks; on_progress measures stalls from it.
    Clock::time_point last_activity = Clock::now();
    std::string gathered; // body bytes not yet handed on (only with a receive buffer)

    // Hands on the gathered bytes as one piece; false when the caller said stop.
    bool hand_on() {
        // Without on_data, the gathered bytes are dropped at the clear below.
        if (gathered.empty())
            return true;
        const bool go_on = !on_data || on_data(gathered);
        gathered.clear();
        if (!go_on)
            stopped = true;
        return go_on;
    }

    // Runs once, at the blank line ending the final headers, on the first body byte, or after a
    // transfer with no body; head_sent is set first so a second delivery cannot happen.
    bool deliver_head() {
        head_sent = true;
        head.status = status;
        // Example: "Transfer-Encoding: chunked" with "Content-Length: 10" reports no length.
        head.content_length = transfer_coded ? std::nullopt : content_length;
        char* url = nullptr;
        // The effective URL is where the last followed redirect led, not necessarily the requested
        // one.
        if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            head.url = url;
        if (on_head && !on_head(head)) {
            stopped = true;
            return false;
        }
        return true;
    }
};

// 304 is a final answer with nothing to follow, and a 3xx without Location is also final.
bool will_follow(const Transfer& t) {
    return t.status >= 300 && t.status < 400 && t.status != 304 && t.has_location;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    t.last_activity = Clock::now();

    if (starts_with_nocase(line, "HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx).
        t.status = 0;
        t.has_location = false;
        t.location.clear();
        t.content_length.reset();
        t.transfer_coded = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // Example: "HTTP/1.1 200 OK" and "HTTP/2 200" both give 200; unparsable digits leave
            // the status at 0.
            auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), t.status);
        }
        return length;
    }
    if (trim(line).empty()) {
        // An interim answer such as 100 is skipped; the next status line resets the fields.
        if (t.status >= 100 && t.status < 200)
            return length;
        if (will_follow(t)) {
            ++t.redirects_seen;
            if (t.request.refuse_https_downgrade) {
                char* url = nullptr;
                curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url);
                // Returning 0 makes libcurl abort with a write error; the downgrade flag then
                // decides the message perform returns.
                if (url && is_https_downgrade(url, t.location)) {
                    t.downgrade = true;
                    return 0;
                }
            }
            // The library follows it, or fails with too many redirects: no final head either way.
            return length;
        }
        // The final answer's head reaches on_head here, before any body byte.
        if (!t.head_sent && !t.deliver_head())
            return 0;
        return length;
    }
    const auto colon = line.find(':');
    // Lines without a colon are ignored.
    if (colon == std::string_view::npos)
        return length;
    const auto name = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (iequals(name, "Location")) {
        t.has_location = true;
        t.location = std::string(value);
    } else if (iequals(name, "Content-Length")) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // Only a whole decimal counts, so "12abc" or an empty value leaves the length unset.
        if (ec == std::errc() && end == value.data() + value.size())
            t.content_length = n;
    } else if (iequals(name, "Transfer-Encoding")) {
        t.transfer_coded = true; // it wins over any Content-Length, which then says nothing
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.last_activity = Clock::now();
    // Also delivers the head if body bytes come before a blank header line was seen.
    if (!t.head_sent && !t.deliver_head())
        return 0;
    if (length == 0 || !t.on_data)
        return length;
    // With no receive buffer, each piece goes straight to on_data, and a false answer aborts the
    // transfer.
    if (t.request.receive_buffer == 0) {
        if (!t.on_data(std::string_view(data, length))) {
            t.stopped = true;
            return 0;
        }
        return length;
    }
    // The library hands on at most 16 KiB at a time; what one read brought is gathered into one
    // piece (handed on after each pass of the transfer loop, or when the buffer is full).
    if (t.gathered.size() + length > t.request.receive_buffer && !t.hand_on())
        return 0;
    // Example: with a 65536-byte buffer holding 60000 bytes, a 16384-byte piece first hands on the
    // 60000 bytes and then starts a new gathering.
    t.gathered.append(data, length);
    return length;
}

// libcurl calls this periodically even while no data flows, so a stall is noticed without any
// callback traffic; a nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // A zero stall_timeout turns the check off; with 30 s, thirty seconds without header or body
    // bytes marks the transfer stalled.
    if (t.request.stall_timeout.count() > 0 && Clock::now() - t.last_activity > t.request.stall_timeout) {
        t.stalled = true;
        return 1;
    }
    return 0;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// curl_easy_perform's loop, handing on the gathered bytes after each pass.
CURLcode run_transfer(Transfer& t) {
    // Without a buffer, the plain blocking loop is enough because pieces go on as they come.
    if (t.request.receive_buffer == 0)
        return curl_easy_perform(t.curl);
    t.gathered.reserve(t.request.receive_buffer);
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), t.curl) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLcode code = CURLE_OK;
    int running = 1;
    while (running) {
        const CURLMcode performed = curl_multi_perform(multi.get(), &running);
        // Handing on after each pass gives on_data one piece per pass; after a stop, running is
        // still nonzero, the result loop is skipped, and perform reports "stopped" from the flag.
        if (!t.hand_on())
            break; // stopped: the transfer is dropped below
        if (performed != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        // Waits up to 1000 ms for socket activity, so the loop does not spin while idle.
        if (running && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    // The transfer's own result is read only once it has finished.
    if (!running) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == t.curl)
                code = message->data.result;
    }
    // The easy handle leaves the multi handle before the multi is cleaned up, and it is then freed
    // by its own deleter in perform.
    curl_multi_remove_handle(multi.get(), t.curl);
    return code;
}

Error make_error(const Transfer& t, std::string message) {
    // The stage tells the caller whether on_head already received a head.
    return Error{t.head_sent ? Error::Stage::in_body : Error::Stage::before_head, std::move(message)};
}

std::string_view scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.'))
            return {};
    }
    return url.substr(0, colon);
}

} // namespace

// Only spaces are encoded: "a b.zip" becomes "a%20b.zip", and every other character passes
// unchanged.
std::string request_url(std::string_view url) {
    std::string answer;
    answer.reserve(url.size());
    for (const char c : url) {
        if (c == ' ')
            answer += "%20";
        else
            answer += c;
    }
    return answer;
}

bool is_https_downgrade(std::string_view from, std::string_view location) {
    if (!iequals(scheme_of(from), "https"))
        return false;
    const auto target = scheme_of(trim(location));
    return iequals(target, "http");
}

tl::expected<Head, Error> perform(const Request& request, const std::function<bool(const Head&)>& on_head,
                                  const std::function<bool(std::string_view)>& on_data) {
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return tl::unexpected(Error{Error::Stage::before_head, "cannot create the HTTP client"});
    CURL* c = curl.get();
    Transfer t{request, on_head, on_data, c};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // The list's head moves out through append and back into the unique_ptr, which frees the whole
    // list when perform returns.
    auto add_header = [&](const std::string& line) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, value] : request.headers)
        add_header(name + ": " + value);

    const std::string url = request_url(request.url);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Through a proxy (https_proxy and the like) the tunnel's "200 Connection established"
    // would otherwise reach the header callback as if the server had answered.
    if (curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) != CURLE_OK)
        return tl::unexpected(Error{Error::Stage::before_head, "cannot set up the HTTP client"});
    // Keeps libcurl from using signals, which matters when transfers run off the main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Limits both the first request and each redirect target to http and https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // With a custom CA file, the CA path is cleared so that only that file's certificates verify
    // peers.
    if (request.ca_file) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // A negative max_redirects becomes 0, so any redirect then fails the transfer.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(std::max(request.max_redirects, 0)));
    if (request.user_agent)
        curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent->c_str());
    if (request.total_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // POST through the post fields keeps the library's rule: 301/302/303 continue as GET.
        if (request.method != "POST")
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // The post fields are not copied here, so request.body must stay unchanged until the
        // transfer ends; the request outlives this call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        add_header("Expect:"); // no "100-continue" round trip
    }
    // Set only after "Expect:" may have been appended, so the list is complete.
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress must be on for on_progress, and so the stall check, to be called at all.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    // Lets a single read bring up to receive_buffer bytes rather than libcurl's default size.
    if (request.receive_buffer > 0)
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer));
    // libcurl writes a specific message here on failure, and it is preferred over the generic
    // strerror text.
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

    const CURLcode code = run_transfer(t);
    // The downgrade, stall and stop flags are checked before the code because each of them aborts
    // the transfer with a generic libcurl error.
    if (t.downgrade)
        return tl::unexpected(Error{Error::Stage::before_head, "redirect from https to http refused"});
    if (t.stalled)
        return tl::unexpected(make_error(t, "transfer stalled"));
    if (t.stopped)
        return tl::unexpected(Error{Error::Stage::in_body, "stopped"});
    if (code != CURLE_OK)
        return tl::unexpected(make_error(t, message[0] ? message : curl_easy_strerror(code)));
    // Example: a HEAD request or a 204 answer writes no body, so its head is delivered here.
    if (!t.head_sent) {
        // A head-only answer (no body bytes) still delivers its head.
        if (!t.deliver_head())
            return tl::unexpected(Error{Error::Stage::in_body, "stopped"});
    }
    return t.head;
}

tl::expected<Response, Error> fetch(const Request& request) {
    Response response;
    // No on_head is passed, so each head is accepted and the body always goes into the string.
    auto head = perform(
        request, {},
        [&](std::string_view piece) {
            response.body.append(piece);
            return true;
        });
    if (!head)
        return tl::unexpected(head.error());
    response.head = *head;
    return response;
}

} // namespace kvo::net
