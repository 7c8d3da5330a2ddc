// A page call whose argument object holds 100,000 keys the command does not use. In each round,
// in turn-changing order: nlohmann's unordered parse of the text (the baseline), the bridge's
// ordered parse of it, and the whole call as the shell answers it (the text read, then routed
// through the shell commands to the dispatcher and answered), each with freeing what it made. Prints the medians and the median
// of the per-round ratios of the ordered parse to the baseline; exits 1 when a target is missed.
// Usage: page_call_bench [rounds] [--old]  (--old also times ordered_json's own parse, once)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "core/json.hpp"
#include "lib/hub.hpp"
#include "shell/bridge_call.hpp"
#include "shell/shell_commands.hpp"
#include "support/fake_app.hpp"

namespace {

using kvo::bench::median;
using kvo::bench::verdict;

// Each page call carries these unused keys plus the one "key" the command reads, so a whole parse
// finds KEYS + 1 members under "args"; both parse checks compare against that count.
constexpr int KEYS = 100'000;
constexpr int DEFAULT_ROUNDS = 11;
// The median of the per-round ratios must be at most this: 3.0 lets the ordered parse take three
// times the baseline's time, and equal still counts as met.
constexpr double TARGET_PARSE_RATIO = 3.0;  // ordered parse / unordered parse
constexpr double TARGET_ANSWER_SECONDS = 1; // the whole call

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A failed parse or a wrong answer exits with 1, the same code as a missed target, so a broken
// measurement never reads as a pass.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The host the shell commands are built on: channel sends are dropped and restart reports success
// without doing anything, so only the runtime it hands out is real.
class Host : public kvo::shell::ShellHost {
public:
    kvo::Runtime& runtime() override { return m_runtime; }
    void send_channel(std::uint64_t, const kvo::Json&) override {}
    kvo::Result<void> restart() override { return {}; }

private:
    kvo::Runtime m_runtime;
};

} // namespace

int main(int argc, char** argv) {
    using namespace kvo;
    int rounds = DEFAULT_ROUNDS;
    bool old = false;
    // Any argument other than --old is read as the round count, and the last one wins; atoi gives
    // 0 for text that is not a number, which is raised to 1 round.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--old") == 0)
            old = true;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }

    // With KEYS = 2 the text would read
    // {"cmd":"open_link","args":{"k0":"value","k1":"value","key":"no such link"}}.
    std::string text = R"({"cmd":"open_link","args":{)";
    for (int i = 0; i < KEYS; ++i)
        text += R"("k)" + std::to_string(i) + R"(":"value",)";
    text += R"("key":"no such link"}})";

    shell::Context context = shell::run::inner({});
    Host host;
    // The update feed's fetch always fails at once, so building the shell commands needs no
    // network.
    updater::Updater updater(updater::Config{
        .feed_url = "https://updates.example/none.json",
        .fetch = [](const net::Request&, const std::function<bool(const net::Head&)>&,
                    const std::function<bool(std::string_view)>&) -> tl::expected<net::Head, net::Error> {
            return tl::unexpected(net::Error{});
        }});
    shell::ShellCommands commands(context, host, updater);
    test::FakeApp app;
    Hub hub;

    // The parsed value lives in the inner block and is destroyed at its closing brace, so freeing
    // it falls inside the timed span; the key count is taken before that.
    const auto unordered = [&]() -> double {
        const auto start = Clock::now();
        std::size_t keys = 0;
        {
            // With no callback and exceptions off, malformed text yields a discarded value instead
            // of throwing, and it counts as 0 keys.
            auto parsed = nlohmann::json::parse(text, nullptr, false);
            keys = parsed.is_discarded() ? 0 : parsed["args"].size();
        }
        const double seconds = seconds_since(start);
        if (keys != KEYS + 1)
            fail("the unordered parse failed");
        return seconds;
    };
    const auto ordered = [&]() -> double {
        const auto start = Clock::now();
        std::size_t keys = 0;
        {
            auto parsed = parse_ordered(text);
            keys = parsed ? (*parsed)["args"].size() : 0;
        }
        const double seconds = seconds_since(start);
        if (keys != KEYS + 1)
            fail("the ordered parse failed");
        return seconds;
    };
    // The time stops when route returns, so the call counts only if its reply callback ran before
    // that; a deferred reply leaves the answer empty and fails the run, as does any answer but the
    // error "bad_link" for a link key that names nothing.
    const auto answered = [&]() -> double {
        const auto start = Clock::now();
        std::optional<Result<Json>> answer;
        if (auto call = shell::read_page_call(text))
            shell::route(commands, app, hub, "main", call->name, call->args,
                         [&](Result<Json> result) { answer = std::move(result); });
        const double seconds = seconds_since(start);
        if (!answer || *answer != Result<Json>(Err("bad_link")))
            fail("the call was not answered bad_link");
        return seconds;
    };

    // The warm-up times are thrown away, but their checks still run, so a broken setup exits
    // before any round.
    unordered(); // warm-up
    ordered();
    answered();
    std::vector<double> bases, parses, answers, ratios;
    for (int round = 0; round < rounds; ++round) {
        double b = 0, p = 0, a = 0;
        // The order rotates with round % 3, so each step takes each position equally often over a
        // multiple of three rounds; round 4, for instance, runs ordered, answered, then unordered.
        switch (round % 3) {
        case 0:
            b = unordered(), p = ordered(), a = answered();
            break;
        case 1:
            p = ordered(), a = answered(), b = unordered();
            break;
        default:
            a = answered(), b = unordered(), p = ordered();
            break;
        }
        bases.push_back(b);
        parses.push_back(p);
        answers.push_back(a);
        // The ratio is paired within a round, so both parses see the same load, and the verdict is
        // the median of these ratios, not the ratio of the two medians.
        ratios.push_back(p / b);
    }

    const double ratio = median(ratios), answer = median(answers);
    const bool ratio_met = ratio <= TARGET_PARSE_RATIO, answer_met = answer <= TARGET_ANSWER_SECONDS;
    std::printf("page call of %d argument keys (%.2f MB), median of %d interleaved rounds\n", KEYS,
                static_cast<double>(text.size()) / 1e6, rounds);
    std::printf("  unordered parse (nlohmann::json)     %8.1f ms\n", median(bases) * 1000);
    std::printf("  ordered parse (parse_ordered)        %8.1f ms\n", median(parses) * 1000);
    std::printf("  whole call, text to answer           %8.1f ms (target <= %.0f ms): %s\n", answer * 1000,
                TARGET_ANSWER_SECONDS * 1000, verdict(answer_met));
    std::printf("  ordered / unordered parse (median)   %8.2f (target <= %.2f): %s\n", ratio, TARGET_PARSE_RATIO,
                verdict(ratio_met));
    // ordered_json's own parse is timed once, outside the rounds and with no target; its time is
    // printed even when it then fails.
    if (old) {
        const auto start = Clock::now();
        auto parsed = Json::parse(text, nullptr, false);
        std::printf("  ordered_json's own parse, once       %8.1f ms\n", seconds_since(start) * 1000);
        if (parsed.is_discarded())
            fail("ordered_json's parse failed");
    }
    return ratio_met && answer_met ? 0 : 1;
}
