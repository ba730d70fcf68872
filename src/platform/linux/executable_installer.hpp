#pragma once
// The Linux installation of an update: the package is the new executable.
#include <filesystem>

#include "platform/updater_component.hpp"

namespace penvasto::platform::linux_desktop {

// Writes the package beside the executable, flushes it, gives it the old
// file's permissions and renames it over the old file, so the executable is
// at every moment either the old program or the whole new one.
class ExecutableInstaller final : public PackageInstaller {
public:
    // `target`: the executable to replace; empty when it could not be found.
    explicit ExecutableInstaller(std::filesystem::path target);
    Status install(std::span<const std::uint8_t> package) override;

private:
    std::filesystem::path target_;
};

// The path the running program was started from, read from `link`
// (/proc/self/exe) at start, before any update replaces the file: once the
// file is replaced the link names the deleted old file, " (deleted)" appended,
// and neither reading nor starting that path reaches the new program. A
// program started from an already replaced file gets the path without that
// suffix. Empty when the link cannot be read.
std::filesystem::path running_executable(const std::filesystem::path& link = "/proc/self/exe");

}  // namespace penvasto::platform::linux_desktop
