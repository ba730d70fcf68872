#pragma once
// The self-update record and the tray item "update".
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"
#include "core/guarded.hpp"
#include "platform/menu_item.hpp"

namespace penvasto {

class App;

// A found, downloaded and verified update waiting for the user's click.
struct PendingUpdate {
    nlohmann::json release;  // the updater component's description of it
    std::vector<std::uint8_t> package;
};

struct Updater {
    Guarded<platform::MenuItemHandle> update_item;
    Guarded<std::optional<PendingUpdate>> pending_update;
    std::atomic<bool> checking{false};
};

// Makes the plain item "update" with the idle text and keeps it in the Updater.
Expected<platform::MenuItemHandle, std::string> create_update_item(App& app);
// Sets the item's text, then its enabled state, on the main thread; the
// caller waits holding none of the item locks.
void set_update_item(App& app, const std::string& text, bool enabled);
// A passing message: shown disabled, back to the idle text 5 s later.
void show_update_status(App& app, const std::string& text);
// The end of the 5 s wait: idle again unless an update waits or a check runs.
void reset_update_item_later(App& app);

// Task bodies of the update checks.
void update_loop(App& app);
void check_updates_now(App& app);
// Hands the update to the updater component; on success the program restarts.
Status install_update(App& app, PendingUpdate update);

// A click on the tray item "update".
void on_update_item_clicked(App& app);

}  // namespace penvasto
