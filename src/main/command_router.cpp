/*
 * Routes each page call by name to one of the 17 commands and answers it through the call's
 * responder. Service commands move with the call into a runtime task running run_service; all
 * others run in run_inline and are answered before command_router returns. Both paths decode
 * arguments with CommandArgs and turn a failure text into a JSON rejection, so a bad argument
 * never reaches the handler.
 */
#include "main/command_router.hpp"

#include <utility>

#include "caret/assistant.hpp"
#include "main/app.hpp"
#include "main/command_args.hpp"
#include "main/host_commands.hpp"
#include "main/panel_window.hpp"
#include "main/preference_commands.hpp"
#include "main/service_commands.hpp"

namespace penvasto {
namespace {

using Reply = Expected<Json, Json>;

// A string error becomes a JSON string rejection; a value becomes the resolve value, so T must
// convert to Json.
template <class T> Reply as_reply(Expected<T, std::string> result) {
    if (!result) return Unexpected(Json(std::move(result.error())));
    return Json(std::move(*result));
}

// Every routed call ends here once: resolved with the value or rejected with the error JSON.
void answer(const platform::PageCall& call, const Reply& reply) {
    if (reply) call.responder->resolve(*reply);
    else call.responder->reject(reply.error());
}

// The flag is set and the window hidden before saving; if the save fails the page is rejected, yet
// the flag stays set in memory and the window stays hidden.
Reply finish_onboarding(App& app) {
    AppState& state = app.state();
    state.current_settings.lock()->onboarded = true;
    hide_chat_window(app);
    if (auto saved = persist_settings(state); !saved) return Unexpected(Json(saved.error()));
    return Json(nullptr);
}

Reply run_inline(App& app, Command command, const platform::PageCall& call) {
    const CommandArgs args(call);
    switch (command) {
    // The chat ends on its own task, which answers its own call.
    case Command::stop_chat:
        stop_chat(app.state());
        return Json(nullptr);
    case Command::cancel_sign_in:
        // Bumping the generation makes a running link poll outdated; at its next turn it stops
        // without emitting anything.
        app.state().sign_in_generation.fetch_add(1);
        return Json(nullptr);
    case Command::get_settings: return get_settings(app.state());
    case Command::save_prefs: {
        auto prefs = args.any("prefs");
        if (!prefs) return Unexpected(Json(prefs.error()));
        return as_reply(save_prefs(app, prefs->value, prefs->place));
    }
    case Command::set_app_hidden: {
        // Read in the order id, name, hidden; the first missing or mistyped one is the reported
        // error.
        auto id = args.text("id");
        if (!id) return Unexpected(Json(id.error()));
        auto name = args.text("name");
        if (!name) return Unexpected(Json(name.error()));
        auto hidden = args.boolean("hidden");
        if (!hidden) return Unexpected(Json(hidden.error()));
        return as_reply(set_app_hidden(app, *id, *name, *hidden));
    }
    case Command::set_tray_labels: {
        auto labels = args.labels("labels");
        if (!labels) return Unexpected(Json(labels.error()));
        return set_tray_labels(app, std::move(*labels));
    }
    case Command::open_from_bubble:
        // The page gets null before the assistant has opened; app is captured by reference, so App
        // must outlive the thread.
        app.start_thread("open_assistant", [&app] { open_assistant(app); });
        return Json(nullptr);
    case Command::finish_onboarding: return finish_onboarding(app);
    case Command::request_permission: return Json(nullptr);
    case Command::open_url: {
        auto url = args.text("url");
        if (!url) return Unexpected(Json(url.error()));
        return as_reply(open_url(app, *url));
    }
    case Command::copy_text: {
        auto text = args.text("text");
        if (!text) return Unexpected(Json(text.error()));
        return as_reply(copy_text(app, *text));
    }
    case Command::replace_text: {
        auto text = args.text("text");
        if (!text) return Unexpected(Json(text.error()));
        return replace_text(app, std::move(*text));
    }
    case Command::hide_chat: return hide_chat(app);
    // These are service commands; command_router never sends them here, and if they came they
    // would be rejected below.
    case Command::chat:
    case Command::get_account:
    case Command::start_sign_in:
    case Command::sign_out: break;
    }
    return Unexpected(Json("not an inline command"));
}

// The body of a service command's task: decode, run, answer.
Reply run_service(App& app, Command command, const platform::PageCall& call) {
    ServiceContext& ctx = app.services();
    const CommandArgs args(call);
    switch (command) {
    case Command::chat: {
        auto messages = args.messages("messages");
        if (!messages) return Unexpected(Json(messages.error()));
        // Messages are read first, so a bad messages array is reported even when onEvent is bad
        // too.
        auto channel = args.channel("onEvent", app.p.shell);
        if (!channel) return Unexpected(Json(channel.error()));
        return chat(ctx, std::move(*messages), std::move(*channel));
    }
    case Command::get_account: return get_account(ctx);
    case Command::start_sign_in: {
        // A missing or null lang passes an empty optional on.
        auto lang = args.optional_text("lang");
        if (!lang) return Unexpected(Json(lang.error()));
        return start_sign_in(ctx, std::move(*lang));
    }
    case Command::sign_out: return sign_out(ctx);
    default: break;
    }
    return Unexpected(Json("not a service command"));
}

bool is_service_command(Command command) {
    return command == Command::chat || command == Command::get_account || command == Command::start_sign_in ||
           command == Command::sign_out;
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
    // One dispatch on the length, then at most three comparisons.
    switch (name.size()) {
    // Example: "sign_out" has 8 bytes, so only this length's case runs; "sign_ouT" fails both
    // comparisons and yields nullopt.
    case 4:
        if (name == "chat") return Command::chat;
        break;
    case 8:
        if (name == "sign_out") return Command::sign_out;
        if (name == "open_url") return Command::open_url;
        break;
    case 9:
        if (name == "stop_chat") return Command::stop_chat;
        if (name == "copy_text") return Command::copy_text;
        if (name == "hide_chat") return Command::hide_chat;
        break;
    case 10:
        if (name == "save_prefs") return Command::save_prefs;
        break;
    case 11:
        if (name == "get_account") return Command::get_account;
        break;
    case 12:
        if (name == "get_settings") return Command::get_settings;
        if (name == "replace_text") return Command::replace_text;
        break;
    case 13:
        if (name == "start_sign_in") return Command::start_sign_in;
        break;
    case 14:
        if (name == "cancel_sign_in") return Command::cancel_sign_in;
        if (name == "set_app_hidden") return Command::set_app_hidden;
        break;
    case 15:
        if (name == "set_tray_labels") return Command::set_tray_labels;
        break;
    case 16:
        if (name == "open_from_bubble") return Command::open_from_bubble;
        break;
    case 17:
        if (name == "finish_onboarding") return Command::finish_onboarding;
        break;
    case 18:
        if (name == "request_permission") return Command::request_permission;
        break;
    default: break;
    }
    return std::nullopt;
}

bool command_router(App& app, platform::PageCall call) {
    const auto command = match_command(call.name);
    if (!command) return false;
    if (is_service_command(*command)) {
        // The task owns the call; the main thread never waits for the service.
        app.p.runtime.spawn([&app, command = *command, call = std::move(call)] {
            answer(call, run_service(app, command, call));
        });
        return true;
    }
    answer(call, run_inline(app, *command, call));
    return true;
}

}  // namespace penvasto
