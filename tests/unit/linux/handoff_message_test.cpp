/*
 * Tests the hand-off message. encode_handoff frames a HandOff made of an argument list and a
 * working folder. decode_handoff parses one whole buffer and reports why it refuses one.
 * HandOffReader takes the bytes in pieces and says when a message is complete. Going by the
 * helpers below, the wire format is a big-endian 32-bit body length, then the body: an argument
 * count, each argument with its own length, then the working folder with its length.
 */
#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "platform/linux/handoff_message.hpp"

namespace penvasto {
namespace {

using platform::linux_desktop::decode_handoff;
using platform::linux_desktop::encode_handoff;
using platform::linux_desktop::HandOff;
using platform::linux_desktop::HandOffReader;
using platform::linux_desktop::kMaxHandOffBody;

// Most significant byte first: 5 becomes 00 00 00 05.
std::string u32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string field(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
std::string framed(const std::string& body) { return u32(static_cast<std::uint32_t>(body.size())) + body; }

TEST(HandOffMessage, RoundTripKeepsEveryByteAndArrivesInAnyPieces) {
    // The arguments include an empty string and bytes that are not UTF-8, and the folder holds a
    // space and a non-ASCII letter. All must survive unchanged.
    const HandOff sent{{"/opt/penvasto/penvasto", "penvasto://link?a=1&b=2", "", "two words", "\xff\xfe"}, "/home/ü/x y"};
    auto wire = encode_handoff(sent);
    ASSERT_TRUE(wire) << wire.error();
    EXPECT_EQ(*decode_handoff(*wire), sent);

    HandOffReader reader;  // one byte at a time, as a slow socket may deliver it
    for (std::size_t i = 0; i + 1 < wire->size(); ++i) ASSERT_EQ(reader.feed(wire->substr(i, 1)), HandOffReader::State::reading);
    // Only the final byte turns the reader's state to complete.
    ASSERT_EQ(reader.feed(wire->substr(wire->size() - 1)), HandOffReader::State::complete);
    EXPECT_EQ(reader.message(), sent);
}

TEST(HandOffMessage, MalformedMessagesAreRefusedWithAReason) {
    const std::string good_body = u32(1) + field("/bin/p") + field("/home");
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // "header cut" uses the s suffix so its two NULs count as bytes. "junk" has its first four
    // bytes read as a length, which comes out over the limit.
    const Case cases[] = {
        {"empty", "", "truncated"},
        {"header cut", "\0\0"s, "truncated"},
        {"body cut", framed(good_body).substr(0, 10), "truncated"},
        {"oversized announcement", u32(kMaxHandOffBody + 1), "more than the limit"},
        {"huge announcement", u32(0xffffffff) + "junk", "more than the limit"},
        {"string runs past the body", framed(u32(1) + u32(500) + "abc"), "truncated"},
        {"no folder", framed(u32(1) + field("/bin/p")), "truncated"},
        {"trailing byte in body", framed(good_body + "x"), "bytes after the working folder"},
        {"bytes after the message", framed(good_body) + "x", "bytes after the message"},
        {"no program path", framed(u32(0) + field("/home")), "no program path"},
        {"too many arguments", framed(u32(5000)), "too many arguments"},
        {"NUL in an argument", framed(u32(1) + field("a\0b"s) + field("/home")), "NUL"},
        {"relative folder", framed(u32(1) + field("/bin/p") + field("home")), "absolute"},
        {"empty folder", framed(u32(1) + field("/bin/p") + field("")), "absolute"},
        {"junk", "GET / HTTP/1.1\r\n\r\n", "more than the limit"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_handoff(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_NE(decoded.error().find(c.reason), std::string::npos) << c.name << ": " << decoded.error();
        // Every refusal begins with the same prefix, whatever its reason.
        EXPECT_EQ(decoded.error().rfind("hand-off message refused: ", 0), 0u) << c.name;
    }
    EXPECT_TRUE(decode_handoff(framed(good_body)));
}

TEST(HandOffMessage, WriterRefusesWhatTheReaderWould) {
    // The writer refuses an empty argument list, a relative folder and a body over
    // kMaxHandOffBody.
    EXPECT_FALSE(encode_handoff({{}, "/"}));
    EXPECT_FALSE(encode_handoff({{"p"}, "relative"}));
    EXPECT_FALSE(encode_handoff({{"p", std::string(kMaxHandOffBody, 'a')}, "/"}));
}

}  // namespace
}  // namespace penvasto
