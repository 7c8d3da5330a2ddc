/*
 * Tests the updater's Base64 decoder and its minisign verification, using the two fixture key
 * pairs s_key and s_other from WithKeyPairs. verify_minisign takes the signed data, the signature
 * file text and the public key in Base64. It returns a result that is false on failure, and its
 * error() distinguishes ERR_SIGNATURE from ERR_PUBKEY, which means the key itself did not parse.
 * The alteration cases edit one line of a good signature file with edit_line, so each differs from
 * a valid signature in a single place.
 */
#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "fixtures.hpp"
#include "updater/updater.hpp"

namespace kvo::updater {

using namespace kvo::test::updater_fixtures;

// nullopt marks text the decoder must refuse. Accepted text uses only the standard alphabet, with
// a length that is a multiple of four, '=' only at the end and zero bits under the padding. "+/+/"
// exercises the alphabet's last two symbols.
TEST(Base64, DecodesOnlyCanonicalPaddedText) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zg", std::nullopt},        // no padding
        {"Zh==", std::nullopt},      // bits under the padding
        {"Zm9v\n", std::nullopt},    // whitespace
        {"Zm9-", std::nullopt},      // URL alphabet
        {"Z===", std::nullopt},
        {"Zg==Zg==", std::nullopt},  // padding inside
        {"=Zm9", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.text), c.decoded) << c.text;
}

class Minisign : public WithKeyPairs {};

// Covers both signature forms the fixture can produce, and empty data, which must still verify
// rather than count as missing input.
TEST_F(Minisign, AcceptsWhatTheMinisignToolSigns) {
    const std::string data = "release bytes\n";
    EXPECT_TRUE(verify_minisign(data, s_key->sign(data), s_key->pubkey_base64()));
    EXPECT_TRUE(verify_minisign(data, s_key->sign(data, /*legacy=*/true), s_key->pubkey_base64()));
    EXPECT_TRUE(verify_minisign("", s_key->sign(""), s_key->pubkey_base64()));
}

TEST_F(Minisign, RefusesEveryAlteration) {
    const std::string data = "release bytes\n";
    const std::string good = s_key->sign(data);
    const std::string legacy = s_key->sign(data, true);
    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        std::string pubkey;
        // Defaults to ERR_SIGNATURE; only the public-key cases override it, so an unparsable key
        // must be reported apart from a bad signature.
        const char* error = ERR_SIGNATURE;
    };
    const auto key = s_key->pubkey_base64();
    const Case cases[] = {
        {"data byte flipped", "release bytez\n", good, key},
        {"data byte flipped, legacy", "release bytez\n", legacy, key},
        {"data extended", data + "x", good, key},
        {"signature byte flipped", data, edit_line(good, 1, [](auto l) { return flip_decoded_byte(l, 0); }), key},
        {"key id byte flipped", data, edit_line(good, 1, [](auto l) { return flip_decoded_byte(l, 64); }), key},
        {"algorithm changed to legacy", data, edit_line(good, 1, [](auto l) {
             // Decodes the signature line, rewrites its second byte and re-encodes it, so the line
             // stays valid Base64 and only the byte the case name calls the algorithm changes.
             auto bytes = *base64_decode(l);
             bytes[1] = 'd';
             return base64_encode(bytes);
         }), key},
        {"trusted comment changed", data, edit_line(good, 2, [](auto l) { return l + "x"; }), key},
        {"global signature flipped", data, edit_line(good, 3, [](auto l) { return flip_decoded_byte(l, 0); }), key},
        {"signature line not Base64", data, edit_line(good, 1, [](auto l) { return l.substr(1); }), key},
        {"trusted comment line missing", data, edit_line(good, 2, [](auto) { return "untrusted comment: x"; }), key},
        {"truncated file", data, good.substr(0, good.find("trusted comment:") - 1), key},
        {"empty file", data, "", key},
        {"other key", data, s_other->sign(data), key},
        {"public key not Base64", data, good, key.substr(1), ERR_PUBKEY},
        {"public key empty", data, good, "", ERR_PUBKEY},
    };
    for (const auto& c : cases) {
        auto verified = verify_minisign(c.data, c.signature, c.pubkey);
        // ASSERT stops the loop before error() would be read from a successful result.
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error(), c.error) << c.name;
    }
}

TEST_F(Minisign, BuiltInUpdateKeyParses) {
    // An unusable built-in key would otherwise show only at the first update, as update_pubkey.
    const std::string& key = built_in_settings().update_pubkey;
    EXPECT_EQ(key.size(), 152u);
    const std::string data = "release bytes\n";
    auto verified = verify_minisign(data, s_key->sign(data), key);
    // A test key cannot match the built-in key, so failure is expected; what matters is that the
    // error is ERR_SIGNATURE and not ERR_PUBKEY.
    ASSERT_FALSE(verified) << "signed with a test key";
    EXPECT_EQ(verified.error(), ERR_SIGNATURE) << "the key parsed; only the signature is another key's";
}

TEST_F(Minisign, OtherKeyWithForgedKeyIdDoesNotVerify) {
    const std::string data = "release bytes\n";
    // Decodes the Base64 public key once to get its file text, takes 56 characters after the first
    // newline, decodes those again and keeps bytes 2 to 9.
    auto our_id = base64_decode(*base64_decode(s_key->pubkey_base64()).and_then([](std::string file) {
        return std::optional(file.substr(file.find('\n') + 1, 56));
    }))->substr(2, 8);
    // Writes our bytes over the same span of the other key's signature line, so that part matches
    // and only the signature itself can reject it.
    auto forged = edit_line(s_other->sign(data), 1, [&](std::string line) {
        auto bytes = *base64_decode(line);
        bytes.replace(2, 8, our_id);
        return base64_encode(bytes);
    });
    auto verified = verify_minisign(data, forged, s_key->pubkey_base64());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), ERR_SIGNATURE);
}

} // namespace kvo::updater
