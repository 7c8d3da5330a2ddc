/*
 * Runs two local HTTP servers from the built-in settings, and builds at build time the package
 * files that one of them serves. make_files_in writes padded installer packages, disk images and a
 * random session secret into a directory. Servers binds the hosting server on the catalog base
 * port and, when the web service names another port or port 0, a second server for it. After any
 * port asked as 0 is replaced by the one really bound, the settings are kept. serve_hosting then
 * routes the catalog, feeds, paced downloads and the program's own update feed, while WebService
 * answers JSON actions and plays Google's sign-in pages. stop, also run by the destructor, stops
 * both servers.
 */
#include "standin_servers.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "catalog/catalog.hpp"
#include "support/hosting.hpp"
#include "support/http_server.hpp"
#include "support/standin_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace test = kvo::test;
using kvo::Json;
using kvo::Settings;
using kvo::test::HttpReply;
using kvo::test::HttpRequest;
using Body = nlohmann::json; // web-service bodies, keys sorted as the program writes them

// Each hosted bundle gets this much incompressible filler, so a paced download lasts long enough
// to show progress.
constexpr std::size_t PADDING_BYTES = 1 << 20;      // per bundle: enough bytes for a visible meter
// Paced downloads are sent in pieces of this size. paced_file divides the download time evenly
// over these pieces.
constexpr std::size_t DOWNLOAD_PIECE = 16 * 1024;
// Both e-mail sign-in codes and Google grant codes expire this long after they are issued.
constexpr auto CODE_LIFETIME = std::chrono::minutes(10);
// After this many wrong codes for one address, verify_code answers too_many until send_code issues
// a new code.
constexpr int CODE_TRIES = 5;
// The offered release of the program: built with this version (tools/standin-servers/CMakeLists.txt).
constexpr const char* HUB_RELEASE_VERSION = KVO_STANDIN_RELEASE_VERSION;
// This is built by string-literal concatenation, so KVO_STANDIN_RELEASE_VERSION must expand to a
// string literal.
constexpr const char* HUB_ARCHIVE = "kvo-hub-" KVO_STANDIN_RELEASE_VERSION "-linux-x86_64.tar.gz";
// An extra, older package of one plug-in, written next to its current installer by make_files_in.
constexpr const char* OLDER_TAMRIK = "KVOTamrik_1.3.0_mac.pkg";
// The file name, inside the files directory, of the raw bytes that key the session-token HMAC.
constexpr const char* SECRET_FILE = "session-secret";
// Paths on the web-service server that stand in for Google's authorization page and its form
// target. They are routed only when google_auth_host points at that server.
constexpr const char* GOOGLE_AUTH_PATH = "/o/oauth2/v2/auth";
constexpr const char* GOOGLE_CONSENT_PATH = "/o/oauth2/v2/consent";

// Every failure in this file is a std::runtime_error. main catches it and prints its text.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// "http://127.0.0.1:PORT/path": the port (0: any free one) and the path ("/" at least).
struct Loopback {
    // Port 0 is kept as given here. The Servers constructor treats it as "bind any free port" and
    // later rewrites addresses that used it.
    std::uint16_t port = 0;
    // This always begins with "/". It is the rest of the URL after the port, query included, or
    // "/" when there is none.
    std::string path;
};

std::optional<Loopback> loopback_of(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix))
        return std::nullopt;
    url.remove_prefix(prefix.size());
    const auto slash = url.find('/');
    const auto digits = url.substr(0, slash);
    // At most five digits are accepted, so stoi cannot overflow. "99999" still fails the range
    // check below.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return std::nullopt;
    const int port = std::stoi(std::string(digits));
    if (port < 0 || port > 65535)
        return std::nullopt;
    return Loopback{static_cast<std::uint16_t>(port), slash == std::string_view::npos ? "/" : std::string(url.substr(slash))};
}

// The version each product's feed offers; KVO Tamrik also exists in OLDER_TAMRIK's older release.
std::string version_of(std::string_view id) {
    // The map is built once and uses a transparent comparator, so find works on a string_view
    // without building a string.
    static const std::map<std::string, std::string, std::less<>> versions{
        {"kvo-glimra", "1.3.0"}, {"kvo-vossel", "0.9.0"}, {"kvo-tamrik", "1.4.0"}, {"pellow", "2.0.1"}, {"nadrel", "0.1.0"}};
    auto it = versions.find(id);
    // Any id not listed is offered as "1.0.0".
    return it == versions.end() ? "1.0.0" : it->second;
}

