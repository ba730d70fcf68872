/*
 * Checks the exact text that format_settings writes: two-space indents, one member per line in a
 * fixed order, JSON escapes, and the protected token passed apart from the record. It also checks
 * that the written text parses back to an equal record.
 */
#include <gtest/gtest.h>

#include "fakes/temp_folder.hpp"
#include "settings/settings.hpp"

namespace penvasto {
namespace {

using testing::read_file;

TEST(SettingsWriter, DefaultRecordMatchesTheHandLaidFile) {
    Settings s = default_settings();
    // A fixed device id makes the default text comparable with the hand-laid fixture file.
    s.device_id = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(format_settings(s, std::nullopt), read_file(PENVASTO_FIXTURES "/settings/defaults.json"));
}

TEST(SettingsWriter, ShortcutsTokenEmptyListAndEveryEscapeClass) {
    Settings s;
    s.show_bubble = false;
    s.onboarded = true;
    s.device_id = "abc";
    s.hidden_apps = {};
    s.appearance = "dark";
    s.theme = "q\"b\\s/";
    s.cursor_icon = std::string("\b\t\n\f\r") + '\0' + "\x01\x1f" + "\x7f";
    s.shortcuts = std::vector<ShortcutButton>{{"s0", "Fix", "Fix grammar"}, {"c17", "Kürzer ✂", "Make it <short> & 'nice'"}};
    s.language = "de-CH";
    const std::string expected =
        "{\n"
        "  \"show_bubble\": false,\n"
        "  \"onboarded\": true,\n"
        "  \"device_id\": \"abc\",\n"
        "  \"hidden_apps\": [],\n"
        "  \"appearance\": \"dark\",\n"
        "  \"theme\": \"q\\\"b\\\\s/\",\n"
        "  \"cursor_icon\": \"\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f\",\n"
        "  \"shortcuts\": [\n"
        "    {\n"
        "      \"id\": \"s0\",\n"
        "      \"label\": \"Fix\",\n"
        "      \"prompt\": \"Fix grammar\"\n"
        "    },\n"
        "    {\n"
        "      \"id\": \"c17\",\n"
        "      \"label\": \"Kürzer ✂\",\n"
        "      \"prompt\": \"Make it <short> & 'nice'\"\n"
        "    }\n"
        "  ],\n"
        "  \"account_token\": \"penvasto-protected:1:AAAA\",\n"
        "  \"language\": \"de-CH\"\n"
        "}";
    // The token member's text comes from the second argument, here already in protected form.
    EXPECT_EQ(format_settings(s, std::string("penvasto-protected:1:AAAA")), expected);
}

TEST(SettingsWriter, EmptyShortcutListIsWrittenAsBrackets) {
    Settings s = default_settings();
    s.shortcuts = std::vector<ShortcutButton>{};
    // An empty but present list is written as [] on one line, neither as null nor spread over
    // lines.
    EXPECT_NE(format_settings(s, std::nullopt).find("  \"shortcuts\": [],\n"), std::string::npos);
}

TEST(SettingsWriter, WrittenTextReadsBackToTheSameRecord) {
    Settings s = default_settings();
    s.device_id = "x";
    // The length 7 counts every byte in the literal, and passing it keeps the constructor from
    // stopping at any byte.
    s.cursor_icon = std::string("\x01\"\\\xF0\x9F\x98\x80", 7);
    s.shortcuts = std::vector<ShortcutButton>{{"a", "b", "c\n"}};
    auto back = parse_settings(format_settings(s, std::nullopt));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace penvasto
