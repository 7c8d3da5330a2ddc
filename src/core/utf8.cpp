/*
 * Checks and decodes UTF-8 through scan, which gives a sequence's length or the length of its
 * maximal ill-formed subpart. lossy replaces each such subpart with one U+FFFD. decode, is_valid,
 * trim and split build on scan. trim and split treat only well-formed white-space characters as
 * separators.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace kvo::utf8 {

namespace {

struct Scan {
    std::size_t length; // of the sequence, or of its maximal ill-formed subpart
    bool valid;
};

// Precondition: pos < s.size(). code_point is written only for a valid sequence.
Scan scan(std::string_view s, std::size_t pos, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        code_point = b0;
        return {1, true};
    }
    // The second byte's range depends on the first; later ones are plain continuation bytes.
    std::size_t length;
    // Bounds of the next byte. Example: E0 A0 80 is U+0800, but E0 9F fails at once with a subpart
    // of length 1.
    std::uint8_t low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0; // overlong below
        else if (b0 == 0xED)
            high = 0x9F; // surrogates above
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90; // overlong below
        else if (b0 == 0xF4)
            high = 0x8F; // past U+10FFFF above
    } else {
        return {1, false};
    }
    // Keeps the lead byte's payload: 0x7F >> 2 is 0x1F, five bits for a two-byte lead; >> 3 keeps
    // four bits, >> 4 keeps three.
    char32_t cp = b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // A missing or out-of-range byte ends the subpart after i bytes: E2 82 41 gives length 2,
        // and the 41 is scanned again as its own sequence.
        if (pos + i >= s.size() || byte(pos + i) < low || byte(pos + i) > high)
            return {i, false};
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    code_point = cp;
    return {length, true};
}

// Byte length of a white-space character at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
    char32_t cp = 0;
    const std::size_t length = decode(s, pos, cp);
    return length != 0 && is_white_space(cp) ? length : 0;
}

// Byte length of the white-space character that ends at `end` (not before `begin`), or 0.
std::size_t white_space_before(std::string_view s, std::size_t begin, std::size_t end) {
    // Steps back over at most three continuation bytes to a possible lead byte. Example: 61 E3 80
    // 80 with end 4 stops at start 1.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80)
        --start;
    const std::size_t length = white_space_at(s, start);
    // The character found must end exactly at end. Otherwise the bytes before end are not one
    // whole white-space character.
    return start + length == end ? length : 0;
}

} // namespace

std::size_t decode(std::string_view text, std::size_t pos, char32_t& code_point) {
    const Scan found = scan(text, pos, code_point);
    return found.valid ? found.length : 0;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        const Scan found = scan(bytes, pos, cp);
        if (found.valid)
            out.append(bytes.substr(pos, found.length));
        else
            out.append(REPLACEMENT);
        // Always advances by at least one byte, because scan never reports length 0.
        pos += found.length;
    }
    return out;
}

bool is_valid(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        const std::size_t length = decode(bytes, pos, cp);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size())
        if (const std::size_t length = white_space_at(text, begin))
            begin += length;
        else
            break;
    std::size_t end = text.size();
    // The loop stops at begin, so a text of only white space ends up empty without being scanned
    // twice.
    while (end > begin)
        if (const std::size_t length = white_space_before(text, begin, end))
            end -= length;
        else
            break;
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string_view> split(std::string_view text) {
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
            // Other bytes advance one at a time. A multibyte character stays whole, because a
            // continuation byte never starts white space.
            ++pos;
        }
    }
    if (start != std::string_view::npos)
        pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace kvo::utf8
