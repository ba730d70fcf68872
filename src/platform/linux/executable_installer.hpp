#pragma once
// The Linux installation of an update: the package is the new executable.
#include <filesystem>
#include <optional>

#include "platform/updater_component.hpp"

namespace penvasto::platform::linux_desktop {

// Writes the package beside the executable, flushes it, gives it the old
// file's permissions and renames it over the old file, so the executable is
// at every moment either the old program or the whole new one.
class ExecutableInstaller final : public PackageInstaller {
public:
    // `target`: the executable to replace; absent: the running one (/proc/self/exe).
    explicit ExecutableInstaller(std::optional<std::filesystem::path> target = std::nullopt);
    Status install(std::span<const std::uint8_t> package) override;

private:
    std::optional<std::filesystem::path> target_;
};

}  // namespace penvasto::platform::linux_desktop
