/*
 * Parses minisign public-key and signature files and verifies data against them with libsodium.
 * Texts are split into lines, each base64 line is decoded, and fixed-size fields are copied out of
 * the decoded bytes by offset: two algorithm bytes, an eight-byte key id, then the key or
 * signature. verify_minisign checks that the key ids match, then the Ed25519 signature over the
 * data or its hash, then the global signature over the signature bytes plus the trusted comment.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace penvasto {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their "\n" or "\r\n"; a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Example: "a\r\nb\n" gives ["a", "b"], while "a\n\nb" gives ["a", "", "b"].
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Copies exactly N bytes; callers check the decoded size first.
template <std::size_t N> void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
    std::copy(from, from + N, out.begin());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, bool skip_blanks) {
    // libsodium must be initialized before its functions are used.
    if (sodium_init() < 0) return std::nullopt;
    // Each 4 characters decode to at most 3 bytes, plus a margin. Example: 56 characters give room
    // for 42 + 3 bytes.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), skip_blanks ? " \t\r\n" : nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // end marks where decoding stopped, so anything left over means the text was not all base64.
    if (end != text.data() + text.size()) return std::nullopt;  // trailing bytes that are not base64
    out.resize(length);
    return out;
}

Expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return Unexpected(std::string("a public key file has an untrusted comment line and a key line"));
    const auto bytes = decode_base64(lines[1]);
    // 42 bytes = 2 algorithm bytes + 8 key id + 32 key.
    if (!bytes || bytes->size() != 42) return Unexpected(std::string("the public key line is not a minisign key"));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Unexpected(std::string("the public key is not an Ed25519 key"));
    MinisignPublicKey key;
    copy_into(key.key_id, bytes->data() + 2);
    copy_into(key.key, bytes->data() + 10);
    return key;
}

Expected<MinisignPublicKey, std::string> read_minisign_public_key_setting(std::string_view base64_text) {
    const auto file = decode_base64(base64_text, true);
    if (!file) return Unexpected(std::string("the public key setting is not base64"));
    return parse_minisign_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() != 4) return Unexpected(std::string("a signature has four lines, found " + std::to_string(lines.size())));
    if (!lines[0].starts_with(kUntrusted)) return Unexpected(std::string("the signature's first line is not an untrusted comment"));
    if (!lines[2].starts_with(kTrusted)) return Unexpected(std::string("the signature's third line is not a trusted comment"));

    const auto sig = decode_base64(lines[1]);
    // 74 bytes = 2 algorithm bytes + 8 key id + 64 signature.
    if (!sig || sig->size() != 74) return Unexpected(std::string("the signature line is not a minisign signature"));
    MinisignSignature out;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D') out.prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') out.prehashed = false;
    else return Unexpected(std::string("unknown signature algorithm"));
    copy_into(out.key_id, sig->data() + 2);
    copy_into(out.signature, sig->data() + 10);

    // Kept exactly as written, because the global signature covers these bytes.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return Unexpected(std::string("the global signature line is not a signature"));
    copy_into(out.global_signature, global->data());
    return out;
}

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    // minisign prints the id as a little-endian number without leading zeros.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Reversed byte order gives the little-endian number. Example: id bytes {0x01, 0, …, 0} give
    // "0000000000000001", which is trimmed to "1".
    for (auto b = key_id.rbegin(); b != key_id.rend(); ++b) {
        out += hex[*b >> 4];
        out += hex[*b & 0xF];
    }
    const auto first = out.find_first_not_of('0');
    // An all-zero id prints as "0".
    return first == std::string::npos ? "0" : out.substr(first);
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> data) {
    if (sodium_init() < 0) return Unexpected(std::string("libsodium could not start"));
    // Tested first, so a wrong key is reported by its id rather than as a bad signature.
    if (signature.key_id != key.key_id)
        return Unexpected("the signature was made with key " + minisign_key_id_text(signature.key_id) + ", not with key " +
                          minisign_key_id_text(key.key_id));

    int rc;
    if (signature.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        // Unkeyed BLAKE2b at its largest output size, which the "ED" form signs instead of the
        // data.
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (rc != 0) return Unexpected(std::string("the signature does not match the package"));

    // The global signature covers the 64 signature bytes followed by the trusted comment text.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return Unexpected(std::string("the trusted comment of the signature does not verify"));
    return {};
}

}  // namespace penvasto
