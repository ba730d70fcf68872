#include "main/app_state.hpp"

#include "api/service_client.hpp"

#include <algorithm>

namespace penvasto {

void stop_chat(AppState& state) {
    state.chat_generation.fetch_add(1);
    // After the bump: a chat that registers later sees it has been stopped.
    const std::shared_ptr<TransferCancel> running = state.running_chat.snapshot().cancel;
    if (running) running->cancel();
}

Status persist_settings(AppState& state) {
    auto settings = state.current_settings.lock();
    // The write happens under the lock, so two saves never interleave.
    // The change stays in memory; the user is told the file did not keep it.
    return save_settings_reporting(state.settings_path, *settings, state.data_protection);
}

std::optional<std::string> get_account_token(AppState& state) { return state.current_settings.lock()->account_token; }

std::string get_device_id(AppState& state) { return state.current_settings.lock()->device_id; }

void set_account_token(platform::EventEmitter& pages, AppState& state, std::optional<std::string> token) {
    state.current_settings.lock()->account_token = std::move(token);
    (void)persist_settings(state);
    (void)pages.emit_all("account-changed", nullptr);
}

Status update_hidden_apps(AppState& state, const std::string& id, const std::string& name, bool hidden) {
    {
        auto settings = state.current_settings.lock();
        std::erase_if(settings->hidden_apps, [&](const HiddenApp& app) { return app.id == id; });
        if (hidden) settings->hidden_apps.push_back(HiddenApp{id, name});
    }
    return persist_settings(state);
}

}  // namespace penvasto
