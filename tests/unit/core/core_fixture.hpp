#pragma once
// The application on fakes: every platform object recorded, the clock and the
// run time stepped by the test, the settings in a temporary folder.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "builtin_config/builtin_config.hpp"
#include "fakes/fake_data_protection.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_process.hpp"
#include "fakes/fake_text_desktop.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/fake_window_shell.hpp"
#include "fakes/journal.hpp"
#include "fakes/manual_runtime.hpp"
#include "fakes/temp_folder.hpp"
#include "main/app.hpp"
#include "main/program.hpp"
#include "main/setup.hpp"
#include "settings/settings.hpp"
#include "updater/updater.hpp"

namespace penvasto::testing {

inline platform::Icon test_icon() { return platform::Icon{1, 1, {0, 0, 0, 255}}; }

struct CoreWorld {
    Journal journal;
    FakeWindowShell shell{&journal};
    FakeTray tray{&shell, &journal};
    FakeGlobalShortcut shortcut{&journal};
    FakeSingleInstance single_instance{&journal};
    FakeDeepLink deep_link{&journal};
    FakeLinkOpener links;
    FakeClipboard clipboard;
    FakeDataFolders folders;
    FakeDataProtection protection;
    FakeThreadStarter threads{&journal};
    FakeProcess process;
    ManualRuntime runtime{&journal};
    FakeTextAccessibility accessibility;
    FakeDesktopWindows windows{&journal};
    FakeKeyChords keys{&journal};
    TempFolder tmp;
    std::unique_ptr<App> app;

    CoreWorld() { folders.folder = tmp.path(); }

    Platform platform() {
        return Platform{shell, tray, shortcut, single_instance, deep_link, links, clipboard, folders, protection, threads, process, runtime,
                        accessibility, windows, keys};
    }
    App& make_app(std::optional<platform::Icon> icon = test_icon()) {
        auto config = *build_builtin_config(EmbeddedAssets::from_build_tables(), {});
        config.default_window_icon = std::move(icon);
        app = std::make_unique<App>(platform(), std::move(config));
        return *app;
    }
    std::filesystem::path settings_path() const { return tmp.path() / "com.penvasto.desktop" / "settings.json"; }

    // A settings file as an earlier run left it.
    void given_settings(const Settings& s) { ASSERT_TRUE(save_settings(settings_path(), s, protection)); }
    void given_onboarded() {
        Settings s = default_settings();
        s.device_id = "0123456789abcdef0123456789abcdef";
        s.onboarded = true;
        given_settings(s);
    }

    // The program running (handlers installed, set-up done) and the journal
    // cleared, so tests see only their own calls.
    // The panel's page has loaded unless a test looks at the time before.
    App& started(bool chat_page_loaded = true) {
        make_app();
        EXPECT_EQ(run_program(*app), 0);
        runtime.run_ready();  // the update task's start
        if (chat_page_loaded) shell.page_loaded("chat");
        journal.clear();
        return *app;
    }

    Settings settings() { return app->state().current_settings.snapshot(); }
    Settings on_disk() { return *parse_settings(read_file(settings_path())); }

    static platform::PageCall page_call(std::string name, std::string_view args_json, std::string window = "chat") {
        auto doc = parse_json_document(args_json);
        EXPECT_TRUE(doc) << args_json;
        return platform::PageCall{std::move(name), std::move(*doc), std::move(window), std::make_shared<FakeResponder>()};
    }
    // A page call through the shell; the responder shows its answer.
    std::shared_ptr<FakeResponder> call(std::string name, std::string_view args_json = "{}") {
        auto c = page_call(std::move(name), args_json);
        auto responder = std::static_pointer_cast<FakeResponder>(c.responder);
        shell.deliver(std::move(c));
        return responder;
    }
    std::shared_ptr<FakeResponder> call_with_bytes(std::string name) {
        auto responder = std::make_shared<FakeResponder>();
        shell.deliver(platform::PageCall{std::move(name), platform::BytesPayload{1, 2, 3}, "chat", responder});
        return responder;
    }

    std::vector<Emitted> events(std::string_view name) {
        std::vector<Emitted> out;
        for (auto& e : shell.emitted())
            if (e.event == name) out.push_back(e);
        return out;
    }
};

struct CoreFixture : ::testing::Test, CoreWorld {};

}  // namespace penvasto::testing
