/*
 * Decodes "%XX" escapes in one pass that serves both plain and form decoding; only form mode turns
 * '+' into a space and can fail.
 */
#include "core/text.hpp"

namespace kvo {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decode(std::string_view text, bool form) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The check means two bytes follow the '%', so "%4" at the end is copied as is; "a%41"
        // gives "aA".
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
            if (form)
                return std::nullopt;
        }
        out.push_back(form && c == '+' ? ' ' : c);
    }
    return out;
}

} // namespace

// Never dereferences none, because with form false decode always returns a string.
std::string percent_decode(std::string_view text) { return *decode(text, false); }

std::optional<std::string> form_decode(std::string_view text) { return decode(text, true); }

} // namespace kvo
