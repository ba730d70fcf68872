#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "caret/caret_types.hpp"
#include "core/guarded.hpp"
#include "platform/data_protection.hpp"
#include "platform/event_emitter.hpp"
#include "platform/menu_item.hpp"
#include "settings/settings.hpp"

namespace penvasto {

class TransferCancel;

// The newest chat's transfer, so that Stop and a newer chat end it at once.
struct RunningChat {
    std::uint64_t generation = 0;
    std::shared_ptr<TransferCancel> cancel;
};

// The one record of shared, changing application state. Lock order: the
// settings lock before the locks of TargetApp, toggle_item and current_app;
// a tray item's lock before the translations lock. No lock is held across a
// sleep or a network wait.
struct AppState {
    AppState(std::filesystem::path path, Settings settings, platform::DataProtection& protection)
        : settings_path(std::move(path)), current_settings(std::move(settings)), data_protection(protection) {}

    const std::filesystem::path settings_path;
    Guarded<Settings> current_settings;
    Guarded<std::optional<Anchor>> anchor;
    std::atomic<std::uint64_t> chat_generation{0};
    Guarded<RunningChat> running_chat;
    Guarded<platform::MenuItemHandle> toggle_item;
    Guarded<std::vector<std::pair<std::string, platform::MenuItemHandle>>> tray_items;
    Guarded<platform::MenuItemHandle> status_item;
    Guarded<std::optional<TargetApp>> current_app;
    std::atomic<std::uint64_t> sign_in_generation{0};
    Guarded<CaptureMode> capture_mode{CaptureMode::none};
    std::atomic<bool> caret_active{false};

    // Seals the token on every save; lives as long as the process.
    platform::DataProtection& data_protection;
};

Status persist_settings(AppState& state);
// stop_chat: moves chat_generation on and cancels the running chat's transfer.
void stop_chat(AppState& state);
std::optional<std::string> get_account_token(AppState& state);
std::string get_device_id(AppState& state);
void set_account_token(platform::EventEmitter& pages, AppState& state, std::optional<std::string> token);
Status update_hidden_apps(AppState& state, const std::string& id, const std::string& name, bool hidden);

}  // namespace penvasto
