// Reading replies from raw bytes: every case is read whole and again in
// small pieces, since a network hands a reply over in any split.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/http_reply.hpp"
#include "fakes/drip_input_stream.hpp"

namespace penvasto::testing {
namespace {

// Holds everything one read of a reply produced. `end` starts as cut, so a reply whose head was
// refused reports cut without read_body ever running. `drained` stays false in that case too.
struct Read {
    std::optional<ReplyHead> head;
    BodyEnd end = BodyEnd::cut;
    std::string body;
    // Filled in only after a body was read, from reader.drained() once read_body has returned.
    bool drained = false;
};

// `step` 0 reads from the memory stream itself; `stop_after` pieces, deliver
// refuses the next.
Read read_reply(std::string_view bytes, std::size_t step, std::size_t stop_after = SIZE_MAX) {
    // `step` is passed straight to the memory_stream fake. This function holds the stream and
    // releases it with g_object_unref before returning.
    GInputStream* in = memory_stream(bytes, step);
    ReplyReader reader(in, nullptr, [] {});
    Read r;
    // The body is read only when the head parses, so a refused head leaves body empty and drained
    // false.
    r.head = read_head(reader);
    if (r.head) {
        std::size_t pieces = 0;
        // `pieces` counts deliveries before the comparison bumps it. With stop_after 0 the very
        // first piece is refused and nothing is appended. With 1, the first piece is kept and the
        // second refused. The SIZE_MAX default never matches in these tests, so every piece is
        // kept.
        r.end = read_body(reader, *r.head, [&](std::string_view piece) {
            if (pieces++ == stop_after) return false;
            r.body.append(piece);
            return true;
        });
        // Asked after the body so it tells whether anything is left in the stream past the reply's
        // framing.
        r.drained = reader.drained();
    }
    g_object_unref(in);
    return r;
}

// Each value is handed to memory_stream. Running every case at several steps puts line ends, chunk
// sizes and CRLFs across piece boundaries in some run, and each run must give the same outcome.
constexpr std::size_t kSteps[] = {0, 1, 3, 7};

struct Case {
    const char* what;
    std::string bytes;
    // A status of 0 means the head must be refused; keep_alive, end and body are then not checked.
    int status;  // 0: no head
    bool keep_alive;
    BodyEnd end;
    std::string body;
};

// Builds the string from the literal's full size, so embedded NUL bytes survive. Going through a
// plain const char* would stop at the first NUL.
std::string operator""_s(const char* text, std::size_t size) { return std::string(text, size); }

// Each case is read once per step in kSteps. The expected outcome does not depend on the step.
TEST(HttpReply, ReadsHeadAndBodyAsFramedWhateverTheSplit) {
    // The groups are: replies that read in full; Connection and version rules for keep_alive;
    // heads that must be refused; chunk framing that cuts the body after the head was accepted;
    // and bodies that end early. Some numbers are limit probes. 18446744073709551616 is 2^64, one
    // past the largest 64-bit length. The chunk size 10000000000000000 is the same value in hex. A
    // chunk longer than its size still delivers its first 2 bytes, "ab", before being cut.
    const std::vector<Case> cases = {
        {"chunked, with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=value\r\nhello\r\n6 ; a=\"b;c\"\r\n world\r\nA\r\n, and more\r\n0\r\nX-Check: 1\r\nX-Other: 2\r\n\r\n",
         200, true, BodyEnd::complete, "hello world, and more"},
        {"chunked, bare line ends and upper-case sizes",
         "HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked\n\nB\nhello world\n0\n\n", 200, true, BodyEnd::complete,
         "hello world"},
        {"chunked wins over a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfour\r\n0\r\n\r\n",
         200, true, BodyEnd::complete, "four"},
        {"fixed length", "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello", 201, true, BodyEnd::complete, "hello"},
        {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length:  2 \r\n\r\nok", 200, true,
         BodyEnd::complete, "ok"},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, true, BodyEnd::complete, ""},
        {"HTTP/1.0 to the end", "HTTP/1.0 200 OK\r\n\r\nall of\r\nthe rest", 200, false, BodyEnd::complete, "all of\r\nthe rest"},
        {"HTTP/1.1 without framing", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nthe rest", 200, false, BodyEnd::complete, "the rest"},
        {"a coding other than chunked runs to the end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nabcd",
         200, false, BodyEnd::complete, "abcd"},
        {"100 Continue, then the reply",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         200, true, BodyEnd::complete, "ok"},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, true, BodyEnd::complete, ""},
        {"304 has no body whatever its length says", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", 304, true,
         BodyEnd::complete, ""},
        {"status without a reason", "HTTP/1.1 404\r\nContent-Length: 1\r\n\r\nx", 404, true, BodyEnd::complete, "x"},
        {"NUL bytes pass through, fixed", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\na\0b\0\0"_s, 200, true,
         BodyEnd::complete, "a\0b\0\0"_s},
        {"NUL bytes pass through, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\0\n\0\r\n0\r\n\r\n"_s,
         200, true, BodyEnd::complete, "\0\n\0"_s},

        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", 200, false,
         BodyEnd::complete, ""},
        {"close among other tokens", "HTTP/1.1 200 OK\r\nConnection: Upgrade, CLOSE\r\nContent-Length: 0\r\n\r\n", 200, false,
         BodyEnd::complete, ""},
        {"a word that only holds close", "HTTP/1.1 200 OK\r\nConnection: x-closed\r\nContent-Length: 0\r\n\r\n", 200, true,
         BodyEnd::complete, ""},
        {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 200, false, BodyEnd::complete, ""},
        {"HTTP/1.0 with an empty Connection", "HTTP/1.0 200 OK\r\nConnection:\r\nContent-Length: 0\r\n\r\n", 200, false,
         BodyEnd::complete, ""},
        {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", 200, true,
         BodyEnd::complete, ""},
        {"HTTP/1.0 keep-alive, then close", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         200, false, BodyEnd::complete, ""},

