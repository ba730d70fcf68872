#include <gtest/gtest.h>
#include <sodium.h>

#include "core/base64.hpp"

namespace penvasto {
namespace {

TEST(Base64, KnownVectorsBothWays) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(encode_base64(bytes), text);
        EXPECT_EQ(decode_base64_strict(text), bytes) << text;
    }
}

// Tokens stored by earlier builds were encoded by libsodium: the same text both ways.
TEST(Base64, MatchesTheFormEarlierFilesWereWrittenIn) {
    std::string bytes;
    for (int n = 0; n < 70; ++n) {
        std::string sodium(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(sodium.data(), sodium.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        sodium.resize(sodium.find('\0'));
        EXPECT_EQ(encode_base64(bytes), sodium);
        EXPECT_EQ(decode_base64_strict(sodium), bytes);
        bytes += static_cast<char>(n * 37 + 11);
    }
}

TEST(Base64, RefusesAnythingButWholePaddedGroups) {
    for (const char* text : {"Zg=", "Zg", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9v", "Zm9v\n", "====", "Z===", "Zm-_", "Zm9v=", "!!not base64"})
        EXPECT_FALSE(decode_base64_strict(text).has_value()) << text;
}

}  // namespace
}  // namespace penvasto
