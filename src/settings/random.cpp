#include <array>
#include <chrono>
#include <cstdio>

#include "settings/settings.hpp"
#include "settings/siphash.hpp"
#include "system/random_bytes.hpp"

namespace penvasto {
namespace {

struct ThreadKeys {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    ThreadKeys() {
        system::random_bytes(&k0, sizeof k0);
        system::random_bytes(&k1, sizeof k1);
    }
};

}  // namespace

std::uint64_t random_u64() {
    thread_local ThreadKeys keys;
    const std::uint64_t k0 = keys.k0++;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // The time as an unsigned 128-bit little-endian number: a 64-bit count
    // has zeros in its upper half, and a clock before 1970 counts as 0.
    const std::uint64_t t = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    return siphash<1, 3>(k0, keys.k1, bytes.data(), bytes.size());
}

std::string make_device_id() {
    char text[33];
    const unsigned long long a = random_u64();
    const unsigned long long b = random_u64();
    std::snprintf(text, sizeof text, "%016llx%016llx", a, b);
    return text;
}

}  // namespace penvasto
