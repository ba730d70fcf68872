#include <gtest/gtest.h>

#include "core/json_read.hpp"

namespace penvasto {
namespace {

TEST(JsonRead, RepeatedNamesAreRecordedByPlace) {
    auto doc = parse_json_document(R"({"a":1,"b":{"c":1,"c":2},"a":3,"l":[{"x":1,"x":1}]})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->repeated, (std::set<std::string>{"/a", "/b/c", "/l/0/x"}));
    EXPECT_TRUE((JsonPlace{&doc->repeated, ""}.member("b").member("c").is_repeated()));
    EXPECT_FALSE((JsonPlace{&doc->repeated, ""}.member("l").element(1).member("x").is_repeated()));
}

TEST(JsonRead, RejectsWhatStrictJsonRejects) {
    for (const char* text : {"", "  ", "\xEF\xBB\xBF{}", "{} x", "{}{}", "{\"a\":1,}", "[1,]", "// c\n{}", "NaN", "{'a':1}"})
        EXPECT_FALSE(parse_json_document(text)) << text;
    for (const char* text : {" {}\r\n\t", "[]", "null", "\"\\ud83d\\ude00\""}) EXPECT_TRUE(parse_json_document(text)) << text;
}

TEST(JsonRead, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8("plain ü € \xF0\x9F\x98\x80"));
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
