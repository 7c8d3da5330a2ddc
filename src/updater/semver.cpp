/*
 * Parses version strings of the form major.minor.patch with optional "-pre" and "+build" parts,
 * and orders two parsed versions by semver precedence. parse_semver removes the build part first
 * and then the pre-release part, checking each dot-separated identifier, and only then requires
 * exactly three numeric core parts. compare_semver compares the core numbers first, then the
 * pre-release identifiers one by one, and never reads build.
 */
#include <algorithm>
#include <charconv>
#include <vector>

#include "updater/updater.hpp"

namespace kvo::updater {

namespace {

// Empty text does not count as digits, so an empty identifier or core part fails wherever this is
// required.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty fails too, which rejects "1.2.3-" (pre becomes [""]) and "1.2.3-a..b" (its middle
// identifier is empty).
bool identifier_chars(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric part: digits, no leading zero, fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // A leading zero is refused unless the part is a single digit: "0" passes, "007" gives
    // nullopt.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    // from_chars reports result_out_of_range above 2^64-1, so "18446744073709551616" fails instead
    // of wrapping.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Always yields at least one part: "" gives [""], "1..2" gives ["1","","2"]. The views point into
// the caller's buffer and live only as long as it does.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // Only one "v" is stripped: "vv1.2.3" leaves "v1.2.3", whose core part "v1" then fails.
    if (!text.empty() && text[0] == 'v')
        text.remove_prefix(1);
    SemVer version;
    // Build is cut off before the dash search, so a hyphen inside build ("1.2.3+b-1") is never
    // taken as the start of a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!identifier_chars(id))
                return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The first '-' starts the pre-release, so later hyphens belong to identifiers: "1.2.3-rc-1"
    // gives pre "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = text.substr(dash + 1);
        // Numeric identifiers obey the core rules ("rc.01" fails, "rc.0" passes); "0a" is not all
        // digits and is accepted.
        for (auto id : split(pre, '.'))
            if (!identifier_chars(id) || (all_digits(id) && !parse_number(id)))
                return std::nullopt;
        version.pre = std::string(pre);
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    // Yields -1, 0 or 1. Below it is also fed the "pre is empty" flags, where true beats false:
    // 1.0.0 against 1.0.0-rc gives 1.
    auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = three_way(a.major, b.major))
        return c;
    if (int c = three_way(a.minor, b.minor))
        return c;
    if (int c = three_way(a.patch, b.patch))
        return c;
    // A pre-release sorts below the release itself.
    if (a.pre.empty() || b.pre.empty())
        return three_way(a.pre.empty(), b.pre.empty());
    // Both sides have a pre-release here; identifiers are compared pair by pair up to the shorter
    // list.
    auto left = split(a.pre, '.'), right = split(b.pre, '.');
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        bool left_num = all_digits(left[i]), right_num = all_digits(right[i]);
        if (left_num && right_num) {
            // Equal-length digit strings compare as text; shorter is smaller (no leading zeros).
            if (left[i].size() != right[i].size())
                return three_way(left[i].size(), right[i].size());
            if (int c = left[i].compare(right[i]))
                return three_way(c, 0);
        } else if (left_num != right_num) {
            return left_num ? -1 : 1; // numeric identifiers sort below alphanumeric ones
        } else if (int c = left[i].compare(right[i])) {
            return three_way(c, 0);
        }
    }
    // All shared identifiers are equal, so the longer list is greater: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return three_way(left.size(), right.size());
}

} // namespace kvo::updater
