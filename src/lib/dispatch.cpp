/*
 * Answers the page's commands through a fixed table. Each row's `prepare` decodes the JSON
 * arguments through `Args` and returns a body bound to copies of them. `dispatch` then replies
 * with the decoder's first error, runs the body at once, or spawns it on the app runtime and
 * replies from there. Each body goes through `run_guarded`, so an exception becomes an error text
 * and the reply is still made.
 */
#include "lib/dispatch.hpp"

#include <array>
#include <optional>

#include "lib/commands.hpp"

namespace kvo {

namespace {

// Reads the page's arguments by key; the first missing or ill-typed one is kept as the error.
class Args {
public:
    Args(std::string_view command, const Json& object) : m_command(command), m_object(object) {}

    // A failed read returns an empty string; prepare reads every key before dispatch checks
    // error(), so this default never reaches a body.
    std::string string(const char* key) {
        const Json* value = take(key, Json::value_t::string, "expected a string");
        return value ? value->get<std::string>() : std::string();
    }

    bool boolean(const char* key) {
        const Json* value = take(key, Json::value_t::boolean, "expected a boolean");
        // A missing or ill-typed key reads as false here, and the error recorded by take still
        // stops the call.
        return value && value->get<bool>();
    }

    Json array(const char* key) {
        const Json* value = take(key, Json::value_t::array, "expected an array");
        // Returns a copy, which the body lambda then owns after the page's arguments are gone.
        return value ? *value : Json::array();
    }

