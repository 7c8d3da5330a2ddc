/*
 * WebService serves one route on an inner HttpServer. Each request takes the next reply from a
 * script queue and falls back to m_default when the queue is empty, and a one-shot hook can run
 * before that reply. AccountEnv builds a FakeApp whose api_url points at a service when one is
 * given. exchange_raw sends raw bytes to a port and collects everything until the peer closes.
 */
#include "support/web_service.hpp"

#include <fstream>
#include <iterator>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback.hpp"

namespace kvo::test {

WebService::WebService() : m_default(HttpReply::json(R"({"ok":true})")) {
    m_server.route(PATH, [this](const HttpRequest&) {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            // The hook is taken out under the lock and run without it, so it may call script or
            // set_default without deadlocking. exchange leaves it empty, so it runs only once.
            hook = std::exchange(m_hook, nullptr);
        }
        if (hook)
            hook();
        std::lock_guard lock(m_mutex);
        // The default reply is returned as a copy and stays in place for later requests.
        if (m_script.empty())
            return m_default;
        HttpReply next = std::move(m_script.front());
        m_script.pop_front();
        return next;
    });
}

void WebService::script(HttpReply reply) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(reply));
}

void WebService::before_next_reply(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

void WebService::set_default(HttpReply reply) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

nlohmann::json WebService::body(std::size_t index) const {
    const auto all = requests();
    if (index >= all.size())
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // An index past the last request, or a body that is not JSON, gives a discarded value instead
    // of a throw.
    return nlohmann::json::parse(all[index].body, nullptr, false);
}

AccountEnv::AccountEnv(const WebService* service) {
    Settings settings = built_in_settings();
    // With no service, the built-in api_url stays.
    if (service)
        settings.api_url = service->url();
    m_app = std::make_unique<FakeApp>(settings, m_env.platform());
}

std::filesystem::path AccountEnv::data_dir() const {
    return m_env.home() / "Library" / "Application Support" / "MorvainAudio";
}

void AccountEnv::store(const std::string& content) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(account_file(), std::ios::binary | std::ios::trunc) << content;
}

std::optional<std::string> AccountEnv::read(const std::filesystem::path& path) {
    // A missing file, a non-regular file or one that cannot be opened gives nullopt; an empty file
    // gives an empty string.
    if (!std::filesystem::is_regular_file(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string exchange_raw(std::uint16_t port, const std::string& request) {
    const int fd = connect_loopback(port);
    if (fd < 0)
        return "connect failed";
    // The 10 s receive timeout bounds the reading loop below. MSG_NOSIGNAL turns a vanished peer
    // into a failed send instead of SIGPIPE. The write shutdown tells the server the request is
    // complete.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    // Reading stops when the peer closes, on an error, or on the timeout. Whatever arrived by then
    // is returned.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

} // namespace kvo::test
