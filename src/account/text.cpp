/*
 * Validates, repairs, trims and splits UTF-8 text by Unicode's White_Space property. decode_one is
 * the single validator: every public function walks the bytes through it, and the lossy decoder
 * copies each well-formed sequence as it stands while invalid_length decides how many bytes one
 * U+FFFD replaces. Trimming and splitting recognise white space only through decode_one, so a byte
 * that does not start a valid sequence is never taken for white space.
 */
#include "account/text.hpp"

#include <cstdint>

namespace kvo::account {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one well-formed sequence at `pos`; answers its length, or 0 when it is invalid.
// Follows the UTF-8 table of Unicode (no overlongs, no surrogates, at most U+10FFFF).
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;
    // Lead bytes C0, C1 and F5 to FF never start a sequence; narrowing the first continuation
    // byte's range for E0, ED, F0 and F4 rules out overlongs, surrogates and code points above
    // U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Only the second byte is held to the narrowed range; the remaining ones need only have the
    // form 10xxxxxx.
    if (pos + 1 >= s.size() || byte(pos + 1) < low || byte(pos + 1) > high)
        return 0;
    // The mask keeps the lead byte's payload bits: for a 2-byte lead it is 0xFF >> 3 = 0x1F, so C3
    // A9 gives (0x03 << 6) | 0x29 = U+00E9.
    char32_t cp = b0 & (0xFF >> (length + 1));
    cp = (cp << 6) | (byte(pos + 1) & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if (pos + i >= s.size() || (byte(pos + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    out = cp;
    return length;
}

// Length of the maximal prefix of an invalid sequence (one U+FFFD replaces it).
std::size_t invalid_length(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    // Counts the lead byte and the continuation bytes that could still have completed it, so a
    // truncated E2 82 followed by ASCII becomes a single U+FFFD, while a stray continuation byte
    // or a C0, C1 or F5 to FF lead byte is replaced one byte at a time.
    std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 1;
    if (length == 1)
        return 1;
    std::uint8_t low = 0x80, high = 0xBF;
    if (b0 == 0xE0)
        low = 0xA0;
    else if (b0 == 0xED)
        high = 0x9F;
    else if (b0 == 0xF0)
        low = 0x90;
    else if (b0 == 0xF4)
        high = 0x8F;
    else if (b0 > 0xF4)
        return 1;
    std::size_t n = 1;
    // A lead byte at the very end of the input replaces only itself.
    if (pos + n < s.size()) {
        const auto b1 = static_cast<std::uint8_t>(s[pos + n]);
        if (b1 < low || b1 > high)
            return 1;
        ++n;
    }
    while (n < length && pos + n < s.size() && (static_cast<std::uint8_t>(s[pos + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// Encodes a code point by range into one to four bytes; in this file it only receives U+FFFD,
// which takes the three-byte branch and gives EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Byte length of a white-space character at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
    char32_t cp = 0;
    const std::size_t length = decode_one(s, pos, cp);
    return length != 0 && is_white_space(cp) ? length : 0;
}

// Byte length of the character that ends at `end` when it is white space, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes to the start of the last character, then
    // counts it only when it decodes to white space ending exactly at `end`; callers pass end
    // greater than zero.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80)
        --start;
    const std::size_t length = white_space_at(s, start);
    return start + length == end ? length : 0;
}

} // namespace

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // The output can outgrow this reservation, since one replaced byte becomes three.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        if (const std::size_t length = decode_one(bytes, pos, cp)) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            append_utf8(out, REPLACEMENT);
            pos += invalid_length(bytes, pos);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        const std::size_t length = decode_one(bytes, pos, cp);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    // Each step consumes one whole white-space character, e.g. a leading no-break space C2 A0
    // advances by 2.
    while (begin < text.size())
        if (const std::size_t length = white_space_at(text, begin))
            begin += length;
        else
            break;
    std::size_t end = text.size();
    // Stopping at `begin` makes text that is all white space give an empty string.
    while (end > begin)
        if (const std::size_t length = white_space_before(text, end))
            end -= length;
        else
            break;
    return std::string(text.substr(begin, end - begin));
}

// Non-white-space text is consumed one byte at a time, which works because a continuation byte
// never decodes on its own and so is never white space; the pieces are views into `text` and live
// only as long as it does.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        if (const std::size_t length = white_space_at(text, pos)) {
            if (start != std::string_view::npos)
                pieces.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
            pos += length;
        } else {
            if (start == std::string_view::npos)
                start = pos;
            ++pos;
        }
    }
    // The last piece has no white space after it and is added here.
    if (start != std::string_view::npos)
        pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace kvo::account
