/*
 * Tests the reader that turns a server-sent event stream of chat chunks into delta, cut and done
 * events, and the line framer beneath it. ChatStreamReader::feed accepts bytes in any piece sizes,
 * passes complete lines through the framer, and returns a state: reading, done, trouble or
 * overlong. Once it is done or in trouble, it reads nothing more. Helpers build chunk lines and
 * replay a byte string cut at chosen offsets, so every case can be checked across piece borders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/event_stream.hpp"

namespace penvasto {
namespace {

// Splices content_json in raw, so callers pass JSON text with its quotes, or null. finish defaults
// to a JSON null.
std::string chunk(const std::string& content_json, const std::string& finish = "null") {
    return R"(data: {"id":"c1","choices":[{"index":0,"delta":{"content":)" + content_json +
           R"(},"finish_reason":)" + finish + "}]}\n";
}

struct Result {
    std::vector<std::string> events;
    ChatStreamState state = ChatStreamState::reading;
    bool operator==(const Result&) const = default;
};

std::string show(const ChatEvent& e) {
    switch (e.type) {
    case ChatEventType::delta: return "delta:" + e.text;
    case ChatEventType::cut: return "cut";
    case ChatEventType::done: return "done";
    }
    return "?";
}

// Feeds bytes up to each cut offset in turn, then the rest, so the cuts must ascend. Only the
// state from the last feed is kept. For example, cuts {3} on a 10-byte string feed bytes 0 to 3,
// then 3 to 10.
Result read_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts) {
    ChatStreamReader reader;
    Result r;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        r.state = reader.feed(std::string_view(bytes).substr(from, to - from),
                              [&](const ChatEvent& e) { r.events.push_back(show(e)); });
        from = to;
    };
    for (std::size_t cut : cuts) feed(cut);
    feed(bytes.size());
    return r;
}

struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> events;
    ChatStreamState state = ChatStreamState::reading;
};

// Every case must read the same whole, byte by byte, and cut at any one place.
TEST(ChatStreamReaderTest, LinesReadTheSameWhateverThePieces) {
    const std::vector<Case> cases = {
        {"line feed", chunk(R"("Hi")"), {"delta:Hi"}},
        {"carriage return and line feed", chunk(R"("Hi")").insert(chunk(R"("Hi")").size() - 1, "\r"), {"delta:Hi"}},
        {"no blank after data:", R"(data:{"choices":[{"delta":{"content":"x"}}]})" "\n", {"delta:x"}},
        {"blanks before data:", "   \t" + chunk(R"("x")"), {"delta:x"}},
        {"Unicode white space around the line and its data",
         "\u00a0\u2003data:\u3000" R"({"choices":[{"delta":{"content":" y "}}]})" "\u2028\u205f\r\n",
         {"delta: y "}},
        {"[DONE] ends the stream even with more lines in the same piece",
         chunk(R"("a")") + "data: [DONE]\n" + chunk(R"("b")"), {"delta:a", "done"}, ChatStreamState::done},
        {"[DONE] with blanks around it", "data:   [DONE]  \r\n", {"done"}, ChatStreamState::done},
        {"[DONE] with more after it is not JSON", "data: [DONE]x\n" + chunk(R"("a")"), {"delta:a"}},
        {"empty delta content sends nothing", chunk(R"("")"), {}},
        {"two letters cut at the length limit", chunk(R"("ab")", R"("length")"), {"delta:ab", "cut"}},
        {"cut without content", chunk("null", R"("length")"), {"cut"}},
        {"another finish reason sends nothing", chunk("null", R"("stop")"), {}},
        {"error member null is trouble, and nothing after it is read",
         chunk(R"("a")") + "data: {\"error\":null}\n" + chunk(R"("b")"), {"delta:a"}, ChatStreamState::trouble},
        {"error member beside choices is trouble", R"(data: {"error":{"message":"x"},"choices":[{"delta":{"content":"a"}}]})" "\n",
         {}, ChatStreamState::trouble},
        {"a last line without line feed is never read", chunk(R"("a")") + R"(data: {"choices":[{"delta":{"content":"b"}}]})",
         {"delta:a"}},
        {"other fields, comments and blank lines are skipped",
         "event: message\nid: 7\n: keep-alive\n\nretry: 100\n\r\n" + chunk(R"("a")"), {"delta:a"}},
        {"data in capitals, bare data and empty data are skipped",
         "DATA: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\ndata\ndata:\ndata:   \n", {}},
        {"data that is not JSON, or JSON but not an object, is skipped", "data: {nope\ndata: 5\ndata: [1]\ndata: null\n", {}},
        {"shapes without a delta text send nothing",
         "data: {}\n" R"(data: {"choices":[]})" "\n" R"(data: {"choices":{}})" "\n" R"(data: {"choices":[5]})" "\n"
         R"(data: {"choices":[{"delta":"x"}]})" "\n" R"(data: {"choices":[{"delta":{"content":7}}]})" "\n",
         {}},
        {"only the first choice counts", R"(data: {"choices":[{"delta":{}},{"delta":{"content":"no"}}]})" "\n", {}},
        {"multi-byte characters arrive whole", chunk(R"("caf\u00e9 ")") + chunk("\"na\xC3\xAFve \xF0\x9F\x98\x80\""),
         {"delta:caf\xC3\xA9 ", "delta:na\xC3\xAFve \xF0\x9F\x98\x80"}},
        {"invalid UTF-8 in a text becomes U+FFFD", chunk("\"a\xFF" "b\""), {"delta:a\xEF\xBF\xBD" "b"}},
        {"a byte-order mark before the JSON is not skipped", "data: \xEF\xBB\xBF" R"({"choices":[{"delta":{"content":"a"}}]})" "\n", {}},
        {"a NUL byte after the JSON makes the line no JSON",
         std::string(R"(data: {"choices":[{"delta":{"content":"a"}}]})") + '\0' + "\n" + chunk(R"("b")"), {"delta:b"}},
    };
    // Each case is read three ways: in one piece, one byte per piece, and split once at every
    // offset. All three must give the same events and final state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result expected{c.events, c.state};
        EXPECT_EQ(read_in_pieces(c.bytes, {}), expected);
        std::vector<std::size_t> every_byte;
        for (std::size_t i = 1; i < c.bytes.size(); ++i) every_byte.push_back(i);
        EXPECT_EQ(read_in_pieces(c.bytes, every_byte), expected);
        // For a 10-byte case this makes nine reads, cutting after byte 1 through byte 9.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
            ASSERT_EQ(read_in_pieces(c.bytes, {cut}), expected) << "cut at " << cut;
        }
    }
}

// After done the reader stays done and sends nothing for later input.
TEST(ChatStreamReaderTest, ReadsNothingMoreOnceEnded) {
    ChatStreamReader reader;
    std::vector<std::string> events;
    auto emit = [&](const ChatEvent& e) { events.push_back(show(e)); };
    EXPECT_EQ(reader.feed("data: [DONE]\n", emit), ChatStreamState::done);
    EXPECT_EQ(reader.feed(chunk(R"("late")"), emit), ChatStreamState::done);
    EXPECT_EQ(events, std::vector<std::string>{"done"});
}

// Bytes are looked at once for line ends, whatever the piece sizes, and only
// the unfinished line waits between pieces.
TEST(EventLineFramerTest, ScansEachByteOnceAndKeepsOnlyTheOpenLine) {
    std::string stream;
    // Each chunk line is followed by a blank line, yet only 200 lines are counted, so the framer
    // does not pass on empty lines.
    for (int i = 0; i < 200; ++i) stream += chunk("\"word" + std::to_string(i) + " \"") + "\n";
    EventLineFramer framer;
    std::size_t lines = 0, max_pending = 0;
    for (char c : stream) {
        // The callback returns true to go on reading; the comma expression counts first, then
        // returns.
        framer.feed(std::string_view(&c, 1), [&](std::string_view) { return ++lines, true; });
        max_pending = std::max(max_pending, framer.pending());
    }
    EXPECT_EQ(lines, 200u);
    // scanned equals the stream size, so no byte was looked at twice for a line end.
    EXPECT_EQ(framer.scanned(), stream.size());
    // Pending bytes stay below one whole line with its line feed, so each line is released as soon
    // as its line feed arrives.
    EXPECT_LT(max_pending, chunk("\"word199 \"").size());
    EXPECT_EQ(framer.pending(), 0u);
}

// A line past the limit ends the stream, however it arrives, and the bytes
// waiting never exceed the limit; lines before it are still read.
TEST(EventLineFramerTest, ALineOverTheLimitEndsTheStream) {
    // With a 100-byte limit the first line is read, while the 200-character line goes over the
    // limit whether it arrives byte by byte, in 7-byte pieces or all at once.
    const std::string head = chunk(R"("a")");
    const std::string overlong = "data: " + std::string(200, 'x') + "\n" + chunk(R"("b")");
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        ChatStreamReader reader(100);
        std::vector<std::string> events;
        const std::string bytes = head + overlong;
        std::size_t most = 0;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            reader.feed(std::string_view(bytes).substr(at, step), [&](const ChatEvent& e) { events.push_back(show(e)); });
            most = std::max(most, reader.framer().pending());
        }
        EXPECT_EQ(reader.state(), ChatStreamState::overlong) << step;
        EXPECT_EQ(events, std::vector<std::string>{"delta:a"}) << step;
        // The bytes waiting never pass the limit, so an overlong line is never buffered whole.
        EXPECT_LE(most, 100u) << step;
    }
    // A line of exactly the limit, its line feed included, is read.
    ChatStreamReader exact(head.size());
    std::vector<std::string> events;
    EXPECT_EQ(exact.feed(head, [&](const ChatEvent& e) { events.push_back(show(e)); }), ChatStreamState::reading);
    EXPECT_EQ(events, std::vector<std::string>{"delta:a"});
}

TEST(EventLineFramerTest, TrimsUnicodeWhiteSpaceOnly) {
    // Trims ASCII and Unicode white space at both ends, including CR and LF, and keeps the inner
    // space.
    EXPECT_EQ(trim_unicode_space("\t\v\f \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y\r\n"), "x y");
    // Not White_Space: zero-width space, byte-order mark, a broken sequence.
    EXPECT_EQ(trim_unicode_space("\u200bx\ufeff"), "\u200bx\ufeff");
    // Broken multi-byte sequences at the ends are left as they are, neither trimmed nor replaced.
    EXPECT_EQ(trim_unicode_space("\xE2\x80 x \xC2"), "\xE2\x80 x \xC2");
    // Leading and trailing blanks around the data: prefix and the value are trimmed away. A line
    // without the full prefix, such as the cut-off dat, gives nullopt.
    EXPECT_EQ(data_of_line(" data: {\"a\":1} \n"), std::optional<std::string_view>("{\"a\":1}"));
    EXPECT_EQ(data_of_line("dat\n"), std::nullopt);
}

TEST(ChatEventTest, JsonForms) {
    // Cut and done carry only their type, with no text member.
    EXPECT_EQ(chat_event_to_json({ChatEventType::delta, "hi"}), (nlohmann::json{{"type", "delta"}, {"text", "hi"}}));
    EXPECT_EQ(chat_event_to_json({ChatEventType::cut, {}}).dump(), R"({"type":"cut"})");
    EXPECT_EQ(chat_event_to_json({ChatEventType::done, {}}).dump(), R"({"type":"done"})");
}

}  // namespace
}  // namespace penvasto