// This removes only ' ' characters, so "Foo Bar" becomes "FooBar"; tabs and other spaces stay.
std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// The hosted installer of a product, relative to the base: a plug-in's from its name, an app's
// from the catalog's download address.
std::string installer_of(const kvo::catalog::Product& product) {
    // An app without a "macos" download gives an empty path. Every caller treats an empty path as
    // "nothing hosted".
    if (product.kind == "app") {
        auto it = product.downloads.find("macos");
        return it == product.downloads.end() ? std::string() : it->second;
    }
    // A plug-in's package name is derived, not read from the catalog. For example, a product named
    // "Foo Bar" becomes "download/FooBar_mac.pkg".
    return "download/" + without_spaces(product.name) + "_mac.pkg";
}

std::vector<kvo::catalog::Product> built_in_products() {
    // Build time and serving read the same built-in catalog, so the files made and the routes
    // served agree.
    auto catalog = kvo::catalog::read_document(kvo::catalog::built_in_text(kvo::built_in_settings()));
    if (!catalog)
        fail("the built-in catalog cannot be read");
    return catalog->products;
}

// ---- build time: the hosted files ------------------------------------------------------------

void write_padding(const fs::path& file) {
    // The parent directories are created here, so callers may write padding inside a bundle path
    // that does not exist yet.
    fs::create_directories(file.parent_path());
    std::string bytes(PADDING_BYTES, '\0');
    // A fixed seed makes the filler bytes identical on every build. The bytes only need to resist
    // compression.
    std::mt19937 random(42);
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    kvo::test::write_file(file, bytes);
}

// The work directory is shared with other calls, so the payload directory is removed both before
// and after each package.
void make_plugin_package(const fs::path& package, const kvo::catalog::Product& product, const std::string& version,
                         const fs::path& work) {
    const fs::path payload = work / "payload";
    fs::remove_all(payload);
    std::vector<std::string> ids;
    const auto has = [&](std::string_view format) {
        return std::find(product.formats.begin(), product.formats.end(), format) != product.formats.end();
    };
    // A .vst3 bundle is always built. A .component bundle and the matching ".au" package ids are
    // added only when the product lists the AU format.
    const bool au = has("AU");
    const fs::path vst3 = payload / "Library/Audio/Plug-Ins/VST3" / (product.bundle + ".vst3");
    kvo::test::make_bundle(vst3, version);
    write_padding(vst3 / "Contents/Resources/impulses.bin");
    // Only package ids with a bundle in this payload are passed on. Other ids in pkg_ids, such as
    // .au ids without AU, are left out.
    for (const auto& id : product.pkg_ids) {
        if (id.ends_with(".vst3") || (au && id.ends_with(".au")))
            ids.push_back(id);
    }
    if (au)
        kvo::test::make_bundle(payload / "Library/Audio/Plug-Ins/Components" / (product.bundle + ".component"), version);
    kvo::test::make_pkg(package, ids, payload, version);
    fs::remove_all(payload);
}