    std::vector<std::string> strings(const char* key) {
        std::vector<std::string> out;
        const Json* value = take(key, Json::value_t::array, "expected an array of strings");
        if (!value)
            return out;
        // An array such as ["a", 1] records the error on its second item and answers empty,
        // dropping the items already read.
        for (const auto& item : *value) {
            if (!item.is_string()) {
                fail(key, "expected an array of strings");
                return {};
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    // Missing and null both mean absent.
    std::optional<std::string> optional_string(const char* key) {
        // After an earlier failure, or when the arguments are not an object, this reads as absent
        // and records nothing; take instead reports a non-object as a missing key.
        if (m_error || !m_object.is_object())
            return std::nullopt;
        auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            fail(key, "expected a string");
            return std::nullopt;
        }
        return it->get<std::string>();
    }

    // dispatch reads this after prepare returns; a set value means no body runs.
    const std::optional<std::string>& error() const { return m_error; }

private:
    // The pointer points into the caller's JSON, so each reader copies the value out before
    // returning.
    const Json* take(const char* key, Json::value_t type, const char* expected) {
        if (m_error)
            return nullptr;
        // One search per key: an object of the page may hold any number of keys it does not use.
        auto it = m_object.find(key); // the end for anything but an object
        if (it == m_object.end()) {
            fail(key, "missing required key");
            return nullptr;
        }
        // The type must match exactly: a number where a string is wanted fails with the given
        // `expected` text.
        if (it->type() != type) {
            fail(key, expected);
            return nullptr;
        }
        return &*it;
    }

    void fail(const char* key, const char* why) {
        // The first error wins. In hub_reveal, a missing "id" and an ill-typed "path" report only
        // "id".
        if (!m_error)
            m_error = invalid_argument(m_command, key, why);
    }

    std::string_view m_command;
    // A reference to the caller's arguments, so an Args must not outlive the JSON handed to
    // dispatch.
    const Json& m_object;
    std::optional<std::string> m_error;
};

using Body = std::function<Result<Json>()>;

// One table row: the exact name the page sends, whether the body runs on the runtime, and the
// decoder that builds the body.
struct Command {
    std::string_view name;
    bool asynchronous;
    Body (*prepare)(App&, Hub&, Args&); // decodes the arguments, binds them to the body
};

constexpr bool SYNC = false;
constexpr bool ASYNC = true;

// Synchronous rows run on the main thread inside dispatch; asynchronous rows run later as runtime
// tasks.
const std::array<Command, 17> COMMANDS{{
    {"hub_load", ASYNC, [](App& app, Hub& hub, Args&) -> Body { return [&] { return hub_load(app, hub); }; }},
    {"hub_rescan", SYNC,
     [](App& app, Hub& hub, Args& a) -> Body {
         // App and hub are captured by reference and decoded values by copy, because an
         // asynchronous body runs after prepare's frame and the page's JSON are gone.
         return [&app, &hub, source = a.string("source")] { return hub_rescan(app, hub, source); };
     }},
    {"hub_install", ASYNC,
     [](App& app, Hub& hub, Args& a) -> Body {
         return [&app, &hub, ids = a.strings("ids")] { return hub_install(app, hub, ids); };
     }},
    {"hub_uninstall", ASYNC,
     [](App& app, Hub& hub, Args& a) -> Body {
         return [&app, &hub, id = a.string("id")] { return hub_uninstall(app, hub, id); };
     }},
    {"hub_open", SYNC,
     [](App& app, Hub& hub, Args& a) -> Body {
         return [&app, &hub, id = a.string("id")] { return hub_open(app, hub, id); };
     }},
    {"hub_reveal", SYNC,
     [](App& app, Hub& hub, Args& a) -> Body {
         // Keys are read into locals first so they are decoded in a fixed order; when both fail,
         // the error names "id".
         auto id = a.string("id");
         auto path = a.string("path");
         return [&app, &hub, id, path] { return hub_reveal(app, hub, id, path); };
     }},
    {"hub_manual", SYNC,
     [](App& app, Hub& hub, Args& a) -> Body {
         auto id = a.string("id");
         // A missing "en" gives false here, but the recorded error still keeps the body from
         // running.
         bool en = a.boolean("en");
         return [&app, &hub, id, en] { return hub_manual(app, hub, id, en); };
     }},
    {"open_link", SYNC,
     [](App& app, Hub&, Args& a) -> Body { return [&app, key = a.string("key")] { return open_link(app, key); }; }},
    {"account_load", SYNC, [](App& app, Hub&, Args&) -> Body { return [&app] { return account_load(app); }; }},
    {"account_logout", SYNC, [](App& app, Hub&, Args&) -> Body { return [&app] { return account_logout(app); }; }},
    {"account_cancel_google", SYNC,
     [](App& app, Hub&, Args&) -> Body { return [&app] { return account_cancel_google(app); }; }},
    {"account_google_login", ASYNC,
     [](App& app, Hub&, Args& a) -> Body {
         return [&app, consent = a.boolean("consent")] { return account_google_login(app, consent); };
     }},
    {"account_send_code", ASYNC,
     [](App& app, Hub&, Args& a) -> Body {
         auto email = a.string("email");
         auto lang = a.string("lang");
         return [&app, email, lang] { return account_send_code(app, email, lang); };
     }},
    {"account_verify_code", ASYNC,
     [](App& app, Hub&, Args& a) -> Body {
         auto email = a.string("email");
         auto code = a.string("code");
         auto name = a.string("name");
         bool consent = a.boolean("consent");
         return [&app, email, code, name, consent] { return account_verify_code(app, email, code, name, consent); };
     }},
    {"account_ping", ASYNC, [](App& app, Hub&, Args&) -> Body { return [&app] { return account_ping(app); }; }},
    {"account_profile", ASYNC,
     [](App& app, Hub&, Args& a) -> Body {
         auto job = a.string("job");
         auto source = a.string("source");
         // "studioClients" may be missing or null, and it then reaches account_profile as no
         // value; any other non-string type fails the call.
         auto studio_clients = a.optional_string("studioClients");
         auto lang = a.string("lang");
         return [&app, job, source, studio_clients, lang] {
             return account_profile(app, job, source, studio_clients, lang);
         };
     }},
    {"report_bug", ASYNC,
     [](App& app, Hub&, Args& a) -> Body {
         auto product = a.string("product");
         auto version = a.string("version");
         auto message = a.string("message");
         auto extra = a.string("extra");
         // The images stay raw JSON; their items are not checked here.
         auto images = a.array("images");
         return [&app, product, version, message, extra, images] {
             return report_bug(app, product, version, message, extra, images);
         };
     }},
}};

// A body that throws still answers its call.
Result<Json> run_guarded(const Body& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        // Example: a std::runtime_error with text "boom" answers "internal_error:boom".
        return Err(std::string("internal_error:") + error.what());
    } catch (...) {
        return Err("internal_error");
    }
}

} // namespace

bool dispatch(App& app, Hub& hub, std::string_view name, const Json& args, Reply reply) {
    const Command* command = nullptr;
    // A linear scan over the 17 rows with exact, case-sensitive names.
    for (const auto& candidate : COMMANDS)
        if (candidate.name == name)
            command = &candidate;
    // For an unknown name, reply is never called, and the caller answers command_not_found.
    if (!command)
        return false;

    // The decoder borrows both the args and the row's name, and it is used only until the error
    // check below.
    Args decoder(command->name, args);
    // prepare reads every argument before it returns, so a decoding error is known before any body
    // could run.
    Body body = command->prepare(app, hub, decoder);
    if (decoder.error()) {
        reply(Err(*decoder.error()));
        return true;
    }
    if (!command->asynchronous) {
        // A synchronous row has replied before dispatch returns.
        reply(run_guarded(body));
        return true;
    }
    // The body and reply move into the task and dispatch returns at once; the reply comes later
    // from the spawned task, which is why bodies hold copies of their arguments.
    app.runtime().spawn([body = std::move(body), reply = std::move(reply)] { reply(run_guarded(body)); });
    return true;
}

} // namespace kvo
