#pragma once
// minisign public keys and signatures, verified with libsodium: Ed25519 over
// the file's BLAKE2b-512 hash ("ED") or over the file itself (legacy "Ed"),
// and the global signature over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace penvasto {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"; false: legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; with `skip_blanks`, spaces, tabs and line
// ends between the characters are ignored.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, bool skip_blanks = false);

// The text of a public-key file: an untrusted-comment line, then the key line.
Expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);
// The form the program is configured with: the base64 text of that file.
Expected<MinisignPublicKey, std::string> read_minisign_public_key_setting(std::string_view base64_text);

// The text of a signature file: untrusted comment, signature line, trusted
// comment, global signature line.
Expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text);

// Key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks that `signature` was made by `key` over `data`, trusted comment included.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> data);

}  // namespace penvasto
