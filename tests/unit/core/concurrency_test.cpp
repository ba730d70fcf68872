// The paths that run at once in the program, run at once here: the main
// thread's commands and tray clicks, the caret tracker's passes and status
// line, update tasks changing their item, service tasks reading and writing
// the settings, and openings capturing text from the tracker's target. Under ThreadSanitizer this checks
// the lock order; everywhere it checks that no item change happens off the
// main thread and that nothing deadlocks.
#include <gtest/gtest.h>

#include <thread>

#include "caret/assistant.hpp"
#include "caret/caret_tracker.hpp"
#include "core_fixture.hpp"
#include "main/tray.hpp"

namespace penvasto {
namespace {

using testing::CoreFixture;

struct ConcurrencyTest : CoreFixture {};

TEST_F(ConcurrencyTest, ConcurrentPathsKeepTheLockOrderAndTheMainThreadRule) {
    started();
    shell.start_main_loop();
    AppState& state = app->state();
    constexpr int kRounds = 40;

    // Another application's field in front, with a caret and a selection.
    auto field = std::make_shared<testing::FakeTextElement>();
    field->selection = "picked";
    windows.add_window(7, {1234, false, platform::DesktopId{"1"}});
    windows.set_path(1234, "/usr/bin/editor");
    windows.set_foreground(7);
    accessibility.set_focus(field);
    accessibility.set_caret(7, platform::ScreenBox{100, 200, 101, 216});

    std::vector<std::thread> workers;
    workers.emplace_back([&] {  // caret tracker
        CaretTracker tracker(*app);
        for (int i = 0; i < kRounds; ++i) {
            accessibility.set_caret(7, platform::ScreenBox{100 + i % 3, 200, 101 + i % 3, 216});
            tracker.pass();
            show_permission_ready(*app);
        }
    });
    workers.emplace_back([&] {  // update checks
        for (int i = 0; i < kRounds; ++i) {
            set_update_item(*app, translate(*app, "updateChecking", "Checking for updates…"), false);
            set_update_item(*app, translate(*app, "updateIdle", "Check for Updates…"), true);
        }
    });
    workers.emplace_back([&] {  // service tasks
        for (int i = 0; i < kRounds; ++i) {
            (void)get_device_id(state);
            (void)get_account_token(state);
            set_account_token(shell, state, i % 2 ? std::optional<std::string>("token") : std::nullopt);
        }
    });
    workers.emplace_back([&] {  // openings of the panel and pastes
        for (int i = 0; i < kRounds; ++i) {
            open_assistant(*app);
            paste_replacement(*app, "answer", CaptureMode::selection);
        }
    });
    workers.emplace_back([&] {  // the pages and the tray, through the main thread
        for (int i = 0; i < kRounds; ++i) {
            shell.on_main([&] {
                call("set_tray_labels", i % 2 ? R"({"labels": {"open": "Öffnen", "permissionOk": "Bereit"}})" : R"({"labels": {}})");
                call("save_prefs", i % 2 ? R"({"prefs": {"showBubble": false}})" : R"({"prefs": {"showBubble": true}})");
                call("get_settings");
                call("replace_text", R"({"text": "x"})");
                call("stop_chat");
                tray.click("toggle");
            });
        }
    });
    for (auto& w : workers) w.join();
    shell.stop_main_loop();

    for (const auto& item : tray.created()) EXPECT_EQ(item->off_main_calls(), 0) << item->id();
    EXPECT_EQ(tray.item("toggle")->checked(), settings().show_bubble);
    EXPECT_EQ(state.chat_generation.load(), static_cast<std::uint64_t>(kRounds));
    EXPECT_EQ(on_disk().show_bubble, settings().show_bubble);
}

}  // namespace
}  // namespace penvasto
