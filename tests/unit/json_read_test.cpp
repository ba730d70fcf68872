/*
 * Tests the strict JSON reader. parse_json_value returns just the value. parse_json_document also
 * returns the set of paths where a member name repeated, such as "/b/c" or "/l/0/x", and can take
 * a member filter and a choice to mend lone surrogates. The tests cover what strict JSON refuses,
 * reading the whole text including bytes after a NUL, a nesting limit of kJsonMaxDepth (128 by the
 * error text), grammar checks on members the filter leaves out, a cap on recorded repeats, and
 * UTF-8 validation and type-error messages.
 */
#include <gtest/gtest.h>

#include "core/json_read.hpp"

namespace penvasto {
namespace {

TEST(JsonRead, RepeatedNamesAreRecordedByPlace) {
    // Array elements are recorded by index, so the repeated "x" inside element 0 of "l" gives
    // "/l/0/x".
    auto doc = parse_json_document(R"({"a":1,"b":{"c":1,"c":2},"a":3,"l":[{"x":1,"x":1}]})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->repeated, (std::set<std::string>{"/a", "/b/c", "/l/0/x"}));
    // JsonPlace pairs the repeated set with a path. member and element extend the path, and
    // is_repeated looks it up in the set.
    EXPECT_TRUE((JsonPlace{&doc->repeated, ""}.member("b").member("c").is_repeated()));
    EXPECT_FALSE((JsonPlace{&doc->repeated, ""}.member("l").element(1).member("x").is_repeated()));
}

TEST(JsonRead, RejectsWhatStrictJsonRejects) {
    // A byte-order mark, trailing text, a second value, trailing commas, comments, NaN and single
    // quotes are all refused.
    for (const char* text : {"", "  ", "\xEF\xBB\xBF{}", "{} x", "{}{}", "{\"a\":1,}", "[1,]", "// c\n{}", "NaN", "{'a':1}"})
        EXPECT_FALSE(parse_json_document(text)) << text;
    for (const char* text : {" {}\r\n\t", "[]", "null", "\"\\ud83d\\ude00\""}) EXPECT_TRUE(parse_json_document(text)) << text;
}

std::string nested(std::size_t depth, std::string_view inner = "") {
    // Gives depth brackets around inner: nested(2, "1") is "[[1]]".
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonRead, TheWholeTextIsRead) {
    using namespace std::string_literals;
    // The s suffix keeps each string's full length. As plain C strings they would stop at the
    // first NUL, and the parser would never see the bytes after it.
    const std::string refused[] = {
        "{\"a\":1}\0junk"s,
        "{\"error\":{\"code\":\"busy\"}}\0<html>"s,
        "[\"penvasto://x\"]\0"s,
        "\0{}"s,
        "{\"a\":\"x\0y\"}"s,
        "{\"a\":1}\n\0"s,
        "{\"a\":1e999}"s,
        "\"\\ud800\""s,
        "\"\\udc00\\ud800\""s,
        "1.5.2"s,
        "-"s,
        "01"s,
        "[1e]"s,
        "\"\\x\""s,
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(parse_json_value(text)) << text;
        EXPECT_FALSE(parse_json_document(text)) << text;
    }
    // "{\"a\":1}" is 7 characters, so the NUL that starts the trailing bytes is at column 8.
    EXPECT_EQ(parse_json_value("{\"a\":1}\0junk"s).error(), "trailing characters at line 1 column 8");

    // Numbers keep their kind; one too small for a double is zero.
    EXPECT_EQ(*parse_json_value("[18446744073709551615, -9223372036854775808, 1e-400, 2.5e1]"),
              Json::parse("[18446744073709551615, -9223372036854775808, 0.0, 25.0]"));
    EXPECT_EQ(*parse_json_value(R"("\ud83d\ude00 \u00e9\n")"), Json("\xF0\x9F\x98\x80 \xC3\xA9\n"));
}

// Half of a pair alone becomes U+FFFD when asked; the escape after a lone
// leading half is read on its own, and may begin a pair itself.
TEST(JsonRead, LoneSurrogatesMendedWhenAsked) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<const char*, std::string> cases[] = {
        {R"("\ud83d")", fffd},
        {R"("a\udc00b")", "a" + fffd + "b"},
        {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
        {R"("\ud83dx")", fffd + "x"},
        {R"("\ud83d\n")", fffd + "\n"},
        {R"("\udc00\ud800")", fffd + fffd},
        {R"("\\ud83d")", "\\ud83d"},
    };
    for (const auto& [text, mended] : cases) {
        // Without mend, the same texts are refused, as the last check shows.
        auto doc = parse_json_document(text, {}, LoneSurrogates::mend);
        ASSERT_TRUE(doc) << text << ": " << doc.error();
        EXPECT_EQ(doc->value, Json(mended)) << text;
    }
    EXPECT_FALSE(parse_json_document(R"("\ud83d\u12")", {}, LoneSurrogates::mend));
    EXPECT_EQ(parse_json_document(R"("\ud83d")").error(), "lone leading surrogate in hex escape at line 1 column 8");
}

TEST(JsonRead, NestingStopsAt128Levels) {
    EXPECT_TRUE(parse_json_value(nested(kJsonMaxDepth)));
    // The object counts as one level, so only kJsonMaxDepth - 1 arrays fit inside it.
    EXPECT_TRUE(parse_json_document("{\"a\":" + nested(kJsonMaxDepth - 1) + "}"));
    // The error text is checked on each case, including one 100,000 levels deep.
    for (const std::string& text : {nested(kJsonMaxDepth + 1), nested(100'000), "{\"a\":" + nested(kJsonMaxDepth) + "}"}) {
        auto value = parse_json_value(text);
        ASSERT_FALSE(value);
        EXPECT_TRUE(value.error().starts_with("nesting deeper than 128 levels at line 1 column ")) << value.error();
        EXPECT_FALSE(parse_json_document(text));
    }
    // Values left out by a filter count their depth too.
    const JsonMemberFilter nothing = [](std::span<const JsonStep>) { return false; };
    // The filter drops "a", but its depth still counts against the same limit.
    EXPECT_TRUE(parse_json_document("{\"a\":" + nested(kJsonMaxDepth - 1) + "}", nothing));
    EXPECT_FALSE(parse_json_document("{\"a\":" + nested(kJsonMaxDepth) + "}", nothing));
}

TEST(JsonRead, FilteredMembersAreCheckedByGrammarAndLeftOut) {
    std::vector<std::string> asked;
    // Rebuilds the path as "/name" or "/index" steps and keeps only members named "k".
    const JsonMemberFilter keep = [&](std::span<const JsonStep> path) {
        std::string way;
        for (const JsonStep& step : path) way += step.is_member ? "/" + std::string(step.name) : "/" + std::to_string(step.index);
        asked.push_back(way);
        return path.back().name == "k";
    };
    // The dropped "u" holds 1e999 and a lone surrogate, which would be refused if kept. Left out,
    // they only have to be well-formed.
    auto doc = parse_json_document(R"({"k":[{"k":1,"u":2}],"u":{"k":1e999,"s":"\ud800","d":[[[-0.0e-9999]]]}})", keep);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->value, Json::parse(R"({"k":[{"k":1}]})"));
    // The filter is asked only about members. It is not asked about array elements, or about
    // anything inside a value it dropped, so nothing under "/u" appears.
    EXPECT_EQ(asked, (std::vector<std::string>{"/k", "/k/0/k", "/k/0/u", "/u"}));

    // Even inside dropped members, a trailing comma, a short escape, a bare exponent, a raw
    // newline in a string and a misspelled literal are refused.
    for (const char* broken : {R"({"u":[1,]})", R"({"u":"\ud8"})", R"({"u":1e})", R"({"u":"a
b"})", R"({"u":tru})"})
        EXPECT_FALSE(parse_json_document(broken, keep)) << broken;
}

TEST(JsonRead, ARepeatedMemberIsJudgedByTheValueKept) {
    // The first copy's own repeats do not count against the copy that is kept.
    auto doc = parse_json_document(R"({"p":{"s":[{"id":1,"id":2}],"s":[{"id":3}]}})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value["p"]["s"], Json::parse(R"([{"id":3}])"));
    EXPECT_EQ(doc->repeated, (std::set<std::string>{"/p/s"}));

    doc = parse_json_document(R"({"p":{"s":[{"id":3}],"s":[{"id":1,"id":2}]}})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->repeated, (std::set<std::string>{"/p/s", "/p/s/0/id"}));

    // Each record holds the way to its member: under a long name, many
    // repeats would hold the name many times over.
    std::string repeats;
    // 2000 names, each written twice. Every repeat records a path that includes the
    // 10,000-character outer name, so the recorded total hits the limit.
    for (int i = 0; i < 2000; ++i) repeats += "\"" + std::to_string(i) + "\":0,\"" + std::to_string(i) + "\":0,";
    const std::string long_name = "{\"" + std::string(10'000, 'n') + "\":{" + repeats + "\"end\":0}}";
    auto refused = parse_json_document(long_name);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("too many repeated members")) << refused.error();
    // parse_json_value records no repeats, so the same text parses.
    EXPECT_TRUE(parse_json_value(long_name)) << "nothing recorded, nothing refused";
}

TEST(JsonRead, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8("plain ü € \xF0\x9F\x98\x80"));
    // In order: two overlong encodings, an encoded surrogate, a code point above U+10FFFF, a lone
    // continuation byte and a cut-off sequence.
    for (std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x82"})
        EXPECT_FALSE(is_valid_utf8(bad));
}

TEST(JsonRead, TypeMessagesNameWhatWasFoundAndExpected) {
    EXPECT_EQ(invalid_type(Json(5), "a string"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(invalid_type(Json("x"), "a sequence"), "invalid type: string \"x\", expected a sequence");
    EXPECT_EQ(invalid_type(Json(nullptr), "a boolean"), "invalid type: null, expected a boolean");
    EXPECT_EQ(invalid_type(Json::array(), "a map"), "invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace penvasto
