#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_data_protection.hpp"
#include "fakes/fake_event_emitter.hpp"
#include "fakes/temp_folder.hpp"
#include "main/app_state.hpp"

namespace penvasto {
namespace {

using testing::FakeDataProtection;
using testing::FakeEventEmitter;
using testing::TempFolder;

struct AppStateTest : ::testing::Test {
    TempFolder tmp;
    FakeDataProtection protection;
    FakeEventEmitter pages;

    std::unique_ptr<AppState> make(std::vector<HiddenApp> apps, std::filesystem::path path = {}) {
        Settings s = default_settings();
        s.device_id = "dev";
        s.hidden_apps = std::move(apps);
        return std::make_unique<AppState>(path.empty() ? tmp.path() / "settings.json" : path, s, protection);
    }
    std::vector<HiddenApp> apps(AppState& st) { return st.current_settings.lock()->hidden_apps; }
    Settings on_disk(AppState& st) { return *parse_settings(testing::read_file(st.settings_path)); }
};

TEST_F(AppStateTest, UpdateHiddenAppsOrderCaseAndPrefixRules) {
    struct Case {
        const char* what;
        std::vector<HiddenApp> before;
        std::string id;
        std::string name;
        bool hidden;
        std::vector<HiddenApp> after;
    };
    const std::vector<Case> cases = {
        {"append new", {{"a.exe", "A"}}, "b.exe", "B", true, {{"a.exe", "A"}, {"b.exe", "B"}}},
        {"re-hide moves to end with new name", {{"b.exe", "Old"}, {"a.exe", "A"}}, "b.exe", "B", true, {{"a.exe", "A"}, {"b.exe", "B"}}},
        {"unhide keeps order", {{"a.exe", "A"}, {"b.exe", "B"}, {"c.exe", "C"}}, "b.exe", "", false, {{"a.exe", "A"}, {"c.exe", "C"}}},
        {"unhide of missing id changes nothing", {{"a.exe", "A"}}, "z.exe", "", false, {{"a.exe", "A"}}},
        {"case matters", {{"Code.exe", "X"}, {"code.exe", "Y"}}, "code.exe", "", false, {{"Code.exe", "X"}}},
        {"no trimming", {{"a.exe", "A"}}, " a.exe", "", false, {{"a.exe", "A"}}},
        {"prefix entry only by exact id", {{"jet*", "J"}, {"jetbrains.exe", "JB"}}, "jetbrains.exe", "", false, {{"jet*", "J"}}},
        {"prefix entry removed by its own id", {{"jet*", "J"}}, "jet*", "", false, {}},
        {"duplicates collapse", {{"a.exe", "A"}, {"a.exe", "A2"}}, "a.exe", "A3", true, {{"a.exe", "A3"}}},
    };
    for (const auto& c : cases) {
        auto st = make(c.before);
        std::filesystem::remove(st->settings_path);
        ASSERT_TRUE(update_hidden_apps(*st, c.id, c.name, c.hidden)) << c.what;
        EXPECT_EQ(apps(*st), c.after) << c.what;
        EXPECT_EQ(on_disk(*st).hidden_apps, c.after) << c.what << ": the file is written every time";
    }
}

TEST_F(AppStateTest, UpdateHiddenAppsKeepsTheChangeWhenTheSaveFails) {
    testing::write_file(tmp.path() / "file", "x");
    auto st = make({}, tmp.path() / "file" / "settings.json");
    auto r = update_hidden_apps(*st, "a.exe", "A", true);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(apps(*st), (std::vector<HiddenApp>{{"a.exe", "A"}}));
}

TEST_F(AppStateTest, SetAccountTokenSavesAndEmitsEvenWhenNothingChangesOrTheSaveFails) {
    auto st = make({});
    set_account_token(pages, *st, std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(st->settings_path));
    set_account_token(pages, *st, "tok");
    EXPECT_EQ(get_account_token(*st), "tok");
    EXPECT_EQ(testing::read_file(st->settings_path).find("tok\""), std::string::npos);

    testing::write_file(tmp.path() / "file", "x");
    auto broken = make({}, tmp.path() / "file" / "settings.json");
    ::testing::internal::CaptureStderr();
    set_account_token(pages, *broken, "t2-token-value");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_account_token(*broken), "t2-token-value");
    EXPECT_NE(said.find("could not save the settings to " + broken->settings_path.string() + ": "), std::string::npos) << said;
    EXPECT_EQ(said.find("t2-token-value"), std::string::npos) << "the token never reaches standard error";

    const auto events = pages.events();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(name, "account-changed");
        EXPECT_TRUE(payload.is_null());
    }
}

TEST_F(AppStateTest, GettersCopyUnderTheLock) {
    auto st = make({});
    EXPECT_EQ(get_account_token(*st), std::nullopt);
    EXPECT_EQ(get_device_id(*st), "dev");
}

// Saves from many threads never interleave: the file always holds a whole record.
TEST_F(AppStateTest, ConcurrentChangesAreSavedWhole) {
    auto st = make({});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string id = "app" + std::to_string(t) + "-" + std::to_string(i);
                ASSERT_TRUE(update_hidden_apps(*st, id, id, true));
                set_account_token(pages, *st, id);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(apps(*st).size(), 80u);
    EXPECT_EQ(on_disk(*st).hidden_apps, apps(*st));
}

}  // namespace
}  // namespace penvasto
