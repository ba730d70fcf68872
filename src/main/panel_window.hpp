#pragma once
// The roads into the panel window "chat": views, the global shortcut, links
// of the URL scheme and a second start.
#include <string>
#include <string_view>
#include <vector>

#include "platform/global_shortcut.hpp"

namespace penvasto {

class App;

// Centres the panel unless it is visible, shows and focuses it, and tells the
// page which view to show ("show-view").
void open_chat_view(App& app, std::string_view view);
// Another view goes to the panel (the assistant's): a view still waiting for
// the page to load is no longer wanted.
void forget_pending_view(App& app);
void hide_chat_window(App& app);
// The first-run welcome, 600 ms after set-up, on the main thread.
void show_welcome_later(App& app);
// A page finished loading; hands a view asked for before that to the panel.
void on_page_loaded(App& app, std::string_view label);

void on_global_shortcut(App& app, platform::ShortcutState state);
// `payload`: the JSON text of the new links; anything but a list of absolute
// URLs is ignored.
void handle_deep_link(App& app, std::string_view payload);
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// A URL with a scheme that a URL parser would accept without a base.
bool is_absolute_url(std::string_view text);
// The new-link payload: a JSON list of absolute URLs, an empty one included.
bool is_link_list(std::string_view payload);

}  // namespace penvasto
