#pragma once
// The application handle: the platform objects, the built-in configuration
// and the state store that every handler, thread and task reaches.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "builtin_config/builtin_config.hpp"
#include "caret/caret_types.hpp"
#include "core/guarded.hpp"
#include "core/task_runtime.hpp"
#include "main/app_state.hpp"
#include "platform/clipboard.hpp"
#include "platform/data_folders.hpp"
#include "platform/data_protection.hpp"
#include "platform/deep_link.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/key_chords.hpp"
#include "platform/link_opener.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "platform/text_accessibility.hpp"
#include "platform/thread_starter.hpp"
#include "platform/tray.hpp"
#include "platform/window_shell.hpp"

namespace penvasto {

struct Updater;
struct ServiceContext;

inline constexpr std::string_view kBubbleWindow = "bubble";
inline constexpr std::string_view kChatWindow = "chat";
inline constexpr std::string_view kShortcutText = "Ctrl + Shift + Space";
inline constexpr std::string_view kSchemePrefix = "penvasto://";

// The platform objects the program runs on: the desktop layer's, or fakes.
struct Platform {
    platform::WindowShell& shell;
    platform::Tray& tray;
    platform::GlobalShortcut& shortcut;
    platform::SingleInstance& single_instance;
    platform::DeepLink& deep_link;
    platform::LinkOpener& links;
    platform::Clipboard& clipboard;
    platform::DataFolders& folders;
    platform::DataProtection& protection;
    platform::ThreadStarter& threads;
    platform::Process& process;
    TaskRuntime& runtime;
    // The caret subsystem's view of the other applications.
    platform::TextAccessibility& accessibility;
    platform::DesktopWindows& windows;
    platform::KeyChords& keys;
};

// The panel page learns which view to show only from "show-view". A view
// asked for before its page has loaded waits here and is sent on load, so
// the first-run welcome does not depend on the page loading in time.
struct ViewHandOver {
    bool chat_loaded = false;
    std::optional<std::string> pending;
};

class App {
public:
    App(Platform platform, BuiltinConfig config, std::optional<platform::Icon> default_window_icon);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Platform p;
    const BuiltinConfig config;
    const std::optional<platform::Icon> default_window_icon;

    // Native texts from the panel page, key to text; replaced whole. Its lock
    // is always the innermost one.
    Guarded<std::map<std::string, std::string>> translations;
    Guarded<ViewHandOver> views;

    // Where the user last typed, as the caret tracker recorded it. The
    // opening holds `text_target` while it reads text through the element.
    Guarded<TextTarget> text_target;
    Guarded<std::optional<TargetApp>> target_app;

    // --- the state store ------------------------------------------------------
    // Keeps the first records given; later ones are dropped.
    void manage(std::unique_ptr<AppState> state, std::unique_ptr<Updater> updater);
    // Stops the program when set-up has not stored the record yet.
    AppState& state();
    Updater& updater();
    ServiceContext& services();
    // Null before set-up, for the handlers that may run that early.
    AppState* state_if_ready() { return state_.get(); }

    // Ends the process with `message` (status 101).
    [[noreturn]] void fatal(std::string_view message);
    // Starts a detached thread; the program cannot go on without it.
    void start_thread(std::string_view name, std::function<void()> body);

private:
    std::unique_ptr<AppState> state_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<ServiceContext> services_;
};

}  // namespace penvasto
