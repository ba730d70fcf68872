/*
 * Encodes and strictly decodes Base64. kValues is built at compile time from kAlphabet and maps
 * each byte to its six-bit value, or to -1. The decoder uses it to refuse any byte outside the
 * alphabet, including an '=' before the padding.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace penvasto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr auto kValues = make_values();

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    // Every started group of three bytes becomes four characters: 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        // Three bytes form 24 bits, read out from the top as four six-bit digits.
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two trailing bytes are zero-filled to 24 bits. One byte gives two digits and
        // "==", two give three digits and "=": "M" encodes as "TQ==".
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Only the last two characters can count as padding; an earlier '=' is looked up as a digit
    // and fails, as in "A===".
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    const std::size_t digits = text.size() - padding;
    for (std::size_t i = 0; i < digits; ++i) {
        const std::int8_t v = kValues[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        // Each fourth digit completes 24 bits, written out as three bytes, most significant first.
        if (i % 4 == 3) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>(acc >> 8);
            out += static_cast<char>(acc);
            acc = 0;
        }
    }
    // Two digits carry one byte and four spare bits, three carry two bytes and two.
    if (padding == 2) {
        // e.g. in "TQ==", acc holds 12 bits, 0x4D0; the low four must be zero, and 0x4D0 >> 4
        // gives 'M'.
        if (acc & 0x0F) return std::nullopt;
        out += static_cast<char>(acc >> 4);
    } else if (padding == 1) {
        if (acc & 0x03) return std::nullopt;
        out += static_cast<char>(acc >> 10);
        out += static_cast<char>(acc >> 2);
    }
    return out;
}

}  // namespace penvasto
