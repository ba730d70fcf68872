/*
 * Stores the platform objects and built-in configuration, takes the state and updater records from
 * set-up, and builds the service context over the stored state. Each record is kept from the first
 * call that supplies it; the accessors stop the process through `fatal` when theirs is still
 * absent.
 */
#include "main/app.hpp"

#include <cstdlib>

#include "main/service_commands.hpp"
#include "updater/updater.hpp"

namespace penvasto {

App::App(Platform platform, BuiltinConfig built_in) : p(platform), config(std::move(built_in)) {}

App::~App() = default;

void App::manage(std::unique_ptr<AppState> state, std::unique_ptr<Updater> updater) {
    // The context is built only alongside the first state and refers to `*state_`, which is never
    // replaced afterwards.
    if (!state_ && state) {
        state_ = std::move(state);
        services_ = std::make_unique<ServiceContext>(ServiceContext{
            .state = *state_,
            .pages = p.shell,
            .links = p.links,
            .runtime = p.runtime,
            .show_chat =
                [this] {
                    // Showing runs on the main thread, does nothing without a chat window, and
                    // ignores the results of show and focus.
                    p.shell.run_on_main([this] {
                        if (!p.shell.has_window(kChatWindow)) return;
                        (void)p.shell.show(kChatWindow);
                        (void)p.shell.set_focus(kChatWindow);
                    });
                },
        });
    }
    // The updater is taken independently of the state, so a later call may supply whichever record
    // is still missing.
    if (!updater_ && updater) updater_ = std::move(updater);
}

AppState& App::state() {
    if (!state_) fatal("state not managed for field `penvasto::AppState`");
    return *state_;
}

Updater& App::updater() {
    if (!updater_) fatal("state not managed for field `penvasto::Updater`");
    return *updater_;
}

ServiceContext& App::services() {
    if (!services_) fatal("state not managed for field `penvasto::AppState`");
    return *services_;
}

void App::fatal(std::string_view message) {
    p.process.fatal(message);
    std::abort();  // a Process that returns from fatal is a fault of its own
}

void App::start_thread(std::string_view name, std::function<void()> body) {
    if (!p.threads.start(name, std::move(body))) fatal("failed to spawn thread");
}

}  // namespace penvasto
