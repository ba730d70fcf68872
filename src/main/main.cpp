#include <cstdio>
#include <cstdlib>

#include "main/app_state.hpp"
#include "main/program.hpp"
#include "platform/linux/large_icon_size.hpp"
#include "platform/linux/sodium_data_protection.hpp"
#include "platform/linux/xdg_data_folders.hpp"

// Until the desktop shell exists this entry only builds the configuration and
// loads the settings. With the shell it builds a penvasto::Platform from the
// Linux objects and returns penvasto::run_program(platform,
// EmbeddedAssets::from_build_tables(), large_icon_size()).
int main() {
    auto config = penvasto::build_config_on_large_stack(penvasto::EmbeddedAssets::from_build_tables(),
                                                           penvasto::platform::linux_desktop::large_icon_size());
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 101;
    }
    penvasto::platform::linux_desktop::XdgDataFolders folders;
    const auto roaming = folders.roaming_app_data();
    const auto key_file = penvasto::platform::linux_desktop::default_key_file();
    if (!roaming || !key_file) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: "
                             "the user's application-data folder cannot be determined\n");
        return 101;
    }
    penvasto::platform::linux_desktop::SodiumDataProtection protection({.key_file = *key_file});
    const auto path = *roaming / config->identifier / "settings.json";
    penvasto::AppState state(path, penvasto::load_settings(path, protection), protection);
    std::printf("Penvasto %s: settings in %s (device %s)\n", config->version.c_str(), path.c_str(),
                penvasto::get_device_id(state).c_str());
    return 0;
}
