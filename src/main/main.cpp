#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "builtin_config/builtin_config.hpp"
#include "main/app_state.hpp"
#include "platform/linux/sodium_data_protection.hpp"
#include "platform/linux/xdg_data_folders.hpp"

namespace {

// The configuration is built on a thread of its own with an 8 MiB stack.
penvasto::Expected<penvasto::BuiltinConfig, std::string> build_config_on_thread() {
    struct Job {
        penvasto::Expected<penvasto::BuiltinConfig, std::string> result = penvasto::Unexpected(std::string("not run"));
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            static_cast<Job*>(p)->result = penvasto::build_builtin_config();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return penvasto::Unexpected(std::string("failed to spawn thread"));
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace

int main() {
    auto config = build_config_on_thread();
    if (!config) {
        std::fprintf(stderr, "Penvasto: %s\n", config.error().c_str());
        return 101;
    }
    penvasto::platform::linux_desktop::XdgDataFolders folders;
    const auto roaming = folders.roaming_app_data();
    const auto key_file = penvasto::platform::linux_desktop::default_key_file();
    if (!roaming || !key_file) {
        std::fprintf(stderr, "Failed to setup app: could not determine the settings folder\n");
        return 101;
    }
    penvasto::platform::linux_desktop::SodiumDataProtection protection({.key_file = *key_file});
    const auto path = *roaming / config->identifier / "settings.json";
    penvasto::AppState state(path, penvasto::load_settings(path, protection), protection);
    std::printf("Penvasto %s: settings in %s (device %s)\n", config->version.c_str(), path.c_str(),
                penvasto::get_device_id(state).c_str());
    return 0;
}