        {"not HTTP/1", "HTTP/2 200 OK\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"status below 100", "HTTP/1.1 099 Odd\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"letters in the status", "HTTP/1.1 2x0 OK\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"no minor version", "HTTP/1.x 200 OK\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"no space after the version", "HTTP/1.1\t200 OK\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"an empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"head cut before its end", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", 0, false, BodyEnd::cut, ""},
        {"nothing at all", "", 0, false, BodyEnd::cut, ""},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 0, false, BodyEnd::cut, ""},
        {"a length as a list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", 0, false, BodyEnd::cut, ""},
        {"a signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", 0, false, BodyEnd::cut, ""},
        {"a length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", 0, false, BodyEnd::cut, ""},
        {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 0, false, BodyEnd::cut, ""},

        {"chunk size in letters", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 200, true, BodyEnd::cut, ""},
        {"empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nab\r\n", 200, true, BodyEnd::cut, ""},
        {"chunk size with 0x", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x2\r\nab\r\n", 200, true, BodyEnd::cut, ""},
        {"negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-2\r\nab\r\n", 200, true, BodyEnd::cut, ""},
        {"chunk size past 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nab\r\n", 200,
         true, BodyEnd::cut, ""},
        {"a chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 200, true,
         BodyEnd::cut, "ab"},
        {"a chunk size line past its limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(4000, 'x') + "\r\na\r\n0\r\n\r\n", 200, true,
         BodyEnd::cut, ""},

        {"fixed length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, true, BodyEnd::cut, "abc"},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 200, true, BodyEnd::cut, "hel"},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 200, true, BodyEnd::cut, "hello"},
        {"no blank line after the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n", 200, true,
         BodyEnd::cut, "ok"},
        {"trailers cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-A: 1\r\n", 200, true,
         BodyEnd::cut, "ok"},
    };
    // SCOPED_TRACE tags every failure with the case name and the step, since the same case runs
    // four times.
    for (const Case& c : cases) {
        for (const std::size_t step : kSteps) {
            SCOPED_TRACE(::testing::Message() << c.what << ", step " << step);
            const Read r = read_reply(c.bytes, step);
            // For refused heads, only the absence of the head is checked; `continue` skips the
            // other fields.
            if (c.status == 0) {
                EXPECT_FALSE(r.head);
                continue;
            }
            // ASSERT_TRUE returns from the whole test body, so one case missing its head ends all
            // remaining cases too.
            ASSERT_TRUE(r.head);
            EXPECT_EQ(r.head->status, c.status);
            EXPECT_EQ(r.head->keep_alive, c.keep_alive);
            EXPECT_EQ(r.end, c.end);
            EXPECT_EQ(r.body, c.body);
            // Only a complete body must leave the reader drained. A cut body makes no promise
            // about leftovers.
            if (r.end == BodyEnd::complete) {
                EXPECT_TRUE(r.drained);
            }
        }
    }
}

// "HTTP/1.1" is appended after each reply's framing. The reader must stop exactly at the end of
// the body and give "ok", or nothing for a 204, without swallowing the extra bytes.
TEST(HttpReply, AFramedBodyLeavesWhatFollowsItUnread) {
    for (const std::string& bytes : {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1"_s,
                                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nHTTP/1.1"_s,
                                     "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1"_s}) {
        SCOPED_TRACE(bytes);
        const Read r = read_reply(bytes, 0);
        ASSERT_TRUE(r.head);
        EXPECT_EQ(r.end, BodyEnd::complete);
        // A 204 ends with its head, so its body is empty and the appended bytes stay unread.
        EXPECT_EQ(r.body, r.head->status == 204 ? "" : "ok");
        // Bytes after a reply make its connection unfit to reuse.
        EXPECT_FALSE(r.drained);
    }
}

// 64 KiB is 65536 bytes, while `big` is 65*1024 = 66560. Each line of `many` is 43 to 46 bytes
// ("X-Field-", 1 to 4 digits, ": ", 30 v's, CRLF). So 2000 lines come to at least 86000 bytes,
// though no single line is long. The limit therefore applies to the head as a whole.
TEST(HttpReply, HeadsPast64KiBAreRefused) {
    const std::string big(65 * 1024, 'a');
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "X-Field-" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
    // Four shapes go past the limit: one long field, many short fields, a long reason phrase, and
    // 133120 bytes with no line end at all, so the head never finishes.
    for (const std::string& bytes : {"HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nContent-Length: 0\r\n\r\n",
                                     "HTTP/1.1 200 OK\r\n" + many + "Content-Length: 0\r\n\r\n",
                                     "HTTP/1.1 200 " + big + "\r\n\r\n", "HTTP/1.1 200 OK\r\n" + big + big}) {
        // Step 1 checks that the limit also holds when the head arrives a byte at a time.
        for (const std::size_t step : {std::size_t{0}, std::size_t{1}}) EXPECT_FALSE(read_reply(bytes, step).head);
    }
    // Just under the limit is fine.
    const std::string fits = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(60 * 1024, 'a') + "\r\nContent-Length: 0\r\n\r\n";
    // 60*1024 = 61440 bytes of value plus about sixty bytes of other lines stays under 65536.
    EXPECT_TRUE(read_reply(fits, 1).head);
}

// For each framing kind (length, chunked, read to the end), a deliver callback returning false
// must end the body with `stopped`, not complete or cut.
TEST(HttpReply, DeliverRefusingStopsTheBody) {
    const std::string body(100000, 'b');
    // The chunk size 186a0 is hex for 100000, matching `body`, so the chunked reply is framed
    // correctly and only the refusal stops it.
    const std::vector<std::string> replies = {
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n" + body + "\r\n0\r\n\r\n",
        "HTTP/1.0 200 OK\r\n\r\n" + body,
    };
    for (const std::string& bytes : replies) {
        for (const std::size_t stop_after : {std::size_t{0}, std::size_t{1}}) {
            // A body shorter than 100000 bytes shows delivery actually ended at the refusal rather
            // than running on.
            const Read r = read_reply(bytes, 0, stop_after);
            EXPECT_EQ(r.end, BodyEnd::stopped);
            EXPECT_LT(r.body.size(), body.size());
        }
    }
}

}  // namespace
}  // namespace penvasto::testing
