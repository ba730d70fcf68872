#pragma once
// The portable updater component: the manifest and the package over the
// shared HTTPS client, semantic-version comparison, minisign verification;
// installation is the platform's PackageInstaller.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "api/service_client.hpp"
#include "builtin_config/builtin_config.hpp"
#include "core/expected.hpp"
#include "platform/updater_component.hpp"

namespace penvasto {

struct UpdaterSettings {
    // The manifest's address; https only.
    std::string endpoint;
    // The base64 text of the minisign public-key file that signs releases.
    std::string pubkey;
    // The running version, compared with the manifest's.
    std::string current_version;
    std::string platform_key;
    // Any version other than the running one counts as an update.
    bool allow_downgrades = false;
    // Certificate authorities and the connect time-out; its address is unused.
    ClientSettings client;
    // A request that receives nothing for this long fails (libcurl averages
    // the speed over a few seconds, so a stall ends somewhat later); there is
    // no limit on the whole transfer, so a slow large download still completes.
    std::chrono::seconds stall_limit{30};
    std::size_t max_manifest_bytes = std::size_t{1} << 20;
    std::size_t max_package_bytes = std::size_t{512} << 20;
    // Null: installing fails with an error.
    platform::PackageInstaller* installer = nullptr;
    // Takes a line for standard error about a check that found nothing to
    // install although a newer version exists; may be empty.
    std::function<void(const std::string&)> note;
};

// The built-in endpoint, the configuration's key and version, the system's
// certificate store.
UpdaterSettings default_updater_settings(const BuiltinConfig& config, platform::PackageInstaller* installer);

// Fails when the endpoint is not an https address, the key cannot be read or
// the client cannot be made.
Expected<std::unique_ptr<platform::UpdaterComponent>, std::string> build_updater(const UpdaterSettings& settings);

}  // namespace penvasto
