#pragma once
// The self-update record and the tray item "update".
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/guarded.hpp"
#include "platform/menu_item.hpp"
#include "platform/updater_component.hpp"
#include "updater/http_updater.hpp"

namespace penvasto {

class App;

// A found, downloaded and verified update waiting for the user's click.
struct PendingUpdate {
    platform::UpdateRelease release;
    std::vector<std::uint8_t> package;
};

struct Updater {
    Updater() = default;
    explicit Updater(UpdaterSettings component) : settings(std::move(component)) {}

    Guarded<platform::MenuItemHandle> update_item;
    Guarded<std::optional<PendingUpdate>> pending_update;
    std::atomic<bool> checking{false};

    // What each check builds its updater component from: set-up gives the
    // built-in values; tests point it at their own service, key and files
    // before a check runs.
    UpdaterSettings settings;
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

// One check: the manifest, then the download of a newer release. A manual
// check shows its outcome on the item for 5 s; a background one goes back to
// idle unless it found an update.
void check_for_updates(App& app, bool manual);
// The background checks: the first 30 s after it starts, then one 6 hours
// after each check has ended. Each wait is a timer of the run time.
void update_loop(App& app);
void check_updates_now(App& app);
// Hands the update to the updater component; on success the program restarts.
Status install_update(App& app, PendingUpdate update);

// A click on the tray item "update".
void on_update_item_clicked(App& app);

}  // namespace penvasto
