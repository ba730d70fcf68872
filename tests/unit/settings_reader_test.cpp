/*
 * Checks parse_settings on text alone. The whole record is refused for invalid JSON, wrong types,
 * repeated known members, bad positional arrays or nesting that is too deep. Missing members take
 * their defaults, and unknown members are skipped at every level. A record is either an object of
 * named members or a positional array in a fixed member order, and each hidden app or shortcut may
 * be an object or an array. The error texts of read_shortcut_buttons and its member-name matching
 * are checked separately.
 */
#include <gtest/gtest.h>

#include "settings/settings.hpp"

namespace penvasto {
namespace {

struct InvalidCase {
    const char* name;
    std::string text;
};

TEST(SettingsReader, InvalidFilesAreRefusedWhole) {
    // The NUL cases pass an explicit length: a C string would stop at the NUL and hide the bytes
    // after it. 24 and 20 are the full lengths of those literals. Even an unknown member is
    // refused once its lists nest 129 deep.
    const InvalidCase cases[] = {
        {"empty file", ""},
        {"blank file", " \n\t"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"not UTF-8", "{\"language\":\"\xFF\"}"},
        {"number", "5"},
        {"string", "\"settings\""},
        {"null", "null"},
        {"trailing text", "{} {}"},
        {"language is a number", R"({"language": 5})"},
        {"bool given as string", R"({"show_bubble": "true"})"},
        {"theme twice", R"({"theme": "violet", "theme": "violet"})"},
        {"hidden_apps null", R"({"hidden_apps": null})"},
        {"hidden_apps object", R"({"hidden_apps": {}})"},
        {"device_id null", R"({"device_id": null})"},
        {"hidden app missing name", R"({"hidden_apps": [{"id": "a.exe"}]})"},
        {"hidden app repeated id", R"({"hidden_apps": [{"id": "a", "name": "A", "id": "b"}]})"},
        {"hidden app array of one", R"({"hidden_apps": [["a.exe"]]})"},
        {"hidden app array of three", R"({"hidden_apps": [["a", "b", "c"]]})"},
        {"hidden app with number", R"({"hidden_apps": [{"id": 1, "name": "A"}]})"},
        {"shortcut array of two", R"({"shortcuts": [["s0", "Fix"]]})"},
        {"shortcut missing prompt", R"({"shortcuts": [{"id": "s0", "label": "Fix"}]})"},
        {"shortcut null element", R"({"shortcuts": [null]})"},
        {"shortcuts string", R"({"shortcuts": "none"})"},
        {"token number", R"({"account_token": 7})"},
        {"eleven positional members", R"([true,false,"id",[],"system","violet","nib",null,null,"",1])"},
        {"positional wrong type", R"([true,"no"])"},
        {"unknown member with bad JSON", R"({"x": [1,}, "onboarded": true})"},
        {"text after a NUL byte", std::string("{\"onboarded\": true}\0junk", 24)},
        {"NUL byte inside", std::string("{\"onboarded\": true\0}", 20)},
        {"unknown member nested 129 levels", "{\"x\": " + std::string(129, '[') + std::string(129, ']') + "}"},
        {"lone surrogate in a known text", R"({"language": "\ud800"})"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_settings(c.text)) << c.name;
}

TEST(SettingsReader, MissingMembersTakeTheirOwnDefaults) {
    auto s = parse_settings(R"({"onboarded": true})");
    ASSERT_TRUE(s) << s.error();
    Settings expected = default_settings();
    expected.onboarded = true;
    EXPECT_EQ(*s, expected);
}

TEST(SettingsReader, UnknownMembersAreSkippedAtEveryLevel) {
    // Repetition is refused only for known members. extra and its x may repeat because unknown
    // members are skipped, and colour and icon are skipped inside elements too.
    auto s = parse_settings(R"({
        "extra": {"x": 1, "x": 2}, "extra": [null],
        "hidden_apps": [{"id": "a.exe", "colour": "red", "name": "A"}],
        "shortcuts": [{"id": "c1", "label": "L", "prompt": "P", "icon": 3}],
        "language": "fr"})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->hidden_apps, (std::vector<HiddenApp>{{"a.exe", "A"}}));
    EXPECT_EQ(s->shortcuts, (std::vector<ShortcutButton>{{"c1", "L", "P"}}));
    EXPECT_EQ(s->language, "fr");
}

TEST(SettingsReader, UnknownMembersMayHoldAnyValidJson) {
    // Overflowing numbers and lone or reversed surrogates must not stop an unknown member from
    // being skipped, at the top level or inside a hidden app. A lone surrogate in a known text is
    // still refused.
    for (const char* value : {"1e999", "-1e999", R"("\ud800")", R"("\udfff\ud800")", R"({"a": [1e999, "\udc00"]})"}) {
        auto s = parse_settings(std::string(R"({"onboarded": true, "future_member": )") + value +
                                R"(, "hidden_apps": [{"id": "a", "note": )" + value + R"(, "name": "A"}]})");
        ASSERT_TRUE(s) << value << ": " << s.error();
        EXPECT_TRUE(s->onboarded) << value;
        EXPECT_EQ(s->hidden_apps, (std::vector<HiddenApp>{{"a", "A"}})) << value;
    }
    // The same holds inside a hidden app object of the positional form.
    auto positional = parse_settings(R"([true, false, "d", [{"id": "a", "x": 1e999, "name": "A"}]])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->hidden_apps, (std::vector<HiddenApp>{{"a", "A"}}));
}

TEST(SettingsReader, NullAndEmptyValues) {
    // null for shortcuts and account_token reads as absent, and an empty hidden_apps list stays
    // empty.
    auto s = parse_settings(R"({"shortcuts": null, "account_token": null, "hidden_apps": [], "device_id": ""})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_FALSE(s->shortcuts);
    EXPECT_FALSE(s->account_token);
    EXPECT_TRUE(s->hidden_apps.empty());

    // An empty list is not the same as null: shortcuts is present, just empty.
    auto empty_shortcuts = parse_settings(R"({"shortcuts": []})");
    ASSERT_TRUE(empty_shortcuts);
    ASSERT_TRUE(empty_shortcuts->shortcuts);
    EXPECT_TRUE(empty_shortcuts->shortcuts->empty());
}

TEST(SettingsReader, PositionalFormsAndArrayRecords) {
    // Positions begin show_bubble, onboarded, device_id, hidden_apps, appearance. Members past the
    // array's end keep their defaults, so theme stays violet. A hidden app may be an [id, name]
    // pair or an object with its members in any order.
    auto s = parse_settings(R"([false, true, "dev", [["a.exe", "A"], {"name": "B", "id": "b*"}], "dark"])");
    ASSERT_TRUE(s) << s.error();
    EXPECT_FALSE(s->show_bubble);
    EXPECT_TRUE(s->onboarded);
    EXPECT_EQ(s->device_id, "dev");
    EXPECT_EQ(s->hidden_apps, (std::vector<HiddenApp>{{"a.exe", "A"}, {"b*", "B"}}));
    EXPECT_EQ(s->appearance, "dark");
    EXPECT_EQ(s->theme, "violet");

    // All ten positions filled: after appearance come theme, cursor_icon, shortcuts as [id, label,
    // prompt] triples, account_token and language. This is the same order the writer uses for
    // named members.
    auto full = parse_settings(R"([true,false,"d",[],"system","mint","dot",[["s0","Fix","Fix it"]],"tok","ja"])");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->shortcuts, (std::vector<ShortcutButton>{{"s0", "Fix", "Fix it"}}));
    EXPECT_EQ(full->account_token, "tok");

    EXPECT_EQ(*parse_settings("[]"), default_settings());
}

TEST(SettingsReader, ShortcutReaderErrorTexts) {
    // Each error names the JSON type and value it met and what was expected, or the member that
    // was missing.
    auto text = [](const char* json) { return read_shortcut_buttons(Json::parse(json)).error(); };
    EXPECT_EQ(text(R"("x")"), "invalid type: string \"x\", expected a sequence");
    EXPECT_EQ(text(R"([["a","b"]])"), "invalid length 2, expected struct ShortcutButton with 3 elements");
    EXPECT_EQ(text(R"([5])"), "invalid type: integer `5`, expected struct ShortcutButton");
    EXPECT_EQ(text(R"([{"id":"a","label":"b"}])"), "missing field `prompt`");
    EXPECT_EQ(text(R"([{"id":"a","label":"b","prompt":false}])"), "invalid type: boolean `false`, expected a string");
    // Member names match case-sensitively, so Label is ignored instead of being read as label.
    EXPECT_EQ(match_shortcut_button_field("Label"), ShortcutButtonField::ignored);
}

}  // namespace
}  // namespace penvasto
