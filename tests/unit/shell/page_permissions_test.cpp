/*
 * Checks the built-in shell permission configuration against what pages may do. It covers which
 * operation, window label and local or remote page is granted, and the exact shape and count of
 * the grants and manifests. It also checks which names count as shell operations, and the page
 * scripts with their per-run bridge key. Every test reads one configuration through config(), so
 * all cases see the same tables built from the embedded assets.
 */
#include <gtest/gtest.h>

#include <set>

#include "builtin_config/builtin_config.hpp"
#include "builtin_config/page_bridge_script.hpp"
#include "builtin_config/page_permissions.hpp"

namespace penvasto {
namespace {

// Built once, on the first call, from the embedded build tables, then shared by every test. The
// reference stays valid for the whole run because the object is a function-local static.
const BuiltinConfig& config() {
    static const BuiltinConfig c = *build_builtin_config(EmbeddedAssets::from_build_tables(), {});
    return c;
}

// Each row gives an operation, the window label it comes from and whether the page is local. Only
// the first six rows expect a grant. Label matching is case-sensitive, as the Chat row shows.
TEST(PagePermissions, OnlyTheGrantedOperationsOfLocalBubbleAndChatPages) {
    struct Case {
        const char* operation;
        const char* window;
        bool local;
        bool granted;
    };
    const Case cases[] = {
        {"event:listen", "chat", true, true},
        {"event:listen", "bubble", true, true},
        {"event:unlisten", "bubble", true, true},
        {"window:start_drag", "chat", true, true},
        {"window:toggle_maximize", "chat", true, true},
        {"window:is_visible", "bubble", true, true},
        {"event:listen", "chat", false, false},       // a remote page gets nothing
        {"window:start_drag", "bubble", false, false},
        {"event:listen", "settings", true, false},    // no grant for another label
        {"event:listen", "Chat", true, false},
        {"window:hide", "chat", true, false},         // window-changing operations
        {"window:show", "chat", true, false},
        {"window:set_position", "chat", true, false},
        {"window:close", "bubble", true, false},
        {"deep-link:register", "chat", true, false},  // components
        {"global-shortcut:register", "chat", true, false},
        {"opener:open_url", "chat", true, false},
        {"updater:install", "chat", true, false},
        {"get_settings", "chat", true, false},        // the program's commands are not shell operations
    };
    // The streamed text names the failing row, since a bare comparison of two bools would not show
    // which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(is_operation_granted(config(), c.operation, c.window, c.local), c.granted)
            << c.operation << " from " << c.window << (c.local ? " (local)" : " (remote)");
}

TEST(PagePermissions, EveryGrantIsLocalToExactlyBubbleAndChat) {
    const auto& granted = config().granted_commands;
    // 94 is the exact number of granted operation names, so any grant added to or removed from the
    // configuration must be matched here.
    EXPECT_EQ(granted.size(), 94u);
    for (const auto& [op, entries] : granted) {
        // ASSERT stops at the first operation that does not have exactly one entry, so entries[0]
        // below is always in range.
        ASSERT_EQ(entries.size(), 1u) << op;
        // That single entry must be local-only, list the labels bubble and chat, have its third
        // member empty and leave its optional fourth member unset.
        EXPECT_EQ(entries[0], (GrantedCommand{PageContext::local, {"bubble", "chat"}, {}, std::nullopt})) << op;
        for (const char* component : {"deep-link:", "global-shortcut:", "opener:", "updater:"})
            EXPECT_FALSE(op.starts_with(component)) << op;
    }
    const auto& manifests = config().permission_manifests;
    EXPECT_EQ(manifests.size(), 14u);
    // The && short-circuits, so at() runs only after contains() has found core. The ASSERT keeps
    // the dereference below from reaching an empty default set.
    ASSERT_TRUE(manifests.contains("core") && manifests.at("core").default_set);
    EXPECT_EQ(manifests.at("core").default_set->permissions.size(), 9u);
    // Every allow permission of a core area names a granted operation.
    for (const auto& area : manifests.at("core").default_set->permissions) {
        // For an entry written as group:rest, the text before the first colon names the manifest
        // to read. An entry with no colon keeps its whole text, because find returns npos. at()
        // throws if no manifest has that name.
        const auto group = area.substr(0, area.find(':'));
        for (const auto& [id, permission] : manifests.at(group).permissions)
            for (const auto& op : permission.allow) EXPECT_TRUE(granted.contains(op)) << op;
    }
}

TEST(PagePermissions, ShellNamespaceIsTheManifestGroups) {
    for (const char* name : {"event:listen", "window:hide", "deep-link:register", "updater:check"})
        EXPECT_TRUE(is_shell_operation(config(), name)) << name;
    // Refused: plain program commands, a bare label, a core-prefixed name, an unknown group, an
    // empty group and a name with no colon at all.
    for (const char* name : {"get_settings", "chat", "core:listen", "other:thing", ":listen", "event"})
        EXPECT_FALSE(is_shell_operation(config(), name)) << name;
}

TEST(PagePermissions, BridgeFirstThenWrappersOfRefusedComponentOperations) {
    const auto& scripts = config().page_api_scripts;
    // Five scripts: the bridge at index 0 and four wrappers after it.
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_NE(scripts[0].find("__PENVASTO_BRIDGE__"), std::string::npos);
    for (std::size_t i = 1; i < scripts.size(); ++i) {
        // A wrapper does nothing without the bridge and calls only operations
        // that are never granted.
        EXPECT_NE(scripts[i].find("if (!b) return;"), std::string::npos);
        std::size_t at = 0;
        int calls = 0;
        // Walks each occurrence of b.invoke(' in the wrapper. That prefix is 10 characters long,
        // so at then points at the first character of the operation name, which runs up to the
        // next single quote.
        while ((at = scripts[i].find("b.invoke('", at)) != std::string::npos) {
            at += 10;
            const auto op = scripts[i].substr(at, scripts[i].find('\'', at) - at);
            EXPECT_TRUE(is_shell_operation(config(), op)) << op;
            EXPECT_FALSE(config().granted_commands.contains(op)) << op;
            ++calls;
        }
        // At least three calls per wrapper, so a wrapper stripped of its calls also fails.
        EXPECT_GE(calls, 3) << scripts[i];
    }
}

// Each run's key goes into the bridge alone, once, and is not the last run's.
TEST(PagePermissions, TheBridgeCarriesTheRunsKey) {
    // Two separate calls must give different keys. Each key must be 32 lowercase hex characters.
    const std::string key = make_bridge_key(), other = make_bridge_key();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_NE(key, other);
    const auto& scripts = config().page_api_scripts;
    const std::string bridge = with_bridge_key(scripts[0], key);
    EXPECT_NE(bridge.find("const key = '" + key + "';"), std::string::npos);
    // Searching again from one past the first hit finds no second copy, so the key appears exactly
    // once.
    EXPECT_EQ(bridge.find(key, bridge.find(key) + 1), std::string::npos);
    // The placeholder @@bridge-key@@ is 14 characters and the key is 32. A single replacement
    // therefore makes the result 18 characters longer than the template.
    EXPECT_EQ(bridge.size(), scripts[0].size() - std::string_view("@@bridge-key@@").size() + key.size());
    // Wrappers hold no placeholder, so substitution leaves them unchanged byte for byte.
    for (std::size_t i = 1; i < scripts.size(); ++i) EXPECT_EQ(with_bridge_key(scripts[i], key), scripts[i]);
}

}  // namespace
}  // namespace penvasto
