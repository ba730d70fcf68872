/*
 * Tests the commands that act on the host through the fakes. open_url passes only lowercase
 * http/https addresses, unchanged, to the link opener and returns the opener's failure text.
 * copy_text writes the clipboard or returns its error. replace_text answers at once and leaves the
 * paste to a named thread. hide_chat tolerates a hidden or destroyed panel. set_app_hidden adds
 * and removes entries by case-sensitive id and keeps the in-memory change when its save fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_fixture.hpp"

namespace penvasto {
namespace {

using ::testing::ElementsAre;
using testing::CoreFixture;

// The answer of a command that succeeds with no result.
const std::pair<bool, Json> kNullAnswer{true, Json(nullptr)};

struct HostCommandsTest : CoreFixture {
    // Builds the arguments through Json, so quotes, backslashes and newlines in the address are
    // escaped properly.
    std::string url_args(const std::string& url) { return Json{{"url", url}}.dump(); }
};

TEST_F(HostCommandsTest, OpenUrlOpensOnlyWebAddressesAndHandsThemOverUnchanged) {
    started();
    const std::vector<std::string> refused = {"HTTPS://example.com", " https://example.com", "mailto:a@example.com",
                                              "file:///etc/passwd",  "",                    "http:/",
                                              "http:",               "javascript:alert(1)", "httpx://example.com",
                                              "ftp://example.com"};
    for (const auto& url : refused) EXPECT_EQ(call("open_url", url_args(url))->answer(), std::pair(false, Json("not a web link"))) << url;
    EXPECT_TRUE(links.opened().empty());

    const std::vector<std::string> accepted = {"https://example.com/account/", "http://", "https://",
                                               "https://x.example/?q=$(rm -rf ~)&a=`id`;|<b>\"'\n"};
    for (const auto& url : accepted) EXPECT_EQ(call("open_url", url_args(url))->answer(), kNullAnswer) << url;
    EXPECT_EQ(links.opened(), accepted) << "each address reaches the opener whole, as one argument";

    // Whatever text the opener fails with becomes the rejection message.
    links.fail = "no handler for https";
    EXPECT_EQ(call("open_url", url_args("https://example.com"))->answer(), std::pair(false, Json("no handler for https")));
}

TEST_F(HostCommandsTest, CopyText) {
    started();
    EXPECT_EQ(call("copy_text", R"({"text": "Grüße <b>\n"})")->answer(), kNullAnswer);
    EXPECT_EQ(clipboard.text(), "Grüße <b>\n");
    // The clipboard's error text is passed through as the rejection message in the same way.
    clipboard.fail = "clipboard held by another program";
    EXPECT_EQ(call("copy_text", R"({"text": "x"})")->answer(), std::pair(false, Json("clipboard held by another program")));
}

TEST_F(HostCommandsTest, ReplaceTextAnswersAtOnceAndPastesOnItsOwnThread) {
    started();
    *app->state().capture_mode.lock() = CaptureMode::all;
    EXPECT_EQ(call("replace_text", R"({"text": "new"})")->answer(), kNullAnswer);
    EXPECT_EQ(call("replace_text", R"({"text": ""})")->answer(), kNullAnswer);
    // Both calls register a paste_replacement thread, even with empty text, and neither waits for
    // it.
    EXPECT_THAT(threads.names(), ElementsAre("track_caret", "paste_replacement", "paste_replacement"));
    // Runs one queued paste with the capture mode set to all above.
    threads.run_named("paste_replacement");
}

TEST_F(HostCommandsTest, HideChat) {
    started();
    // Hiding a panel that is already hidden still answers null.
    EXPECT_EQ(call("hide_chat")->answer(), kNullAnswer);
    (void)shell.show("chat");
    EXPECT_EQ(call("hide_chat")->answer(), kNullAnswer);
    EXPECT_FALSE(shell.window("chat")->visible);
    shell.destroy_window("chat");
    // A destroyed panel is not an error either.
    EXPECT_EQ(call("hide_chat")->answer(), kNullAnswer);
}

TEST_F(HostCommandsTest, SetAppHidden) {
    started();
    EXPECT_EQ(call("set_app_hidden", R"({"id": "notepad.exe", "name": "Notepad", "hidden": true})")->answer(), kNullAnswer);
    EXPECT_EQ(on_disk().hidden_apps.back(), (HiddenApp{"notepad.exe", "Notepad"}));
    // "Notepad.exe" does not equal the stored "notepad.exe", so this unhide leaves the entry in
    // place.
    EXPECT_EQ(call("set_app_hidden", R"({"id": "Notepad.exe", "name": "", "hidden": false})")->answer(), kNullAnswer);
    EXPECT_EQ(settings().hidden_apps.back(), (HiddenApp{"notepad.exe", "Notepad"})) << "case matters";
    EXPECT_EQ(call("set_app_hidden", R"({"id": "notepad.exe", "name": "", "hidden": false})")->answer(), kNullAnswer);
    // Unhiding with the exact id removes the entry and brings the list back to the defaults.
    EXPECT_EQ(on_disk().hidden_apps, default_settings().hidden_apps);
    EXPECT_TRUE(shell.emitted().empty()) << "no event; the page reloads the view itself";

    // A plain file where the settings folder should be makes the save fail. The call is rejected,
    // but the entry is already appended in memory.
    std::filesystem::remove_all(settings_path().parent_path());
    testing::write_file(tmp.path() / "com.penvasto.desktop", "x");
    auto r = call("set_app_hidden", R"({"id": "a.exe", "name": "A", "hidden": true})");
    EXPECT_FALSE(r->answer().first);
    EXPECT_EQ(settings().hidden_apps.back(), (HiddenApp{"a.exe", "A"}));
}

}  // namespace
}  // namespace penvasto
