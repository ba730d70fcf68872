#include "builtin_config/page_permissions.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "builtin_config/builtin_config.hpp"
#include "builtin_config/page_bridge_script.hpp"

namespace penvasto {
namespace {

struct Group {
    std::string_view name;
    std::string_view what;
    std::span<const std::string_view> operations;
};

// The shell's core areas; every operation listed here is granted.
constexpr std::array<std::string_view, 8> kApp{"name", "identifier", "version", "shell_version",
                                               "packaging", "supports_multiple_windows", "listen", "unlisten"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_pixels", "from_bytes", "from_path", "pixels", "size"};
constexpr std::array<std::string_view, 22> kMenu{
    "create",      "create_default", "append",      "prepend",       "insert",        "remove",
    "remove_at",   "items",          "get",         "popup",         "set_as_app_menu", "set_as_window_menu",
    "text",        "set_text",       "is_enabled",  "set_enabled",   "is_checked",    "set_checked",
    "set_icon",    "set_accelerator", "set_as_help_menu", "set_as_windows_menu"};
constexpr std::array<std::string_view, 8> kPath{"resolve_folder", "resolve", "normalize", "join",
                                                "dirname",        "extname", "basename",  "is_absolute"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{"create",  "find",         "remove",          "set_icon",
                                                 "set_menu", "set_tooltip", "set_title",       "set_visible",
                                                 "is_visible", "set_icon_as_template", "set_temp_folder",
                                                 "set_menu_on_left_click"};
constexpr std::array<std::string_view, 4> kWebview{"list", "position", "size", "toggle_devtools"};
// The read-only window queries, starting a move by the mouse and the
// maximise toggle of the panel header.
constexpr std::array<std::string_view, 30> kWindow{
    "list",           "current",         "primary_monitor", "current_monitor", "available_monitors",
    "monitor_from_point", "scale_factor", "inner_position",  "outer_position",  "inner_size",
    "outer_size",     "title",           "theme",           "cursor_position", "is_visible",
    "is_focused",     "is_maximized",    "is_minimized",    "is_fullscreen",   "is_decorated",
    "is_resizable",   "is_maximizable",  "is_minimizable",  "is_closable",     "is_enabled",
    "is_always_on_top", "is_skip_taskbar", "is_on_all_workspaces", "start_drag", "toggle_maximize"};

constexpr std::array kCoreGroups{
    Group{"app", "the application's identity and its events", kApp},
    Group{"event", "host events", kEvent},
    Group{"image", "images", kImage},
    Group{"menu", "menus and menu items", kMenu},
    Group{"path", "paths and system folders", kPath},
    Group{"resources", "resources held by the page", kResources},
    Group{"tray", "tray icons", kTray},
    Group{"webview", "web views", kWebview},
    Group{"window", "window queries and the move by the mouse", kWindow},
};

// The components act only through the program's own code; none of their page
// operations is granted.
constexpr std::array<std::string_view, 4> kDeepLink{"get_current", "register", "unregister", "is_registered"};
constexpr std::array<std::string_view, 5> kGlobalShortcut{"register", "register_all", "unregister", "unregister_all",
                                                          "is_registered"};
constexpr std::array<std::string_view, 3> kOpener{"open_path", "open_url", "reveal_item_in_folder"};
constexpr std::array<std::string_view, 4> kUpdater{"check", "download", "download_and_install", "install"};

struct Component {
    Group group;
    std::string_view member;  // of the page bridge
    std::array<std::string_view, 5> methods;
};
constexpr std::array kComponents{
    Component{{"deep-link", "links of the program's scheme", kDeepLink},
              "deepLink", {"getCurrent", "register", "unregister", "isRegistered"}},
    Component{{"global-shortcut", "system-wide shortcuts", kGlobalShortcut},
              "globalShortcut", {"register", "registerAll", "unregister", "unregisterAll", "isRegistered"}},
    Component{{"opener", "opening paths and addresses", kOpener},
              "opener", {"openPath", "openUrl", "revealItemInFolder"}},
    Component{{"updater", "self-update", kUpdater},
              "updater", {"check", "download", "downloadAndInstall", "install"}},
};

constexpr std::string_view kCoreGroup = "core";

std::string key(std::string_view group, std::string_view operation) {
    return std::string(group) + ":" + std::string(operation);
}

PermissionManifest manifest_of(const Group& group, bool default_allows_all) {
    PermissionManifest m;
    PermissionSet defaults{"default", "Default permissions for " + std::string(group.what), {}};
    for (auto op : group.operations) {
        const std::string allow = "allow-" + std::string(op);
        const std::string deny = "deny-" + std::string(op);
        m.permissions[allow] = Permission{allow, "Allows " + std::string(op), {key(group.name, op)}, {}};
        m.permissions[deny] = Permission{deny, "Denies " + std::string(op), {}, {key(group.name, op)}};
        if (default_allows_all) defaults.permissions.push_back(allow);
    }
    m.default_set = std::move(defaults);
    return m;
}

std::string component_wrapper(const Component& c) {
    std::string s = "(() => {\n  const b = window.__PENVASTO_BRIDGE__;\n  if (!b) return;\n  b." + std::string(c.member) +
                    " = Object.freeze({\n";
    for (std::size_t i = 0; i < c.group.operations.size(); ++i)
        s += "    " + std::string(c.methods[i]) + ": (args) => b.invoke('" + key(c.group.name, c.group.operations[i]) +
             "', args || {}),\n";
    return s + "  });\n})();\n";
}

const std::vector<std::string> kGrantedWindows{"bubble", "chat"};

}  // namespace

std::map<std::string, std::vector<GrantedCommand>> granted_page_commands() {
    std::map<std::string, std::vector<GrantedCommand>> granted;
    for (const auto& group : kCoreGroups)
        for (auto op : group.operations)
            granted[key(group.name, op)] = {GrantedCommand{PageContext::local, kGrantedWindows, {}, std::nullopt}};
    return granted;
}

std::map<std::string, PermissionManifest> page_permission_manifests() {
    std::map<std::string, PermissionManifest> manifests;
    PermissionSet core_defaults{"default", "The default set of every core area", {}};
    for (const auto& group : kCoreGroups) {
        manifests[std::string(group.name)] = manifest_of(group, true);
        core_defaults.permissions.push_back(std::string(group.name) + ":default");
    }
    manifests[std::string(kCoreGroup)] = PermissionManifest{std::move(core_defaults), {}, {}};
    for (const auto& component : kComponents) manifests[std::string(component.group.name)] = manifest_of(component.group, false);
    return manifests;
}

std::vector<std::string> page_api_scripts() {
    std::vector<std::string> scripts{std::string(page_bridge_script())};
    for (const auto& component : kComponents) scripts.push_back(component_wrapper(component));
    return scripts;
}

bool is_shell_operation(const BuiltinConfig& config, std::string_view name) {
    const auto colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string group(name.substr(0, colon));
    return group != kCoreGroup && config.permission_manifests.contains(group);
}

bool is_operation_granted(const BuiltinConfig& config, std::string_view operation, std::string_view window_label,
                          bool from_embedded_page) {
    const auto found = config.granted_commands.find(std::string(operation));
    if (found == config.granted_commands.end()) return false;
    return std::ranges::any_of(found->second, [&](const GrantedCommand& g) {
        const bool context_ok = g.context == PageContext::local ? from_embedded_page : true;
        return context_ok && std::ranges::find(g.windows, window_label) != g.windows.end();
    });
}

}  // namespace penvasto
