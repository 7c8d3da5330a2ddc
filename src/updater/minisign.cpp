// minisign signatures: https://jedisct1.github.io/minisign/ (file formats), verified with OpenSSL.
#include <array>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "updater/detail.hpp"
#include "updater/updater.hpp"

namespace kvo::updater {

namespace {

// Sizes of the decoded fields: a public-key blob is 2 + 8 + 32 = 42 bytes and a signature blob 2 +
// 8 + 64 = 74 bytes.
constexpr std::size_t KEY_ID_LEN = 8;
constexpr std::size_t PUBLIC_KEY_LEN = 32;
constexpr std::size_t SIGNATURE_LEN = 64;
constexpr std::size_t PUBKEY_BLOB_LEN = 2 + KEY_ID_LEN + PUBLIC_KEY_LEN;  // "Ed" + id + key
constexpr std::size_t SIG_BLOB_LEN = 2 + KEY_ID_LEN + SIGNATURE_LEN;      // "ED"/"Ed" + id + sig
constexpr std::size_t PREHASH_LEN = 64;                                     // BLAKE2b-512
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// A public key: the key id that a signature must repeat, and the raw Ed25519 key.
struct PublicKey {
    std::array<unsigned char, KEY_ID_LEN> key_id;
    std::array<unsigned char, PUBLIC_KEY_LEN> key;
};

// A parsed signature file: prehashed is set by the "ED" marker, meaning the signature covers the
// BLAKE2b-512 digest of the data; global_signature covers signature followed by trusted_comment.
struct Signature {
    bool prehashed = false;
    std::array<unsigned char, KEY_ID_LEN> key_id;
    std::array<unsigned char, SIGNATURE_LEN> signature;
    std::string trusted_comment;
    std::array<unsigned char, SIGNATURE_LEN> global_signature;
};

// The standard base64 alphabet; anything else, including "=" and the URL-safe "-" and "_", gives
// -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Lines split at "\n" (a "\r" before it is dropped); a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // For "a\r\nb\n" the lines are "a" and "b"; "a\n\nb" keeps the empty middle line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto at = text.find('\n');
        auto line = text.substr(0, at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return lines;
}

// Copies exactly N bytes from the front of from; callers check sizes first, since from must hold
// at least N.
template <std::size_t N> void copy_to(std::array<unsigned char, N>& out, std::string_view from) {
    std::copy_n(reinterpret_cast<const unsigned char*>(from.data()), N, out.begin());
}

// The key arrives as base64 of the whole key file, whose second line is itself base64 of the blob,
// so it is decoded twice.
std::optional<PublicKey> parse_public_key(std::string_view pubkey_base64) {
    auto file = base64_decode(pubkey_base64);
    if (!file)
        return std::nullopt;
    auto lines = lines_of(*file);
    // Exactly two lines, the first an untrusted comment; a line feed after the second does not add
    // a line.
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return std::nullopt;
    auto blob = base64_decode(lines[1]);
    if (!blob || blob->size() != PUBKEY_BLOB_LEN || !blob->starts_with("Ed"))
        return std::nullopt;
    PublicKey key;
    copy_to(key.key_id, std::string_view(*blob).substr(2, KEY_ID_LEN));
    copy_to(key.key, std::string_view(*blob).substr(2 + KEY_ID_LEN));
    return key;
}

std::optional<Signature> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    // Four lines; blank lines after them are tolerated, nothing else.
    if (lines.size() < 4 || !std::all_of(lines.begin() + 4, lines.end(), [](auto l) { return l.empty(); }))
        return std::nullopt;
    if (!lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return std::nullopt;
    // The second line must decode to the 74-byte blob and the fourth to the 64-byte global
    // signature; any other length is rejected.
    auto blob = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    if (!blob || blob->size() != SIG_BLOB_LEN || !global || global->size() != SIGNATURE_LEN)
        return std::nullopt;
    Signature sig;
    // The two-byte marker picks the mode: "ED" prehashed, "Ed" the raw data, anything else
    // rejected.
    if (blob->starts_with("ED"))
        sig.prehashed = true;
    else if (!blob->starts_with("Ed"))
        return std::nullopt;
    copy_to(sig.key_id, std::string_view(*blob).substr(2, KEY_ID_LEN));
    copy_to(sig.signature, std::string_view(*blob).substr(2 + KEY_ID_LEN));
    // The comment text starts right after "trusted comment: " and keeps any trailing spaces, which
    // the global signature then covers.
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    copy_to(sig.global_signature, *global);
    return sig;
}

bool ed25519_verify(const PublicKey& key, const unsigned char* signature, const unsigned char* message,
                    std::size_t message_len) {
    // Returns false when the key cannot be loaded or the context not allocated, so such errors
    // read as a bad signature.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest type is null and the one-shot
    // EVP_DigestVerify is used.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature, SIGNATURE_LEN, message, message_len) == 1;
}

std::optional<std::array<unsigned char, PREHASH_LEN>> blake2b_512(std::string_view data) {
    std::array<unsigned char, PREHASH_LEN> digest;
    unsigned int len = 0;
    // One-shot digest; a length other than 64 bytes is treated as failure.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr) != 1 ||
        len != PREHASH_LEN)
        return std::nullopt;
    return digest;
}

} // namespace

// Strict decoding: the length must be a multiple of 4 and "=" may only be the last one or two
// characters. For "TWE=" pad is 1, the group is 0x4D6100 with a zero low byte, and bytes 0x4D 0x61
// are kept. Empty input gives an empty string.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=')
            pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            // Padded positions count as zero; a "=" anywhere else fails in base64_value.
            int v = k >= 4 - pad ? 0 : base64_value(text[i + k]);
            if (v < 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Bits under the padding must be zero (one canonical text per value).
        if ((pad == 1 && (group & 0xff)) || (pad == 2 && (group & 0xffff)))
            return std::nullopt;
        out.push_back(static_cast<char>(group >> 16));
        if (pad < 2)
            out.push_back(static_cast<char>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<char>(group));
    }
    return out;
}

Result<void> verify_minisign(std::string_view data, std::string_view signature_text, std::string_view pubkey_base64) {
    // The public key is checked first, so a bad key reports ERR_PUBKEY even when the signature is
    // also malformed.
    auto key = parse_public_key(pubkey_base64);
    if (!key)
        return Err(ERR_PUBKEY);
    auto sig = parse_signature(signature_text);
    // A key id differing from the key's is reported as a signature failure before any cryptography
    // runs.
    if (!sig || sig->key_id != key->key_id)
        return Err(ERR_SIGNATURE);

    bool data_ok = false;
    // Prehashed signatures are checked against the 64-byte digest, the others against the data
    // itself.
    if (sig->prehashed) {
        auto digest = blake2b_512(data);
        data_ok = digest && ed25519_verify(*key, sig->signature.data(), digest->data(), digest->size());
    } else {
        data_ok = ed25519_verify(*key, sig->signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size());
    }
    if (!data_ok)
        return Err(ERR_SIGNATURE);

    // The trusted comment is bound to the signature by the global signature.
    std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
    global_message += sig->trusted_comment;
    if (!ed25519_verify(*key, sig->global_signature.data(),
                        reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size()))
        return Err(ERR_SIGNATURE);
    return {};
}

namespace detail {
// Parses only, with no key or data involved, so a well-formed file may still fail verify_minisign.
bool signature_well_formed(std::string_view signature_text) { return parse_signature(signature_text).has_value(); }
} // namespace detail

} // namespace kvo::updater
