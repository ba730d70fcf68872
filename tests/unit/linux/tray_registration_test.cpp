/*
 * Drives the tray registration state machine with scripted events and checks the Step it returns
 * after each one. The run helper feeds a fresh TrayRegistration one letter at a time, in order, so
 * each case sees only its own history and gets one step per recognised letter. The table test
 * pairs event strings with expected steps. The second test spends the whole refusal budget of
 * kMaxRegistrations and checks that a watcher's return gives a new one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/tray_registration.hpp"

namespace penvasto {
namespace {

using platform::linux_desktop::TrayRegistration;
using Step = TrayRegistration::Step;

// Events by letter: A watcher appeared, V vanished, C connected, D disconnected, G grace over,
// Y and N the watcher's answer to the tray's own registration.
std::vector<Step> run(const std::string& events) {
    TrayRegistration r;
    std::vector<Step> steps;
    // Letters outside the switch add no step, so an expected vector is as long as the count of
    // known letters in its string.
    for (char e : events) {
        switch (e) {
            case 'A': steps.push_back(r.watcher_appeared()); break;
            case 'V': steps.push_back(r.watcher_vanished()); break;
            case 'C': steps.push_back(r.connection_changed(true)); break;
            case 'D': steps.push_back(r.connection_changed(false)); break;
            case 'G': steps.push_back(r.grace_over()); break;
            case 'Y': steps.push_back(r.registered(true)); break;
            case 'N': steps.push_back(r.registered(false)); break;
        }
    }
    return steps;
}

TEST(TrayRegistration, AnIndicatorThatMissesThePresentWatcherIsRegisteredByTheTray) {
    const auto I = Step::idle, W = Step::wait, R = Step::register_item;
    struct Case {
        const char* what;
        std::string events;
        std::vector<Step> steps;
    };
    // Tracing "AGNGY": A starts the wait, G ends the grace without the library connecting so the
    // tray registers, N is a refusal and sends it back to wait, the second G tries again, and Y
    // ends in idle.
    const Case cases[] = {
        {"registers in time", "AC", {W, I}},
        {"missed: the tray registers it", "AGY", {W, R, I}},
        {"missed, and the tray's first try refused", "AGNGY", {W, R, W, R, I}},
        {"the library registers after all", "AGC", {W, R, I}},
        {"an answer from a watcher that has gone", "AGVY", {W, R, I, I}},
        {"registered by the tray, then the watcher restarts", "AGYVAG", {W, R, I, I, W, R}},
        {"a late grace after connecting does nothing", "ACG", {W, I, I}},
        {"connected before the watch saw the watcher", "CA", {I, I}},
        {"no watcher: nothing to wait for", "DG", {I, I}},
        {"the watcher went before the grace was over", "AVG", {W, I, I}},
        {"a refused registration while the watcher stays", "ACDG", {W, I, W, R}},
        {"the watcher restarts: the library's own re-registration", "ACDVAC", {W, I, W, I, W, I}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.events), c.steps) << c.what;
}

TEST(TrayRegistration, GivesUpAfterSoManyRefusalsAndTriesAgainWhenTheWatcherReturns) {
    TrayRegistration r;
    r.watcher_appeared();
    // Each round spends one registration: the grace asks the tray to register, and the refusal
    // puts it back to waiting. Once all kMaxRegistrations are spent, the next grace gives idle
    // instead of another try.
    for (int i = 0; i < TrayRegistration::kMaxRegistrations; ++i) {
        ASSERT_EQ(r.grace_over(), Step::register_item) << i;
        ASSERT_EQ(r.registered(false), Step::wait) << i;
    }
    EXPECT_EQ(r.grace_over(), Step::idle);

    // A vanish followed by a reappearance restores the budget, so the very next grace registers
    // again.
    r.watcher_vanished();
    EXPECT_EQ(r.watcher_appeared(), Step::wait);
    EXPECT_EQ(r.grace_over(), Step::register_item);
}

}  // namespace
}  // namespace penvasto
