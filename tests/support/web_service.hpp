#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_app.hpp"
#include "support/http_server.hpp"
#include "support/standin_env.hpp"

namespace kvo::test {

// A loopback stand-in for the maker's web service: one endpoint that records every request
// (method, headers, body) and answers from a script of replies, then with its default.
class WebService {
public:
    static constexpr const char* PATH = "/macros/s/AKfycbTestDeployment0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJK/exec";

    WebService();

    // The endpoint address, for Settings::api_url.
    std::string url() const { return m_server.url(PATH); }

    // The next unanswered request gets `reply`; later ones the following script entries.
    void script(HttpReply reply);
    void script_json(std::string body, int status = 200) { script(HttpReply::json(std::move(body), status)); }
    // Runs once, on the server's thread, when the next request has arrived and before it is
    // answered: for changes "during the wait".
    void before_next_reply(std::function<void()> hook);
    // Used once the script is empty ({"ok":true} at first).
    void set_default(HttpReply reply);

    std::vector<HttpRequest> requests() const { return m_server.requests_to(PATH); }
    // The body of request `index`, parsed (discarded when not JSON).
    nlohmann::json body(std::size_t index) const;

    // The underlying server, for redirect routes and the like.
    HttpServer& server() { return m_server; }

private:
    HttpServer m_server;
    mutable std::mutex m_mutex;
    std::deque<HttpReply> m_script;
    HttpReply m_default;
    std::function<void()> m_hook;
};

// The account files of a test: a StandinEnv (its HOME, stand-in tools and call log) and an App
// whose web-service address is `service`.
class AccountEnv {
public:
    explicit AccountEnv(const WebService* service = nullptr);

    StandinEnv& env() { return m_env; }
    FakeApp& app() { return *m_app; }

    // HOME/Library/Application Support/MorvainAudio
    std::filesystem::path data_dir() const;
    std::filesystem::path account_file() const { return data_dir() / "account.json"; }
    std::filesystem::path online_file() const { return data_dir() / "online.json"; }

    // Writes `content` as "account.json" (creating the folder).
    void store(const std::string& content) const;
    // The content of a file, or none when it cannot be read.
    static std::optional<std::string> read(const std::filesystem::path& path);

private:
    StandinEnv m_env;
    std::unique_ptr<FakeApp> m_app;
};

// Plays a browser against a loopback listener: sends `request` to 127.0.0.1:`port`, ends the
// sending side, and answers all that came back ("connect failed" when nothing listens).
std::string exchange_raw(std::uint16_t port, const std::string& request);

} // namespace kvo::test
