#pragma once
// What the pages may ask of the window shell itself. The program's own
// commands are not listed here: they go to the command router unchecked.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penvasto {

struct BuiltinConfig;

// Where a calling page must come from.
enum class PageContext { local, remote };

struct GrantedCommand {
    PageContext context = PageContext::local;
    std::vector<std::string> windows;   // exact labels
    std::vector<std::string> webviews;  // exact labels
    std::optional<std::string> scope;
    bool operator==(const GrantedCommand&) const = default;
};

// One permission allows or denies operations of its group.
struct Permission {
    std::string identifier;
    std::string description;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
};

// Operation keys are "<group>:<operation>", e.g. "event:listen".
std::map<std::string, std::vector<GrantedCommand>> granted_page_commands();
std::map<std::string, PermissionManifest> page_permission_manifests();
// The bridge first, then the four component wrappers.
std::vector<std::string> page_api_scripts();

// True when `name` is in the shell's own namespace (a known group followed by
// ':'); such names never reach the command router.
bool is_shell_operation(const BuiltinConfig& config, std::string_view name);

bool is_operation_granted(const BuiltinConfig& config, std::string_view operation, std::string_view window_label,
                          bool from_embedded_page);

}  // namespace penvasto
