/*
 * Tests the minisign verifier against signatures and keys made by the minisign tool through the
 * signing-keys fixture. Both the prehashed and legacy formats must verify, and any change to the
 * data, trusted comment, global signature or key must be refused. Key ids must print as the tool
 * prints them, and malformed text must fail with a specific reason. The helpers split a signature
 * file into lines and join them back, so single lines can be swapped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.hpp"
#include "release_signing.hpp"
#include "updater/minisign.hpp"

namespace penvasto {
namespace {


// A non-owning view of the string's bytes, valid while the string lives.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The lines of a signature file, to take apart and put together again.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Only text ended by a newline forms a line, so a final unterminated piece is dropped and
    // empty input gives no lines.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}
std::string joined(const std::vector<std::string>& l) {
    std::string out;
    // Every line, the last too, ends in \n, so lines(joined(l)) gives back l.
    for (const auto& line : l) out += line + "\n";
    return out;
}

class MinisignTest : public testing::WithSigningKeys<> {
protected:
    static MinisignPublicKey public_key() { return *parse_minisign_public_key(key->public_file()); }

    // A parse failure gets a "parse: " prefix so it cannot be mistaken for a verification error.
    static Status verify(const std::string& signature_file, const std::string& data) {
        auto sig = parse_minisign_signature(signature_file);
        if (!sig) return Unexpected("parse: " + sig.error());
        return verify_minisign(public_key(), *sig, bytes_of(data));
    }

};

TEST_F(MinisignTest, VerifiesWhatTheToolSignsInBothFormatsAndRefusesEveryAlteration) {
    const std::string package = "the new program";
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig = key->sign(package, "timestamp:1 file:penvasto", legacy);
        // The default form is prehashed; the legacy flag gives the non-prehashed form.
        EXPECT_EQ(parse_minisign_signature(sig)->prehashed, !legacy);
        EXPECT_TRUE(verify(sig, package));

        std::string tampered = package;
        tampered[0] ^= 1;
        EXPECT_EQ(verify(sig, tampered).error(), "the signature does not match the package");
        EXPECT_FALSE(verify(sig, package + "x"));

        auto l = lines(sig);
        l[2] = "trusted comment: timestamp:1 file:penvasto-9.9.9";
        EXPECT_EQ(verify(joined(l), package).error(), "the trusted comment of the signature does not verify");

        // A genuine global signature taken from another signature of the same key.
        auto donor = lines(key->sign("another file", "timestamp:2 file:other", legacy));
        l = lines(sig);
        l[2] = donor[2];
        l[3] = donor[3];
        EXPECT_FALSE(verify(joined(l), package));

        // A signature by the other key is refused with a message naming its key id.
        const auto foreign = verify(other->sign(package, "timestamp:1", legacy), package);
        ASSERT_FALSE(foreign);
        EXPECT_TRUE(foreign.error().starts_with("the signature was made with key ")) << foreign.error();
    }
}

TEST_F(MinisignTest, KeyIdIsPrintedAsTheToolPrintsIt) {
    const std::string file = key->public_file();
    // "public key " is 11 characters, so from points at the id in the public key file's comment
    // line.
    const auto from = file.find("public key ") + 11;
    const auto comment_id = file.substr(from, file.find('\n', from) - from);
    EXPECT_EQ(minisign_key_id_text(public_key().key_id), comment_id);
    // The tool drops leading zeros (one key in sixteen starts with one).
    EXPECT_EQ(minisign_key_id_text({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}), "123456789ABCDEF");
    // 0x0A is the lowest byte, so the id prints A, and an empty id prints 0.
    EXPECT_EQ(minisign_key_id_text({0x0A, 0, 0, 0, 0, 0, 0, 0}), "A");
    EXPECT_EQ(minisign_key_id_text({}), "0");

    // The built-in key of the project reads the same way from its setting.
    const auto built_in = read_minisign_public_key_setting(build::kUpdatePublicKey);
    ASSERT_TRUE(built_in) << built_in.error();
    // The setting form of the test key must yield the same key bytes as its public key file.
    EXPECT_EQ(read_minisign_public_key_setting(key->public_setting())->key, public_key().key);
}

TEST_F(MinisignTest, MalformedSignaturesAndKeysAreRefusedWithAReason) {
    const auto good = lines(key->sign("data"));
    // Copies the four good lines, replaces one and joins them, so each case differs from a valid
    // signature in one line only.
    auto with = [&](std::size_t index, std::string line) {
        auto l = good;
        l[index] = std::move(line);
        return joined(l);
    };
    const std::string sig_line = good[1];
    std::string other_algorithm = sig_line;
    other_algorithm[1] = 'X';  // "EX..." is no algorithm of minisign's
    // A signature line cut by four characters, given an extra =, or opened with a non-base64
    // character is not a signature line. A global signature cut by four characters fails the same
    // way.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "a signature has four lines, found 0"},
        {joined({good[0], good[1], good[2]}), "a signature has four lines, found 3"},
        {with(0, "comment: x"), "the signature's first line is not an untrusted comment"},
        {with(2, "trusted: x"), "the signature's third line is not a trusted comment"},
        {with(1, sig_line.substr(0, sig_line.size() - 4)), "the signature line is not a minisign signature"},
        {with(1, sig_line + "="), "the signature line is not a minisign signature"},
        {with(1, "!" + sig_line.substr(1)), "the signature line is not a minisign signature"},
        {with(1, other_algorithm), "unknown signature algorithm"},
        {with(3, good[3].substr(4)), "the global signature line is not a signature"},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = parse_minisign_signature(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
    // Lines ending in CR LF read the same.
    std::string crlf;
    // Lines ended by CR LF must verify the same as lines ended by LF.
    for (const auto& line : good) crlf += line + "\r\n";
    EXPECT_TRUE(verify(crlf, "data"));

    EXPECT_FALSE(read_minisign_public_key_setting("not base64!"));
    // Refused: text that is not base64, and the base64 of only the key line of the public key
    // file.
    EXPECT_FALSE(read_minisign_public_key_setting(testing::to_base64(lines(key->public_file())[1])));
    // A public key file whose second line is a signature line is refused.
    EXPECT_FALSE(parse_minisign_public_key("untrusted comment: k\n" + sig_line + "\n"));
}

}  // namespace
}  // namespace penvasto
