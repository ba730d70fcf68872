/*
 * Keeps the tray item "update" in step with the updater. The handle made at start-up sits in the
 * Updater's guarded slot, and every later change goes through set_update_item on the main thread.
 * A status message disables the item and schedules a reset 5 s later, which restores the idle text
 * only if no update waits and no check runs. A click either starts a check on the run time or
 * installs the waiting update and restarts.
 */
#include <chrono>
#include <utility>

#include "main/app.hpp"
#include "main/tray.hpp"
#include "updater/updater.hpp"

namespace penvasto {

Expected<platform::MenuItemHandle, std::string> create_update_item(App& app) {
    auto item = app.p.tray.create_item("update", translate(app, "updateIdle", "Check for Updates…"), true);
    if (!item) return item;
    *app.updater().update_item.lock() = *item;
    return item;
}

void set_update_item(App& app, const std::string& text, bool enabled) {
    Updater& updater = app.updater();
    // The main thread takes this item's lock itself (set_tray_labels), so the
    // change is done there, never by a thread waiting with the lock held.
    app.p.shell.run_on_main_and_wait([&] {
        auto item = updater.update_item.lock();
        // Until create_update_item has stored a handle, there is nothing to change.
        if (!*item) return;
        (void)(*item)->set_text(text);
        (void)(*item)->set_enabled(enabled);
    });
}

void show_update_status(App& app, const std::string& text) {
    set_update_item(app, text, false);
    app.p.runtime.spawn_after(std::chrono::seconds(5), [&app] { reset_update_item_later(app); });
}

void reset_update_item_later(App& app) {
    Updater& updater = app.updater();
    const bool waiting = updater.pending_update.lock()->has_value();
    if (waiting || updater.checking.load()) return;
    set_update_item(app, translate(app, "updateIdle", "Check for Updates…"), true);
}

void on_update_item_clicked(App& app) {
    // The update leaves the slot under its lock, so a second click finds the slot empty and starts
    // a check instead of installing the same update again.
    std::optional<PendingUpdate> taken = std::exchange(*app.updater().pending_update.lock(), std::nullopt);
    if (!taken) {
        app.p.runtime.spawn([&app] { check_updates_now(app); });
        return;
    }
    if (auto installed = install_update(app, std::move(*taken)); !installed) {
        app.p.process.error_line("Penvasto: could not install update: " + installed.error());
        show_update_status(app, translate(app, "updateFailed", "Update failed — try again later"));
        return;
    }
    app.p.shell.restart();
}

}  // namespace penvasto
