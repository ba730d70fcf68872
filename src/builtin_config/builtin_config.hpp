#pragma once
#include <optional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin_config/default_window_icon.hpp"
#include "builtin_config/embedded_assets.hpp"
#include "builtin_config/page_permissions.hpp"
#include "builtin_config/semver.hpp"
#include "core/expected.hpp"

namespace penvasto {

struct PackageInfo {
    std::string package_name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string short_name;
};

// Everything the window shell and its components are configured with, built
// into the executable.
struct BuiltinConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string content_security_policy;
    bool page_bridge_global = false;
    std::string frontend_folder;
    nlohmann::json plugin_settings;
    PackageInfo package_info;
    EmbeddedAssets embedded_assets;
    // Absent when the packed icon cannot be read; set-up then stops.
    std::optional<platform::Icon> default_window_icon;
    // What the pages may ask of the shell itself (never changed while running).
    std::map<std::string, PermissionManifest> permission_manifests;
    std::map<std::string, std::vector<GrantedCommand>> granted_commands;
    std::vector<std::string> page_api_scripts;
};

std::string content_security_policy();
Expected<BuiltinConfig, std::string> build_builtin_config(EmbeddedAssets assets, IconSize large_icon);

}  // namespace penvasto
