#pragma once
// The updater component: asks the update endpoint for a newer release,
// downloads and verifies its package, and puts it in place of the program.
// The portable HTTPS implementation is in src/updater/http_updater.*; the
// Linux installation step is platform/linux/executable_installer.*.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace penvasto::platform {

// A release that the manifest offers for this platform.
struct UpdateRelease {
    std::string version = {};    // the manifest's version text, as written
    std::string notes = {};      // empty when the manifest has none
    std::string pub_date = {};   // RFC 3339; empty when the manifest has none
    std::string url = {};        // https address of the package
    std::string signature = {};  // base64 text of a minisign signature file
    bool operator==(const UpdateRelease&) const = default;
};

// The platform's last step of an update.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    // Puts a verified package in place of the installed program; the caller
    // restarts the program afterwards. A failure leaves the installed program
    // as it was.
    virtual Status install(std::span<const std::uint8_t> package) = 0;
};

class UpdaterComponent {
public:
    virtual ~UpdaterComponent() = default;
    // Reads the manifest: a release newer than the running version, none, or
    // the reason the check failed.
    virtual Expected<std::optional<UpdateRelease>, std::string> check() = 0;
    // The release's package, whole, once its signature has verified.
    virtual Expected<std::vector<std::uint8_t>, std::string> download_and_verify(const UpdateRelease& release) = 0;
    virtual Status install(const UpdateRelease& release, std::span<const std::uint8_t> package) = 0;
};

}  // namespace penvasto::platform
