/*
 * Checks the SipHash template against known outputs, and checks that make_device_id gives 32
 * lowercase hex digits, distinct over 200 calls and distinct from an id made on another thread.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "settings/settings.hpp"
#include "settings/siphash.hpp"

namespace penvasto {
namespace {

TEST(Random, SipHashMatchesTheReferenceVectors) {
    unsigned char msg[64];
    // The message bytes are 0, 1, 2 … 63, and each call hashes a prefix of the given length,
    // including the empty one.
    for (int i = 0; i < 64; ++i) msg[i] = static_cast<unsigned char>(i);
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // SipHash-2-4 from the reference paper; 1-3 differs only in round counts.
    EXPECT_EQ((siphash<2, 4>(k0, k1, msg, 15)), 0xa129ca6149be45e5ULL);
    EXPECT_EQ((siphash<2, 4>(k0, k1, msg, 0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ((siphash<2, 4>(k0, k1, msg, 8)), 0x93f5f5799a932462ULL);
    EXPECT_NE((siphash<1, 3>(k0, k1, msg, 16)), (siphash<2, 4>(k0, k1, msg, 16)));
}

TEST(Random, DeviceIdsAreThirtyTwoLowerHexDigitsAndDiffer) {
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        const std::string id = make_device_id();
        ASSERT_EQ(id.size(), 32u);
        ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u);
    std::string other;
    // The id from a new thread is checked against all 200 earlier ones, so a per-thread generator
    // that began from the same state as the main thread would be caught.
    std::thread([&] { other = make_device_id(); }).join();
    EXPECT_FALSE(ids.contains(other));
}

}  // namespace
}  // namespace penvasto