// This builds a volume tree with the app, its executable script and filler, then turns the tree
// into a disk image and deletes it.
void make_app_image(const fs::path& image, const kvo::catalog::Product& product, const std::string& version,
                    const fs::path& work) {
    const fs::path volume = work / "volume";
    fs::remove_all(volume);
    const fs::path app = volume / (product.app_name + ".app");
    kvo::test::make_bundle(app, version);
    const fs::path executable = app / "Contents/MacOS" / product.app_name;
    fs::create_directories(executable.parent_path());
    kvo::test::write_file(executable, "#!/bin/sh\necho '" + product.name + " " + version + " (stand-in)'\n");
    // perm_options::add keeps the existing read and write bits and only sets the execute bits.
    fs::permissions(executable, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    write_padding(app / "Contents/Resources/sounds.bin");
    // The link to /Applications sits beside the app inside the image, the usual layout of a
    // drag-to-install disk image.
    fs::create_directory_symlink("/Applications", volume / "Applications");
    kvo::test::make_dmg(image, volume);
    fs::remove_all(volume);
}

// Products without a hosted installer are skipped. An app image or plug-in package is written at
// the installer path that serve_hosting looks for.
void make_files_in(const fs::path& dir) {
    const fs::path work = dir / "work";
    fs::create_directories(dir / "download");
    for (const auto& product : built_in_products()) {
        const std::string file = installer_of(product);
        if (file.empty())
            continue;
        const fs::path target = dir / file;
        if (product.kind == "app")
            make_app_image(target, product, version_of(product.id), work);
        else
            make_plugin_package(target, product, version_of(product.id), work);
        // OLDER_TAMRIK is built from the same product at the fixed version "1.3.0", so two
        // releases of it are hosted.
        if (product.id == "kvo-tamrik")
            make_plugin_package(dir / "download" / OLDER_TAMRIK, product, "1.3.0", work);
    }
    fs::remove_all(work);
    // An existing secret is kept, so rebuilding the files does not change the session tokens of
    // addresses already signed in.
    if (!fs::exists(dir / SECRET_FILE)) {
        unsigned char secret[32];
        if (RAND_bytes(secret, sizeof secret) != 1)
            fail("no random bytes for the session secret");
        // The secret is stored as 32 raw bytes, not text. WebService uses the file's bytes
        // unchanged as the HMAC key.
        std::string text(reinterpret_cast<const char*>(secret), sizeof secret);
        kvo::test::write_file(dir / SECRET_FILE, text);
        // perm_options defaults to replace, so the file ends up readable and writable by its owner
        // only.
        fs::permissions(dir / SECRET_FILE, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// ---- helpers of the web service ----------------------------------------------------------------

std::string hex(const unsigned char* data, std::size_t size) {
    // Two lowercase hex digits per byte, high nibble first: {0x0f, 0xa0} becomes "0fa0".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Casting to unsigned char keeps std::tolower defined for bytes above 0x7f.
std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string base64url(const unsigned char* data, std::size_t size) {
    // EVP_EncodeBlock writes 4 characters per started 3 bytes plus a terminating NUL, hence the
    // +1. Its return value leaves the NUL out. For a 32-byte SHA-256 digest it writes 44
    // characters with one '=', so 43 remain once '=' is trimmed.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    // The URL-safe alphabet swaps '+' for '-' and '/' for '_', and drops the padding. The result
    // is compared with the PKCE code_challenge in google().
    for (auto& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

// This is standard base64 with padding, used for the signature in the update feed.
std::string base64(const std::string& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Each digit is a random byte mod 10. Only the first count of the 16 bytes are used; send_code
// asks for 6.
std::string random_digits(int count) {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    std::string out;
    for (int i = 0; i < count; ++i)
        out += static_cast<char>('0' + bytes[i] % 10);
    return out;
}

// The text is twice as long as the byte count, so random_hex(16) gives a 32-character code.
std::string random_hex(std::size_t bytes_count) {
    std::vector<unsigned char> bytes(bytes_count);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    return hex(bytes.data(), bytes.size());
}

std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // '+' is read as a space, as in form-encoded queries. A '%' not followed by two hex digits
        // is kept as a literal character.
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Letters, digits and "-._~" pass unchanged. Every other byte becomes %XX in uppercase hex, so "a
// b" becomes "a%20b".
std::string url_encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// A query's values by name; a name it does not hold reads as empty.
struct Query {
    // The map is filled by query_of. The call operator gives the value of a key, or an empty
    // string when the key is missing.
    std::map<std::string, std::string> values;
    std::string operator()(const char* key) const {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

// Pieces are split at '&' and names and values are decoded. A piece without '=' is ignored, and
// for a repeated name the first value wins, because emplace never overwrites.
Query query_of(std::string_view query) {
    std::map<std::string, std::string> values;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        const auto eq = piece.find('=');
        if (eq != std::string_view::npos)
            values.emplace(url_decode(piece.substr(0, eq)), url_decode(piece.substr(eq + 1)));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return {values};
}

// This escapes the five characters that matter in both element text and quoted attributes. Values
// typed by the user and query values pass through it before reaching a page.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The title is escaped here, but the body is not. Callers must escape anything they put in body.
HttpReply html(int status, const std::string& title, const std::string& body) {
    return HttpReply::text(status,
                           "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                               "</title></head><body style=\"font-family:sans-serif;background:#111;color:#eee;"
                               "max-width:36em;margin:3em auto\">" +
                               body + "</body></html>",
                           "text/html; charset=utf-8");
}

// A printable account of a value the user typed: control characters shown as "?".
std::string printable(std::string text) {
    // For example, "a\nb" becomes "a?b", so a typed value cannot start a new log line or put
    // terminal control codes in the log.
    for (auto& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// A text of several lines for the log: each further line indented, other control characters "?".
std::string indented(const std::string& text) {
    // For example, "x\ny" is logged as "x", a newline, then "    y". Carriage returns and tabs
    // become "?".
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\n    ";
        else
            out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return out;
}

bool plausible_address(const std::string& email) {
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && email.find('.', at) != std::string::npos && email.back() != '.' &&
           email.find_first_of(" \t\r\n<>\"") == std::string::npos && email.find('@', at + 1) == std::string::npos;
}

// ---- the web service ---------------------------------------------------------------------------

class WebService {
public:
    // Serves the JSON actions and the two Google pages. Sign-in codes and Google grants live in
    // memory under m_mutex, while session tokens are computed from the secret.
    WebService(std::string secret, kvo::standin::Log log, std::string client_id)
        : m_secret(std::move(secret)), m_log(std::move(log)), m_client_id(std::move(client_id)) {}

    // The body is parsed without exceptions. Invalid JSON becomes a discarded value, which is not
    // an object, so it gets bad_request just like a method other than POST.
    HttpReply answer(const HttpRequest& request) {
        const Body body = Body::parse(request.body, nullptr, false);
        if (request.method != "POST" || !body.is_object())
            return reply({{"ok", false}, {"error", "bad_request"}});
        const std::string action = text(body, "action");
        if (action == "send_code")
            return send_code(body);
        if (action == "verify_code")
            return verify_code(body);
        if (action == "google")
            return google(body);
        if (action == "ping")
            return ping(body);
        if (action == "profile")
            return profile(body);
        if (action == "report")
            return report(body);
        m_log("[web service] unknown action \"" + printable(action) + "\": refused");
        return reply({{"ok", false}, {"error", "bad_action"}});
    }

    // Google's authorization page, played by the stand-in: the user names the address to sign
    // in with; the browser then goes back to the program's loopback listener.
    HttpReply google_page(const HttpRequest& request) {
        // The request is refused unless it has this service's client id, a bare loopback origin as
        // redirect, an S256 challenge, and a non-empty challenge and state.
        const Query value = query_of(request.query);
        const std::string redirect = value("redirect_uri");
        if (value("client_id") != m_client_id || !loopback_redirect(redirect) ||
            value("code_challenge_method") != "S256" || value("code_challenge").empty() || value("state").empty())
            return html(400, "KVO Hub", "<h2>Sign-in request not understood</h2>");
        m_log("[web service] Google sign-in page (stand-in) opened for " + redirect);
        std::string hidden;
        // These three values travel through the form to google_consent, which checks only the
        // redirect again. The client id and challenge method are not carried on.
        for (const char* key : {"redirect_uri", "state", "code_challenge"})
            hidden += std::string("<input type=\"hidden\" name=\"") + key + "\" value=\"" + html_escape(value(key)) + "\">";
        return html(200, "Sign in (stand-in)",
                    "<h2>Sign in to KVO Hub</h2><p style=\"color:#aaa\">This is the local stand-in of Google's "
                    "sign-in page; no Google account is involved.</p><form method=\"get\" action=\"" +
                        std::string(GOOGLE_CONSENT_PATH) + "\">" + hidden +
                        "<p><label>E-mail <input name=\"email\" type=\"email\" required "
                        "value=\"you@example.com\"></label></p><p><label>Name <input name=\"name\" value=\"\">"
                        "</label></p><p><button name=\"answer\" value=\"allow\">Continue</button> "
                        "<button name=\"answer\" value=\"deny\" formnovalidate>Cancel</button></p></form>");
    }

    // The form answer decides the outcome. "Cancel" skips browser validation, so the e-mail may be
    // empty on a deny, which redirects back with access_denied before the address is checked.
    HttpReply google_consent(const HttpRequest& request) {
        const Query value = query_of(request.query);
        const std::string redirect = value("redirect_uri");
        if (!loopback_redirect(redirect))
            return html(400, "KVO Hub", "<h2>Sign-in request not understood</h2>");
        // State is URL-encoded before it is appended, so the loopback listener gets it back byte
        // for byte.
        const std::string state = url_encode(value("state"));
        if (value("answer") != "allow")
            return HttpReply::redirect(redirect + "/?error=access_denied&state=" + state);
        const std::string email = value("email");
        if (!plausible_address(email))
            return html(400, "KVO Hub", "<h2>That is not an e-mail address</h2>");
        // The grant code is 32 random hex characters. It is redeemed once by the "google" action,
        // which must present the matching verifier and redirect.
        const std::string code = random_hex(16);
        {
            std::lock_guard lock(m_mutex);
            // A grant stores the PKCE challenge and redirect it was issued for, and expires after
            // CODE_LIFETIME.
            m_google[code] = GoogleGrant{email, value("name"), value("code_challenge"), redirect,
                                         std::chrono::steady_clock::now() + CODE_LIFETIME};
        }
        m_log("[web service] Google sign-in (stand-in) granted for " + printable(email));
        // loopback_redirect accepted only an origin with no trailing slash, so adding "/?" forms a
        // valid URL.
        return HttpReply::redirect(redirect + "/?state=" + state + "&code=" + code);
    }

private:
    // The latest code per lowercased address. A new send_code replaces it, which resets tries to
    // 0.
    struct PendingCode {
        std::string code;
        std::chrono::steady_clock::time_point expires;
        int tries = 0;
    };
    struct GoogleGrant {
        std::string email;
        std::string name;
        std::string challenge;
        std::string redirect;
        std::chrono::steady_clock::time_point expires;
    };

    // This gives an empty string when the key is missing or its value is not a string, so callers
    // never meet a JSON type error.
    static std::string text(const Body& body, const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // Every action replies with status 200 and a JSON body. Failure is reported only through "ok":
    // false and "error".
    static HttpReply reply(const Body& body) { return HttpReply::json(body.dump()); }

    static bool loopback_redirect(const std::string& uri) {
        const auto origin = loopback_of(uri);
        return origin && origin->path == "/" && !uri.ends_with("/");
    }

    // The session token of an address: an HMAC under the stand-in's secret, so it outlives a restart
    // of the servers and needs no store.
    std::string token_of(const std::string& email) const {
        // HMAC-SHA256 gives 32 bytes, so the token is 64 hex characters.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        const std::string key = lower(email);
        HMAC(EVP_sha256(), m_secret.data(), static_cast<int>(m_secret.size()),
             reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest, &size);
        return hex(digest, size);
    }

    // A session is only an address plus its token. Nothing is stored, and any holder of a matching
    // pair counts as signed in.
    bool signed_in(const Body& body) const {
        const std::string email = text(body, "email");
        return !email.empty() && text(body, "token") == token_of(email);
    }

    Body account(const std::string& email, std::string name) const {
        if (name.empty())
            name = email.substr(0, email.find('@'));
        return {{"ok", true}, {"email", email}, {"name", name}, {"token", token_of(email)}};
    }

    // There is no e-mail delivery. The code is printed to the log between blank lines, which make
    // it easy to find.
    HttpReply send_code(const Body& body) {
        const std::string email = text(body, "email");
        if (!plausible_address(email)) {
            m_log("[web service] send_code: \"" + printable(email) + "\" is not an address (bad_email)");
            return reply({{"ok", false}, {"error", "bad_email"}});
        }
        const std::string code = random_digits(6);
        {
            std::lock_guard lock(m_mutex);
            m_codes[lower(email)] = PendingCode{code, std::chrono::steady_clock::now() + CODE_LIFETIME};
        }
        m_log("");
        m_log("[web service] ==> sign-in code for " + printable(email) + ": " + code + "   (valid 10 minutes; no e-mail is sent here)");
        m_log("");
        return reply({{"ok", true}});
    }

    // The decision is taken under the lock, but logging happens after it is released, so slow
    // output never blocks other requests.
    HttpReply verify_code(const Body& body) {
        const std::string email = text(body, "email");
        const std::string code = text(body, "code");
        std::string error;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_codes.find(lower(email));
            // A missing code and an expired code both answer code_expired. Expired entries are
            // left in the map until send_code replaces them.
            if (it == m_codes.end() || std::chrono::steady_clock::now() > it->second.expires) {
                error = "code_expired";
            } else if (it->second.tries >= CODE_TRIES) {
                error = "too_many";
            } else if (it->second.code != code) {
                ++it->second.tries;
                error = it->second.tries >= CODE_TRIES ? "too_many" : "code_wrong";
            } else {
                // A correct code is erased, so it works once. A second verify with it answers
                // code_expired.
                m_codes.erase(it);
            }
        }
        // The "consent" flag is only logged, and it defaults to false when missing or not a
        // boolean.
        m_log("[web service] verify_code for " + printable(email) + ": " + (error.empty() ? "accepted" : error) +
            (body.value("consent", false) ? " (agrees to news by e-mail)" : ""));
        if (!error.empty())
            return reply({{"ok", false}, {"error", error}});
        return reply(account(email, text(body, "name")));
    }

    // The grant is removed as soon as it is looked up, whatever the outcome, so a failed exchange
    // also uses up the code.
    HttpReply google(const Body& body) {
        std::optional<GoogleGrant> grant;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_google.find(text(body, "code"));
            if (it != m_google.end()) {
                grant = it->second;
                m_google.erase(it);
            }
        }
        const std::string verifier = text(body, "verifier");
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        // This is the PKCE S256 check: base64url(SHA-256(verifier)) must equal the challenge
        // stored at consent, and the redirect must be the same string.
        if (!grant || std::chrono::steady_clock::now() > grant->expires ||
            base64url(digest, sizeof digest) != grant->challenge || text(body, "redirect_uri") != grant->redirect) {
            m_log("[web service] google: the code, verifier or redirect address does not match (google_failed)");
            return reply({{"ok", false}, {"error", "google_failed"}});
        }
        m_log("[web service] google: signed in " + printable(grant->email));
        return reply(account(grant->email, grant->name));
    }

    // The answer is "known" only when the email and token sent form a valid session.
    HttpReply ping(const Body& body) {
        const bool known = signed_in(body);
        m_log("[web service] ping from " + printable(text(body, "email")) + ": " + (known ? "known" : "unknown"));
        if (!known)
            return reply({{"ok", false}, {"error", "unknown"}});
        return reply({{"ok", true}});
    }

    // The profile fields are only logged, each passed through printable. Nothing is stored.
    HttpReply profile(const Body& body) {
        if (!signed_in(body)) {
            m_log("[web service] profile from an unknown session: refused");
            return reply({{"ok", false}, {"error", "unknown"}});
        }
        m_log("[web service] profile of " + printable(text(body, "email")) + ": job \"" + printable(text(body, "job")) +
            "\", heard through \"" + printable(text(body, "source")) + "\", studio clients \"" +
            printable(text(body, "studio_clients")) + "\", language " + printable(text(body, "lang")));
        return reply({{"ok", true}});
    }

    // Unless the session checks out, the report is refused and nothing of it is logged.
    HttpReply report(const Body& body) {
        if (!signed_in(body)) {
            m_log("[web service] report from an unknown session: refused");
            return reply({{"ok", false}, {"error", "unknown"}});
        }
        // Ids count up from SR-1 and start over when the servers restart. The atomic counter keeps
        // concurrent reports from sharing an id.
        const std::string id = "SR-" + std::to_string(++m_reports);
        std::string pictures;
        if (auto images = body.find("images"); images != body.end() && images->is_array()) {
            // Each image's size is estimated from the base64 text length ×3/4, in whole KiB. For
            // example, 4096 characters gives 3 KiB.
            pictures = std::to_string(images->size()) + " picture(s)";
            for (const auto& image : *images)
                if (image.is_object())
                    pictures += ", " + printable(image.value("name", std::string("?"))) + " (" +
                                std::to_string(image.value("data", std::string()).size() * 3 / 4 / 1024) + " KiB)";
        }
        m_log("[web service] bug report " + id + " from " + printable(text(body, "email")) + " about " +
            printable(text(body, "app")) + " " + printable(text(body, "version")) + "; " + pictures);
        m_log("    diag: " + indented(text(body, "diag")));
        m_log("    message: " + indented(text(body, "message")));
        return reply({{"ok", true}, {"id", id}});
    }

    // These are the HMAC key for token_of; they do not change after construction.
    std::string m_secret;
    kvo::standin::Log m_log;
    std::string m_client_id;
    // This guards m_codes and m_google, which calls on the servers' threads may touch at the same
    // time.
    std::mutex m_mutex;
    std::map<std::string, PendingCode> m_codes;
    std::map<std::string, GoogleGrant> m_google;
    // Ids of reports run from SR-1 and are never reused while the process runs.
    std::atomic<int> m_reports{0};
};

// ---- the hosting -------------------------------------------------------------------------------

std::string feed_for(const kvo::catalog::Product& product) {
    // This builds the update feed of one product: its offered version, notes and, for non-apps,
    // the package path relative to the base.
    Json feed = Json::object();
    feed["version"] = version_of(product.id);
    feed["notes"] = product.id == "kvo-tamrik" ? "Bản 1.4.0 (stand-in): lịch sử dài hơn, phổ mượt hơn."
                                               : "Stand-in release of " + product.name + ".";
    if (product.kind != "app")
        feed["macos"] = installer_of(product);
    return feed.dump();
}

// The built-in catalog with the stand-ins' base, its manual addresses the maker's own (https) as
// the shipping catalog gives them: the program hands only https manual addresses to the desktop.
std::string catalog_text(const kvo::Settings& settings) {
    Json catalog = Json::parse(kvo::catalog::built_in_text(settings));
    const std::string base = settings.catalog_base_url;
    for (auto& product : catalog["products"]) {
        if (!product.contains("manual"))
            continue;
        for (auto& [lang, address] : product["manual"].items()) {
            std::string text = address.get<std::string>();
            if (text.starts_with(base))
                address = KVO_MAKER_CATALOG_BASE_URL + text.substr(base.size());
        }
    }
    return catalog.dump(2);
}

// The whole file is read into memory, and its delay per piece spreads duration over the pieces. A
// 1 MiB body is 64 pieces, so 4000 ms gives 62 ms each. An empty body still counts as one piece,
// so the division never divides by zero.
HttpReply paced_file(const fs::path& file, std::chrono::milliseconds duration) {
    HttpReply reply;
    reply.body = kvo::test::read_file(file);
    reply.headers.emplace_back("Content-Type", "application/octet-stream");
    reply.piece_size = DOWNLOAD_PIECE;
    const auto pieces = std::max<std::size_t>(1, (reply.body.size() + DOWNLOAD_PIECE - 1) / DOWNLOAD_PIECE);
    reply.piece_delay = std::chrono::milliseconds(duration.count() / static_cast<long>(pieces));
    return reply;
}

// This is the current UTC time in ISO 8601 with seconds, used as the release date in the update
// feed.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// A hosted file whose every request is written to the terminal.
void put_download(kvo::test::Hosting& hosting, const std::string& path, HttpReply reply, const kvo::standin::Log& log) {
    // The size is computed once, in whole KiB. Each request gets a copy of the captured reply and
    // adds a log line.
    const std::string size = std::to_string(reply.body.size() / 1024) + " KiB";
    hosting.server().route("/" + path, [path, size, log, reply = std::move(reply)](const HttpRequest&) {
        log("[hosting] sending " + path + " (" + size + ")");
        return reply;
    });
}

// Every route here is on the hosting server. Catalog and feed paths are relative to the base path
// from catalog_base_url.
void serve_hosting(kvo::test::Hosting& hosting, const kvo::Settings& settings, const std::string& base_path,
                   const fs::path& files, std::chrono::milliseconds download_time, const kvo::standin::Log& log) {
    // The base path is "/" or longer, since the constructor checked that it ends with "/". For
    // example, "/c/" gives the prefix "c/".
    const std::string prefix = base_path.substr(1); // Hosting paths have no leading "/"
    hosting.put(prefix + "catalog.json", HttpReply::json(catalog_text(settings)));
    for (const auto& product : built_in_products()) {
        // Only relative feed addresses are hosted. A feed containing "://" points elsewhere and is
        // left out.
        if (!product.feed.empty() && product.feed.find("://") == std::string::npos)
            hosting.put(prefix + product.feed, HttpReply::json(feed_for(product)));
        const std::string installer = installer_of(product);
        // A missing package is logged rather than fatal. Its path then falls through to the 404
        // fallback.
        if (!installer.empty() && fs::is_regular_file(files / installer))
            put_download(hosting, prefix + installer, paced_file(files / installer, download_time), log);
        else if (!installer.empty())
            log("[hosting] missing " + (files / installer).string() + " (build the standin-files target)");
    }
    // The privacy page is put at the path of link_privacy, even if that address names another
    // port.
    if (auto privacy = loopback_of(settings.link_privacy))
        hosting.put(privacy->path.substr(1), html(200, "Privacy", "<h2>Privacy</h2><p>Stand-in of the maker's privacy page.</p>"));

    // The program's own update feed: a newer release signed with the stand-in's key.
    const fs::path archive = files / "download" / HUB_ARCHIVE;
    const fs::path signature = archive.string() + ".minisig";
    auto feed = loopback_of(settings.update_feed_url);
    // The feed is offered only when both the archive and its .minisig file exist. Without them,
    // requests to the feed path reach the 404 fallback.
    if (feed && fs::is_regular_file(archive) && fs::is_regular_file(signature)) {
        Json release = Json::object();
        release["version"] = HUB_RELEASE_VERSION;
        release["notes"] = std::string("Stand-in release: this program built as ") + HUB_RELEASE_VERSION +
                           ", to try \"update & restart\".";
        release["pub_date"] = utc_now();
        // The download address is absolute on the hosting server. The signature file's bytes are
        // base64-encoded into the feed.
        release["platforms"] = {{"linux-x86_64",
                                 {{"url", hosting.base_url() + prefix + "download/" + HUB_ARCHIVE},
                                  {"signature", base64(kvo::test::read_file(signature))}}}};
        hosting.put(feed->path.substr(1), HttpReply::json(release.dump()));
        put_download(hosting, prefix + "download/" + HUB_ARCHIVE, paced_file(archive, download_time), log);
    } else if (feed) {
        log("[hosting] no signed release of the program in " + archive.parent_path().string() + ": its update feed answers 404");
    }
    // Any path with no route is logged with its method and target, and answered 404.
    hosting.server().fallback([log](const HttpRequest& request) {
        log("[hosting] " + request.method + " " + printable(request.target) + ": 404");
        return HttpReply::text(404, "not found");
    });
}
} // namespace

namespace kvo::standin {

// This is the public entry point for build time. main calls it for --make-files.
void make_files(const fs::path& dir) { make_files_in(dir); }

// Members are destroyed in reverse order of declaration, so the servers, declared after service,
// stop and are destroyed before the WebService their routes point to.
struct Servers::State {
    Settings settings;
    std::unique_ptr<WebService> service; // outlives the servers that call it
    std::optional<test::Hosting> hosting;
    std::optional<test::HttpServer> service_server; // when not on the hosting's port
};

// This sets up the servers in order: check the settings, read the secret, bind the ports, rewrite
// the port-0 addresses, then add the routes. Any failure throws before the object exists.
Servers::Servers(Options options) : m(std::make_unique<State>()) {
    Settings settings = std::move(options.settings);
    const auto hosting_at = loopback_of(settings.catalog_base_url);
    const auto service_at = loopback_of(settings.api_url);
    // The catalog base must end with "/", because hosting paths are built by appending relative
    // names to it.
    if (!hosting_at || !service_at || !hosting_at->path.ends_with("/"))
        fail("the settings name the maker's own servers (" + settings.catalog_base_url + ", " + settings.api_url +
             "), not stand-ins on 127.0.0.1: configure the standin preset");
    // The secret is read before any port is bound, so a missing file fails without opening a
    // socket.
    std::string secret = test::read_file(options.files / SECRET_FILE);
    if (secret.empty())
        fail("no " + (options.files / SECRET_FILE).string() + ": build the standin-files target first");

    m->hosting.emplace(hosting_at->port);
    test::HttpServer& hosting_server = m->hosting->server();
    hosting_server.keep_requests(false);
    test::HttpServer* service_server = &hosting_server;
    // Two ports both asked as 0 would bind to different free ports, so port 0 for the service
    // always gets its own server, as does any port that differs from the hosting port.
    if (service_at->port == 0 || service_at->port != hosting_at->port) {
        m->service_server.emplace(service_at->port);
        m->service_server->keep_requests(false);
        service_server = &*m->service_server;
    }
    // Addresses on a port asked as 0 name the one really bound.
    const auto origin = [](std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); };
    const auto rebase = [&](std::string& url, std::uint16_t asked, std::uint16_t got) {
        const auto at = loopback_of(url);
        if (at && at->port == asked)
            url = origin(got) + (url == origin(asked) ? std::string() : at->path);
    };
    for (std::string* url : {&settings.catalog_base_url, &settings.update_feed_url, &settings.link_privacy})
        rebase(*url, hosting_at->port, hosting_server.port());
    for (std::string* url : {&settings.api_url, &settings.google_auth_host})
        rebase(*url, service_at->port, service_server->port());
    // The kept copy holds the bound ports, so settings() gives addresses a client can reach.
    m->settings = settings;

    // Hosting routes are built from the rewritten settings, so feed addresses and the privacy path
    // name the bound port.
    serve_hosting(*m->hosting, settings, hosting_at->path, options.files, options.download_time, options.log);
    m->service = std::make_unique<WebService>(std::move(secret), options.log, settings.google_client_id);
    WebService* service = m->service.get();
    // The lambdas capture the raw pointer. This relies on State keeping the WebService alive until
    // the servers are gone.
    service_server->route(service_at->path, [service](const HttpRequest& r) { return service->answer(r); });
    if (const auto google = loopback_of(settings.google_auth_host); google && google->port == service_server->port()) {
        service_server->route(GOOGLE_AUTH_PATH, [service](const HttpRequest& r) { return service->google_page(r); });
        service_server->route(GOOGLE_CONSENT_PATH, [service](const HttpRequest& r) { return service->google_consent(r); });
    }
}

// Stopping here means the servers' threads stop before State's members are destroyed.
Servers::~Servers() { stop(); }

const Settings& Servers::settings() const { return m->settings; }

// stop may be called more than once: main calls it after sigwait, and the destructor calls it
// again.
void Servers::stop() {
    if (m->service_server)
        m->service_server->stop();
    if (m->hosting)
        m->hosting->server().stop();
}

} // namespace kvo::standin
