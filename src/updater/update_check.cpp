// The update checks: background and manual, one at a time, and the hand-over
// of a clicked update to the updater component.
#include <chrono>
#include <string>
#include <utility>

#include "main/app.hpp"
#include "main/tray.hpp"
#include "updater/updater.hpp"

namespace penvasto {

namespace {

// The first background check runs 30 seconds after update_loop.
constexpr std::chrono::seconds kFirstCheckDelay{30};
// Six hours between the end of one background check and the start of the next.
constexpr std::chrono::seconds kCheckInterval{21'600};

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. Example: "{version}" with "1.2" gives "1.2".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Steps 4 to 6: build, check, download. No update: an empty result.
Expected<std::optional<PendingUpdate>, std::string> find_update(App& app, UpdaterSettings settings) {
    // Only this check's copy of the settings gets the note, which writes to the process's error
    // output.
    settings.note = [&app](const std::string& line) { app.p.process.error_line(line); };
    auto updater = build_updater(settings);
    if (!updater) return Unexpected(std::move(updater).error());
    auto release = (*updater)->check();
    if (!release) return Unexpected(std::move(release).error());
    // No release was offered: an empty result, not an error.
    if (!*release) return std::optional<PendingUpdate>();
    auto package = (*updater)->download_and_verify(**release);
    if (!package) return Unexpected(std::move(package).error());
    return std::optional<PendingUpdate>(PendingUpdate{std::move(**release), std::move(*package)});
}

// Runs a background check, then schedules itself, so checks repeat for as long as the runtime runs
// them.
void background_check_then_wait(App& app) {
    check_for_updates(app, false);
    // The next wait starts only now that the check, download included, is over.
    app.p.runtime.spawn_after(kCheckInterval, [&app] { background_check_then_wait(app); });
}

}  // namespace

void check_for_updates(App& app, bool manual) {
    Updater& updater = app.updater();
    // Once an update is waiting to be installed, no further check runs.
    if (updater.pending_update.lock()->has_value()) return;
    // exchange returns the previous value, so a true value means a check is already running.
    if (updater.checking.exchange(true)) return;  // another check runs
    set_update_item(app, translate(app, "updateChecking", "Checking for updates…"), false);

    auto found = find_update(app, updater.settings);
    // Cleared before the result is shown, so a new check can start.
    updater.checking.exchange(false);

    if (!found) {
        app.p.process.error_line("Penvasto: update check failed: " + found.error());
        // Only a manual check shows a failure to the user; a background check just restores the
        // idle menu item.
        if (manual) show_update_status(app, translate(app, "updateCheckFailed", "Couldn't check for updates"));
        else set_update_item(app, translate(app, "updateIdle", "Check for Updates…"), true);
        return;
    }
    if (!*found) {
        if (manual) show_update_status(app, translate(app, "updateUpToDate", "Penvasto is up to date"));
        else set_update_item(app, translate(app, "updateIdle", "Check for Updates…"), true);
        return;
    }
    const std::string text =
        replace_all(translate(app, "updateReady", "Restart to Update to {version}"), "{version}", (*found)->release.version);
    // The menu item changes before the update is stored as pending; after that, later checks
    // return early.
    set_update_item(app, text, true);
    *updater.pending_update.lock() = std::move(**found);
}

void update_loop(App& app) {
    // Starts the background cycle once, after the first delay.
    app.p.runtime.spawn_after(kFirstCheckDelay, [&app] { background_check_then_wait(app); });
}

void check_updates_now(App& app) { check_for_updates(app, true); }

Status install_update(App& app, PendingUpdate update) {
    // Install builds a fresh updater from the same settings as the checks.
    auto updater = build_updater(app.updater().settings);
    if (!updater) return Unexpected(std::move(updater).error());
    return (*updater)->install(update.release, update.package);
}

}  // namespace penvasto
