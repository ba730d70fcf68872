// The minisign signature and public-key readers on arbitrary bytes: they must
// never crash, and no signature they accept may verify for a fixed message
// under a key whose secret nobody has (all zero bytes is no valid key).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)penvasto::parse_minisign_public_key(bytes);
    (void)penvasto::read_minisign_public_key_setting(bytes);
    auto signature = penvasto::parse_minisign_signature(bytes);
    if (!signature) return 0;
    penvasto::MinisignPublicKey key;
    key.key_id = signature->key_id;
    static constexpr std::uint8_t message[] = {'p', 'e', 'n', 'v', 'a', 's', 't', 'o'};
    if (penvasto::verify_minisign(key, *signature, message)) std::abort();
    return 0;
}
