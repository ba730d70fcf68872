#pragma once
// The tray icon, its menu and the native texts.
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "platform/menu_item.hpp"

namespace penvasto {

class App;

// The page's text for `key`, or `fallback` while it sent none (an empty text
// counts as sent). Callable from any thread.
std::string translate(App& app, std::string_view key, std::string_view fallback);
// The text of the tray item `id`; empty for ids without a label.
std::string tray_label(App& app, std::string_view id);
// The status line reads "✓ Penvasto is ready" (or the page's text), disabled.
void show_permission_ready(App& app);

// Set-up's tray step: items, menu, the AppState members, the status line and
// the icon "main".
Status build_tray(App& app);
// A menu click; `toggle` is the handler's own reference to the item "toggle".
void on_tray_menu(App& app, const platform::MenuItemHandle& toggle, std::string_view id);

}  // namespace penvasto
