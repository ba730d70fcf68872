// The paths that run at once in the program, run at once here: the main
// thread's commands and tray clicks, the caret tracker's status line, update
// tasks changing their item, service tasks reading and writing the settings,
// and an opening recording its application. Under ThreadSanitizer this checks
// the lock order; everywhere it checks that no item change happens off the
// main thread and that nothing deadlocks.
#include <gtest/gtest.h>

#include <thread>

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

    std::vector<std::thread> workers;
    workers.emplace_back([&] {  // caret tracker
        for (int i = 0; i < kRounds; ++i) show_permission_ready(*app);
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
    workers.emplace_back([&] {  // openings of the panel
        for (int i = 0; i < kRounds; ++i) {
            *state.current_app.lock() = TargetApp{"app" + std::to_string(i) + ".exe", "App"};
            *state.capture_mode.lock() = i % 2 ? CaptureMode::all : CaptureMode::selection;
            state.caret_active = i % 2 == 0;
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
