#include "support/web_service.hpp"

#include <fstream>
#include <iterator>

namespace kvo::test {

WebService::WebService() : m_default(HttpReply::json(R"({"ok":true})")) {
    m_server.route(PATH, [this](const HttpRequest&) {
        std::lock_guard lock(m_mutex);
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

void WebService::set_default(HttpReply reply) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

nlohmann::json WebService::body(std::size_t index) const {
    const auto all = requests();
    if (index >= all.size())
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(all[index].body, nullptr, false);
}

AccountEnv::AccountEnv(const WebService* service) {
    Settings settings = built_in_settings();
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace kvo::test
