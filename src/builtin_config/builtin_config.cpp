/*
 * Assembles the BuiltinConfig the shell starts from: fixed product fields and policy, plugin
 * settings as JSON, the embedded asset tables, the window icon loaded at the desktop's size,
 * package info, and the page permission tables. The only error returned is a version string that
 * parse_semver rejects; an icon that cannot be read just leaves default_window_icon empty.
 */
#include "builtin_config/builtin_config.hpp"

#include "build_settings.hpp"

namespace penvasto {

// Names no script-src; serve_embedded_file appends one to each page's policy, with that page's
// script hashes.
std::string content_security_policy() {
    // The typeface is one of the embedded files: no page loads a style or font from elsewhere.
    return "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";
}

Expected<BuiltinConfig, std::string> build_builtin_config(EmbeddedAssets assets, IconSize large_icon) {
    BuiltinConfig config;
    config.product_name = "Penvasto";
    config.version = "0.1.2";
    config.identifier = "com.penvasto.desktop";
    config.content_security_policy = content_security_policy();
    config.page_bridge_global = true;
    config.frontend_folder = "../ui";

    config.plugin_settings = nlohmann::json::object();
    config.plugin_settings["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({"penvasto"})}}}};
    config.plugin_settings["updater"] = {{"pubkey", build::kUpdatePublicKey},
                                         {"windows", {{"installMode", "passive"}}}};
    config.embedded_assets = assets;
    config.default_window_icon = load_default_window_icon(large_icon);

    // Parsed from config.version itself, so the package info's version and the version string
    // cannot disagree.
    const auto version = parse_semver(config.version);
    if (!version) return Unexpected("invalid package version " + config.version);
    config.package_info = PackageInfo{
        .package_name = "Penvasto",
        .version = *version,
        .authors = "",
        .description = "AI writing assistant that lives next to your text cursor",
        .short_name = "penvasto",
    };
    config.permission_manifests = page_permission_manifests();
    config.granted_commands = granted_page_commands();
    config.page_api_scripts = page_api_scripts();
    return config;
}

}  // namespace penvasto
