/*
 * Computes a keyed 64-bit SipHash over a byte buffer, with the compression and finalization round
 * counts given as template arguments. random_u64 uses the 1-3 variant. The four state words start
 * from fixed constants mixed with the key. Each 8-byte little-endian word is absorbed with
 * CompressionRounds rounds, and the result folds the four words together.
 */
#pragma once
#include <cstddef>
#include <cstdint>

namespace penvasto {

// SipHash-c-d of `len` bytes under the 128-bit key (k0, k1).
template <int CompressionRounds, int FinalizationRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, const unsigned char* data, std::size_t len) {
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    auto load_le = [](const unsigned char* p, std::size_t n) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        return m;
    };
    const std::size_t full = len - len % 8;
    for (std::size_t i = 0; i < full; i += 8) {
        const std::uint64_t m = load_le(data + i, 8);
        v3 ^= m;
        for (int r = 0; r < CompressionRounds; ++r) round();
        v0 ^= m;
    }
    // The final block holds the 0 to 7 leftover bytes, with the length mod 256 in its top byte.
    // For len 16 it is just 0x10 << 56.
    const std::uint64_t last = (static_cast<std::uint64_t>(len & 0xFF) << 56) | load_le(data + full, len % 8);
    v3 ^= last;
    for (int r = 0; r < CompressionRounds; ++r) round();
    v0 ^= last;
    // Changing v2 here separates finalization from the compression rounds before it.
    v2 ^= 0xFF;
    for (int r = 0; r < FinalizationRounds; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace penvasto
