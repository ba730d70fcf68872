#pragma once
// The one handler of the pages' 17 commands.
#include <optional>
#include <string_view>

#include "platform/page_call.hpp"

namespace penvasto {

class App;

enum class Command {
    chat,
    stop_chat,
    get_account,
    start_sign_in,
    cancel_sign_in,
    sign_out,
    get_settings,
    save_prefs,
    set_app_hidden,
    set_tray_labels,
    open_from_bubble,
    finish_onboarding,
    request_permission,
    open_url,
    copy_text,
    replace_text,
    hide_chat,
};

// Exact, byte for byte; absent for any other name.
std::optional<Command> match_command(std::string_view name);

// On the main thread, for every page call. Answers inline commands before it
// returns, moves the service commands to tasks, and returns false (without
// answering) for a name that is not a command, which the shell rejects.
bool command_router(App& app, platform::PageCall call);

}  // namespace penvasto
