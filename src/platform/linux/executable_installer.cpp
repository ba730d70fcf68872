#include "platform/linux/executable_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace penvasto::platform::linux_desktop {
namespace {

std::string failure(std::string_view step, int error) { return std::string(step) + ": " + std::strerror(error); }

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// An executable this system can start: a package that is not one would
// leave the user without a program after the restart.
bool looks_like_executable(std::span<const std::uint8_t> package) {
    static constexpr std::uint8_t elf[] = {0x7F, 'E', 'L', 'F'};
    return package.size() >= sizeof elf && std::equal(std::begin(elf), std::end(elf), package.begin());
}

}  // namespace

ExecutableInstaller::ExecutableInstaller(std::filesystem::path target) : target_(std::move(target)) {}

std::filesystem::path running_executable(const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink(link, ec);
    if (ec) return {};
    static constexpr std::string_view deleted = " (deleted)";
    const std::string& text = path.native();
    if (text.ends_with(deleted) && !std::filesystem::exists(path, ec))
        return std::filesystem::path(text.substr(0, text.size() - deleted.size()));
    return path;
}

Status ExecutableInstaller::install(std::span<const std::uint8_t> package) {
    if (!looks_like_executable(package)) return Unexpected(std::string("the update package is not an executable"));

    if (target_.empty()) return Unexpected(std::string("cannot find the running executable"));
    const std::filesystem::path& target = target_;
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return Unexpected(failure("cannot read " + target.string(), errno));

    const std::filesystem::path folder = target.parent_path();
    std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Unexpected(failure("cannot write beside " + target.string(), errno));

    std::string error;
    if (!write_all(fd, package)) error = failure("cannot write the new executable", errno);
    else if (::fsync(fd) != 0) error = failure("cannot flush the new executable", errno);
    // The old file's permissions, executable at least for its owner.
    else if (::fchmod(fd, (old.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) | S_IRUSR | S_IXUSR) != 0)
        error = failure("cannot make the new file executable", errno);
    if (::close(fd) != 0 && error.empty()) error = failure("cannot close the new executable", errno);
    if (error.empty() && ::rename(temp.c_str(), target.c_str()) != 0) error = failure("cannot replace " + target.string(), errno);
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return Unexpected(std::move(error));
    }

    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace penvasto::platform::linux_desktop
