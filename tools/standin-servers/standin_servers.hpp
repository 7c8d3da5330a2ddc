#pragma once

// Stand-ins of the maker's servers, for running the program on this host without them: the static
// hosting (catalog, product feeds, packages, the program's own update feed) and the web service
// (e-mail codes, a stand-in of Google's sign-in page, session check, profile answers, bug reports).
// What the web service receives goes to the log; session tokens never do.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/settings.hpp"

namespace kvo::standin {

using Log = std::function<void(const std::string& line)>;

// Makes the hosted files under `dir` (build time): the products' packages and disk images in
// "download/" (KVO Tamrik also in an older 1.3.0) and the secret that signs session tokens, kept
// when it exists. Throws std::runtime_error on failure.
void make_files(const std::filesystem::path& dir);

struct Options {
    // Where to listen: `catalog_base_url` and `api_url` must be "http://127.0.0.1:PORT/..." (PORT 0:
    // any free one); the update feed, the privacy page and Google's host are served when they
    // name the same ports.
    Settings settings;
    std::filesystem::path files; // what make_files made, with the signed release of the program beside
    std::chrono::milliseconds download_time{4000}; // how long each download lasts, about
    Log log = [](const std::string&) {};
};

class Servers {
public:
    // Binds both ports and serves until stop() or the end; throws std::runtime_error when the
    // settings name no stand-in addresses, a port is taken or the files are missing.
    explicit Servers(Options options);
    ~Servers();
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;

    // The settings with the ports really bound in place of 0.
    const Settings& settings() const;
    void stop();

private:
    struct State;
    std::unique_ptr<State> m;
};

} // namespace kvo::standin
